// The files dialog against the fake server's file area, driven offscreen:
// folders, the path bar, listings (also hostile ones and stale answers),
// download to a picked place, upload with its size limit, delete after a
// confirmation, the sandbox restart and the failures under the list.

#include "dialogs/files_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "api/api_error.h"
#include "api/human_error.h"
#include "fake_files.h"
#include "held_route.h"
#include "platform/hand_out.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;
using vtest::FakeFileArea;

QString q(const char* s) { return QString::fromUtf8(s); }

QString apiText(int status, const char* detail) {
  return humanError(std::make_exception_ptr(ApiError(status, QString::fromUtf8(detail))));
}

const FakeFileArea::Place kChat{"p1", "t1", "work"};
const FakeFileArea::Place kProject{"p1", "t1", "project"};

Json perChat(Json extra = Json::object()) {
  Json chat{{"id", "t1"}, {"space_mode", "per_chat"}, {"project_id", "p1"}};
  chat.update(extra);
  return chat;
}

class FilesDialogTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    files = std::make_unique<FakeFileArea>(*auth);
    desktop.pickSavePath = [this](QString name) -> QCoro::Task<std::optional<QString>> {
      proposed << name;
      std::optional<QString> place = savePlace;  // co_return of a member would move it away
      co_return place;
    };
    desktop.pickOpenPaths = [this]() -> QCoro::Task<QStringList> {
      QStringList paths = picked;
      co_return paths;
    };
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(1000, 760);
    window.show();
    ASSERT_TRUE(temp.isValid());
  }
  void TearDown() override {
    for (int i = 0; i < 4 && !hosts().isEmpty(); ++i) {
      for (AppModalHost* h : hosts()) h->dismiss();
      settle();
    }
    vtest::spinUntil([&] { return finished; }, 10s);
    files->releaseAll();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    files.reset();
  }

  void settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  bool waitFor(const std::function<bool()>& cond) {
    return eventually([&] {
      settle();
      return cond();
    });
  }

  // Opens the dialog for a chat.
  AppState& start(Json chat, ShowProjectFile show = {}) {
    auto& s = makeState();
    s.currentThread = std::move(chat);
    server.clearRequests();
    finished = false;
    [](FilesDialogTest* self, AppState* s, ShowProjectFile show) -> QCoro::Task<> {
      auto task = filesDialog(&self->window, *s, std::move(show));
      co_await std::move(task);
      self->finished = true;
    }(this, &s, std::move(show));
    settle();
    return s;
  }
  // The same, waiting for the first listing.
  AppState& openFor(Json chat, ShowProjectFile show = {}) {
    auto& s = start(std::move(chat), std::move(show));
    EXPECT_TRUE(waitFor([&] { return view() && view()->answered() >= 1; }));
    return s;
  }

  FilesDialogView* view() { return window.findChild<FilesDialogView*>(); }
  // The open modal layers (the class has no meta-object of its own).
  QList<AppModalHost*> hosts() {
    QList<AppModalHost*> out;
    for (QObject* child : window.children())
      if (auto* h = dynamic_cast<AppModalHost*>(child); h && !h->closing()) out << h;
    return out;
  }
  // The shown widget of that name.
  template <class W = QWidget>
  W* find(const QString& name) {
    for (W* w : window.findChildren<W*>(name))
      if (w->isVisible()) return w;
    return nullptr;
  }
  void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    settle();
  }
  void click(const QString& name) {
    QWidget* w = find(name);
    ASSERT_NE(w, nullptr) << name.toStdString();
    click(w);
  }
  QStringList names() {
    QStringList out;
    if (view()->entries())
      for (const FileEntry& e : *view()->entries()) out << e.name;
    return out;
  }
  QString shownError() {
    auto* label = find<KitLabel>("files-error");
    return label ? label->text() : QString();
  }
  // The file-area requests since the dialog opened, as "METHOD path?query".
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.path.rfind("/v1/files", 0) == 0) out.push_back(r.method + " " + r.path + "?" + r.query);
    return out;
  }
  std::size_t sentCount(const std::string& method) {
    std::size_t n = 0;
    for (const auto& r : server.requests())
      if (r.method == method && r.path.rfind("/v1/files", 0) == 0) ++n;
    return n;
  }
  // The shown confirmation (AppDialog has no meta-object of its own).
  AppDialog* confirmDialog() {
    for (QWidget* ok : window.findChildren<QWidget*>("confirm-ok")) {
      if (!ok->isVisible()) continue;
      for (QWidget* w = ok->parentWidget(); w; w = w->parentWidget())
        if (auto* d = dynamic_cast<AppDialog*>(w)) {
          auto* h = dynamic_cast<AppModalHost*>(d->parentWidget());
          if (!h || !h->closing()) return d;
        }
    }
    return nullptr;
  }
  QString localFile(const QString& name, qint64 size) {
    const QString path = temp.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_TRUE(f.resize(size));
    return path;
  }
  void png(const QString& name) {
    settle();
    ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
    const QString path = uitest::artifactDir() + "/files_dialog_" + name + ".png";
    ASSERT_TRUE(window.grab().toImage().save(path)) << path.toStdString();
  }

  QWidget window;
  std::unique_ptr<FakeFileArea> files;
  QTemporaryDir temp;
  std::optional<QString> savePlace;
  QStringList proposed, picked;
  bool finished = true;
};

TEST(FileEntries, SizesNamesAndMalformedAnswers) {
  const Json answer = jsonParse(std::string(R"({"entries": [
    {"name": "one", "size": 1}, {"name": "k", "size": 1000}, {"name": "k5", "size": 1500},
    {"name": "zero", "size": 0}, {"name": "frac", "size": 1000.5}, {"name": "neg", "size": -5},
    {"name": "huge", "size": 1e300}, {"name": "text", "size": "12"},
    {"name": "top", "size": 9007199254740992}, {"name": "over", "size": 9007199254740993000},
    {"name": "dir", "dir": true, "size": 4096},
    {"size": 3}, {"name": 7}, {"name": ""}, "row", {"name": "../up"}, {"name": "a/b"}
  ]})"));
  const std::vector<FileEntry> got = fileEntriesOf(answer);
  const std::vector<FileEntry> want{
      {"one", false, 1},     {"k", false, 1000},   {"k5", false, 1500},
      {"zero", false, 0},    {"frac", false, 1001}, {"neg", false, {}},
      {"huge", false, {}},   {"text", false, {}},  {"top", false, 9007199254740992},
      {"over", false, {}},   {"dir", true, {}},    {"../up", false, {}},
      {"a/b", false, {}}};
  EXPECT_EQ(got, want);

  for (const char* bad : {R"([])", R"({"entries": {}})", R"({"entries": "x"})", R"("x")"})
    EXPECT_THROW(fileEntriesOf(jsonParse(std::string(bad))), FormatError) << bad;
  EXPECT_TRUE(fileEntriesOf(jsonParse(std::string(R"({"entries": []})"))).empty());
}

TEST(FileEntries, NamesForRowsAndPaths) {
  EXPECT_EQ(shownFileName(q("a\nb\x01" "c\u2028.txt")), q("a\uFFFDb\uFFFDc\uFFFD.txt"));
  EXPECT_EQ(shownFileName(QString(400, u'x')).size(), 301);
  for (const char* ok : {"a.txt", "..a", "a..b", " .", "ёж"}) EXPECT_TRUE(fileNameFitsPath(q(ok))) << ok;
  for (const char* bad : {"", ".", "..", "../x", "a/b", "/"}) EXPECT_FALSE(fileNameFitsPath(q(bad))) << bad;
  EXPECT_FALSE(fileNameFitsPath(QString(QChar(0)) + "x"));
}

TEST_F(FilesDialogTest, OneFolderHasNoSwitchAndChatAndProjectFoldersHaveOne) {
  files->put({"p1", "t1", "work"}, "a.txt", "x");
  openFor(Json{{"id", "t1"}, {"project_id", "p1"}});
  EXPECT_EQ(find<KitLabel>("files-title")->text(), q("Файлы проекта"));
  EXPECT_EQ(find("files-folder"), nullptr);
  EXPECT_EQ(find<AppButton>("files-crumb-top")->label(), q("папка проекта"));
  EXPECT_EQ(names(), QStringList{"a.txt"});
  EXPECT_EQ(sent(), std::vector<std::string>{"GET /v1/files?project=p1&thread_id=t1&path=."});
  click("files-close");
  ASSERT_TRUE(waitFor([&] { return finished; }));

  files->put(kProject, "shared.md", "y");
  files->failList(500);
  openFor(perChat());
  EXPECT_EQ(find<KitLabel>("files-title")->text(), q("Файлы чата"));
  auto* sw = find<AppSegmented>("files-folder");
  ASSERT_NE(sw, nullptr);
  ASSERT_EQ(view()->folders().size(), 2u);
  EXPECT_EQ(view()->folders()[0].title, q("Чат"));
  EXPECT_EQ(view()->folders()[1].title, q("Проект"));
  EXPECT_EQ(sw->value().toString(), "work");
  EXPECT_EQ(find<KitLabel>("files-hint")->text(), q("Файлы этого чата: другие чаты их не видят."));
  EXPECT_EQ(shownError(), apiText(500, "failed"));
  EXPECT_EQ(find("files-empty"), nullptr) << "an error replaces the empty line";

  // Switching shows the progress bar with no listing and no error, then the new folder's top.
  files->failList(0);
  files->holdNext("GET /v1/files");
  server.clearRequests();
  click(sw->segmentButtons()[1]);
  EXPECT_EQ(view()->folder().root, "project");
  EXPECT_FALSE(view()->entries().has_value());
  EXPECT_NE(find("files-progress"), nullptr);
  EXPECT_EQ(find("files-error"), nullptr);
  EXPECT_EQ(sw->value().toString(), "project");
  ASSERT_TRUE(waitFor([&] { return files->held("GET /v1/files") == 1; }));
  files->release("GET /v1/files");
  ASSERT_TRUE(waitFor([&] { return view()->entries().has_value(); }));
  EXPECT_EQ(names(), QStringList{"shared.md"});
  EXPECT_EQ(find("files-progress"), nullptr);
  EXPECT_EQ(sent(),
            std::vector<std::string>{"GET /v1/files?project=p1&thread_id=t1&root=project&path=."});
}

TEST_F(FilesDialogTest, ReadOnlyFolderOffersOnlyTheRestart) {
  files->put({"p1", "t1", "parent"}, "old.txt", "x");
  auto& s = openFor(perChat({{"parent_space", "t0"}}));
  EXPECT_NE(find("files-upload"), nullptr);
  auto* sw = find<AppSegmented>("files-folder");
  ASSERT_EQ(sw->segmentButtons().size(), 3);
  click(sw->segmentButtons()[2]);
  ASSERT_TRUE(waitFor([&] { return view()->entries().has_value(); }));
  EXPECT_EQ(names(), QStringList{"old.txt"});
  EXPECT_NE(find("files-entry-old.txt"), nullptr);
  EXPECT_EQ(find("files-delete-old.txt"), nullptr);
  EXPECT_EQ(find("files-upload"), nullptr);

  server.clearRequests();
  click("files-reset");
  ASSERT_TRUE(waitFor([&] { return files->resets(kChat) == 1; }));
  EXPECT_EQ(sent(), std::vector<std::string>{"POST /v1/files/reset-box?project=p1&thread_id=t1"});
  ASSERT_TRUE(waitFor([&] { return !s.notice.isEmpty(); }));
  EXPECT_EQ(s.notice, q("Песочница чата перезапущена"));
  EXPECT_FALSE(s.noticeBad);
}

// Closing the dialog while its listing is held aborts it at the server.
TEST_F(FilesDialogTest, ClosingTheDialogAbortsItsListingAtTheServer) {
  vtest::HeldRoute held(server, "GET", "/v1/files");
  start(perChat());
  ASSERT_TRUE(waitFor([&] { return held.arrived(); }));
  click("files-close");
  ASSERT_TRUE(waitFor([&] { return finished && !view(); }));
  EXPECT_TRUE(waitFor([&] { return held.hungUp(); }));
}

TEST_F(FilesDialogTest, RowsShowTheSizeAsFileCardsDoAndFoldersNone) {
  files->put(kChat, "one.txt", std::string(1, 'a'));
  files->put(kChat, "k.txt", std::string(1000, 'a'));
  files->put(kChat, "k5.txt", std::string(1500, 'a'));
  files->put(kChat, "docs/inner.txt", "x");
  openFor(perChat());
  EXPECT_EQ(names(), (QStringList{"docs", "k.txt", "k5.txt", "one.txt"}));
  const std::vector<std::optional<qint64>> bytes{std::nullopt, 1000, 1500, 1};
  for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ((*view()->entries())[i].bytes, bytes[i]);

  EXPECT_TRUE((*view()->entries())[0].dir);
  EXPECT_NE(find("files-delete-k.txt"), nullptr);
}

TEST_F(FilesDialogTest, IntoAFolderThenTheSubtitleListsTheTop) {
  files->put(kChat, "docs/notes/a.txt", "x");
  files->put(kChat, "b.txt", "y");
  openFor(perChat());
  click("files-entry-docs");
  EXPECT_EQ(view()->path(), "docs");
  ASSERT_TRUE(waitFor([&] { return names() == QStringList{"notes"}; }));
  click("files-entry-notes");
  ASSERT_TRUE(waitFor([&] { return names() == QStringList{"a.txt"}; }));
  EXPECT_EQ(find<AppButton>("files-crumb-0")->label(), "docs");
  EXPECT_EQ(find<AppButton>("files-crumb-1")->label(), "notes");
  click("files-crumb-0");
  ASSERT_TRUE(waitFor([&] { return names() == QStringList{"notes"}; }));
  EXPECT_EQ(find("files-crumb-1"), nullptr);
  click("files-crumb-top");
  EXPECT_EQ(view()->path(), ".");
  ASSERT_TRUE(waitFor([&] { return names() == (QStringList{"b.txt", "docs"}); }));
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET /v1/files?project=p1&thread_id=t1&path=.",
                        "GET /v1/files?project=p1&thread_id=t1&path=docs",
                        "GET /v1/files?project=p1&thread_id=t1&path=docs%2Fnotes",
                        "GET /v1/files?project=p1&thread_id=t1&path=docs",
                        "GET /v1/files?project=p1&thread_id=t1&path=.",
                    }));
}

TEST_F(FilesDialogTest, AStaleListingAnswerIsDropped) {
  files->put(kChat, "chat.txt", "x");
  files->put(kProject, "project.txt", "y");
  files->holdNext("GET /v1/files");
  start(perChat());
  ASSERT_TRUE(waitFor([&] { return files->held("GET /v1/files") == 1; }));
  click(find<AppSegmented>("files-folder")->segmentButtons()[1]);
  ASSERT_TRUE(waitFor([&] { return view()->entries().has_value(); }));
  EXPECT_EQ(names(), QStringList{"project.txt"});
  files->release("GET /v1/files");
  ASSERT_TRUE(waitFor([&] { return view()->answered() == 2; }));
  EXPECT_EQ(names(), QStringList{"project.txt"});
  EXPECT_EQ(view()->folder().root, "project");
}

TEST_F(FilesDialogTest, DeleteOnlyAfterConfirming) {
  files->put(kChat, "b.txt", "y");
  files->put(kChat, "keep.txt", "z");
  openFor(perChat());
  server.clearRequests();
  click("files-delete-b.txt");
  ASSERT_TRUE(waitFor([&] { return confirmDialog() != nullptr; }));
  EXPECT_EQ(confirmDialog()->title(), q("Удалить «b.txt»?"));
  auto* ok = confirmDialog()->findChild<AppButton*>("confirm-ok");
  EXPECT_EQ(ok->label(), q("Удалить"));
  EXPECT_EQ(ok->kind(), AppButtonKind::dangerFill);
  click(confirmDialog()->findChild<QWidget*>("confirm-cancel"));
  ASSERT_TRUE(waitFor([&] { return confirmDialog() == nullptr; }));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(files->file(kChat, "b.txt").has_value());

  click("files-delete-b.txt");
  ASSERT_TRUE(waitFor([&] { return confirmDialog() != nullptr; }));
  click(confirmDialog()->findChild<QWidget*>("confirm-ok"));
  ASSERT_TRUE(waitFor([&] { return names() == QStringList{"keep.txt"}; }));
  EXPECT_FALSE(files->file(kChat, "b.txt").has_value());
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "DELETE /v1/files?project=p1&thread_id=t1&path=b.txt",
                        "GET /v1/files?project=p1&thread_id=t1&path=.",
                    }));
}

TEST_F(FilesDialogTest, DownloadGoesToThePickedPlace) {
  const std::string name = "отчёт:\x01.txt";
  files->put(kChat, name, "report bytes");
  auto& s = openFor(perChat());
  server.clearRequests();

  // Cancelled: nothing is fetched.
  click(find(QStringLiteral("files-entry-") + QString::fromStdString(name)));
  ASSERT_TRUE(waitFor([&] { return proposed.size() == 1; }));
  EXPECT_EQ(proposed[0], q("отчёт__.txt"));
  settle();
  EXPECT_TRUE(sent().empty());

  savePlace = temp.filePath("saved.txt");
  click(find(QStringLiteral("files-entry-") + QString::fromStdString(name)));
  ASSERT_TRUE(waitFor([&] { return !s.notice.isEmpty(); }));
  EXPECT_EQ(s.notice, q("Сохранено: ") + *savePlace);
  EXPECT_FALSE(s.noticeBad);
  QFile saved(*savePlace);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), QByteArray("report bytes"));
  ASSERT_FALSE(sent().empty());
  EXPECT_EQ(sent()[0],
            "GET /v1/files/download?project=p1&thread_id=t1&path=%D0%BE%D1%82%D1%87%D1%91%D1%82%3A%01.txt");
}

// With a viewer at hand a file's row shows the file in place of the dialog;
// its download button saves it.
TEST_F(FilesDialogTest, AFileRowShowsTheFileAndItsButtonSavesIt) {
  files->put(kChat, "notes.md", "# Заметки");
  std::vector<std::pair<QString, std::optional<QString>>> shown;
  openFor(perChat(), [&](const QString& path, const std::optional<QString>& chat) { shown.push_back({path, chat}); });
  savePlace = temp.filePath("notes.md");
  click(find("files-download-notes.md"));
  ASSERT_TRUE(waitFor([&] { return QFile::exists(*savePlace); }));
  EXPECT_TRUE(shown.empty());
  proposed.clear();
  click(find("files-entry-notes.md"));
  ASSERT_TRUE(waitFor([&] { return finished; }));  // the dialog made way
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, q("notes.md"));
  EXPECT_EQ(shown[0].second, std::optional<QString>(q("t1")));
  EXPECT_TRUE(proposed.empty());  // no save dialog
}

TEST_F(FilesDialogTest, UploadTakesTwentyMillionBytesAndRefusesOneMore) {
  files->put(kChat, "docs/a.txt", "x");
  openFor(perChat());
  click("files-entry-docs");
  ASSERT_TRUE(waitFor([&] { return names() == QStringList{"a.txt"}; }));
  picked = {localFile("big.bin", FilesDialogView::kUploadLimit + 1),
            localFile("fits.bin", FilesDialogView::kUploadLimit),
            temp.filePath("gone.bin")};
  server.clearRequests();
  click("files-upload");
  ASSERT_TRUE(waitFor([&] { return names() == (QStringList{"a.txt", "fits.bin"}); }));
  ASSERT_TRUE(files->file(kChat, "docs/fits.bin").has_value());
  EXPECT_EQ(files->file(kChat, "docs/fits.bin")->size(), std::size_t(FilesDialogView::kUploadLimit));
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "POST /v1/files/upload?project=p1&thread_id=t1&path=docs%2Ffits.bin",
                        "GET /v1/files?project=p1&thread_id=t1&path=docs",
                    }));
  // Each refusal names its file; the reload after the uploads keeps the last one shown.
  EXPECT_EQ(shownError(), q("Не загружено «gone.bin». ") + humanError(std::make_exception_ptr(FileError("x"))));

  picked = {localFile("big.bin", FilesDialogView::kUploadLimit + 1)};
  click("files-upload");
  ASSERT_TRUE(waitFor([&] { return sentCount("GET") == 2; }));
  ASSERT_TRUE(waitFor([&] { return !find<AppButton>("files-upload")->busy(); }));
  EXPECT_EQ(shownError(), q("«big.bin» больше 20 МБ. Выберите файл поменьше"));
  EXPECT_EQ(sentCount("POST"), 1u);
}

TEST_F(FilesDialogTest, FailuresShowUnderTheListWithoutAReload) {
  files->put(kChat, "b.txt", "y");
  auto& s = openFor(perChat());
  const int listings = files->listings();

  files->failRoute("DELETE /v1/files", 500);
  click("files-delete-b.txt");
  ASSERT_TRUE(waitFor([&] { return confirmDialog() != nullptr; }));
  click(confirmDialog()->findChild<QWidget*>("confirm-ok"));
  ASSERT_TRUE(waitFor([&] { return !shownError().isEmpty(); }));
  EXPECT_EQ(shownError(), q("Не удалено. ") + apiText(500, "failed"));
  EXPECT_EQ(names(), QStringList{"b.txt"});

  files->failRoute("POST /v1/files/reset-box", 503);
  click("files-reset");
  ASSERT_TRUE(waitFor([&] { return shownError().startsWith(q("Не перезапущено. ")); }));
  EXPECT_EQ(shownError(), q("Не перезапущено. ") + apiText(503, "failed"));
  EXPECT_TRUE(s.notice.isEmpty());

  files->failRoute("GET /v1/files/download", 404, "not_found");
  savePlace = temp.filePath("b.txt");
  click("files-entry-b.txt");
  ASSERT_TRUE(waitFor([&] { return shownError().startsWith(q("Не скачано. ")); }));
  EXPECT_FALSE(QFile::exists(*savePlace));
  EXPECT_TRUE(s.notice.isEmpty());
  EXPECT_EQ(files->listings(), listings);
}

TEST_F(FilesDialogTest, HostileListingsAreShownAsTextAndNeverAddressed) {
  files->answerList(R"({"entries": [
    {"name": "../../etc", "dir": true}, {"name": "x/y", "size": -5},
    {"name": "<b>bold</b>\u0007", "size": "12"}, {"name": 5}, {}, "row",
    {"name": "big", "size": 1e300}]})");
  openFor(perChat());
  EXPECT_EQ(names(), (QStringList{"../../etc", "x/y", q("<b>bold</b>\a"), "big"}));
  server.clearRequests();

  click("files-entry-../../etc");
  EXPECT_EQ(view()->path(), ".");
  EXPECT_EQ(shownError(), q("Недопустимое имя «../../etc»: такого файла в папке не указать"));
  click("files-delete-x/y");
  EXPECT_EQ(confirmDialog(), nullptr);
  EXPECT_EQ(shownError(), q("Недопустимое имя «x/y»: такого файла в папке не указать"));
  click("files-entry-x/y");
  EXPECT_TRUE(proposed.isEmpty());
  EXPECT_TRUE(sent().empty());

  files->answerList(R"(["not", "a", "map"])");
  click("files-crumb-top");
  ASSERT_TRUE(waitFor([&] { return view()->answered() == 2; }));
  EXPECT_EQ(shownError(), humanError(std::make_exception_ptr(FormatError("x"))));
  EXPECT_TRUE(names().isEmpty());
}

TEST_F(FilesDialogTest, Pictures) {
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    AppTheme::install(kavriTheme(b));
    const QString theme = b == Brightness::dark ? "_dark" : "_light";
    files->put(kChat, "docs/plan.md", "x");
    files->put(kChat, "report-with-a-rather-long-name-that-might-wrap-over-lines.pdf",
               std::string(123456, 'a'));
    files->put(kChat, "notes.txt", std::string(1500, 'a'));
    files->put({"p1", "t1", "parent"}, "old.txt", "x");
    openFor(perChat({{"parent_space", "t0"}}));
    png("list" + theme);
    click(find<AppSegmented>("files-folder")->segmentButtons()[2]);
    ASSERT_TRUE(waitFor([&] { return names() == QStringList{"old.txt"}; }));
    png("read_only" + theme);
    click(find<AppSegmented>("files-folder")->segmentButtons()[1]);
    ASSERT_TRUE(waitFor([&] { return view()->entries() && names().isEmpty(); }));
    png("empty" + theme);
    files->failList(500);
    click("files-crumb-top");
    ASSERT_TRUE(waitFor([&] { return !shownError().isEmpty(); }));
    png("error" + theme);
    files->failList(0);
    click("files-close");
    ASSERT_TRUE(waitFor([&] { return finished; }));
  }
}

}  // namespace
