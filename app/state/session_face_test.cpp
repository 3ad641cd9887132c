// The session's and the models' faces: what they read and forward while the
// session lives, and that they read empty and do nothing once it is gone.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QObject>
#include <QTimeZone>

#include "state/app_state_test_fixture.h"
#include "state/models_face.h"
#include "state/session_face.h"

namespace {

using namespace apptest;

class SessionFaceTest : public AppStateTest {};

TEST_F(SessionFaceTest, ReadsTheLiveSessionAndForwardsItsActions) {
  auto& state = makeState();
  state.me = Json{{"id", "anna"}, {"role", "admin"}};
  const SessionFace face(state);
  EXPECT_EQ(face.api(), api);
  EXPECT_EQ(face.server(), api->server);
  EXPECT_EQ(face.me(), state.me);
  EXPECT_EQ(face.userId(), "anna");
  EXPECT_FALSE(face.disposed());

  QObject context;
  int changes = 0;
  EXPECT_TRUE(face.onChanged(&context, [&] { ++changes; }));
  face.say(QStringLiteral("Готово"), true);
  EXPECT_EQ(state.notice, "Готово");
  EXPECT_TRUE(state.noticeBad);
  EXPECT_EQ(face.notice().text, "Готово");
  EXPECT_TRUE(face.notice().bad);
  EXPECT_EQ(face.notice().serial, state.noticeSerial);
  EXPECT_EQ(changes, 1);

  state.dispose();
  EXPECT_TRUE(face.disposed()) << "a disposed session is over while it still exists";
  EXPECT_EQ(face.api(), api);
}

TEST_F(SessionFaceTest, OnceTheSessionIsGoneReadsEmptyAndDoesNothing) {
  auto state = std::make_unique<AppState>(api);
  state->me = Json{{"id", "anna"}};
  const SessionFace face(state.get());
  const SessionFace copy = face;
  QObject context;
  int changes = 0;
  face.onChanged(&context, [&] { ++changes; });
  state->dispose();
  state.reset();

  const SessionFace none;
  for (const SessionFace* f : {&face, &copy, &none}) {
    EXPECT_EQ(f->api(), nullptr);
    EXPECT_TRUE(f->server().isEmpty());
    EXPECT_TRUE(f->me().is_null());
    EXPECT_TRUE(f->userId().isEmpty());
    EXPECT_TRUE(f->disposed());
    f->say(QStringLiteral("никому"), true);
    EXPECT_TRUE(f->notice().text.isEmpty());
    EXPECT_EQ(f->notice().serial, 0);
    EXPECT_FALSE(f->onChanged(&context, [&] { ++changes; }));
  }
  EXPECT_EQ(changes, 0);
}

TEST_F(SessionFaceTest, TheModelsFaceForwardsWhileTheSessionLivesAndEndsWithIt) {
  chats->setModels({{"models", FakeJson::array({{{"id", "m1"}, {"provider", "claude"}},
                                                {{"id", "m2"}, {"provider", "gemini"}}})}});
  auto state = std::make_unique<AppState>(api);
  state->chatSyncEnabled = false;
  const ModelsFace face(state.get());
  EXPECT_TRUE(face);
  runTask(face.loadModels());
  ASSERT_EQ(face.modelList().size(), 2u);
  EXPECT_EQ(&face.modelList(), &state->modelList()) << "read in place, not copied";
  EXPECT_FALSE(face.modelsLoading());
  QObject context;
  int changes = 0;
  face.onChanged(&context, [&] { ++changes; });
  runTask(face.chooseModel(QStringLiteral("m2")));
  EXPECT_EQ(state->composerModel, QStringLiteral("m2"));
  EXPECT_EQ(face.composerModel(), QStringLiteral("m2"));
  EXPECT_EQ(jsonString(face.currentModel(), "id"), QStringLiteral("m2"));
  EXPECT_GT(changes, 0);
  state->clock = [] { return QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc()); };
  EXPECT_EQ(face.now().toSecsSinceEpoch(), 1'700'000'000);

  state->dispose();
  state.reset();
  const int before = changes;
  for (const ModelsFace& f : {face, ModelsFace()}) {
    EXPECT_FALSE(f);
    EXPECT_TRUE(f.modelList().is_array());
    EXPECT_TRUE(f.modelList().empty());
    EXPECT_FALSE(f.modelsLoading());
    EXPECT_EQ(f.composerModel(), std::nullopt);
    EXPECT_TRUE(f.currentModel().is_null());
    EXPECT_TRUE(f.consilium().is_null());
    EXPECT_FALSE(f.consiliumOn());
    EXPECT_TRUE(f.chipFacts().isEmpty());
    EXPECT_TRUE(f.limits().is_object());
    EXPECT_FALSE(f.limitsFailed());
    runTask(f.loadModels());
    runTask(f.chooseModel(QStringLiteral("m1")));
    runTask(f.loadPickerFacts());
    EXPECT_FALSE(runTask(f.setConsilium(Json{{"members", Json::array({"m1", "m2"})}})));
    EXPECT_FALSE(f.onChanged(&context, [&] { ++changes; }));
  }
  EXPECT_EQ(changes, before);
}

}  // namespace
