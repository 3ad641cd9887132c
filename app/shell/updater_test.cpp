// The updater against the fake release server: offers and states, one check
// at a time, the release checks with their texts, progress notifications,
// the guards of install and cancel, and the text routines.

#include "shell/updater.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>

#include "api/api.h"
#include "api/api_test_fixture.h"
#include "fake_releases.h"
#include "run_task.h"

namespace {

using vtest::runTask;
using OJson = nlohmann::ordered_json;

QString q(const char* s) { return QString::fromUtf8(s); }

class UpdaterTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    releases = std::make_unique<vtest::FakeReleases>(server, auth.get());
    client = std::shared_ptr<Api>(makeApi());
    signIn(*client);
    updater = std::make_unique<Updater>(
        client, crypto::ReleaseKeyTable{{q("t1"), key().publicKeyBase64()}});
  }
  void TearDown() override {
    updater.reset();
    client.reset();
    server.stop();
    releases.reset();
    ApiFixture::TearDown();
  }
  static const vtest::OpensslReleaseKey& key() { return vtest::sharedReleaseKey(); }
  void answer(const OJson& record) { releases->setLatest(record); }
  void checkNow() { runTask(updater->check()); }
  std::optional<qint64> offered() const {
    return updater->offer ? jsonInteger(*updater->offer, "build") : std::nullopt;
  }

  std::unique_ptr<vtest::FakeReleases> releases;
  std::shared_ptr<Api> client;
  std::unique_ptr<Updater> updater;
};

TEST_F(UpdaterTest, AnswersGiveStatesAndOnlyNewerBuildsAreOffered) {
  struct Case {
    const char* body;
    int status;
    UpdateState state;
    bool offers;
  };
  for (const Case& c : {Case{R"({"build":2176})", 200, UpdateState::latest, false},
                        Case{R"({"build":2100})", 200, UpdateState::latest, false},
                        Case{R"({"build":"2180"})", 200, UpdateState::latest, false},
                        Case{R"({"build":2180.5})", 200, UpdateState::latest, false},
                        Case{R"([{"build":2180}])", 200, UpdateState::unknown, false},
                        Case{"null", 200, UpdateState::unknown, false},
                        Case{R"({"detail":"boom"})", 500, UpdateState::failed, false},
                        Case{R"({"build":2180})", 200, UpdateState::available, true}}) {
    SCOPED_TRACE(c.body);
    updater = std::make_unique<Updater>(client);
    releases->setLatestBody(c.body, c.status);
    QSignalSpy changed(updater.get(), &Updater::changed);
    checkNow();
    EXPECT_EQ(updater->state(), c.state);
    EXPECT_EQ(offered().has_value(), c.offers);
    EXPECT_EQ(changed.count(), 1);
  }
  for (const auto& asked : releases->latestAsked()) {
    EXPECT_EQ(asked, (std::pair<std::string, std::string>{"linux", "2176"}));
  }
}

TEST_F(UpdaterTest, AKeptOfferStaysUntilANewerOneAndOutlivesFailures) {
  answer({{"build", 2180}, {"version", "1.1.2180"}});
  checkNow();
  EXPECT_EQ(offered(), 2180);
  answer({{"build", 2179}});
  checkNow();
  EXPECT_EQ(offered(), 2180) << "an older offer never replaces a kept one";
  answer({{"build", 2176}});
  checkNow();
  EXPECT_EQ(offered(), 2180);
  releases->setLatestBody(R"({"detail":"down"})", 503);
  checkNow();
  EXPECT_EQ(updater->state(), UpdateState::available);
  answer({{"build", 2181}});
  checkNow();
  EXPECT_EQ(offered(), 2181);
}

TEST_F(UpdaterTest, OneCheckAtATimeAndNoneOnceStopped) {
  answer({{"build", 2180}});
  auto a = updater->check();
  auto b = updater->check();
  runTask(std::move(a));
  runTask(std::move(b));
  EXPECT_EQ(releases->latestAsked().size(), 1u);
  EXPECT_FALSE(updater->_flight) << "the finished check is forgotten";
  checkNow();
  EXPECT_EQ(releases->latestAsked().size(), 2u);

  // A check in flight when the updater stops changes nothing.
  updater = std::make_unique<Updater>(client);
  QSignalSpy changed(updater.get(), &Updater::changed);
  auto late = updater->check();
  updater->stop();
  runTask(std::move(late));
  EXPECT_EQ(updater->state(), UpdateState::unknown);
  EXPECT_EQ(changed.count(), 0);
  checkNow();
  EXPECT_EQ(releases->latestAsked().size(), 3u) << "stopped: no request";

  // start after stop resumes; dispose ends it for good.
  updater->start();
  ASSERT_TRUE(updater->_timer);
  EXPECT_EQ(updater->_timer->interval(), 3600 * 1000);
  ASSERT_TRUE(updater->_flight);
  runTask(updater->check());
  EXPECT_EQ(updater->state(), UpdateState::available);
  updater->dispose();
  updater->start();
  EXPECT_FALSE(updater->_timer);
}

TEST_F(UpdaterTest, ReleaseChecksGiveTheirTexts) {
  const QString corrupt = q("Скачанная сборка повреждена — попробуйте ещё раз.");
  const QString missing =
      q("Подпись обновления на сервере отсутствует или недействительна — обновление не "
        "установлено.");
  const QString bad = q("Подпись обновления на сервере недействительна — обновление не установлено.");
  const std::string sha(64, 'a');
  const std::string sig = key().signApp(2180, "linux", sha, 1000).toStdString();
  vtest::OpensslReleaseKey stranger("t1");
  struct Case {
    const char* name;
    OJson record;
    qint64 actualSize;
    QString error;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"good", {{"build", 2180}, {"size", 1000}, {"sig", "  " + sig + "\n"}}, 1000, {}},
      {"no size: not checked", {{"build", 2180}, {"sig", sig}}, 1000, {}},
      {"size differs", {{"build", 2180}, {"size", 999}, {"sig", sig}}, 1000, corrupt},
      {"negative size", {{"build", 2180}, {"size", -1000}, {"sig", sig}}, 1000, corrupt},
      {"size as text", {{"build", 2180}, {"size", "1000"}, {"sig", sig}}, 1000, corrupt},
      {"no sig", {{"build", 2180}, {"size", 1000}}, 1000, missing},
      {"blank sig", {{"build", 2180}, {"sig", " \t"}}, 1000, missing},
      {"sig not text", {{"build", 2180}, {"sig", 5}}, 1000, missing},
      {"build as text", {{"build", "2180"}, {"sig", sig}}, 1000, bad},
      {"signed for another build", {{"build", 2181}, {"sig", sig}}, 1000, bad},
      {"signed by another key",
       {{"build", 2180}, {"sig", stranger.signApp(2180, "linux", sha, 1000).toStdString()}},
       1000,
       bad},
      {"unknown key id", {{"build", 2180}, {"sig", "ed25519:zz:" + sig.substr(11)}}, 1000, bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString got;
    try {
      updater->_verifyRelease(Json::parse(c.record.dump()), q("linux"), QString::fromStdString(sha),
                              c.actualSize);
    } catch (const UpdateRefused& e) {
      got = QString::fromUtf8(e.what());
    }
    EXPECT_EQ(got, c.error);
  }
  // The platform is part of what is signed.
  EXPECT_THROW(updater->_verifyRelease(Json::parse(cases[0].record.dump()), q("windows"),
                                       QString::fromStdString(sha), 1000),
               UpdateRefused);
}

TEST_F(UpdaterTest, ProgressNotifiesOncePerWholePercent) {
  QSignalSpy changed(updater.get(), &Updater::changed);
  Progress hook = updater->_progressHook(updater->_gen);
  hook(0.004);
  hook(0.005);
  hook(0.0051);
  EXPECT_EQ(changed.count(), 2) << "0 % first, then 1 % at 0.005";
  EXPECT_DOUBLE_EQ(updater->progress, 0.0051);
  for (int i = 6; i <= 1000; ++i) hook(i / 1000.0);
  EXPECT_EQ(changed.count(), 101);
  // A stale generation changes nothing.
  Progress stale = updater->_progressHook(updater->_gen);
  updater->stop();
  stale(0.5);
  EXPECT_EQ(changed.count(), 101);
}

TEST_F(UpdaterTest, InstallAndCancelGuards) {
  QSignalSpy changed(updater.get(), &Updater::changed);
  runTask(updater->install());
  EXPECT_EQ(changed.count(), 0) << "no offer: nothing happens";
  updater->cancel();
  EXPECT_FALSE(updater->stopping) << "cancel outside downloading does nothing";

  answer({{"build", 2180}});
  checkNow();
  updater->stage = UpdateStage::checking;
  const int before = changed.count();
  runTask(updater->install());
  EXPECT_EQ(changed.count(), before) << "install while not idle does nothing";

  updater->stage = UpdateStage::downloading;
  updater->cancel();
  EXPECT_TRUE(updater->stopping);
  EXPECT_TRUE(updater->_stop.fired());
  const int afterCancel = changed.count();
  updater->cancel();
  EXPECT_EQ(changed.count(), afterCancel) << "the second cancel does nothing";
}

TEST(UpdaterTexts, RoutinesLabelReleasesAndVersions) {
  auto j = [](const char* text) { return Json::parse(text); };
  EXPECT_EQ(releaseVersion(j(R"({"version":" 1.2.3 "})")), q("1.2.3"));
  EXPECT_EQ(releaseVersion(j(R"({"version":"1234.1234.1234567"})")), q("1234.1234.1234567"));
  for (const char* bad : {R"({"version":"12345.1.1"})", R"({"version":"1.2"})",
                          R"({"version":"1.2.3-beta"})", R"({"version":1.2})", "{}", "[]"}) {
    EXPECT_EQ(releaseVersion(j(bad)), std::nullopt) << bad;
  }

  EXPECT_EQ(releaseNotes(q("fix/login")), std::nullopt);
  EXPECT_EQ(releaseNotes(q("feature/a-b.c")), std::nullopt);
  EXPECT_EQ(releaseNotes(q("Merge branch x")), std::nullopt);
  EXPECT_EQ(releaseNotes(q("  \n")), std::nullopt);
  EXPECT_EQ(releaseNotes(q(" fix: login ")), q("fix: login"));
  EXPECT_EQ(releaseNotes(q("fix/login page")), q("fix/login page"));
  EXPECT_EQ(releaseNotes(q("Merged the pieces")), q("Merged the pieces"));

  EXPECT_EQ(releaseNews(j(R"({"news":[" a ","",3,"b","c","d"]})")), (QStringList{"b", "c", "d"}));
  EXPECT_EQ(releaseNews(j(R"({"news":["a","b"]})"), 1), QStringList{"b"});
  EXPECT_EQ(releaseNews(j(R"({"news":"a"})")), QStringList{});

  EXPECT_EQ(availableLabel(j(R"({"version":"1.1.2180","build":2180})")),
            q("Доступна версия 1.1.2180"));
  EXPECT_EQ(availableLabel(j(R"({"version":"next","build":2180})")), q("Доступна сборка 2180"));
  EXPECT_EQ(availableLabel(j(R"({"build":0})")), q("Доступна новая версия"));

  EXPECT_TRUE(versionLabel().startsWith(q("версия 1.1.2176 · ")));
  EXPECT_GT(versionLabel().size(), q("версия 1.1.2176 · ").size());

  EXPECT_EQ(serverVersionLabel(j(R"({"build":12,"commit":"abc"})")), q("сборка 12 · abc"));
  EXPECT_EQ(serverVersionLabel(j(R"({"version":"2.0","build":12})")), q("версия 2.0"));
  EXPECT_EQ(serverVersionLabel(j(R"({"commit":"abc"})")), q("abc"));
  EXPECT_EQ(serverVersionLabel(j("{}")), q("…"));

  EXPECT_EQ(storeOf(j(R"({"store":"play"})")), StoreSource::play);
  EXPECT_EQ(storeOf(j(R"({"store":"appstore"})")), StoreSource::appStore);
  EXPECT_EQ(storeOf(j(R"({"store":"Play"})")), std::nullopt);
  EXPECT_EQ(storeOf(std::nullopt), std::nullopt);

  EXPECT_EQ(offeredBuildLine(j(R"({"build":2180})")), q("сборка 2180"));
  EXPECT_EQ(offeredBuildLine(j(R"({"build":"2180"})")), q("новая версия"));
  EXPECT_EQ(offeredBuildLine(j(R"({"build":2180,"store":"play"})")), q("сборка 2180 · Google Play"));
  EXPECT_EQ(offeredBuildLine(j(R"({"store":"appstore"})")), q("App Store"));
}

}  // namespace
