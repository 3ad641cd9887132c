// The rewrite sheet against the fake server: the cache, the result's
// environment, the downloads and sending; the save dialog stood in for.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include "api/api_test_fixture.h"
#include "api/rich_api.h"
#include "fake_rich.h"
#include "fake_rich_table.h"
#include "reply_extras/magic_menu.h"
#include "reply_extras/magic_sheet.h"
#include "reply_extras/magic_text.h"
#include "run_task.h"
#include "state/app_state.h"
#include "ui/kit/buttons.h"
#include "ui/kit/sheet.h"

namespace {

using reply_extras::MagicResultSheet;
using vtest::runTask;
using vtest::spinUntil;

class MagicSheetTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    RichApi::magicCache().clear();
    rich = std::make_unique<vtest::FakeRich>(*auth);
    tables = std::make_unique<vtest::FakeRichTable>(*auth);
    env.api = std::shared_ptr<Api>(makeApi().release());
    signIn(*env.api);
    env.saveBytes = [this](QString name, QByteArray bytes) -> QCoro::Task<> {
      saved.emplace_back(name, bytes);
      co_return;
    };
    env.say = [this](const QString& text, bool bad) { said << (bad ? "!" : "") + text; };
    env.send = [this](QString text) -> QCoro::Task<bool> {
      sent << (closed ? "closed:" : "open:") + text;
      co_return true;
    };
  }
  void TearDown() override {
    RichApi::magicCache().clear();
    rich->releaseAll();
    server.stop();
    env = {};
    ApiFixture::TearDown();
  }
  std::unique_ptr<MagicResultSheet> open(const QString& action, const QString& title = QStringLiteral("Пункт")) {
    auto sheet = std::make_unique<MagicResultSheet>(
        MagicResultSheet::Params{env, nullptr, "c1", "r1", action, title, [this] { closed = true; },
                                 [this](QWidget*, QPointF, QList<MacMenuItem<QString>> r)
                                     -> QCoro::Task<std::optional<QString>> {
                                   ++menus;
                                   rows = r;
                                   co_return pick;
                                 }});
    EXPECT_TRUE(spinUntil([&] { return !sheet->loading(); }));
    return sheet;
  }
  int magicCalls() const {
    int n = 0;
    for (const auto& r : server.requests()) n += r.path.find("/magic") != std::string::npos;
    return n;
  }
  void download(MagicResultSheet& sheet, const QString& value) {
    pick = value;
    runTask(sheet.downloadMenu());
  }

  std::unique_ptr<vtest::FakeRich> rich;
  std::unique_ptr<vtest::FakeRichTable> tables;
  feed::RichBlockContext env;
  std::vector<std::pair<QString, QByteArray>> saved;
  QStringList said, sent;
  bool closed = false;
  std::optional<QString> pick;
  QList<MacMenuItem<QString>> rows;
  int menus = 0;
};

TEST_F(MagicSheetTest, AResultIsAskedOnceThenReadFromTheCacheUntilRefreshed) {
  auto first = open("summary", "Краткая выжимка");
  ASSERT_TRUE(first->result());
  EXPECT_EQ(first->subtitleText(), QStringLiteral("Строго по тексту ответа · Velmora Fast"));
  EXPECT_NE(first->body(), nullptr);
  auto second = open("summary");
  EXPECT_EQ(magicCalls(), 1) << "the second opening is served from the cache";
  EXPECT_TRUE(second->result());
  second->load(true);
  EXPECT_TRUE(second->loading());
  EXPECT_FALSE(second->result()) << "a forced load clears the shown result";
  ASSERT_TRUE(spinUntil([&] { return !second->loading(); }));
  EXPECT_EQ(magicCalls(), 2);
}

TEST_F(MagicSheetTest, ResultsWithoutMarkdownOrTitleAndFailuresShowTheirState) {
  auto bare = open("map", "Показать на карте");  // the server has no canned rewrite for it
  EXPECT_EQ(bare->titleText(), QStringLiteral("Показать на карте"));
  EXPECT_EQ(bare->subtitleText(), QStringLiteral("Строго по тексту ответа"));
  EXPECT_EQ(bare->body(), nullptr);
  EXPECT_NE(bare->findChild<QWidget*>("magic-retry"), nullptr);
  EXPECT_FALSE(bare->findChild<QWidget*>("magic-copy")->isVisibleTo(bare.get()));

  server.route("POST", "/v1/threads/c1/messages/r2/magic", vtest::Reply{200, {}, "application/json", "[1]"});
  reply_extras::MagicResultSheet list({env, nullptr, "c1", "r2", "summary", "Краткая выжимка", {}});
  ASSERT_TRUE(spinUntil([&] { return !list.loading(); }));
  EXPECT_TRUE(list.error()) << "an answer that is no object";
  EXPECT_EQ(list.body(), nullptr);

  rich->failRoute(vtest::FakeRich::kMagic, 500, "boom");
  auto failed = open("steps");
  ASSERT_TRUE(failed->error());
  EXPECT_FALSE(RichApi::magicCache().count(reply_extras::magicCacheKey("c1", "r1", "steps")));
}

TEST_F(MagicSheetTest, TheResultKeepsTheGatesOfTheReplyItWasMadeFrom) {
  env.foreign = true;
  auto sheet = open("checklist");
  const feed::RichBlockContext e = sheet->resultEnv();
  EXPECT_TRUE(e.foreign);
  EXPECT_FALSE(e.live || e.last || e.snapshot);
  EXPECT_EQ(e.turnId, "magic-r1-checklist");
  EXPECT_EQ(e.messageId, QStringLiteral("r1"));
}

TEST_F(MagicSheetTest, CopyAndSendUseThePlainTextElseTheRawBlock) {
  auto only = open("checklist");
  only->copy();
  EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith("```velmora-checklist"));
  EXPECT_EQ(only->notice(), QStringLiteral("Скопировано в буфер обмена"));
  EXPECT_EQ(said.back(), QStringLiteral("Скопировано"));
  auto summary = open("summary");
  summary->sendToChat();
  ASSERT_TRUE(spinUntil([&] { return !sent.isEmpty(); }));
  EXPECT_TRUE(sent[0].startsWith("closed:- Главное первое.")) << "closed before sending";
}

TEST_F(MagicSheetTest, DownloadsSaveTheResultItsTablesOrTheOriginalReply) {
  auto checklist = open("checklist");
  download(*checklist, "md_result");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].first, "magic-checklist.md");
  EXPECT_TRUE(saved[0].second.contains("velmora-checklist"));
  EXPECT_EQ(checklist->notice(), QStringLiteral("Файл готов"));

  auto table = open("table");
  download(*table, "xlsx");
  EXPECT_EQ(rows[3].hint, QStringLiteral("Таблицы результата в .xlsx"));
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1].first, QStringLiteral("таблица.xlsx"));
  ASSERT_EQ(tables->requestCount(), 1);
  const auto body = tables->requests()[0];
  EXPECT_EQ(body["tables"][0]["name"], "Таблица 1");
  EXPECT_EQ(body["tables"][1]["name"], "Таблица 2");

  auto summary = open("summary");
  download(*summary, "xlsx");
  EXPECT_EQ(rows[3].hint, QStringLiteral("Исходный ответ в .xlsx"));
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[2].second, "reply r1 as xlsx") << "the reply itself, not the result";
}

TEST_F(MagicSheetTest, ASecondDownloadWaitsForTheFirstAndFailuresAreSaidTwice) {
  auto sheet = open("summary");
  rich->holdNext(vtest::FakeRich::kExportMessage);
  pick = "pdf";
  bool done = false;
  auto body = [&]() -> QCoro::Task<> {
    co_await sheet->downloadMenu();
    done = true;
  };
  auto first = body();
  ASSERT_TRUE(sheet->downloadBusy());
  runTask(sheet->downloadMenu());
  EXPECT_EQ(menus, 1) << "no second menu while a download runs";
  ASSERT_TRUE(spinUntil([&] { return rich->held(vtest::FakeRich::kExportMessage) == 1; }));
  rich->release(vtest::FakeRich::kExportMessage);
  ASSERT_TRUE(spinUntil([&] { return done; }));
  EXPECT_FALSE(sheet->downloadBusy());

  rich->failRoute(vtest::FakeRich::kExportMessage, 500, "boom");
  download(*sheet, "docx");
  EXPECT_TRUE(sheet->noticeBad());
  EXPECT_TRUE(said.back().startsWith(u'!'));
  EXPECT_FALSE(sheet->downloadBusy());
}

TEST_F(MagicSheetTest, WideWindowsGetTheSidePanelNarrowerOnesTheSheet) {
  for (int width : {1100, 1099}) {
    QWidget window;
    window.resize(width, 800);
    window.show();
    bool finished = false;
    auto body = [&]() -> QCoro::Task<> {
      co_await reply_extras::showMagicResultSheet(&window, "summary", env, "r1", nullptr, "c1", "Краткая выжимка");
      finished = true;
    };
    auto showing = body();
    QWidget* panel = window.findChild<QWidget*>("magic-side-panel");
    EXPECT_EQ(panel != nullptr, width == 1100) << width;
    if (panel) {
      EXPECT_EQ(panel->width(), 500);
    }
    if (width == 1099) {
      EXPECT_NE(window.findChild<AppModalHost*>(), nullptr);
    }
    auto* sheet = window.findChild<MagicResultSheet*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !sheet->loading(); }));
    QTest::mouseClick(sheet->findChild<AppIconButton*>("magic-close"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return finished; }));
  }
}

}  // namespace
