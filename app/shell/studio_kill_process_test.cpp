// The real app killed with SIGKILL after Enter in a chat with the picture
// studio open, at the step the local server has reached: the quote held,
// the job post held (in flight), or the job's answer taken. After the
// restart the prompt is back only when nothing was posted, each Enter made
// at most one job post, and Enter then posts no second job.

#include <QDirIterator>
#include <QRegularExpression>

#include "shell/app_process_test_fixture.h"
#include "state/drafts_file.h"

namespace {

using apptest::AppProcessTest;

QString q(const char* s) { return QString::fromUtf8(s); }

// The job posts the server counted, per submission.
std::map<std::string, int> postsOf(const Json& state) {
  std::map<std::string, int> out;
  if (const Json* posts = jsonFind(state, "posts"); posts && posts->is_object())
    for (auto it = posts->begin(); it != posts->end(); ++it)
      if (it.value().is_number_integer()) out[it.key()] = it.value().get<int>();
  return out;
}
int heldOf(const Json& state, const char* route) {
  const Json* held = jsonFind(state, "held");
  return held && held->is_object() ? held->value(route, -1) : -1;
}

// The chat's draft in the drafts' own file, as the app last wrote it.
QString draftOnDisk(const QString& home, const QString& chat) {
  const QString prefs = home + QStringLiteral("/data/Velmora/Velmora/prefs.json");
  QDirIterator it(DraftsFile::rootFor(prefs), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile file(it.next());
    if (!file.open(QIODevice::ReadOnly)) continue;
    const Json record = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (const Json* drafts = jsonFind(record, "drafts"); drafts && drafts->is_object())
      return jsonMemberText(*drafts, chat.toStdString().c_str());
  }
  return {};
}

TEST_F(AppProcessTest, AStudioJobIsPostedOncePerEnterAcrossAKill) {
  enum class Kill { quoting, postInFlight, answered };
  struct Case {
    const char* name;
    Kill kill;
    const char* chat;
  } cases[] = {
      {"killed while quoting", Kill::quoting, "c-kazan"},
      {"killed with the job post in flight", Kill::postInFlight, "c-goals"},
      {"killed after the answer", Kill::answered, "c-git"},
  };
  const QString prompt = q("Кот на крыше");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString chat = QString::fromUtf8(c.chat);
    ASSERT_TRUE(tellServer(q("/media-edit %1 {\"active\":\"image\",\"profiles\":{\"image\":{\"mode\":\"image.create\"}}}").arg(chat),
                           q("media workspace of ")).startsWith(q("media workspace of ") + chat));
    const QString home = freshHome(chat);
    signIn(home);
    QProcess* app = &startApp(home, {q("--open=") + chat});
    ASSERT_TRUE(askUntil(*app, q("find media-plate"), q("found media-plate"))) << "the studio is open in " << c.chat;
    ASSERT_EQ(ask(*app, q("focus composer-input")), q("focused composer-input"));
    ASSERT_EQ(ask(*app, q("type ") + prompt), q("typed"));
    ASSERT_EQ(composerText(*app), prompt);
    // A pause in typing: the drafts' file holds the prompt.
    ASSERT_TRUE(QTest::qWaitFor([&] { return draftOnDisk(home, chat) == prompt; }, kWaitMs));

    const std::map<std::string, int> before = postsOf(mediaState());
    if (c.kill == Kill::quoting) tellServer(q("/media-hold quote"), q("media: "));
    if (c.kill == Kill::postInFlight) tellServer(q("/media-hold submit"), q("media: "));
    const int submitsLogged = logged(q("POST"), q("/v1/threads/%1/media").arg(chat));
    ASSERT_EQ(ask(*app, q("key Return")), q("keyed Return"));
    // The step is the one the server has reached, whatever the time.
    bool reached = false;
    if (c.kill == Kill::quoting) {
      reached = QTest::qWaitFor([&] { return heldOf(mediaState(), "quote") == 1; }, kWaitMs);
    } else if (c.kill == Kill::postInFlight) {
      reached = QTest::qWaitFor([&] { return heldOf(mediaState(), "submit") == 1; }, kWaitMs);
    } else {
      // The app asks for the job the answer named: it has the answer.
      reached = QTest::qWaitFor(
          [&] {
            QFile log(logPath);
            return postsOf(mediaState()).size() > before.size() && log.open(QIODevice::ReadOnly) &&
                   QString::fromUtf8(log.readAll()).contains(QRegularExpression(q("GET /v1/media/jobs/[^/ ?]+[ ?\\n]")));
          },
          kWaitMs);
    }
    ASSERT_TRUE(reached);
    // The emptied composer is on disk too: what brings the prompt back is
    // the record of the job, not the draft from before Enter.
    ASSERT_TRUE(QTest::qWaitFor([&] { return draftOnDisk(home, chat).isEmpty(); }, kWaitMs));
    kill9(*app);
    if (c.kill == Kill::quoting) tellServer(q("/media-release quote"), q("media: "));
    if (c.kill == Kill::postInFlight) tellServer(q("/media-release submit"), q("media: "));
    // What was posted reaches the server, the app gone.
    if (c.kill != Kill::quoting) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return postsOf(mediaState()).size() == before.size() + 1; }, kWaitMs));
    }
    EXPECT_EQ(logged(q("POST"), q("/v1/threads/%1/media").arg(chat)), submitsLogged + (c.kill == Kill::quoting ? 0 : 1));

    app = &startApp(home, {q("--open=") + chat});
    ASSERT_TRUE(askUntil(*app, q("find media-plate"), q("found media-plate")));
    ASSERT_EQ(ask(*app, q("focus composer-input")), q("focused composer-input"));
    const bool nothingPosted = c.kill == Kill::quoting;
    // The prompt comes back only when nothing was posted; the server's
    // workspace still holds it, and its copy does not bring it back either.
    if (nothingPosted) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return composerText(*app) == prompt; }, kWaitMs)) << composerText(*app).toStdString();
    } else {
      EXPECT_EQ(composerText(*app), QString());
    }
    if (c.kill == Kill::postInFlight) {
      // Its outcome is unknown: a new prompt is held back until it is checked.
      ASSERT_EQ(ask(*app, q("type ещё один")), q("typed"));
    }
    ASSERT_EQ(ask(*app, q("key Return")), q("keyed Return"));
    if (nothingPosted) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return postsOf(mediaState()).size() == before.size() + 1; }, kWaitMs));
      EXPECT_TRUE(QTest::qWaitFor([&] { return composerText(*app).isEmpty(); }, kWaitMs));
    } else if (c.kill == Kill::postInFlight) {
      EXPECT_TRUE(askUntil(*app, q("seen Сначала проверьте предыдущую отправку"), q("seen")));
      EXPECT_EQ(composerText(*app), q("ещё один"));
    }
    // The app goes as it is told to; what it had sent is on the server by then.
    app->terminate();
    ASSERT_TRUE(app->waitForFinished(kWaitMs));
    const std::map<std::string, int> after = postsOf(mediaState());
    EXPECT_EQ(after.size(), before.size() + 1) << "one job per Enter that was not held back";
    for (const auto& [id, posts] : after) EXPECT_EQ(posts, 1) << id;
    EXPECT_EQ(logged(q("POST"), q("/v1/threads/%1/media").arg(chat)), submitsLogged + 1);
  }
}

}  // namespace
