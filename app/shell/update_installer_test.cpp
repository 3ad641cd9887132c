// The Linux installer end to end: a release folder in a temporary folder is
// replaced by an offered stand-in build through the fake release server and
// the swap script; broken, cut, foreign or unsafe releases are refused with
// their texts and leave nothing behind.

#include "shell/update_installer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>

#include "api/api.h"
#include "api/api_test_fixture.h"
#include "fake_releases.h"
#include "run_task.h"
#include "reply/tex_renderer.h"
#include "shell/updater.h"
#include "ui/tokens/app_fonts.h"

using namespace std::chrono_literals;

namespace {

using vtest::runTask;
using OJson = nlohmann::ordered_json;
using Tamper = vtest::FakeReleases::Tamper;

QString q(const char* s) { return QString::fromUtf8(s); }

void writeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
  f.close();
  if (executable) {
    f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
  }
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Polls for a condition the swap script brings about, with a generous bound.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    vtest::spin(20ms);
  }
  return true;
}

// A program that records its start (its folder and a tag) into a file.
QByteArray standIn(const QString& marker, const char* tag) {
  return "#!/bin/sh\necho \"" + QByteArray(tag) + " $(pwd)\" >> '" + marker.toUtf8() + "'\n";
}

class UpdateInstallerTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    releases = std::make_unique<vtest::FakeReleases>(server, auth.get());
    client = std::shared_ptr<Api>(makeApi());
    signIn(*client);
    root = dir.path();
    marker = root + q("/started.txt");
    // The installed build as a release lays it out: the runner, its data,
    // the fonts and formula folders the app loads, a library and its link.
    writeFile(programDir() + q("/Velmora"), standIn(marker, "old"), true);
    writeFile(programDir() + q("/data/app.dat"), "data");
    writeFile(programDir() + q("/fonts/VelmoraSans-400.ttf"), "old font");
    writeFile(programDir() + q("/mathjax/tex_svg.js"), "old bundle");
    writeFile(programDir() + q("/libvelmora-app.so"), "lib");
    QFile::link(q("libvelmora-app.so"), programDir() + q("/libvelmora-app.so.1"));
    // The app's stand-in process that the swap waits for.
    app.start(q("sleep"), {q("600")});
    ASSERT_TRUE(app.waitForStarted());
    updater = makeUpdater();
  }
  void TearDown() override {
    updater.reset();
    if (app.state() != QProcess::NotRunning) {
      app.kill();
      app.waitForFinished();
    }
    client.reset();
    server.stop();
    releases.reset();
    ApiFixture::TearDown();
  }

  static const vtest::OpensslReleaseKey& key() { return vtest::sharedReleaseKey(); }
  QString programDir() const { return root + q("/Velmora"); }

  std::unique_ptr<Updater> makeUpdater() {
    auto u = std::make_unique<Updater>(
        client, crypto::ReleaseKeyTable{{q("t1"), key().publicKeyBase64()}});
    u->host.programPath = programDir() + q("/Velmora");
    u->host.waitPid = app.processId();
    u->host.quit = [this](int code) { quitWith = code; };
    return u;
  }

  // The zip of a stand-in release folder "Velmora"; `extra` shapes it more.
  std::string releaseZip(const std::function<void(const QString& folder)>& extra = {}) {
    QTemporaryDir build;
    const QString folder = build.path() + q("/Velmora");
    writeFile(folder + q("/Velmora"), standIn(marker, "new"), true);
    writeFile(folder + q("/data/app.dat"), "new data");
    writeFile(folder + q("/fonts/VelmoraSans-400.ttf"), "new font");
    writeFile(folder + q("/mathjax/tex_svg.js"), "new bundle");
    if (extra) extra(folder);
    return vtest::zipFolder(build.path(), q("Velmora"));
  }

  // Serves the zip as build 2180 and offers it with a record signed for it.
  OJson offer(const std::string& zip) {
    releases->serveBuild(2180, zip);
    const std::string sha = vtest::sha256Hex(zip);
    OJson record = {{"build", 2180},
                    {"version", "1.1.2180"},
                    {"size", zip.size()},
                    {"sha256", sha},
                    {"sig", key().signApp(2180, "linux", sha, zip.size()).toStdString()}};
    releases->setLatest(record);
    runTask(updater->check());
    EXPECT_EQ(updater->state(), UpdateState::available);
    return record;
  }

  // What the parent folder holds besides the program folder and the marker.
  QStringList leftovers() const {
    QStringList names = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll(q("Velmora"));
    names.removeAll(q("started.txt"));
    return names;
  }

  // Runs one install and gives its error.
  std::optional<QString> installOnce() {
    runTask(updater->install(), 60s);
    return updater->error;
  }

  QTemporaryDir dir;
  QString root;
  QString marker;
  QProcess app;
  std::optional<int> quitWith;
  std::unique_ptr<vtest::FakeReleases> releases;
  std::shared_ptr<Api> client;
  std::unique_ptr<Updater> updater;
};

TEST_F(UpdateInstallerTest, OfferedBuildReplacesTheFolderAndStarts) {
  offer(releaseZip());
  std::vector<UpdateStage> stages;
  QObject::connect(updater.get(), &Updater::changed, [&] {
    if (stages.empty() || stages.back() != updater->stage) stages.push_back(updater->stage);
  });
  EXPECT_EQ(installOnce(), std::nullopt);
  EXPECT_EQ(quitWith, 0);
  EXPECT_EQ(updater->stage, UpdateStage::restarting);
  EXPECT_EQ(stages, (std::vector<UpdateStage>{UpdateStage::downloading, UpdateStage::checking,
                                              UpdateStage::restarting}));
  EXPECT_EQ(releases->downloadsAsked(),
            (std::vector<std::pair<std::string, std::string>>{
                {"/v1/app/download/2180", "platform=linux"}}));
  // Ready to swap: the staging folder holds the new folder and the script, not the zip.
  const QStringList staged = leftovers();
  ASSERT_EQ(staged.size(), 1);
  EXPECT_TRUE(staged[0].startsWith(q(".kavri-update-2180-")));
  const QString staging = root + u'/' + staged[0];
  EXPECT_FALSE(QFile::exists(staging + q("/Velmora.zip")));
  EXPECT_TRUE(QFile::exists(staging + q("/swap.sh")));
  EXPECT_TRUE(QFile::exists(staging + q("/Velmora/Velmora")));
  EXPECT_FALSE(QFile::exists(marker)) << "nothing starts before the app has ended";

  // The app ends: the script swaps the folders, starts the new program in
  // its folder and removes the staging folder with the old build.
  app.kill();
  app.waitForFinished();
  ASSERT_TRUE(eventually([&] { return QFile::exists(marker); }));
  ASSERT_TRUE(eventually([&] { return leftovers().isEmpty(); }));
  EXPECT_EQ(readFile(marker), "new " + programDir().toUtf8() + "\n");
  EXPECT_EQ(readFile(programDir() + q("/data/app.dat")), "new data");
  EXPECT_EQ(readFile(programDir() + q("/fonts/VelmoraSans-400.ttf")), "new font");
  EXPECT_EQ(readFile(programDir() + q("/mathjax/tex_svg.js")), "new bundle");
  EXPECT_FALSE(QFile::exists(programDir() + q("/libvelmora-app.so")));
}

TEST_F(UpdateInstallerTest, BadReleasesAreRefusedAndLeaveNothing) {
  const QString corrupt = q("Скачанная сборка повреждена — попробуйте ещё раз.");
  const QString missing =
      q("Подпись обновления на сервере отсутствует или недействительна — обновление не "
        "установлено.");
  const QString bad = q("Подпись обновления на сервере недействительна — обновление не установлено.");
  const QString unpack = q("Не удалось распаковать сборку.");
  const std::string good = releaseZip();
  const std::string sha = vtest::sha256Hex(good);
  vtest::OpensslReleaseKey stranger("t1");
  struct Case {
    const char* name;
    std::function<void(OJson&)> change;
    QString error;
  };
  const std::vector<Case> cases = {
      {"altered byte", [&](OJson&) { releases->tamper(Tamper::alteredByte); }, corrupt},
      {"cut file", [&](OJson&) { releases->tamper(Tamper::cut); }, corrupt},
      {"another build's file",
       [&](OJson&) {
         releases->serveBuild(2179, releaseZip([](const QString& f) {
           writeFile(f + q("/data/other"), "2179");
         }));
         releases->tamper(Tamper::otherBuild, 2179);
       },
       corrupt},
      {"wrong size", [&](OJson& r) { r["size"] = good.size() + 1; }, corrupt},
      {"negative size", [&](OJson& r) { r["size"] = -1; }, corrupt},
      {"63-digit sha256", [&](OJson& r) { r["sha256"] = sha.substr(0, 63); }, corrupt},
      {"upper-case sha256", [&](OJson& r) {
         std::string upper = sha;
         for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
         r["sha256"] = upper;
       }, corrupt},
      {"no signature", [&](OJson& r) { r.erase("sig"); }, missing},
      {"foreign signature",
       [&](OJson& r) { r["sig"] = stranger.signApp(2180, "linux", sha, good.size()).toStdString(); },
       bad},
      {"signed for another build",
       [&](OJson& r) { r["sig"] = key().signApp(2179, "linux", sha, good.size()).toStdString(); },
       bad},
      {"signed for windows",
       [&](OJson& r) { r["sig"] = key().signApp(2180, "windows", sha, good.size()).toStdString(); },
       bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    updater = makeUpdater();
    releases->tamper(Tamper::none);
    OJson record = offer(good);
    c.change(record);
    releases->setLatest(record);
    updater->offer = Json::parse(record.dump());
    EXPECT_EQ(installOnce(), c.error);
    EXPECT_EQ(updater->stage, UpdateStage::idle);
    EXPECT_EQ(leftovers(), QStringList{}) << "no staging folder is left";
    EXPECT_EQ(quitWith, std::nullopt);
  }
  releases->tamper(Tamper::none);

  // Archives whose entries would leave the folder, or links, are refused
  // before anything is unpacked; so is one without the program.
  const auto rewritten = [&](const char* expression, const char* file, bool link) {
    QTemporaryDir build;
    const QString folder = build.path() + q("/Velmora");
    writeFile(folder + q("/Velmora"), standIn(marker, "new"), true);
    writeFile(build.path() + q("/evil"), "evil");
    if (link) QFile::link(q("/etc/passwd"), folder + q("/data"));
    const QString zip = build.path() + q("/x.zip");
    QProcess tar;
    tar.setWorkingDirectory(build.path());
    tar.start(q("bsdtar"),
              {q("-a"), q("-P"), q("-cf"), zip, q("-s"), q(expression), q("Velmora"), q(file)});
    EXPECT_TRUE(tar.waitForFinished() && tar.exitCode() == 0) << tar.readAllStandardError().data();
    return readFile(zip).toStdString();
  };
  struct Archive {
    const char* name;
    std::string zip;
  };
  const std::vector<Archive> archives = {
      {"dot-dot entry", rewritten(",^evil$,Velmora/../../evil,", "evil", false)},
      {"absolute entry", rewritten(",^evil$,/tmp/evil,", "evil", false)},
      {"symbolic link", rewritten(",^nothing$,x,", "evil", true)},
      {"no program", releaseZip([](const QString& f) { QFile::remove(f + q("/Velmora")); })},
      {"not a zip", std::string(5000, 'z')},
  };
  for (const Archive& a : archives) {
    SCOPED_TRACE(a.name);
    updater = makeUpdater();
    offer(a.zip);
    EXPECT_EQ(installOnce(), unpack);
    EXPECT_EQ(leftovers(), QStringList{});
  }
  EXPECT_EQ(readFile(programDir() + q("/data/app.dat")), "data") << "the running build is untouched";
}

TEST_F(UpdateInstallerTest, CancelDuringTheDownloadLeavesNothing) {
  // Several pieces, so the download is still running at the first progress.
  std::string zip = releaseZip([](const QString& f) {
    QByteArray noise(3 * 1024 * 1024, Qt::Uninitialized);
    quint32 x = 7;
    for (auto& c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);
    writeFile(f + q("/data/noise"), noise);
  });
  offer(zip);
  QObject::connect(updater.get(), &Updater::changed, [&] {
    if (updater->stage == UpdateStage::downloading && updater->progress > 0) updater->cancel();
  });
  EXPECT_EQ(installOnce(), std::nullopt);
  EXPECT_TRUE(updater->stopping == false && updater->stage == UpdateStage::idle);
  EXPECT_EQ(leftovers(), QStringList{});
  EXPECT_EQ(quitWith, std::nullopt);
}

TEST_F(UpdateInstallerTest, TheProgramFolderMustBeAReleaseFolder) {
  const QString notABuild =
      q("Папка с Velmora не похожа на сборку Velmora (нужна папка «Velmora» с Velmora, data и "
        ".so). Распакуйте архив целиком — он создаёт папку Velmora — и запускайте Velmora из неё.");
  offer(releaseZip());

  writeFile(programDir() + q("/note.txt"), "mine");
  EXPECT_EQ(installOnce(), notABuild);
  QFile::remove(programDir() + q("/note.txt"));

  const QString renamed = root + q("/Velmora2");
  ASSERT_TRUE(QDir().rename(programDir(), renamed));
  updater->host.programPath = renamed + q("/Velmora");
  EXPECT_EQ(installOnce(), notABuild);
  ASSERT_TRUE(QDir().rename(renamed, programDir()));

  // A program under another name is refused before anything else.
  writeFile(programDir() + q("/velmora-bin"), "x", true);
  updater->host.programPath = programDir() + q("/velmora-bin");
  EXPECT_EQ(installOnce(), update_text::noRights(root));
  EXPECT_TRUE(releases->downloadsAsked().empty()) << "nothing was downloaded";
  EXPECT_EQ(leftovers(), QStringList{});
}

TEST(UpdateInstallerParts, ReleaseFolderRuleAndWritableProbe) {
  struct Case {
    const char* name;
    std::function<void(const QString&)> shape;
    bool qualifies;
  };
  const std::vector<Case> cases = {
      {"program only", [](const QString&) {}, true},
      {"data, libraries, staging",
       [](const QString& d) {
         QDir(d).mkdir(q("data"));
         writeFile(d + q("/libQt6Core.so.6.4.2"), "");
         QFile::link(q("libQt6Core.so.6.4.2"), d + q("/libQt6Core.so.6"));
         writeFile(d + q("/libvelmora-app.so"), "");
         QDir(d).mkdir(q(".kavri-update-2180-abc"));
       },
       true},
      {"fonts and formulas",
       [](const QString& d) {
         writeFile(d + q("/fonts/VelmoraSans-400.ttf"), "");
         writeFile(d + q("/mathjax/tex_svg.js"), "");
       },
       true},
      {"a note", [](const QString& d) { writeFile(d + q("/notes.txt"), ""); }, false},
      {"a folder of another name", [](const QString& d) { QDir(d).mkdir(q("Fonts")); }, false},
      {"data as a file", [](const QString& d) { writeFile(d + q("/data"), ""); }, false},
      {"fonts as a link", [](const QString& d) { QFile::link(q("/tmp"), d + q("/fonts")); }, false},
      {"data as a link", [](const QString& d) { QFile::link(q("/tmp"), d + q("/data")); }, false},
      {"program in another case",
       [](const QString& d) { QFile::rename(d + q("/Velmora"), d + q("/velmora")); }, false},
      {"program as a link",
       [](const QString& d) {
         QFile::rename(d + q("/Velmora"), d + q("/real.so"));
         QFile::link(q("real.so"), d + q("/Velmora"));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    writeFile(dir.path() + q("/Velmora"), "", true);
    c.shape(dir.path());
    EXPECT_EQ(_isKavriBuildDir(dir.path()), c.qualifies);
  }
  EXPECT_FALSE(_isKavriBuildDir(q("/no/such/folder")));

  QTemporaryDir dir;
  EXPECT_TRUE(_writable(dir.path()));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{}) << "the probe is gone";
  EXPECT_FALSE(_writable(dir.path() + q("/missing")));
  EXPECT_FALSE(_writable(q("/proc")));
}

// Every place the app loads its own files from is one the folder check
// accepts: a release folder holding them all still updates.
TEST(UpdateInstallerParts, WhatTheAppLoadsFitsTheReleaseFolder) {
  const QString bin = QCoreApplication::applicationDirPath();
  struct Loaded {
    QString path;
    bool folder;
  };
  const Loaded loaded[] = {{AppFonts::defaultDir(), true}, {rich::TexRenderer::defaultBundlePath(), false}};
  QTemporaryDir dir;
  writeFile(dir.path() + q("/Velmora"), "", true);
  for (const Loaded& l : loaded) {
    SCOPED_TRACE(l.path.toStdString());
    const QString inside = QDir(bin).relativeFilePath(QFileInfo(l.path).absoluteFilePath());
    ASSERT_FALSE(inside.startsWith(q(".."))) << "loaded from inside the program folder";
    EXPECT_TRUE(QFileInfo::exists(bin + u'/' + inside)) << "the build puts it there";
    if (l.folder) {
      QDir().mkpath(dir.path() + u'/' + inside);
    } else {
      writeFile(dir.path() + u'/' + inside, "");
    }
  }
  EXPECT_TRUE(_isKavriBuildDir(dir.path()));
}

TEST(UpdateInstallerParts, SwapScriptRestoresTheOldFolderWhenTheNewOneCannotMove) {
  QTemporaryDir dir;
  const QString target = dir.path() + q("/Velmora");
  const QString work = dir.path() + q("/.kavri-update-2180-x");
  const QString marker = dir.path() + q("/started.txt");
  writeFile(target + q("/Velmora"), standIn(marker, "old"), true);
  QDir().mkpath(work);
  writeFile(work + q("/swap.sh"), _swapScript().toUtf8());
  // Paths with blanks, quotes and "$" travel as arguments, never as script text.
  const QString missingNew = work + q("/it's $HOME \"new\"");
  DesktopUpdateHost host;
  // A pid above any pid_max: the app is already gone.
  ASSERT_TRUE(host.startDetached({work + q("/swap.sh"), q("999999999"), missingNew, target, work}));
  ASSERT_TRUE(eventually([&] { return QFile::exists(marker); }));
  ASSERT_TRUE(eventually([&] { return !QFile::exists(work); }));
  EXPECT_EQ(readFile(marker), "old " + target.toUtf8() + "\n");
}

}  // namespace
