// The viewer, its panes and the PDF pane on real widgets offscreen, against
// the fake server's file area; pdfinfo and pdftotext read the same PDF.

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QLineEdit>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "fake_files.h"
#include "fake_files_view.h"
#include "files/file_viewer.h"
#include "files/media_cards.h"
#include "files/pdf_pane.h"
#include "files/picture_view.h"
#include "files/table_grid.h"
#include "files/text_pane.h"
#include "private_pulse.h"
#include "state/app_state_test_fixture.h"
#include "ui/accessible_events_test_util.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"

namespace {

using apptest::AppStateTest;
using vtest::runTask;

// Grabs a widget into the build tree for a look.
void shot(QWidget* w, const QString& name) {
  const QString dir = QStringLiteral(VELMORA_BIN_DIR) + QStringLiteral("/../screens");
  QDir().mkpath(dir);
  w->grab().save(dir + u'/' + name + QStringLiteral(".png"));
}

class ViewerTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    area = std::make_unique<vtest::FakeFileArea>(*auth);
  }
  void TearDown() override {
    viewers.clear();
    area->releaseAll();
    AppStateTest::TearDown();
    area.reset();
  }
  files::FileViewer& open(const std::string& path, std::string data, std::string view = "") {
    auto& state = states.empty() ? makeState() : *states.front();
    area->put({"general", "c1", "work"}, path, std::move(data), std::move(view));
    viewers.push_back(std::make_unique<files::FileViewer>(
        state, files::projectFileSource(state, QString::fromStdString(path), QStringLiteral("c1"))));
    auto& v = *viewers.back();
    v.resize(1000, 700);
    v.show();
    EXPECT_TRUE(eventually([&] { return !v.loading(); }));
    return v;
  }
  std::size_t viewRequests() const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == "/v1/files/view";
    return n;
  }
  std::unique_ptr<vtest::FakeFileArea> area;
  std::vector<std::unique_ptr<files::FileViewer>> viewers;
};

TEST_F(ViewerTest, TextAtTheLimitAndMarkdownRendered) {
  // Exactly 2 MiB: whole, no cut row.
  std::string exact(2097152, 'x');
  for (std::size_t i = 99; i < exact.size(); i += 100) exact[i] = '\n';
  auto& whole = open("exact.log", exact);
  auto* pane = qobject_cast<files::TextPane*>(whole.body());
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->cutRowText(), QString());
  EXPECT_EQ(pane->blockCount(), (pane->lineCount() + 199) / 200);

  // One byte more: cut at the last line break, the cut row says so.
  auto& cut = open("over.log", exact + "y");
  pane = qobject_cast<files::TextPane*>(cut.body());
  ASSERT_TRUE(pane);
  EXPECT_TRUE(pane->cutRowText().startsWith(QStringLiteral("Показано начало файла: 2,0 МБ из ")));
  EXPECT_TRUE(pane->text().endsWith(u'x'));
  shot(&cut, QStringLiteral("viewer-log-cut"));
  // "Копировать всё" takes only the decoded start.
  cut.copyAll();
  EXPECT_EQ(QGuiApplication::clipboard()->text().size(), pane->text().size());

  auto& md = open("README.md", "\xEF\xBB\xBF# Заголовок\n\nСтрока<br>вторая\n");
  EXPECT_EQ(md.bodyKey(), QStringLiteral("viewer-text"));
  EXPECT_TRUE(qobject_cast<files::TextPane*>(md.body())->text().startsWith(u'#'));  // no stray BOM
  md.setRendered(true);
  auto* page = qobject_cast<files::MarkdownPage*>(md.body());
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->toPlainText().contains(QStringLiteral("Заголовок")));
  EXPECT_TRUE(page->toPlainText().contains(QStringLiteral("Строка\u2028вторая")) ||
              page->toPlainText().contains(QStringLiteral("Строка\nвторая")));
  shot(&md, QStringLiteral("viewer-markdown"));
}

// The seed's real audio plays in the viewer's card: its length is read and
// the position moves.
TEST_F(ViewerTest, SeedAudioPlaysInTheViewer) {
  // Played on a sound server of the test's own: without one the card says there is no sound.
  if (auto& pulse = vtest::privatePulse(); !pulse.start()) GTEST_SKIP() << pulse.why().toStdString();
  for (const char* name : {"voice.mp3", "voice.opus"}) {
    SCOPED_TRACE(name);
    auto& v = open(name, vtest::demoMedia(name));
    EXPECT_EQ(v.bodyKey(), QStringLiteral("viewer-audio"));
    auto* card = v.findChild<files::InlineAudioCard*>();
    ASSERT_TRUE(card);
    card->toggle();
    EXPECT_TRUE(eventually([&] { return card->failed() || card->position().count() > 0; }));
    EXPECT_FALSE(card->failed());
    EXPECT_GT(card->duration().count(), 0);
    card->toggle();
    EXPECT_FALSE(card->playing());
  }
}

TEST_F(ViewerTest, KindsErrorsAndWhatIsNeverFetched) {
  const auto before = viewRequests();
  auto& zip = open("a.zip", "PK");
  EXPECT_EQ(zip.bodyKey(), QStringLiteral("viewer-unsupported"));
  auto& other = open("Dockerfile", "FROM x");
  EXPECT_EQ(other.bodyKey(), QStringLiteral("viewer-unsupported"));
  auto& video = open("tour.MP4", "x");
  EXPECT_EQ(video.bodyKey(), QStringLiteral("viewer-video-program"));
  EXPECT_EQ(open("clip.mkv", "x").bodyKey(), QStringLiteral("viewer-unsupported"));
  EXPECT_EQ(viewRequests(), before);

  EXPECT_EQ(open("brief.docx", vtest::demoPdf(2, {1}), "pdf").bodyKey(), QStringLiteral("viewer-pdf"));
  EXPECT_EQ(open("raw.docx", "PK", "raw").bodyKey(), QStringLiteral("viewer-unsupported"));

  struct Case {
    int status;
    bool retry;
  } cases[] = {{413, false}, {422, false}, {404, false}, {503, true}, {500, true}};
  for (const auto& c : cases) {
    area->failRoute("GET /v1/files/view", c.status, "x", 1);
    auto& v = open("f" + std::to_string(c.status) + ".txt", "x");
    EXPECT_EQ(v.bodyKey(), QStringLiteral("viewer-error")) << c.status;
    EXPECT_EQ(v.retryable(), c.retry) << c.status;
    EXPECT_EQ(v.body()->findChild<QWidget*>(QStringLiteral("viewer-retry")) != nullptr, c.retry);
    EXPECT_NE(v.body()->findChild<QWidget*>(QStringLiteral("viewer-download")), nullptr);
  }
  EXPECT_EQ(*viewers[viewers.size() - 5]->error(), QStringLiteral("Файл слишком большой для просмотра. Его можно скачать"));
}

// Paging keys move the document wherever the focus is once it is open: on the viewer
// itself (as it opens, or after a click on its header), on the pages, on a toolbar button.
TEST_F(ViewerTest, PdfPagesWithTheKeysWhereverTheFocusIs) {
  auto& v = open("report.pdf", vtest::demoPdf(12, {2}), "pdf");
  auto* pdf = qobject_cast<files::PdfPane*>(v.body());
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->pageCount(), 12);
  v.activateWindow();
  auto* zoom = pdf->findChildren<AppIconButton*>().back();
  QWidget* pages = pdf->findChild<QAbstractScrollArea*>();
  // A reader hears the document by its name and the page in view, and each new page.
  EXPECT_EQ(pages->accessibleName(), "report.pdf");
  EXPECT_EQ(pages->accessibleDescription(), "Страница 1 из 12");
  uitest::AccessibleEvents events;
  pages->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(pages, Qt::Key_End);
  QTest::keyClick(pages, Qt::Key_End);
  QTest::keyClick(pages, Qt::Key_Home);
  EXPECT_EQ(events.notified(), QStringList({"Страница 12 из 12", "Страница 1 из 12"}))
      << events.notified().join(" | ").toStdString();
  EXPECT_EQ(pages->accessibleDescription(), "Страница 1 из 12");
  for (QWidget* focus : {static_cast<QWidget*>(&v), pages, static_cast<QWidget*>(zoom)}) {
    SCOPED_TRACE(focus->metaObject()->className());
    focus->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(focus, Qt::Key_Home);
    EXPECT_EQ(pdf->pageText(), QStringLiteral("1 / 12"));
    for (int i = 0; i < 4; ++i) QTest::keyClick(focus, Qt::Key_PageDown);
    EXPECT_GT(pdf->currentPage(), 1);
    const int down = pdf->currentPage();
    QTest::keyClick(focus, Qt::Key_PageUp);
    EXPECT_LE(pdf->currentPage(), down);
    QTest::keyClick(focus, Qt::Key_End);
    EXPECT_EQ(pdf->pageText(), QStringLiteral("12 / 12"));
  }
  // The counter's line sits on the icons' middle: the label is as tall as its text (it
  // draws from its top) and centred on the row.
  auto* counter = pdf->findChild<KitLabel*>(QStringLiteral("pdf-page"));
  ASSERT_TRUE(counter);
  EXPECT_EQ(counter->height(), counter->heightForWidth(counter->width()));
  EXPECT_NEAR(counter->geometry().center().y(), zoom->geometry().center().y(), 1);
  shot(&v, QStringLiteral("viewer-pdf-paged"));
}

TEST_F(ViewerTest, TablesStopAtTheRowLimit) {
  std::string csv = "a,b\n";
  for (int i = 0; i < 2001; ++i) csv += std::to_string(i) + ",x\n";  // 2,002 rows
  auto& big = open("big.csv", csv);
  auto* table = qobject_cast<files::TablePane*>(big.body());
  ASSERT_TRUE(table);
  EXPECT_EQ(table->grid()->table().rows.size(), 2001u);
  EXPECT_EQ(table->cutText(), QStringLiteral("Показаны первые 2000 строк. Вся таблица — в «Скачать»."));
  shot(&big, QStringLiteral("viewer-table"));

  csv.resize(csv.rfind("2000,x\n"));  // 2,001 rows: whole
  EXPECT_EQ(qobject_cast<files::TablePane*>(open("ok.csv", csv).body())->cutText(), QString());
  EXPECT_TRUE(qobject_cast<files::TablePane*>(open("empty.csv", "\n\n").body())->empty());
  // A 2 MiB quoted cell stays one cell.
  auto& cell = open("cell.csv", "h\n\"" + std::string(2'090'000, 'q'));
  EXPECT_EQ(qobject_cast<files::TablePane*>(cell.body())->grid()->table().rows.size(), 2u);
}

TEST(PictureCanvas, DecodingRefusesHugeClaims) {
  // A PNG header claiming 100000 × 100000 pixels.
  QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  auto be = [](quint32 v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
  };
  png += be(100000) + be(100000) + QByteArray("\x08\x06\0\0\0", 5) + be(0);
  EXPECT_FALSE(files::decodePicture(png));
  EXPECT_FALSE(files::decodePicture(QByteArray("not a picture")));
  QImage small(4, 3, QImage::Format_ARGB32);
  small.fill(Qt::red);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  small.save(&buf, "PNG");
  ASSERT_TRUE(files::decodePicture(bytes));
  files::PictureCanvas view(*files::decodePicture(bytes));
  view.resize(300, 300);
  view.setZoom(20);
  EXPECT_EQ(view.zoom(), 8);
  view.setZoom(0.1);
  EXPECT_EQ(view.zoom(), 1);
}

class PdfTest : public ::testing::Test {
 protected:
  static QString tool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return QString::fromUtf8(p.readAllStandardOutput());
  }
};

TEST_F(PdfTest, PagesZoomAndSearchAgreeWithPoppler) {
  const std::string pdf = vtest::demoPdf(12, {2, 5, 7, 11});
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("report.pdf"));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pdf.data(), qint64(pdf.size()));
  }
  const QString info = tool(QStringLiteral("pdfinfo"), {path});
  const QString text = tool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});

  // Opened at page 40 of 12: page 12; the search runs, the view stays there.
  files::PdfPane pane(QByteArray::fromStdString(pdf), QStringLiteral("report.pdf"), 40, QStringLiteral(" quarter "));
  pane.resize(800, 900);
  pane.show();
  ASSERT_FALSE(pane.failed());
  EXPECT_TRUE(info.contains(QStringLiteral("Pages:           %1").arg(pane.pageCount())));
  EXPECT_EQ(pane.pageCount(), 12);
  EXPECT_EQ(pane.currentPage(), 12);
  EXPECT_TRUE(pane.searchOpen());
  EXPECT_EQ(pane.searchField()->text(), QStringLiteral("quarter"));
  EXPECT_EQ(int(pane.matches().size()), int(text.count(QStringLiteral("quarter"))));
  EXPECT_EQ(pane.counterText(), QStringLiteral("1 из 4"));
  EXPECT_EQ(pane.matches().front().page, 1);  // counted from the opening page on, round the end
  EXPECT_FALSE(pane.matches().front().boxes.empty());
  pane.nextMatch();  // the first becomes current
  EXPECT_EQ(pane.counterText(), QStringLiteral("1 из 4"));
  pane.nextMatch();
  EXPECT_EQ(pane.counterText(), QStringLiteral("2 из 4"));
  pane.previousMatch();
  pane.previousMatch();
  EXPECT_EQ(pane.counterText(), QStringLiteral("4 из 4"));
  shot(&pane, QStringLiteral("pdf-search"));

  const qreal z = pane.zoom();
  pane.zoomIn();
  EXPECT_GT(pane.zoom(), z);
  pane.goToPage(3);
  EXPECT_EQ(pane.pageText(), QStringLiteral("3 / 12"));

  // Closing the bar clears the field and the painted matches.
  pane.toggleSearch();
  pane.toggleSearch();
  EXPECT_EQ(pane.searchField()->text(), QString());
  EXPECT_TRUE(pane.matches().empty());
  pane.searchNow(QStringLiteral("nothing-like-this"));
  pane.searchField()->setText(QStringLiteral("nothing-like-this"));
  EXPECT_EQ(pane.counterText(), QStringLiteral("Нет совпадений"));

  files::PdfPane spaces(QByteArray::fromStdString(pdf), QStringLiteral("a.pdf"), std::nullopt, QStringLiteral("   "));
  EXPECT_FALSE(spaces.searchOpen());
  EXPECT_EQ(spaces.currentPage(), 1);
}

TEST_F(PdfTest, BrokenDocumentsShowTheNotice) {
  const std::string pdf = vtest::demoPdf(3, {});
  for (const QByteArray& bad : {QByteArray::fromStdString(pdf.substr(0, 40)), QByteArray("%PDF-1.4\n%%EOF"),
                                QByteArray("not a pdf at all")}) {
    files::PdfPane pane(bad, QStringLiteral("bad.pdf"));
    EXPECT_TRUE(pane.failed());
    EXPECT_EQ(pane.pageText(), QString());
    pane.zoomIn();  // nothing to zoom
    EXPECT_EQ(pane.pageCount(), 0);
  }
  EXPECT_EQ(files::pdfStartPage(0, 12), 1);
  EXPECT_EQ(files::pdfStartPage(std::nullopt, 12), std::nullopt);
  EXPECT_EQ(files::pdfStartPage(3, 0), std::nullopt);
  // Without its engine a good document shows the notice too.
  files::pdfLibraryPath() = QStringLiteral("/nonexistent/velmora-pdf");
  {
    files::PdfPane pane(QByteArray::fromStdString(pdf), QStringLiteral("good.pdf"));
    EXPECT_TRUE(pane.failed());
    EXPECT_EQ(pane.pageCount(), 0);
  }
  files::pdfLibraryPath().clear();
  files::PdfPane pane(QByteArray::fromStdString(pdf), QStringLiteral("good.pdf"));
  EXPECT_FALSE(pane.failed());
  EXPECT_EQ(pane.pageCount(), 3);
}

}  // namespace
