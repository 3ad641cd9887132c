// The session's and the models' faces: what they read and forward while the
// session lives, and that they read empty and do nothing once it is gone.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QObject>
#include <QTimeZone>

#include "state/account_face.h"
#include "state/app_state_test_fixture.h"
#include "state/assistant_hub.h"
#include "state/federation_face.h"
#include "state/files_face.h"
#include "state/integrations_face.h"
#include "state/lists_face.h"
#include "state/live_face.h"
#include "state/machines_face.h"
#include "state/models_face.h"
#include "state/open_chat_face.h"
#include "state/sending_face.h"
#include "state/session_face.h"
#include "state/sharing_face.h"
#include "state/uploads_face.h"

namespace {

using namespace apptest;

class SessionFaceTest : public AppStateTest {
 protected:
  // A fixed present for the faces' now().
  static constexpr qint64 kNow = 1'700'000'000;
  static void fixClock(AppState& s) {
    AppStatePeer::clock(s) = [] { return QDateTime::fromSecsSinceEpoch(kNow, QTimeZone::utc()); };
  }
  template <typename Face>
  static void expectFixedNow(const Face& face, AppState& s) {
    fixClock(s);
    EXPECT_EQ(face.now().toSecsSinceEpoch(), kNow);
  }
  // The face hears one change of the live session.
  template <typename Face>
  static void expectHearsAChange(const Face& face, AppState& s) {
    int heard = 0;
    QObject context;
    face.onChanged(&context, [&] { ++heard; });
    Q_EMIT s.changed();
    EXPECT_EQ(heard, 1);
  }
  // Ends the session the faces were made from.
  static void endSession(std::unique_ptr<AppState>& s) {
    s->dispose();
    s.reset();
  }
};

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
  face.say(QStringLiteral("Готово"), FailureKind::other);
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
  endSession(state);

  const SessionFace none;
  for (const SessionFace* f : {&face, &copy, &none}) {
    EXPECT_EQ(f->api(), nullptr);
    EXPECT_TRUE(f->server().isEmpty());
    EXPECT_TRUE(f->me().is_null());
    EXPECT_TRUE(f->userId().isEmpty());
    EXPECT_TRUE(f->disposed());
    f->say(QStringLiteral("никому"), FailureKind::other);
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
  AppStatePeer::chatSyncEnabled(*state) = false;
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
  expectFixedNow(face, *state);

  endSession(state);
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

TEST_F(SessionFaceTest, TheFederationFaceForwardsWhileTheSessionLivesAndEndsWithIt) {
  auto state = std::make_unique<AppState>(api);
  AppStatePeer::chatSyncEnabled(*state) = false;
  state->fedStatus.enabled = true;
  state->fedStatus.name = QStringLiteral("Север");
  state->fedIncomingCount = 2;
  const FederationFace face(*state);
  EXPECT_TRUE(face.status().enabled);
  EXPECT_EQ(face.status().name, QStringLiteral("Север"));
  EXPECT_EQ(face.api(), api);
  face.setIncomingCount(face.incomingCount() - 1);
  EXPECT_EQ(state->fedIncomingCount, 1);
  face.setIncomingCount(-5);
  EXPECT_EQ(state->fedIncomingCount, 0) << "never below none";

  endSession(state);
  QObject context;
  for (const FederationFace& f : {face, FederationFace()}) {
    EXPECT_FALSE(f);
    EXPECT_FALSE(f.status().enabled);
    EXPECT_EQ(f.api(), nullptr);
    EXPECT_EQ(f.incomingCount(), 0);
    f.setIncomingCount(3);
    EXPECT_EQ(f.incomingCount(), 0);
    runTask(f.reload());
    runTask(f.refreshLists());
    f.say(QStringLiteral("никому"));
    EXPECT_FALSE(f.onChanged(&context, [] {}));
  }
}

}  // namespace

TEST_F(SessionFaceTest, TheMachinesFaceForwardsWhileTheSessionLivesAndEndsWithIt) {
  auto state = std::make_unique<AppState>(api);
  AppStatePeer::chatSyncEnabled(*state) = false;
  AppStatePeer::setMachines(*state,
                            Json::parse(R"([{"id":"m1","name":"Ноутбук","status":"online"}])"),
                            Json{{"status", "online"}}, true);
  state->currentThread = Json{{"id", "c1"}, {"executor_id", "m1"}};
  const MachinesFace face(*state);
  ASSERT_NE(face.machine(QStringLiteral("m1")), nullptr);
  EXPECT_EQ(face.machine(QStringLiteral("nobody")), nullptr);
  EXPECT_TRUE(face.machinesOld());
  EXPECT_EQ(face.serverMachine(), AppStatePeer::serverMachine(*state));
  EXPECT_EQ(face.executorId(), QStringLiteral("m1"));
  EXPECT_EQ(face.machineName(face.executorId()), QStringLiteral("Ноутбук"));
  EXPECT_EQ(face.machineStatus(face.executorId()),
            AppStatePeer::machineStatus(*state, QStringLiteral("m1")));
  EXPECT_EQ(face.openChat(), state->currentThread);
  EXPECT_FALSE(face.isAssistantChat(QStringLiteral("c1")));
  expectHearsAChange(face, *state);
  QObject context;

  endSession(state);
  for (const MachinesFace& f : {face, MachinesFace()}) {
    EXPECT_FALSE(f);
    EXPECT_TRUE(f.machines().is_null());
    EXPECT_TRUE(f.openChat().is_null());
    EXPECT_EQ(f.machine(QStringLiteral("m1")), nullptr);
    EXPECT_FALSE(f.machinesOld());
    EXPECT_EQ(f.executorId(), std::nullopt);
    EXPECT_EQ(f.api(), nullptr);
    runTask(f.loadMachines());
    runTask(f.chooseExecutor(QStringLiteral("m1")));
    runTask(f.setAccess(QStringLiteral("full")));
    EXPECT_FALSE(f.onChanged(&context, [] {}));
  }
}

TEST_F(SessionFaceTest, TheIntegrationsFaceOpensItsRouterSheetOnlyWhileTheSessionLives) {
  auto state = std::make_unique<AppState>(api);
  AppStatePeer::chatSyncEnabled(*state) = false;
  QStringList opened;
  int changes = 0;
  const IntegrationsFace face(
      state.get(), [&](QWidget*, QString id, std::function<void()> onChanged) -> QCoro::Task<> {
        opened << id;
        onChanged();
        co_return;
      });
  runTask(face.openRouterSheet(nullptr, QStringLiteral("openrouter"), [&] { ++changes; }));
  EXPECT_EQ(opened, QStringList{QStringLiteral("openrouter")});
  EXPECT_EQ(changes, 1);
  runTask(IntegrationsFace(state.get()).openRouterSheet(nullptr, QStringLiteral("x"), [&] {
    ++changes;
  }));

  endSession(state);
  runTask(face.openRouterSheet(nullptr, QStringLiteral("openrouter"), [&] { ++changes; }));
  EXPECT_EQ(opened.size(), 1) << "no sheet once the session is gone, and none without one";
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(face.api());
}

TEST_F(SessionFaceTest, TheUploadsFaceForwardsWhileTheSessionLivesAndEndsWithIt) {
  auto state = std::make_unique<AppState>(api);
  AppStatePeer::chatSyncEnabled(*state) = false;
  state->composerAttachments = Json::array({Json{{"id", "f1"}, {"name", "a.txt"}}});
  state->composerUploads = {std::make_shared<Upload>(QStringLiteral("b.png"))};
  const UploadsFace face(*state);
  EXPECT_EQ(face.attachments().size(), 1u);
  EXPECT_EQ(face.uploads().size(), 1u);
  EXPECT_EQ(face.progress(), &state->uploadProgress);
  EXPECT_FALSE(face.replying());
  state->liveTurn = Json{{"id", "t1"}};
  EXPECT_TRUE(face.replying());
  state->composerAttachments = Json();
  EXPECT_TRUE(face.attachments().is_array()) << "a non-list reads as none";
  EXPECT_TRUE(face.attachments().empty());

  endSession(state);
  QObject context;
  for (const UploadsFace& f : {face, UploadsFace()}) {
    EXPECT_FALSE(f);
    EXPECT_TRUE(f.attachments().empty());
    EXPECT_TRUE(f.uploads().empty());
    EXPECT_EQ(f.uploading(), 0);
    EXPECT_EQ(f.uploadsFailed(), 0);
    EXPECT_EQ(f.progress(), nullptr);
    EXPECT_FALSE(f.replying());
    f.retryFailedUploads();
    f.clearAttachments();
    EXPECT_FALSE(f.onChanged(&context, [] {}));
  }
}

TEST_F(SessionFaceTest, TheFilesFaceForwardsWhileTheSessionLivesAndEndsWithIt) {
  vtest::FakeChat other;
  other.messages.push_back(
      FakeJson{{"id", "m1"}, {"seq", 1}, {"role", "user"}, {"text", "Привет"}});
  chats->putChat("c2", other);
  auto state = std::make_unique<AppState>(api);
  AppStatePeer::chatSyncEnabled(*state) = false;
  state->currentThread = Json{{"id", "c1"}, {"project_id", "p1"}, {"agent", true}};
  const FilesFace face(*state);
  EXPECT_EQ(&face.openChat(), &state->currentThread) << "read in place, not copied";
  EXPECT_EQ(&face.messages(), &state->messages);
  EXPECT_EQ(face.openChatId(), QStringLiteral("c1"));
  EXPECT_EQ(face.filesProject(), QStringLiteral("p1"));
  EXPECT_EQ(face.filesProject(QStringLiteral("unlisted")), QStringLiteral("general"));
  EXPECT_TRUE(face.agentOn());
  EXPECT_FALSE(face.replying());
  state->liveTurn = Json{{"id", "t1"}};
  EXPECT_TRUE(face.replying());
  state->liveTurn = Json();
  EXPECT_NE(face.sessionKey(), 0u);

  QObject context;
  int changes = 0;
  face.onChanged(&context, [&] { ++changes; });
  face.insertText(QStringLiteral("раз"));
  face.insertText(QStringLiteral("два"));
  EXPECT_EQ(state->insertedText, QStringLiteral("раз\nдва"));
  EXPECT_GT(changes, 0);
  runTask(face.openChatAt(QStringLiteral("c2"), QStringLiteral("m1")));
  EXPECT_EQ(state->currentThreadId(), QStringLiteral("c2"))
      << "an unlisted chat opens from its id alone";
  EXPECT_EQ(state->focusId, QStringLiteral("m1"));
  ASSERT_EQ(face.messages().size(), 1u);

  endSession(state);
  const int before = changes;
  for (const FilesFace& f : {face, FilesFace()}) {
    EXPECT_FALSE(f);
    EXPECT_TRUE(f.openChat().is_null());
    EXPECT_EQ(f.openChatId(), std::nullopt);
    EXPECT_TRUE(f.messages().is_array());
    EXPECT_TRUE(f.messages().empty());
    EXPECT_FALSE(f.replying());
    EXPECT_FALSE(f.agentOn());
    EXPECT_TRUE(f.filesProject().isEmpty());
    EXPECT_EQ(f.sessionKey(), 0u);
    f.insertText(QStringLiteral("никому"));
    EXPECT_FALSE(runTask(f.sendFromBlock(QStringLiteral("никому"))));
    runTask(f.openChatAt(QStringLiteral("c2"), QStringLiteral("m1")));
    EXPECT_EQ(runTask(f.voice(QStringLiteral("a1"))), std::nullopt);
    EXPECT_EQ(runTask(f.replyVersions(Json{{"id", "r1"}})), std::nullopt);
    EXPECT_FALSE(runTask(f.useVersion(Json{{"id", "r1"}}, QStringLiteral("v2"))));
    EXPECT_FALSE(f.onChanged(&context, [&] { ++changes; }));
  }
  EXPECT_EQ(changes, before);
}

TEST_F(SessionFaceTest, TheListsFaceForwardsWhileTheSessionLivesAndEndsWithIt) {
  auto state = std::make_unique<AppState>(api);
  AppStatePeer::chatSyncEnabled(*state) = false;
  const ListsFace face(*state);
  EXPECT_FALSE(face.listsReady());
  runTask(face.refreshLists());
  EXPECT_TRUE(face.listsReady());
  EXPECT_EQ(ids(face.threads()), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(&face.threads(), &state->threads()) << "read in place, not copied";
  EXPECT_EQ(face.threadsShared(), state->threadsShared());
  EXPECT_EQ(ids(face.projects()), std::vector<std::string>{"p1"});
  EXPECT_EQ(face.threadLists(), &state->threadLists());
  EXPECT_EQ(face.keeper(), state.get());
  EXPECT_TRUE(face.sameSession(ListsFace(state.get())));
  EXPECT_FALSE(face.sameSession(ListsFace()));
  state->sidebarCollapsed.insert(QStringLiteral("pinned"));
  EXPECT_TRUE(face.foldedSections().contains(QStringLiteral("pinned")));

  state->currentThread = Json{{"id", "c1"}, {"project_id", "p1"}, {"title", "Старое"}};
  EXPECT_EQ(face.openChatId(), QStringLiteral("c1"));
  EXPECT_EQ(face.openProjectId(), QStringLiteral("p1"));
  EXPECT_EQ(face.threadNotifyMode(), state->threadNotifyMode());
  QObject context;
  int changes = 0;
  face.onChanged(&context, [&] { ++changes; });
  face.replaceOpenChat(Json{{"id", "c1"}, {"project_id", "p1"}, {"title", "Новое"}});
  EXPECT_EQ(jsonString(state->currentThread, "title"), QStringLiteral("Новое"));
  EXPECT_EQ(changes, 1) << "the screens hear of the new record";
  face.newChat();
  EXPECT_TRUE(state->currentThread.is_null());
  expectFixedNow(face, *state);

  endSession(state);
  const int before = changes;
  for (const ListsFace& f : {face, ListsFace()}) {
    EXPECT_FALSE(f);
    EXPECT_TRUE(f.threads().is_array());
    EXPECT_TRUE(f.threads().empty());
    EXPECT_TRUE(f.projects().empty());
    EXPECT_TRUE(f.archivedThreads().empty());
    EXPECT_EQ(f.threadsShared(), nullptr);
    EXPECT_EQ(f.threadLists(), nullptr);
    EXPECT_FALSE(f.listsReady());
    EXPECT_TRUE(f.foldedSections().isEmpty());
    EXPECT_TRUE(f.threadRows(QStringLiteral("top")).empty());
    EXPECT_TRUE(f.openChat().is_null());
    EXPECT_EQ(f.openChatId(), std::nullopt);
    EXPECT_EQ(f.assistant(), nullptr);
    EXPECT_EQ(f.machine(QStringLiteral("m1")), nullptr);
    EXPECT_EQ(f.keeper(), nullptr);
    EXPECT_EQ(f.prefs(), nullptr);
    EXPECT_FALSE(f.hasTasksOverviewCache());
    EXPECT_TRUE(f.sameSession(ListsFace()));
    const Json chat{{"id", "c1"}};
    EXPECT_FALSE(f.isUnread(chat));
    runTask(f.refreshLists());
    runTask(f.loadArchived());
    runTask(f.openThread(chat));
    runTask(f.patchThread(chat, Json{{"pin", "pin"}}, QStringLiteral("Чат закреплён")));
    runTask(f.deleteThread(chat));
    runTask(f.setProjectNotifyMode(QStringLiteral("p1"), QStringLiteral("off")));
    EXPECT_FALSE(runTask(f.markThreadUnread(chat)));
    EXPECT_EQ(runTask(f.fetchTasksOverview(true)), std::nullopt);
    EXPECT_EQ(f.adoptWaiting(QStringLiteral("[]")), 0);
    f.newChat();
    f.replaceOpenChat(chat);
    f.removeClosedChat(QStringLiteral("c1"));
    EXPECT_FALSE(f.onChanged(&context, [&] { ++changes; }));
  }
  EXPECT_EQ(changes, before);
}

TEST_F(SessionFaceTest, TheLiveFaceForwardsWhileTheSessionLivesAndEndsWithIt) {
  auto state = std::make_unique<AppState>(api);
  AppStatePeer::chatSyncEnabled(*state) = false;
  state->currentThread = Json{{"id", "c1"}, {"admin_host", true}};
  state->messages = Json::array({Json{{"id", "m1"}}});
  state->actionsByTurn = Json{{"t0", Json::array({Json{{"id", "a1"}, {"status", "waiting"}}})}};
  AppStatePeer::openActivities(*state).insert(QStringLiteral("t0"));
  fixClock(*state);
  const LiveFace face(*state);
  EXPECT_EQ(face.sessionKey(), state.get());
  EXPECT_EQ(face.openChatId(), QStringLiteral("c1"));
  EXPECT_EQ(&face.openChat(), &state->currentThread) << "read in place, not copied";
  EXPECT_EQ(&face.messages(), &state->messages);
  EXPECT_EQ(&face.actionsByTurn(), &state->actionsByTurn);
  EXPECT_TRUE(face.activityOpen(QStringLiteral("t0")));
  EXPECT_FALSE(face.activityOpen(QStringLiteral("t1")));
  EXPECT_EQ(face.now().toSecsSinceEpoch(), kNow);
  EXPECT_FALSE(face.replying());
  state->liveTurn = Json{{"id", "t1"}};
  EXPECT_TRUE(face.replying());
  const Json waiting{{"id", "a1"}, {"status", "waiting"}, {"tool", "shell"}};
  EXPECT_TRUE(LiveFace::awaitingDecision(waiting));
  EXPECT_FALSE(LiveFace::queued(waiting));
  EXPECT_TRUE(face.canDecide(waiting)) << "no approver named: anyone decides";
  expectHearsAChange(face, *state);
  QObject context;

  endSession(state);
  for (const LiveFace& f : {face, LiveFace()}) {
    EXPECT_FALSE(f);
    EXPECT_EQ(f.sessionKey(), nullptr);
    EXPECT_TRUE(f.openChat().is_null());
    EXPECT_EQ(f.openChatId(), std::nullopt);
    EXPECT_TRUE(f.messages().is_array());
    EXPECT_TRUE(f.messages().empty());
    EXPECT_TRUE(f.actionsByTurn().empty());
    EXPECT_TRUE(f.pendingInputs().empty());
    EXPECT_FALSE(f.replying());
    EXPECT_EQ(f.live(), nullptr);
    EXPECT_FALSE(f.canDecide(waiting));
    EXPECT_FALSE(f.deciding(QStringLiteral("a1")));
    EXPECT_FALSE(f.activityOpen(QStringLiteral("t0")));
    EXPECT_EQ(f.actionCount(QStringLiteral("t0")), std::make_pair(qint64(0), qint64(0)));
    EXPECT_TRUE(f.now().isValid());
    f.toggleActivity(QStringLiteral("t0"));
    f.insertText(QStringLiteral("никуда"));
    runTask(f.stop());
    runTask(f.refreshChat());
    runTask(f.cancelAuto());
    runTask(f.setAutopilot(0));
    runTask(f.closeAdminAuto());
    runTask(f.checkPendingInputs());
    runTask(f.submitInput(QStringLiteral("a1"), true, QStringLiteral("42")));
    runTask(f.loadTurnSteps(QStringLiteral("t0")));
    runTask(f.loadTurnActions(QStringLiteral("t0")));
    EXPECT_FALSE(runTask(f.decide(waiting, true)));
    EXPECT_FALSE(f.onChanged(&context, [] {}));
  }
}

TEST_F(SessionFaceTest, TheAccountFaceForwardsWhileTheSessionLivesAndEndsWithIt) {
  auto state = std::make_unique<AppState>(api);
  AppStatePeer::chatSyncEnabled(*state) = false;
  AppStatePeer::setProjects(*state, Json::parse(R"([{"id":"p1","title":"Работа"}])"));
  state->currentThread = Json{{"id", "c1"}, {"project_id", "p1"}};
  const AccountFace face(*state);
  EXPECT_EQ(face.projectId(), QStringLiteral("p1"));
  EXPECT_EQ(&face.projects(), &state->projects()) << "read in place, not copied";
  int changes = 0;
  QObject context;
  face.onChanged(&context, [&] { ++changes; });
  face.setActivityView(ActivityView::verbose);
  EXPECT_EQ(state->activityView, ActivityView::verbose);
  EXPECT_EQ(face.activityView(), ActivityView::verbose);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(face.assistantIfMade(), nullptr) << "reading does not make the assistant";
  AssistantHub* hub = face.assistant();
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(face.assistantIfMade(), hub);
  EXPECT_EQ(&state->assistant(), hub);

  endSession(state);
  for (const AccountFace& f : {face, AccountFace()}) {
    EXPECT_FALSE(f);
    EXPECT_EQ(f.activityView(), ActivityView());
    f.setActivityView(ActivityView::thinking);
    EXPECT_EQ(f.activityView(), ActivityView());
    EXPECT_EQ(f.assistant(), nullptr);
    EXPECT_EQ(f.assistantIfMade(), nullptr);
    EXPECT_EQ(f.projectId(), std::nullopt);
    EXPECT_TRUE(f.projects().is_array());
    EXPECT_TRUE(f.projects().empty());
    EXPECT_FALSE(f.onChanged(&context, [&] { ++changes; }));
  }
  EXPECT_EQ(changes, 1);
}

TEST_F(SessionFaceTest, TheSendingAndSharingFacesForwardWhileTheSessionLivesAndEndWithIt) {
  auto state = std::make_unique<AppState>(api);
  AppStatePeer::chatSyncEnabled(*state) = false;
  state->composerModel = QStringLiteral("m2");
  state->fedStatus.enabled = true;
  AppStatePeer::setProjects(*state, Json::parse(R"([{"id":"p1"}])"));
  state->currentThread = Json{{"id", "c1"}, {"agent", true}};
  const SendingFace sending(*state);
  const SharingFace sharing(state.get());
  const ModelsFace models(*state);
  EXPECT_EQ(sending.composerModel(), QStringLiteral("m2"));
  EXPECT_EQ(SendingFace::inMemoryLimit(), AppStatePeer::kInMemoryLimit);
  EXPECT_TRUE(sharing.status().enabled);
  EXPECT_EQ(&sharing.openChat(), &state->currentThread);
  EXPECT_EQ(sharing.projects().size(), 1u);
  EXPECT_TRUE(models.agentOn());
  sharing.newChat();
  EXPECT_TRUE(state->currentThread.is_null());
  EXPECT_TRUE(sharing.openChat().is_null());
  AppStatePeer::newAgent(*state) = false;
  EXPECT_FALSE(models.agentOn()) << "without an open chat the new chat's switch counts";

  endSession(state);
  for (const SendingFace& f : {sending, SendingFace()}) {
    EXPECT_FALSE(f);
    EXPECT_EQ(f.composerModel(), std::nullopt);
    EXPECT_EQ(f.api(), nullptr);
  }
  QObject context;
  for (const SharingFace& f : {sharing, SharingFace()}) {
    EXPECT_FALSE(f);
    EXPECT_FALSE(f.status().enabled);
    EXPECT_TRUE(f.openChat().is_null());
    EXPECT_TRUE(f.projects().empty());
    f.ensureThreadLive();
    f.newChat();
    runTask(f.refreshLists());
    EXPECT_FALSE(f.onChanged(&context, [] {}));
  }
  EXPECT_FALSE(models.agentOn());
}

TEST_F(SessionFaceTest, TheOpenChatFaceForwardsWhileTheSessionLivesAndEndsWithIt) {
  auto state = std::make_unique<AppState>(api);
  AppStatePeer::chatSyncEnabled(*state) = false;
  state->currentThread = Json{{"id", "c1"}, {"title", "Чат"}};
  state->messages = Json::array({Json{{"id", "m1"}}, Json{{"id", "m2"}}});
  state->spentByTurn["t1"] = "spent";
  state->sourcesByTurn["t1"] = "sources";
  state->recordedByTurn["t1"] = "recorded";
  state->contextsByTurn["t1"] = "contexts";
  state->routeMetaByTurn["t1"] = "route";
  state->effortsByTurn["t1"] = "effort";
  state->tookByTurn.set(QStringLiteral("t1"), 1500);
  state->actionCounts.set(QStringLiteral("t1"), {1, 7});
  state->openedFromAssistantNotice = true;
  AppStatePeer::transcripts(*state).insert(QStringLiteral("a1"), QStringLiteral("Привет"));
  const OpenChatFace face(*state);
  EXPECT_EQ(face.chatId(), QStringLiteral("c1"));
  EXPECT_EQ(&face.messages(), &state->messages) << "read in place, not copied";
  using Fact = OpenChatFace::TurnFact;
  for (const auto& [fact, value] :
       std::vector<std::pair<Fact, const char*>>{{Fact::spent, "spent"},
                                                 {Fact::sources, "sources"},
                                                 {Fact::recorded, "recorded"},
                                                 {Fact::contexts, "contexts"},
                                                 {Fact::routeMeta, "route"},
                                                 {Fact::efforts, "effort"}}) {
    ASSERT_NE(face.turnFact(fact, QStringLiteral("t1")), nullptr) << value;
    EXPECT_EQ(*face.turnFact(fact, QStringLiteral("t1")), value);
    EXPECT_EQ(face.turnFact(fact, QStringLiteral("t2")), nullptr);
  }
  EXPECT_EQ(face.took(QStringLiteral("t1")), 1500);
  EXPECT_EQ(face.took(QStringLiteral("t2")), std::nullopt);
  EXPECT_EQ(face.countedActions(QStringLiteral("t1")), 7);
  EXPECT_EQ(face.countedTurns(), 1);
  EXPECT_EQ(face.transcript(QStringLiteral("a1")), QStringLiteral("Привет"));
  EXPECT_EQ(face.transcript(QStringLiteral("a2")), std::nullopt);
  EXPECT_TRUE(face.takeOpenedFromNotice());
  EXPECT_FALSE(face.takeOpenedFromNotice()) << "asking clears it";
  EXPECT_FALSE(state->openedFromAssistantNotice);
  EXPECT_FALSE(face.replying());
  state->liveTurn = Json{{"id", "t9"}};
  EXPECT_TRUE(face.replying());

  const int serial = state->focusSerial;
  face.focusMessage(QStringLiteral("m1"));
  EXPECT_EQ(face.focusId(), QStringLiteral("m1"));
  EXPECT_EQ(face.focusSerial(), serial + 1);
  face.setFocusId(std::nullopt);
  EXPECT_EQ(state->focusId, std::nullopt);
  face.keepPlace(QStringLiteral("c1"), {QStringLiteral("m2"), 40});
  EXPECT_EQ(AppStatePeer::places(*state).value(QStringLiteral("c1")),
            (AppStatePeer::KeptPlace{QStringLiteral("m2"), 40}));
  EXPECT_EQ(face.keptPlace(QStringLiteral("c1")),
            (OpenChatFace::KeptPlace{QStringLiteral("m2"), 40}));
  EXPECT_EQ(face.keptPlace(QStringLiteral("c2")), std::nullopt);
  face.forgetPlace(QStringLiteral("c1"));
  EXPECT_TRUE(AppStatePeer::places(*state).isEmpty());
  EXPECT_TRUE(OpenChatFace::tooBig(AppStatePeer::tooBigToShow()));
  EXPECT_FALSE(OpenChatFace::tooBig(std::make_shared<const QByteArray>("x")));
  EXPECT_FALSE(OpenChatFace::tooBig(nullptr));
  EXPECT_EQ(face, OpenChatFace(state.get()));
  EXPECT_NE(face, OpenChatFace());

  AppStatePeer::places(*state).insert(QStringLiteral("c1"), {QStringLiteral("m1"), 0});
  endSession(state);
  QObject context;
  for (const OpenChatFace& f : {face, OpenChatFace()}) {
    EXPECT_FALSE(f);
    EXPECT_EQ(f, OpenChatFace()) << "gone reads as no session";
    EXPECT_EQ(f.chatId(), std::nullopt);
    EXPECT_TRUE(f.chat().is_null());
    EXPECT_TRUE(f.messages().is_array());
    EXPECT_TRUE(f.messages().empty());
    EXPECT_EQ(f.keptPlace(QStringLiteral("c1")), std::nullopt);
    EXPECT_EQ(f.turnFact(Fact::spent, QStringLiteral("t1")), nullptr);
    EXPECT_EQ(f.took(QStringLiteral("t1")), std::nullopt);
    EXPECT_TRUE(f.actionsOf(QStringLiteral("t1")).is_array());
    EXPECT_TRUE(f.actionsByTurn().is_object());
    EXPECT_EQ(f.countedTurns(), 0);
    EXPECT_EQ(f.steps(QStringLiteral("t1")), nullptr);
    EXPECT_TRUE(f.takenFlags().isEmpty());
    EXPECT_FALSE(f.replying());
    EXPECT_FALSE(f.takeOpenedFromNotice());
    EXPECT_EQ(f.outbox(), nullptr);
    EXPECT_EQ(f.shelf(), nullptr);
    EXPECT_EQ(f.keptPicture(QStringLiteral("a.png"), QStringLiteral("t1")), nullptr);
    f.focusMessage(QStringLiteral("m1"));
    f.setFocusId(QStringLiteral("m1"));
    EXPECT_EQ(f.focusId(), std::nullopt);
    f.keepPlace(QStringLiteral("c1"), {QStringLiteral("m1"), 0});
    f.forgetPlace(QStringLiteral("c1"));
    runTask(f.loadOlder());
    runTask(f.openThread(Json{{"id", "c2"}}));
    runTask(f.refreshLists());
    EXPECT_FALSE(runTask(f.sendFromBlock(QStringLiteral("текст"))));
    EXPECT_EQ(runTask(f.voice(QStringLiteral("a1"))), std::nullopt);
    EXPECT_EQ(runTask(f.thumb(QStringLiteral("p1"))), std::nullopt);
    EXPECT_EQ(runTask(f.projectPicture(QStringLiteral("a.png"), QStringLiteral("t1"), std::nullopt,
                                       false)),
              nullptr);
    EXPECT_FALSE(f.onChanged(&context, [] {}));
  }
}
