// The formats menu: which rows it shows and what each choice does, against
// the fake server, with the menu's pick and the save dialog stood in for.

#include <gtest/gtest.h>

#include "api/api_test_fixture.h"
#include "fake_rich.h"
#include "reply_extras/magic_menu.h"
#include "run_task.h"

namespace {

using vtest::runTask;

class MagicMenuTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    rich = std::make_unique<vtest::FakeRich>(*auth);
    info.env.api = std::shared_ptr<Api>(makeApi().release());
    signIn(*info.env.api);
    info.env.saveBytes = [this](QString name, QByteArray bytes) -> QCoro::Task<> {
      saved.emplace_back(name, bytes);
      co_return;
    };
    info.env.say = [this](const QString& text, bool bad) { said << (bad ? "!" : "") + text; };
    info.env.send = [this](QString text) -> QCoro::Task<bool> {
      sent << text;
      co_return true;
    };
    info.text = QStringLiteral("Итог:\n\n```velmora-checklist\n{\"items\":[]}\n```\n\nГотово.");
    hooks.choose = [this](QWidget*, QPointF, QList<MacMenuItem<QString>> r)
        -> QCoro::Task<std::optional<QString>> {
      rows = r;
      co_return pick;
    };
    hooks.rewrite = [this](QWidget*, QString action, feed::RichBlockContext, QString, QString,
                                       QString title) -> QCoro::Task<> {
      rewrites << action + u'|' + title;
      co_return;
    };
  }
  void TearDown() override {
    rich->releaseAll();
    server.stop();
    info = {};
    ApiFixture::TearDown();
  }
  void saveAs(const QString& chat, const QString& message) {
    info.env.threadId = chat;
    info.env.messageId = message;
  }
  void choose(const QString& value) {
    pick = value;
    runTask(reply_extras::openMenu(&anchor, info, hooks));
  }

  std::unique_ptr<vtest::FakeRich> rich;
  rich::ReplyInfo info;
  reply_extras::MenuHooks hooks;  // the long picture and the pinned widgets left out
  QWidget anchor;
  std::optional<QString> pick;
  QList<MacMenuItem<QString>> rows;
  std::vector<std::pair<QString, QByteArray>> saved;
  QStringList said, sent, rewrites;
};

TEST_F(MagicMenuTest, TheToolIsOfferedOnlyOnAFinishedReplyWithText) {
  EXPECT_TRUE(reply_extras::transformTool(nullptr, info));
  rich::ReplyInfo blank = info;
  blank.text = QStringLiteral(" \n\t ");
  EXPECT_FALSE(reply_extras::transformTool(nullptr, blank));
  rich::ReplyInfo live = info;
  live.env.live = true;
  EXPECT_FALSE(reply_extras::transformTool(nullptr, live));
}

TEST_F(MagicMenuTest, AnUnsavedReplyDisablesServerDownloadsButMakesMarkdownLocally) {
  choose(QStringLiteral("export:md"));
  int headers = 0, dividers = 0;
  QStringList disabled;
  for (const auto& r : rows) {
    headers += r.kind == MacMenuKind::header;
    dividers += r.kind == MacMenuKind::divider;
    if (r.kind == MacMenuKind::ordinary && !r.enabled) disabled << *r.value;
  }
  EXPECT_EQ(headers, 4);
  EXPECT_EQ(dividers, 3);
  EXPECT_EQ(disabled, (QStringList{"export:pdf", "export:docx", "export:xlsx"}));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].first, "message.md");
  EXPECT_FALSE(saved[0].second.contains("velmora-checklist"));
  EXPECT_TRUE(saved[0].second.contains("Готово."));
  EXPECT_TRUE(server.requests().empty() || server.requests().back().path.find("/export") == std::string::npos);
}

TEST_F(MagicMenuTest, AnUnsavedRewriteIsSentAsAPromptUnlessTheChatIsClosedToMessages) {
  choose(QStringLiteral("magic:summary"));
  EXPECT_EQ(sent, QStringList{QStringLiteral("Перепиши свой последний ответ короче — главное в 3–5 пунктах.")});
  info.env.send = nullptr;  // an archived chat's replies have none
  choose(QStringLiteral("magic:summary"));
  EXPECT_EQ(said.back(), QStringLiteral("!Преобразование доступно после сохранения ответа"));
  choose(QStringLiteral("export:pdf"));
  EXPECT_EQ(said.back(), QStringLiteral("!Сначала дождитесь сохранения ответа"));
  EXPECT_TRUE(rewrites.isEmpty());
}

TEST_F(MagicMenuTest, ASavedReplyOpensTheRewriteAndDownloadsFromTheServer) {
  saveAs("c1", "r1");
  choose(QStringLiteral("magic:table"));
  EXPECT_EQ(rewrites, QStringList{QStringLiteral("table|Сводная таблица")});
  EXPECT_TRUE(sent.isEmpty());

  rich->exportDisposition("attachment; filename=\"otchet.pdf\"; filename*=UTF-8''%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf");
  choose(QStringLiteral("export:pdf"));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].first, QStringLiteral("отчёт.pdf"));
  EXPECT_EQ(saved[0].second, "reply r1 as pdf");
  EXPECT_TRUE(said.contains(QStringLiteral("Готовлю файл…")));
}

TEST_F(MagicMenuTest, HostileExportNamesFallBackToThePlainDefault) {
  saveAs("c1", "r1");
  for (const std::string& d : {std::string("attachment; filename=\"../../.bashrc\""),
                               std::string("attachment; filename*=UTF-8''%ZZ%D0"),
                               "attachment; filename=\"" + std::string(1000, 'a') + "\""}) {
    saved.clear();
    rich->exportDisposition(d);
    choose(QStringLiteral("export:docx"));
    ASSERT_EQ(saved.size(), 1u) << d;
    EXPECT_EQ(saved[0].first, "message.docx") << d;
  }
}

TEST_F(MagicMenuTest, AFailedExportSavesNothingAndSaysWhy) {
  saveAs("c1", "r1");
  rich->failRoute(vtest::FakeRich::kExportMessage, 500, "boom");
  choose(QStringLiteral("export:xlsx"));
  EXPECT_TRUE(saved.empty());
  ASSERT_FALSE(said.isEmpty());
  EXPECT_TRUE(said.back().startsWith(u'!'));
}

}  // namespace
