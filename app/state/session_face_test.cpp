// The session's face: what it reads and forwards while the session lives, and
// that it reads empty and does nothing once the session is gone.

#include <gtest/gtest.h>

#include <QObject>

#include "state/app_state_test_fixture.h"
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

}  // namespace
