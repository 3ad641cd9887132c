// The roadmap against the fake server: ticks with the change stamp as base,
// a stale base refused with "roadmap_changed", the editor; the mirror file
// driven by a real git repository (pull, checkout of an older version, a
// conflicted merge), its keys per sign-in, and files it must not touch.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "fake_project_pages.h"
#include "held_route.h"
#include "platform/prefs.h"
#include "project/project_text.h"
#include "project/roadmap_view.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;
using apptest::runTask;
using project::RoadmapView;
using vtest::FakeProjectPages;

QString readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return QString::fromUtf8(f.readAll());
}

void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

class RoadmapTest : public apptest::AppStateChangesTest {
 protected:
  void SetUp() override {
    AppStateChangesTest::SetUp();
    pages = std::make_unique<FakeProjectPages>(server, *auth);
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(800, 700);
    window.show();
  }
  void TearDown() override {
    delete view;
    pages->releaseAll();
    AppTheme::uninstall();
    AppStateChangesTest::TearDown();
    pages.reset();
  }
  AppState& started() {
    auto& s = makeState();
    runTask(s.start());
    return s;
  }
  RoadmapView* open(AppState& s, const QString& id = "p1") {
    delete view;
    view = new RoadmapView(&s, id, &window);
    view->chooseFileDialog = [this](QWidget*, bool) { return chosen; };
    view->resize(700, 600);
    view->show();
    EXPECT_TRUE(eventually([&] { return view->loading()->finished(); }));
    return view;
  }
  void git(const QStringList& args, bool mayFail = false) {
    QProcess p;
    p.setWorkingDirectory(repo.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("git", QStringList{"-c", "user.name=t", "-c", "user.email=t@t", "-c", "init.defaultBranch=main"} + args);
    ASSERT_TRUE(p.waitForFinished(-1));
    if (!mayFail) {
      ASSERT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << ": "
                                 << p.readAll().toStdString();
    }
  }
  QString gitOut(const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(repo.path());
    p.start("git", args);
    p.waitForFinished(-1);
    return QString::fromUtf8(p.readAllStandardOutput());
  }

  QWidget window;
  RoadmapView* view = nullptr;
  std::unique_ptr<FakeProjectPages> pages;
  std::optional<QString> chosen;
  QTemporaryDir repo;
};

TEST_F(RoadmapTest, TicksSendTheStampAndAStaleBaseIsRefused) {
  pages->setRoadmap("p1", "## Сейчас\n- [X] одно\n- [ ] другое", "2026-03-01T09:00:00Z");
  auto& s = started();
  open(s);
  ASSERT_TRUE(view->record());
  EXPECT_TRUE(runTask(view->toggle(1)));
  auto puts = pages->roadmapPuts();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0]["text"], "## Сейчас\n- [ ] одно\n- [ ] другое");
  EXPECT_EQ(puts[0]["base"], "2026-03-01T09:00:00Z");

  // Another client edits meanwhile; the user's edit is refused, the newer text loads under the editor.
  pages->editRoadmap("p1", "- [ ] чужое");
  view->edit();
  view->setEditorText("- [ ] моё");
  EXPECT_FALSE(runTask(view->save(view->editorText())));
  EXPECT_TRUE(view->changedElsewhere());
  EXPECT_EQ(view->body(), QString::fromUtf8("- [ ] чужое"));
  EXPECT_EQ(view->editorText(), QString::fromUtf8("- [ ] моё"));
  EXPECT_TRUE(view->findChild<QWidget*>("roadmap-changed"));
  EXPECT_EQ(view->findChild<AppButton*>("roadmap-save")->label(), QString::fromUtf8("Сохранить поверх"));
  // The second save carries the new stamp and wins.
  EXPECT_TRUE(runTask(view->save(view->editorText())));
  EXPECT_EQ(pages->roadmap("p1")["text"], "- [ ] моё");
  EXPECT_FALSE(view->changedElsewhere());
}

// The server stamps a save with the moment it stored it, and the caption says
// that day; a change made on another device shows when the window comes back
// and in a view opened afresh, and the next tick is based on it.
TEST_F(RoadmapTest, ChangesOfOtherDevicesShowAndSavesCarryTodaysDate) {
  pages->setRoadmap("p1", "- [ ] одно", "2026-03-01T09:00:00Z");
  auto& s = started();
  open(s);
  EXPECT_TRUE(runTask(view->toggle(0)));
  auto* when = view->findChild<KitLabel*>("roadmap-updated");
  ASSERT_TRUE(when);
  EXPECT_EQ(when->text(), "обновлено " + project::shortDate(Json(QDateTime::currentDateTimeUtc()
                                                                      .toString(Qt::ISODate)
                                                                      .toStdString())));

  pages->editRoadmap("p1", "- [ ] чужое");
  const std::size_t gets = server.requestCount("/v1/projects/p1/roadmap");
  QEvent activate(QEvent::ActivationChange);
  window.activateWindow();
  QApplication::sendEvent(view, &activate);
  EXPECT_TRUE(eventually([&] { return view->body() == QString::fromUtf8("- [ ] чужое"); }));
  EXPECT_GT(server.requestCount("/v1/projects/p1/roadmap"), gets);

  // Not while the editor is open: its save must still meet the refusal.
  pages->editRoadmap("p1", "- [ ] третье");
  view->edit();
  runTask(view->refresh());
  EXPECT_EQ(view->body(), QString::fromUtf8("- [ ] чужое"));
  view->cancelEdit();

  open(s);
  EXPECT_EQ(view->body(), QString::fromUtf8("- [ ] третье"));
  EXPECT_TRUE(runTask(view->toggle(0)));
  EXPECT_EQ(pages->roadmap("p1")["text"], "- [x] третье");
}

// The longest run of ink on one pixel row, per row of the label's picture.
std::vector<int> inkRuns(QWidget* w) {
  QImage img(w->size(), QImage::Format_RGB32);
  img.fill(Qt::white);
  {
    QPainter p(&img);
    p.drawPixmap(QRect(QPoint(), w->size()), w->grab());
  }
  const QColor back = Qt::white;
  std::vector<int> runs;
  for (int y = 0; y < img.height(); ++y) {
    int best = 0, run = 0;
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      const bool ink = std::abs(c.lightness() - back.lightness()) > 40;
      run = ink ? run + 1 : 0;
      best = std::max(best, run);
    }
    runs.push_back(best);
  }
  return runs;
}

TEST_F(RoadmapTest, DoneTasksAreMutedAndStruckThroughOnEveryLine) {
  const std::string words = "сделано и проверено на стенде ";
  std::string longDone;
  for (int i = 0; i < 8; ++i) longDone += words;
  pages->setRoadmap("p1", "- [X] " + longDone + "\n- [ ] открыто и ждёт своего часа", "2026-03-01T09:00:00Z");
  auto& s = started();
  open(s);
  auto* done = view->findChild<KitLabel*>("roadmap-text-0");
  auto* todo = view->findChild<KitLabel*>("roadmap-text-1");
  ASSERT_TRUE(done && todo);
  const AppTokens& t = AppTokens::of(view);
  EXPECT_EQ(done->color(), t.text3);
  EXPECT_EQ(todo->color(), t.text);
  // Glyphs leave gaps between letters; a strike is one run across most of the line.
  auto strikes = [](QWidget* w) {
    int groups = 0;
    bool inside = false;
    for (int run : inkRuns(w)) {
      const bool struck = run > w->width() / 4;
      groups += struck && !inside;
      inside = struck;
    }
    return groups;
  };
  ASSERT_GT(done->heightForWidth(done->width()), 2 * todo->heightForWidth(todo->width())) << "the long task wraps";
  // The rows are made when the load lands; their widths settle with the scroll area's layout.
  EXPECT_TRUE(eventually([&] { return strikes(done) >= 2; }));
  EXPECT_EQ(strikes(todo), 0);
  QDir().mkpath(VELMORA_TEST_ARTIFACTS);
  view->grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS) + "/roadmap_struck.png");
}

// Each box sits on its text's first line: a short task and a long one that wraps.
TEST_F(RoadmapTest, BoxesSitOnTheFirstLineOfTheirText) {
  std::string longTask;
  for (int i = 0; i < 10; ++i) longTask += "длинный пункт плана на неделю ";
  pages->setRoadmap("p1", "# План\n- [ ] купить доски\n- [x] " + longTask + "\n  - [ ] вложенный", "2026-03-01T09:00:00Z");
  auto& s = started();
  open(s);
  for (int i : {1, 2, 3}) {
    SCOPED_TRACE(i);
    auto* box = view->findChild<QWidget*>("roadmap-task-" + QString::number(i));
    auto* text = view->findChild<KitLabel*>("roadmap-text-" + QString::number(i));
    ASSERT_TRUE(box && text);
    ASSERT_TRUE(eventually([&] { return text->width() > 100; }));
    const QWidget* row = box->parentWidget();
    const qreal boxMid = box->mapTo(row, QPoint(0, 0)).y() + box->height() / 2.0;
    const qreal lineMid = text->mapTo(row, QPoint(0, 0)).y() + lineHeightOf(text->shownStyle()) / 2;
    EXPECT_NEAR(boxMid, lineMid, 2.0);
  }
  QDir().mkpath(VELMORA_TEST_ARTIFACTS);
  view->grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS) + "/roadmap_boxes.png");
}

TEST_F(RoadmapTest, ARecordWithoutStampSavesWithANullBaseAndShowsNoCaption) {
  pages->setRoadmap("p1", "- [ ] a");
  auto& s = started();
  open(s);
  EXPECT_FALSE(view->findChild<QWidget*>("roadmap-updated"));
  EXPECT_TRUE(runTask(view->toggle(0)));
  EXPECT_TRUE(pages->roadmapPuts()[0]["base"].is_null());
  EXPECT_TRUE(view->findChild<QWidget*>("roadmap-updated"));
}

TEST_F(RoadmapTest, AFailedLoadOffersRetry) {
  pages->failRoute(FakeProjectPages::kRoadmapGet, 500, "failed", 1);
  auto& s = started();
  open(s);
  EXPECT_TRUE(view->error());
  ASSERT_TRUE(view->findChild<QWidget*>("roadmap-retry"));
  runTask(view->load());
  EXPECT_FALSE(view->error());
  EXPECT_TRUE(view->findChild<QWidget*>("roadmap-empty"));
}

// Closing the view while its load is held aborts it at the server, and the
// load never resumes into the view.
TEST_F(RoadmapTest, ClosingTheViewAbortsItsLoadAtTheServer) {
  auto& s = started();
  vtest::HeldRoute held(server, "GET", "/v1/projects/p1/roadmap");
  view = new RoadmapView(&s, "p1", &window);
  view->show();
  ASSERT_TRUE(eventually([&] { return held.arrived(); }));
  delete view;
  view = nullptr;
  EXPECT_TRUE(eventually([&] { return held.hungUp(); }));
  uitest::settle();
  EXPECT_EQ(server.requestCount("/v1/projects/p1/roadmap"), 1u);
}

TEST_F(RoadmapTest, AGitRepositoryDrivesTheMirror) {
  ASSERT_TRUE(repo.isValid());
  git({"init", "-q"});
  QDir(repo.path()).mkpath("docs");
  const QString file = repo.path() + "/docs/ROADMAP.md";
  writeAll(file, "- [ ] из репозитория\n");
  git({"add", "."});
  git({"commit", "-qm", "first"});
  pages->setRoadmap("p1", "", "2026-03-01T09:00:00Z");
  auto& s = started();
  open(s);
  // An empty roadmap adopts the chosen file.
  chosen = file;
  runTask(view->chooseFile());
  EXPECT_EQ(pages->roadmap("p1")["text"], "- [ ] из репозитория\n");
  EXPECT_FALSE(view->fileText());

  // A tick in the app reaches the file; the repository sees the change.
  EXPECT_TRUE(runTask(view->toggle(0)));
  EXPECT_EQ(readAll(file), QString::fromUtf8("- [x] из репозитория\n"));
  git({"commit", "-qam", "tick"});

  // An older version checked out: the file is newer than the last agreement, nothing is written.
  git({"checkout", "-q", "HEAD~1", "--", "docs/ROADMAP.md"});
  runTask(view->load());
  ASSERT_EQ(view->fileRelation(), FileSync::fileNewer);
  EXPECT_TRUE(view->findChild<QWidget*>("roadmap-file-banner"));
  EXPECT_EQ(readAll(file), QString::fromUtf8("- [ ] из репозитория\n"));
  // "Записать Velmora в файл" puts the app's text back: git sees no difference to the last commit.
  view->syncFile(true);
  EXPECT_EQ(gitOut({"diff", "HEAD", "--", "docs/ROADMAP.md"}), QString());

  // Both sides move on: a conflict, and a save leaves the file alone with a notice.
  writeAll(file, "- [x] из репозитория\n- [ ] из git pull\n");
  EXPECT_TRUE(runTask(view->save("- [x] из репозитория\n- [ ] из приложения")));
  EXPECT_EQ(view->fileRelation(), FileSync::conflict);
  EXPECT_TRUE(s.noticeBad);
  EXPECT_EQ(s.notice, QString::fromUtf8("План сохранён, но файл поменяли не в Velmora — в него не записано"));
  EXPECT_EQ(readAll(file), QString::fromUtf8("- [x] из репозитория\n- [ ] из git pull\n"));
  // "Взять из файла" makes the file's text the roadmap.
  runTask(view->takeFile());
  EXPECT_EQ(pages->roadmap("p1")["text"], "- [x] из репозитория\n- [ ] из git pull\n");
  EXPECT_FALSE(view->fileText());

  // A conflicted merge leaves markers in the file: it differs on both sides, nothing is written over it.
  git({"commit", "-qam", "pull"});
  git({"checkout", "-qb", "other"});
  writeAll(file, "- [ ] ветка\n");
  git({"commit", "-qam", "other"});
  git({"checkout", "-q", "main"});
  writeAll(file, "- [ ] основа\n");
  git({"commit", "-qam", "main"});
  git({"merge", "-q", "other"}, true);
  const QString merged = readAll(file);
  ASSERT_TRUE(merged.contains("<<<<<<<"));
  runTask(view->load());
  EXPECT_TRUE(view->fileText());
  EXPECT_EQ(readAll(file), merged);

  // A deleted file is written again at the next load.
  QFile::remove(file);
  view->forgetFile();
  chosen = file;
  runTask(view->chooseFile());
  EXPECT_EQ(readAll(file), fileBody(view->body()));
}

TEST_F(RoadmapTest, AnotherSignInWithTheSameProjectIdFindsNoMirror) {
  pages->setRoadmap("p1", "- [ ] первое", "2026-03-01T09:00:00Z");
  const QString file = repo.path() + "/ROADMAP.md";
  auto& s = started();
  open(s);
  chosen = file;
  runTask(view->chooseFile());
  ASSERT_EQ(readAll(file), QString::fromUtf8("- [ ] первое\n"));
  // Another user of the same server: its own keys, so it neither finds nor writes the file.
  chats->setMe({{"id", "boris"}});
  pages->setRoadmap("p1", "- [ ] чужой проект", "2026-03-02T09:00:00Z");
  auto& other = makeState();
  runTask(other.start());
  ASSERT_EQ(other.userId(), "boris");
  open(other);
  EXPECT_FALSE(view->filePath());
  EXPECT_EQ(readAll(file), QString::fromUtf8("- [ ] первое\n"));
  for (const QString& key : prefs->keys())
    EXPECT_FALSE(key.startsWith("roadmap_file:") || key.startsWith("roadmap_synced:")) << key.toStdString();
}

TEST_F(RoadmapTest, FilesItMustNotTouchGiveTheNoticeAndNoBanner) {
  pages->setRoadmap("p1", "- [ ] a", "2026-03-01T09:00:00Z");
  auto& s = started();
  open(s);
  const QString fifo = repo.path() + "/fifo.md";
  ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const QString latin = repo.path() + "/latin.md";
  writeAll(latin, "caf\xe9\n");
  for (const QString& path : {repo.path(), fifo, latin}) {
    s.say(QString());
    chosen = path;
    runTask(view->chooseFile());
    EXPECT_TRUE(s.noticeBad) << path.toStdString();
    EXPECT_EQ(s.notice,
              QString::fromUtf8("Не удалось прочитать или записать файл дорожной карты. Проверьте, что он доступен"));
    EXPECT_FALSE(view->fileText());
  }
  QFile kept(latin);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("caf\xe9\n"));
}

// A folder on a file system with no room left. Preferably a 64 KiB tmpfs
// mounted in a mount namespace of a holder process and reached through its
// /proc root; where namespaces are barred, this process's file size limit
// (RLIMIT_FSIZE) stands in, so every write past the first bytes fails.
class FullDisk {
 public:
  explicit FullDisk(const QString& dir) : _dir(dir) {
    const QString script = QStringLiteral("mount -t tmpfs -o size=64k velmora-full \"$0\" && echo ready && exec cat");
    for (const QStringList& flags : {QStringList{"-rm"}, QStringList{"-m"}}) {
      _holder.start("unshare", flags + QStringList{"sh", "-c", script, dir});
      if (_holder.waitForStarted() && _holder.waitForReadyRead(-1) && _holder.readAll().startsWith("ready")) {
        _path = QStringLiteral("/proc/%1/root%2").arg(_holder.processId()).arg(dir);
        return;
      }
      _holder.kill();
      _holder.waitForFinished(-1);
    }
    _path = dir;
  }
  ~FullDisk() {
    release();
    if (_holder.state() != QProcess::NotRunning) {
      _holder.closeWriteChannel();
      _holder.waitForFinished(-1);
    }
  }
  bool tmpfs() const { return _holder.state() == QProcess::Running; }
  const QString& path() const { return _path; }
  // Takes the remaining room.
  void fill() {
    if (!tmpfs()) {
      getrlimit(RLIMIT_FSIZE, &_saved);
      _oldSignal = signal(SIGXFSZ, SIG_IGN);
      rlimit tight = _saved;
      tight.rlim_cur = 16;
      setrlimit(RLIMIT_FSIZE, &tight);
      _limited = true;
      return;
    }
    const int fd = ::open((_path + "/filler").toLocal8Bit().constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }
  void release() {
    if (!_limited) return;
    setrlimit(RLIMIT_FSIZE, &_saved);
    signal(SIGXFSZ, _oldSignal);
    _limited = false;
  }

 private:
  QString _dir, _path;
  QProcess _holder;
  rlimit _saved{};
  sighandler_t _oldSignal = SIG_DFL;
  bool _limited = false;
};

TEST_F(RoadmapTest, AFullDiskKeepsTheOldFileAndSaysSo) {
  pages->setRoadmap("p1", "- [ ] a", "2026-03-01T09:00:00Z");
  auto& s = started();
  open(s);
  FullDisk disk(repo.path());
  SCOPED_TRACE(disk.tmpfs() ? "a full tmpfs" : "a file size limit");
  const QString file = disk.path() + "/ROADMAP.md";
  chosen = file;
  runTask(view->chooseFile());
  ASSERT_EQ(readAll(file), QString::fromUtf8("- [ ] a\n"));

  disk.fill();
  s.say(QString());
  const bool saved = runTask(view->save("- [x] a\n" + QString(20000, QLatin1Char('b'))));
  disk.release();
  EXPECT_TRUE(saved) << "the server has the text; only the file lags";
  EXPECT_TRUE(s.noticeBad);
  EXPECT_EQ(s.notice,
            QString::fromUtf8("Не удалось прочитать или записать файл дорожной карты. Проверьте, что он доступен"));
  EXPECT_FALSE(view->fileText());
  EXPECT_EQ(readAll(file), QString::fromUtf8("- [ ] a\n"));
  // No temporary is left beside it.
  const QStringList left = QDir(disk.path()).entryList(QDir::Files | QDir::Hidden);
  for (const QString& name : left) EXPECT_TRUE(name == "ROADMAP.md" || name == "filler") << name.toStdString();
  // The base stays where the file last agreed, so the next load writes once there is room again.
  QFile::remove(disk.path() + "/filler");
  runTask(view->load());
  EXPECT_EQ(readAll(file), fileBody(view->body()));
}

TEST(RoadmapFile, WritesAtOnceAndKeepsTheModeBits) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/ROADMAP.md";
  project::writeRoadmapFile(path, "раз\n");
  ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup));
  const auto mode = QFile::permissions(path);
  project::writeRoadmapFile(path, "два\n");
  EXPECT_EQ(QFile::permissions(path), mode);
  EXPECT_EQ(project::readRoadmapFile(path), QString::fromUtf8("два\n"));
  EXPECT_EQ(project::readRoadmapFile(dir.path() + "/none.md"), std::nullopt);
  EXPECT_THROW(project::writeRoadmapFile(dir.path(), "x"), std::exception);
  EXPECT_THROW(project::writeRoadmapFile(dir.path() + "/no/such/dir/R.md", "x"), std::exception);
}

}  // namespace
