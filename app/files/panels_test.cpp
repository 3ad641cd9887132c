// The document panel beside the chat and the artifact panel, on real widgets
// offscreen against the fake server: layout, reloads, the ask flow, version
// stepping, diffs, the caches and their limits.

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include "fake_files.h"
#include "fake_files_view.h"
#include "fake_limits.h"
#include "held_route.h"
#include "files/artifact_panel.h"
#include "files/doc_panel.h"
#include "files/file_viewer.h"
#include "files/pdf_pane.h"
#include "platform/async.h"
#include "files/text_pane.h"
#include "reply_cards/code_block.h"
#include "ui/blocks/block_pane.h"
#include "state/app_state_test_fixture.h"

namespace {

using apptest::AppStateSendingTest;
using vtest::runTask;

void shot(QWidget* w, const QString& name) {
  const QString dir = QStringLiteral(VELMORA_BIN_DIR) + QStringLiteral("/../screens");
  QDir().mkpath(dir);
  w->grab().save(dir + u'/' + name + QStringLiteral(".png"));
}

TEST(DocPanelWidths, ShareAndClamps) {
  struct Case {
    double share;
    int host, want;
  } cases[] = {
      {0.42, 1200, 504}, {0.65, 1200, 780}, {0.25, 1200, 320}, {0.65, 700, 320}, {0.5, 1000, 500},
      {0.65, 2000, 1300}, {0.65, 300, 320},
  };
  for (const auto& c : cases) EXPECT_EQ(files::DocPanelHost::panelWidthFor(c.share, c.host), c.want) << c.host;
  files::DocPanelController panel;
  panel.resize(0.9);
  EXPECT_EQ(panel.widthShare, 0.65);
  panel.resize(0.01);
  EXPECT_EQ(panel.widthShare, 0.25);
  panel.resize(0.42);
  EXPECT_TRUE(files::docPanelKind(QStringLiteral("a.md")));
  EXPECT_TRUE(files::docPanelKind(QStringLiteral("a.csv")));
  EXPECT_TRUE(files::docPanelKind(QStringLiteral("a.pdf")));
  for (const char* n : {"a.png", "a.docx", "a.zip", "a.mp3", "a.mp4"})
    EXPECT_FALSE(files::docPanelKind(QString::fromLatin1(n))) << n;
}

class DocPanelTest : public AppStateSendingTest {
 protected:
  void SetUp() override {
    AppStateSendingTest::SetUp();
    area = std::make_unique<vtest::FakeFileArea>(*auth);
  }
  void TearDown() override {
    host.reset();
    area->releaseAll();
    AppStateSendingTest::TearDown();
    area.reset();
  }
  AppState& opened(const char* chat = "c1") {
    auto& s = started();
    runTask(s.openThread(apptest::chatRow(chat)));
    return s;
  }
  void makeHost(AppState& s, int width) {
    window = width;
    host = std::make_unique<files::DocPanelHost>(s, new QWidget);
    host->panel().selectionForgetMs = 0;
    host->windowWidth = [this] { return window; };
    host->resize(width, 800);
    host->show();
  }
  std::unique_ptr<vtest::FakeFileArea> area;
  std::unique_ptr<files::DocPanelHost> host;
  int window = 1200;
};

TEST_F(DocPanelTest, OpensBesideClosesOnSwitchAndHidesWhenNarrow) {
  auto& s = opened();
  const std::string project = filesProjectOf(s, QStringLiteral("c1")).toStdString();
  area->put({project, "c1", "project"}, "README.md", "# Проект\n\nТекст.\n");
  makeHost(s, 1200);
  QWidget* chat = host->child();
  // The panel takes text-like files only on a wide window that has a panel.
  host->resize(1000, 800);
  EXPECT_FALSE(files::openInDocPanel(chat, s, QStringLiteral("/project/README.md"), std::nullopt));
  host->resize(1200, 800);
  QWidget elsewhere;
  elsewhere.resize(1200, 800);
  EXPECT_FALSE(files::openInDocPanel(&elsewhere, s, QStringLiteral("/project/README.md"), std::nullopt));
  EXPECT_FALSE(files::openInDocPanel(chat, s, QStringLiteral("/project/photo.png"), std::nullopt));
  EXPECT_TRUE(files::openInDocPanel(chat, s, QStringLiteral("/project/README.md"), std::nullopt));
  ASSERT_TRUE(host->panelVisible());
  auto* view = host->view();
  ASSERT_TRUE(eventually([&] { return !view->loading(); }));
  EXPECT_EQ(view->name(), QStringLiteral("README.md"));
  EXPECT_EQ(host->panelWidth(), 504);
  shot(host.get(), QStringLiteral("doc-panel-1200"));

  // Narrow: hidden, not closed; wide again: the same file, a fresh view,
  // which leaves the keys where the user put them.
  auto* composer = new QLineEdit(chat);
  composer->show();
  composer->setFocus();
  ASSERT_EQ(host->window()->focusWidget(), composer);
  window = 1000;
  host->resize(1000, 800);
  EXPECT_FALSE(host->panelVisible());
  EXPECT_TRUE(host->panel().path);
  window = 1200;
  host->resize(1200, 800);
  ASSERT_TRUE(host->panelVisible());
  EXPECT_NE(host->view(), view);
  ASSERT_TRUE(eventually([&] { return !host->view()->loading(); }));
  EXPECT_EQ(host->window()->focusWidget(), composer);

  // A chat switch closes it right after the frame; coming back keeps it closed.
  runTask(s.openThread(apptest::chatRow("c2")));
  ASSERT_TRUE(eventually([&] { return !host->panel().path; }));
  EXPECT_FALSE(host->panelVisible());
  runTask(s.openThread(apptest::chatRow("c1")));
  vtest::spin(std::chrono::milliseconds(20));
  EXPECT_FALSE(host->panelVisible());
}

// A PDF stands in the side panel like the other files: its pages, no asking
// to change it; opened from the chat, it takes the keys from the composer.
TEST_F(DocPanelTest, APdfOpensBesideTheChat) {
  auto& s = opened();
  const std::string project = filesProjectOf(s, QStringLiteral("c1")).toStdString();
  area->put({project, "c1", "project"}, "report.pdf", vtest::demoPdf(2, {}));
  makeHost(s, 1200);
  auto* composer = new QLineEdit(host->child());
  composer->show();
  composer->setFocus();
  platform::quietly(files::openProjectFile(host->child(), s, QStringLiteral("/project/report.pdf"), QStringLiteral("c1")));
  vtest::spin(std::chrono::milliseconds(0));
  EXPECT_EQ(files::openViewerOf(host->window()), nullptr);  // not the full-window viewer
  ASSERT_TRUE(host->panelVisible());
  auto* view = host->view();
  ASSERT_TRUE(eventually([&] { return !view->loading(); }));
  EXPECT_FALSE(view->error());
  auto* pdf = view->findChild<files::PdfPane*>(QStringLiteral("doc-panel-pdf"));
  ASSERT_NE(pdf, nullptr);
  EXPECT_FALSE(view->canEdit());
  ASSERT_TRUE(eventually([&] { return pdf->pageCount() == 2; }));
  // A letter page is wider than the panel: it fits the width, no sideways scroll.
  auto* pages = pdf->findChild<QAbstractScrollArea*>();
  ASSERT_NE(pages, nullptr);
  const qreal fitted = pdf->zoom();
  EXPECT_LT(fitted, 1.0);
  EXPECT_GT(fitted, 0.25);
  EXPECT_EQ(pages->horizontalScrollBar()->maximum(), 0);
  shot(host.get(), QStringLiteral("doc-panel-pdf"));
  EXPECT_EQ(host->window()->focusWidget(), pages);
  QTest::keyClick(host->window()->focusWidget(), Qt::Key_PageDown);
  EXPECT_EQ(pdf->currentPage(), 2);
  // The title, drawn from its top, is one line tall on the header's icons' middle.
  auto* title = view->findChild<QWidget*>(QStringLiteral("doc-panel-title"));
  auto* save = view->findChild<QWidget*>(QStringLiteral("doc-panel-save"));
  ASSERT_TRUE(title && save);
  EXPECT_LE(title->height(), title->sizeHint().height());
  EXPECT_NEAR(title->geometry().center().y(), save->geometry().center().y(), 1);
  // The zoom steps on from the fitted width, both ways.
  pdf->zoomIn();
  EXPECT_GT(pdf->zoom(), fitted);
  pdf->zoomIn();
  pdf->zoomIn();
  EXPECT_GE(pdf->zoom(), 1.0);
  EXPECT_GT(pages->horizontalScrollBar()->maximum(), 0);
  while (pdf->zoom() > 0.5) pdf->zoomOut();
  EXPECT_LT(pdf->zoom(), fitted);
  EXPECT_EQ(pages->horizontalScrollBar()->maximum(), 0);
}

TEST_F(DocPanelTest, SilentReloadsAndTheAskFlow) {
  auto& s = opened();
  const std::string project = filesProjectOf(s, QStringLiteral("c1")).toStdString();
  area->put({project, "c1", "project"}, "notes.txt", "строка один\nстрока два\n");
  makeHost(s, 1400);
  ASSERT_TRUE(files::openInDocPanel(host->child(), s, QStringLiteral("/project/notes.txt"), QStringLiteral("c1")));
  auto* view = host->view();
  ASSERT_TRUE(eventually([&] { return !view->loading() && view->text(); }));

  // Showing the same file again re-reads it quietly; unchanged bytes redraw nothing.
  const int redraws = view->redraws(), loads = view->loads();
  host->panel().show(QStringLiteral("/project/notes.txt"), QStringLiteral("c1"));
  ASSERT_TRUE(eventually([&] { return view->loads() == loads + 1; }));
  vtest::spin(std::chrono::milliseconds(50));
  EXPECT_EQ(view->redraws(), redraws);
  EXPECT_EQ(host->view(), view);
  area->put({project, "c1", "project"}, "notes.txt", "новый текст\n");
  host->panel().show(QStringLiteral("/project/notes.txt"), QStringLiteral("c1"));
  ASSERT_TRUE(eventually([&] { return view->text() == QStringLiteral("новый текст\n"); }));
  EXPECT_FALSE(view->loading());

  // Agent mode off: no edit button for a selection.
  view->onSelected(QStringLiteral("текст"));
  ASSERT_FALSE(s.agentOn());
  EXPECT_FALSE(view->editButtonShown());
}

TEST_F(DocPanelTest, LongSelectionsGoAsTwoThousandCharacters) {
  auto& s = opened();
  s.currentThread["agent"] = true;
  const std::string project = filesProjectOf(s, QStringLiteral("c1")).toStdString();
  area->put({project, "c1", "project"}, "a.md", "x");
  makeHost(s, 1400);
  host->panel().show(QStringLiteral("/project/a.md"), QStringLiteral("c1"));
  auto* view = host->view();
  ASSERT_TRUE(view);
  ASSERT_TRUE(eventually([&] { return !view->loading(); }));
  if (!view->canEdit()) GTEST_SKIP() << "agent mode stays off in this chat";
  const QString selection = QString(2500, u'а') + u'\n' + QString(2499, u'б');
  view->onSelected(selection);
  EXPECT_TRUE(view->editButtonShown());
  view->openAsk();
  EXPECT_EQ(view->askSelection()->size(), 2000);
  view->askField()->setText(QStringLiteral("  сократи  "));
  runTask(view->sendAsk());
  auto sentText = [&]() -> QString {
    for (const auto& r : server.requests()) {
      if (r.method != "POST" ||
          (r.body.find("\u0412 \u0444\u0430\u0439\u043b\u0435") == std::string::npos &&
           r.body.find("В файле") == std::string::npos))
        continue;
      const Json body = jsonParseOrDiscarded(r.body);
      for (const char* key : {"text", "content", "message"})
        if (auto t = jsonString(body, key)) return *t;
    }
    return {};
  };
  ASSERT_TRUE(eventually([&] { return !sentText().isEmpty(); }));
  const QString sent = sentText();
  EXPECT_EQ(sent, QStringLiteral("В файле /project/a.md измени фрагмент:\n«") + selection.left(2000) +
                      QStringLiteral("»\nЧто сделать: сократи"));
  EXPECT_FALSE(view->askSelection());
  EXPECT_EQ(s.notice, QStringLiteral("Отправлено"));
}

// ---- Artifacts ------------------------------------------------------------------

class ArtifactPanelTest : public AppStateSendingTest {
 protected:
  void SetUp() override {
    AppStateSendingTest::SetUp();
    artifacts = std::make_unique<vtest::FakeArtifacts>(*auth);
    limits = std::make_unique<vtest::FakeLimits>(*auth);
  }
  void TearDown() override {
    panel.reset();
    artifacts->releaseAll();
    limits->releaseAll();
    AppStateSendingTest::TearDown();
    artifacts.reset();
    limits.reset();
  }
  files::ArtifactPanel& make(const char* chat = "c1", std::optional<QString> revision = std::nullopt) {
    files::ArtifactPanel::Config c;
    c.api = api;
    c.threadId = QString::fromLatin1(chat);
    c.revision = revision;
    c.onAsk = [this](const QString& t) { asked.push_back(t); };
    c.notice = [this](const QString& t, bool) { notices.push_back(t); };
    panel = std::make_unique<files::ArtifactPanel>(c);
    panel->resize(700, 800);
    panel->show();
    return *panel;
  }
  static vtest::FakeJson record(const char* id, int version, int versions, const char* kind = "markdown",
                                const char* title = "plan.md") {
    return {{"id", id}, {"kind", kind}, {"title", title}, {"version", version}, {"versions", versions}};
  }
  void versions(const char* id, int n) {
    for (int v = 1; v <= n; ++v)
      artifacts->setVersion(id, v, {{"version", v}, {"content", "line a\nline " + std::to_string(v) + "\nline c"}});
  }
  std::unique_ptr<vtest::FakeArtifacts> artifacts;
  std::unique_ptr<vtest::FakeLimits> limits;
  std::unique_ptr<files::ArtifactPanel> panel;
  std::vector<QString> asked, notices;
};

TEST_F(ArtifactPanelTest, StepsVersionsAndDiffs) {
  artifacts->setList("c1", vtest::FakeJson::array({record("a1", 3, 3)}));
  versions("a1", 3);
  auto& p = make();
  ASSERT_TRUE(eventually([&] { return p.contentKey() == QStringLiteral("md-a1-3"); }));
  EXPECT_EQ(p.versionLabel(), QStringLiteral("Версия 3 из 3"));
  p.toggleCompare();
  ASSERT_TRUE(eventually([&] { return p.contentKey() == QStringLiteral("diff-a1-3"); }));
  EXPECT_EQ(p.diffSummary(), QStringLiteral("+1  \u22121 строк"));
  shot(&p, QStringLiteral("artifact-diff"));
  p.go(1);
  ASSERT_TRUE(eventually([&] { return p.contentKey() == QStringLiteral("md-a1-1"); }));
  EXPECT_EQ(p.chosenVersion(), 1);
  p.go(0);  // below the first: nothing
  EXPECT_EQ(p.version(), 1);
  p.ask();
  EXPECT_EQ(asked.back(), QStringLiteral("[Артефакт «plan.md», версия 1, id a1]\nИзмени: "));
}

// Closing the panel while the list is held aborts its load at the server.
TEST_F(ArtifactPanelTest, ClosingThePanelAbortsItsLoadAtTheServer) {
  vtest::HeldRoute held(server, "GET", "/v1/threads/c1/artifacts");
  make();
  ASSERT_TRUE(eventually([&] { return held.arrived(); }));
  panel.reset();
  EXPECT_TRUE(eventually([&] { return held.hungUp(); }));
}

TEST_F(ArtifactPanelTest, HtmlShowsAsAPageOrItsBlockAndCodeAsACodeBlock) {
  std::vector<std::pair<QString, QString>> pages;
  QStringList blocks;
  files::ArtifactPages& faces = wiring->fill<files::ArtifactPages>();
  faces.htmlBlock = [&](const feed::RichBlockContext&, const QString& body) -> feed::BlockPtr {
    blocks << body;
    return body.startsWith(u'{') ? std::make_shared<feed::SpaceBlock>(QSizeF(10, 40)) : nullptr;
  };
  faces.htmlPage = [&](const feed::RichBlockContext&, const QString& html, const QString& title) -> feed::BlockPtr {
    pages.emplace_back(html, title);
    return std::make_shared<feed::SpaceBlock>(QSizeF(10, 360));
  };
  limits->putAttachment("att-h", "<p>Из файла</p>");
  artifacts->setList("c1", vtest::FakeJson::array({record("h1", 1, 1, "html", "page.html"),
                                                   record("h2", 1, 1, "html", "card.html"),
                                                   record("h3", 1, 1, "html", "saved.html"),
                                                   record("k1", 1, 1, "code", "main.py")}));
  artifacts->setVersion("h1", 1, {{"version", 1}, {"content", "<p>Привет</p>"}});
  artifacts->setVersion("h2", 1, {{"version", 1}, {"content", R"({"html": "<b>карточка</b>"})"}});
  artifacts->setVersion("h3", 1, {{"version", 1}, {"attachment_id", "att-h"}, {"size", 16}, {"name", "saved.html"}});
  artifacts->setVersion("k1", 1, {{"version", 1}, {"content", "print(1)\n"}});
  files::ArtifactPanel::Config c;
  c.api = api;
  c.threadId = QStringLiteral("c1");
  c.richEnv = [this] {
    feed::RichBlockContext env;
    env.wiring = wiring;
    return env;
  };
  panel = std::make_unique<files::ArtifactPanel>(c);
  panel->resize(700, 800);
  panel->show();
  auto& p = *panel;
  const auto shownBlock = [&]() -> feed::Block* {
    auto* pane = p.content() ? p.content()->findChild<feed::BlockPane*>() : nullptr;
    return pane ? pane->block() : nullptr;
  };
  ASSERT_TRUE(eventually([&] { return !p.artifacts().empty(); }));
  // Plain HTML text: not a block's body, so a page titled with the name.
  p.select(QStringLiteral("h1"));
  ASSERT_TRUE(eventually([&] { return p.contentKey() == QStringLiteral("html-h1-1"); }));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0], std::make_pair(QStringLiteral("<p>Привет</p>"), QStringLiteral("page.html")));
  EXPECT_TRUE(shownBlock());
  // The JSON body of an HTML block: its card, no page.
  p.select(QStringLiteral("h2"));
  ASSERT_TRUE(eventually([&] { return p.contentKey() == QStringLiteral("html-h2-1"); }));
  EXPECT_EQ(pages.size(), 1u);
  // A version in an attachment goes to the page directly.
  const qsizetype asked = blocks.size();
  p.select(QStringLiteral("h3"));
  ASSERT_TRUE(eventually([&] { return p.contentKey() == QStringLiteral("html-h3-1"); }));
  EXPECT_EQ(blocks.size(), asked);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].first, QStringLiteral("<p>Из файла</p>"));
  // Code: the code block with the language of its extension and the name as title.
  p.select(QStringLiteral("k1"));
  ASSERT_TRUE(eventually([&] { return p.contentKey() == QStringLiteral("code-k1-1"); }));
  auto* code = dynamic_cast<reply_cards::CodeBlockView*>(shownBlock());
  ASSERT_TRUE(code);
  EXPECT_EQ(code->language(), QStringLiteral("python"));
  EXPECT_EQ(code->title(), std::optional<QString>(QStringLiteral("main.py")));
  EXPECT_EQ(code->code(), QStringLiteral("print(1)\n"));
}

TEST_F(ArtifactPanelTest, FollowsTheNewestOrKeepsThePick) {
  artifacts->setList("c1", vtest::FakeJson::array({record("a1", 3, 3)}));
  versions("a1", 4);
  auto& p = make();
  ASSERT_TRUE(eventually([&] { return p.contentKey() == QStringLiteral("md-a1-3"); }));
  artifacts->setList("c1", vtest::FakeJson::array({record("a1", 4, 4)}));
  auto cfg = [&](const char* rev) {
    files::ArtifactPanel::Config c;
    c.api = api;
    c.threadId = QStringLiteral("c1");
    c.revision = QString::fromLatin1(rev);
    return c;
  };
  p.setConfig(cfg("m2"));
  ASSERT_TRUE(eventually([&] { return p.version() == 4; }));
  EXPECT_FALSE(p.chosenVersion());
  p.go(2);
  artifacts->setList("c1", vtest::FakeJson::array({record("a1", 5, 5)}));
  p.setConfig(cfg("m3"));
  ASSERT_TRUE(eventually([&] { return p.artifacts().front().version == 5; }));
  EXPECT_EQ(p.version(), 2);
  // A quiet reload that fails keeps what is shown, without a message.
  artifacts->failRoute(vtest::FakeArtifacts::kList, 500, "boom", 1);
  p.setConfig(cfg("m4"));
  vtest::spin(std::chrono::milliseconds(100));
  EXPECT_FALSE(p.error());
  EXPECT_EQ(p.artifacts().size(), 1u);
}

TEST_F(ArtifactPanelTest, AttachmentLimitSingleFlightAndEviction) {
  limits->putAttachment("att-a", std::string(614400, 'a'));
  limits->putAttachment("att-b", std::string(614401, 'b'));
  artifacts->setList("c1", vtest::FakeJson::array({record("big", 2, 30, "document", "exports/big.txt")}));
  artifacts->setVersion("big", 1, {{"version", 1}, {"attachment_id", "att-a"}, {"size", 614400}});
  artifacts->setVersion("big", 2, {{"version", 2}, {"attachment_id", "att-b"}, {"size", 614401}});
  for (int v = 3; v <= 30; ++v) artifacts->setVersion("big", v, {{"version", v}, {"content", std::to_string(v)}});
  auto& p = make();
  ASSERT_TRUE(eventually([&] { return p.contentKey() == QStringLiteral("file-only"); }));
  EXPECT_TRUE(p.tooLarge().contains(QStringLiteral("att-b")));
  EXPECT_FALSE(p.textCache().contains(QStringLiteral("att-b")));
  p.go(1);
  ASSERT_TRUE(eventually([&] { return p.contentKey() == QStringLiteral("code-big-1"); }));
  EXPECT_EQ(p.textCache().find(QStringLiteral("att-a"))->size(), 614400);

  // Two asks for one version make one request.
  const files::Artifact a = *p.artifact();
  auto one = p.ensure(a, 3);
  auto two = p.ensure(a, 3);
  runTask(std::move(one));
  runTask(std::move(two));
  EXPECT_EQ(artifacts->versionRequests("big", 3), 1);

  // The 25th record evicts the oldest one that is not shown.
  for (int v = 4; v <= 26; ++v) runTask(p.ensure(a, v));
  EXPECT_EQ(p.versionCache().values.size(), 24);
  EXPECT_TRUE(p.versionCache().contains(QStringLiteral("big#1")));  // the shown one stays
  EXPECT_FALSE(p.versionCache().contains(QStringLiteral("big#2")));
}

TEST_F(ArtifactPanelTest, EmptyAndBrokenLists) {
  auto& empty = make("c2");
  ASSERT_TRUE(eventually([&] { return !empty.loading(); }));
  EXPECT_EQ(empty.contentKey(), QStringLiteral("artifact-empty"));
  EXPECT_FALSE(empty.selectedId());
  EXPECT_FALSE(empty.error());

  artifacts->setList("c1", vtest::FakeJson::array({{{"id", 5}}}));
  auto& bad = make("c1");
  ASSERT_TRUE(eventually([&] { return !bad.loading(); }));
  EXPECT_TRUE(bad.error());
  EXPECT_EQ(bad.contentKey(), QStringLiteral("artifact-error"));
}

}  // namespace
