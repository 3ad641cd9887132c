#include "agentask/handoff_card.h"

#include <QPainter>
#include <QVBoxLayout>

#include "agentask/takeover.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace agentask {

QString handoffReason(const Json& action) {
  const Json* request = jsonFind(action, "input_request");
  if (request && request->is_object())
    if (const auto prompt = jsonString(*request, "prompt"); prompt && !jsTrim(*prompt).isEmpty()) return jsTrim(*prompt);
  if (const auto summary = jsonString(action, "summary"); summary && !jsTrim(*summary).isEmpty())
    return jsTrim(*summary);
  return QStringLiteral("Агент просит пройти вход в браузере");
}

HandoffCard::HandoffCard(LiveFace state, Json action, QWidget* parent)
    : QWidget(parent), _state(state), _reason(handoffReason(action)) {
  _chatId = jsonNonEmpty(action, "thread_id").value_or(state.openChatId().value_or(QString()));
  const AppTokens& t = AppTokens::of(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 8, 0, 0);
  auto* col = new QVBoxLayout();
  col->setContentsMargins(12, 12, 12, 12);
  col->setSpacing(0);
  col->addWidget(new KitLabel(QStringLiteral("Нужен ваш вход"), AppText::weight(AppText::body(), 600), t.text, 0, this));
  col->addSpacing(4);
  auto* reason = new KitLabel(_reason, AppText::body(), t.text2, 0, this);
  reason->setObjectName(QStringLiteral("handoff-reason"));
  col->addWidget(reason);
  col->addSpacing(8);
  _take = new AppButton(QStringLiteral("Взять управление"), {}, AppButtonKind::primary, AppButtonSize::sm, this);
  _take->setObjectName(QStringLiteral("handoff-take-") + jsonTextForm(jsonFind(action, "id") ? action["id"] : Json("")));
  col->addWidget(_take, 0, Qt::AlignLeft);
  outer->addLayout(col);
  if (!_chatId.isEmpty()) {
    QPointer<HandoffCard> self(this);
    _take->setOnPressed([self] {
      if (!self || !self->_state) return;
      platform::outlivingCall(
          [](LiveFace state, QPointer<HandoffCard> card, QString chat, QString reason) -> QCoro::Task<> {
            auto shown = BrowserTakeoverScreen::open(card, state.api(), chat, reason);
            co_await std::move(shown);
            // A hand-back ends the action at the server: the chat shows it as it stands now.
            if (state && state.openChatId() == chat) co_await state.refreshChat();
          },
          self->_state, self, self->_chatId, self->_reason);
    });
  }
}

void HandoffCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(AppTokens::of(this).border, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 8.5, -0.5, -0.5), 12, 12);
}

}  // namespace agentask
