// The demo chat's replies drawn the way the feed draws them: the markdown
// body with the reply registries, widgets registered as at start-up.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "fake_widgets.h"
#include "forms/forms_test_util.h"
#include "reply/markdown_cache.h"
#include "reply/reply_body.h"
#include "reply/reply_registry.h"
#include "reply/rich_blocks.h"
#include "reply/rich_elements.h"
#include "ui/ui_test_util.h"
#include "html_widgets/calc_view.h"
#include "html_widgets/html_card.h"
#include "html_widgets/register.h"

namespace {

TEST(WidgetsInReplies, TheDemoChatShowsCardsCalculatorAndGate) {
  auto wiring = std::make_shared<core::Wiring>();
  html_widgets::registerWidgets(wiring->fill<rich::ReplyRegistry>());
  const vtest::FakeChat chat = vtest::demoWidgetsChat(std::chrono::system_clock::now());
  feed::RichBlockContext env;
  env.wiring = wiring;
  env.last = true;
  env.send = [](QString) -> QCoro::Task<bool> { co_return true; };
  const feed::ReplyBodyStyle style = feed::replyBodyStyle(AppTokens::of(nullptr), false);
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 12);
  for (const auto& m : chat.messages) {
    if (m.value("role", "") != "assistant") continue;
    env.turnId = QString::fromStdString(m.value("turn_id", ""));
    env.foreign = m.contains("author_server_name");
    auto body = feed::markdownBody(QString::fromStdString(m.value("text", "")), env, style);
    column->add(body);
  }
  formstest::Canvas canvas(column, 640);
  const QString text = column->plainText();
  for (const char* shown : {"Ипотека", "Ежемесячный платёж", "Выручка по месяцам", "<h3>Чайник</h3>", "SVG",
                            "Лена поделилась"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(shown))) << shown;
  EXPECT_FALSE(text.contains(QStringLiteral("Таймер: 25:00")));  // behind the gate
  canvas.save(QStringLiteral("widgets_demo_chat"));
}

}  // namespace
