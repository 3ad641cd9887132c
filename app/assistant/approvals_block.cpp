#include "assistant/approvals_block.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "assistant/approval_details.h"
#include "core/failures.h"
#include "platform/async.h"
#include "state/assistant_hub.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.assistant")

namespace assistant {

namespace {

QWidget* detailsPanel(const std::vector<DetailRow>& rows, bool loading, QWidget* parent) {
  const AppTokens& t = AppTokens::of(parent);
  auto* panel = new QWidget(parent);
  panel->setObjectName(QStringLiteral("approval-details"));
  panel->setAutoFillBackground(true);
  QPalette pal = panel->palette();
  pal.setColor(QPalette::Window, t.inset());
  panel->setPalette(pal);
  auto* col = new QVBoxLayout(panel);
  col->setContentsMargins(10, 8, 10, 8);
  col->setSpacing(6);
  for (const DetailRow& row : rows) {
    col->addWidget(new KitLabel(row.first, AppText::caption(), t.text3, 1, panel));
    auto* v = new QLabel(row.second, panel);
    v->setObjectName(QStringLiteral("approval-value"));
    v->setTextFormat(Qt::PlainText);
    v->setWordWrap(true);
    v->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont f = (row.code ? AppText::code() : AppText::caption()).font();
    v->setFont(f);
    QPalette vp = v->palette();
    vp.setColor(QPalette::WindowText, t.text);
    v->setPalette(vp);
    col->addWidget(v);
  }
  if (loading) col->addWidget(new KitLabel(QStringLiteral("Загружаю…"), AppText::caption(), t.text3, 1, panel));
  return panel;
}

}  // namespace

ApprovalCard::ApprovalCard(AssistantHub& hub, AssistantApproval approval, QWidget* parent)
    : QWidget(parent), _hub(hub), _hubAlive(hub.lifetime()), _approval(std::move(approval)) {
  setObjectName(QStringLiteral("approval-") + _approval.id);
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _rebuild();
}

void ApprovalCard::setApproval(AssistantApproval approval) {
  if (approval == _approval) return;
  _approval = std::move(approval);
  _rebuild();
}

void ApprovalCard::_rebuild() {
  // The old content may be running a tap of its own: hidden now, deleted later.
  if (_body) {
    _body->hide();
    _column->removeWidget(_body);
    _body->deleteLater();
  }
  _body = new QWidget(this);
  auto* column = new QVBoxLayout(_body);
  QWidget* const in = _body;
  const AppTokens& t = AppTokens::of(this);
  QPointer<ApprovalCard> self(this);
  if (_approval.outcome) {
    column->setContentsMargins(12, 8, 12, 8);
    auto* line = new QWidget(in);
    line->setObjectName(QStringLiteral("approval-outcome"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const bool allowed = *_approval.outcome == u"allowed";
    auto* icon = new LucideIcon(allowed ? QStringLiteral("check") : QStringLiteral("x"), 14, line);
    icon->setColor(allowed ? t.green : t.text3);
    row->addWidget(icon);
    row->addWidget(new KitLabel(approvalOutcomeLine(_approval), AppText::caption(), t.text3, 1, line), 1);
    column->addWidget(line);
  } else {
    column->setContentsMargins(14, 12, 14, 10);
    column->setSpacing(8);
    auto* head = new QHBoxLayout();
    head->setSpacing(10);
    auto* shield = new LucideIcon(QStringLiteral("shield-alert"), 18, in);
    shield->setColor(t.amber);
    head->addWidget(shield, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout();
    lines->setSpacing(2);
    lines->addWidget(new KitLabel(approvalTitle(_approval), AppText::weight(AppText::body(), 600), t.text, 2, in));
    auto* brief = new KitLabel(approvalBriefLine(_approval), AppText::caption(), t.text2, 3, in);
    brief->setObjectName(QStringLiteral("approval-brief"));
    lines->addWidget(brief);
    head->addLayout(lines, 1);
    column->addLayout(head);
    if (_expanded) column->addWidget(detailsPanel(approvalDetails(_approval, _request), _loading, in));
    if (_error) {
      auto* err = new KitLabel(*_error, AppText::caption(), t.red, 0, in);
      err->setObjectName(QStringLiteral("approval-error"));
      column->addWidget(err);
    }
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    const bool busy = _approval.busy;
    std::function<void()> onAllow, onDecline;
    if (!busy) {
      onAllow = [self] {
        if (self) self->decide(true);
      };
      onDecline = [self] {
        if (self) self->decide(false);
      };
    }
    auto* allow = new AppButton(QStringLiteral("Разрешить"), onAllow, AppButtonKind::primary, AppButtonSize::md, in);
    allow->setObjectName(QStringLiteral("approval-allow"));
    allow->setBusy(busy);
    auto* decline = new AppButton(QStringLiteral("Отклонить"), onDecline, AppButtonKind::secondary, AppButtonSize::md, in);
    decline->setObjectName(QStringLiteral("approval-decline"));
    buttons->addWidget(allow, 1);
    buttons->addWidget(decline, 1);
    column->addLayout(buttons);
    auto* more = new AppButton(_expanded ? QStringLiteral("Скрыть") : QStringLiteral("Подробнее"), [self] {
      if (self) self->toggle();
    }, AppButtonKind::text, AppButtonSize::sm, in);
    more->setObjectName(QStringLiteral("approval-more"));
    column->addWidget(more, 0, Qt::AlignLeft);
  }
  _column->addWidget(_body);
  updateGeometry();
  update();
}

void ApprovalCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppTokens& t = AppTokens::of(this);
  const QRectF r = QRectF(rect()).adjusted(0.4, 0.4, -0.4, -0.4);
  const QPainterPath shape = roundedRect(r, 14);
  p.fillPath(shape, t.card);
  QColor border = _approval.outcome ? t.border : t.amber;
  if (!_approval.outcome) border.setAlphaF(0.6);
  p.setPen(QPen(border, _approval.outcome ? 0.5 : 0.8));
  p.drawPath(shape);
}

void ApprovalCard::toggle() {
  _expanded = !_expanded;
  const bool load = _expanded && !_request && !_loading;
  if (load) _loading = true;
  _rebuild();
  if (!load || !*_hubAlive) return;
  QPointer<ApprovalCard> self(this);
  auto run = [](QPointer<ApprovalCard> self, AssistantApi client, QString id) -> QCoro::Task<> {
    std::optional<Json> answer;
    try {
      answer = co_await client.approvalRequest(id);
    } catch (...) {
      // A failed load shows nothing; the next unfolding tries again.
      logDropped(lcArea(), "loading an approval's request");
    }
    if (!self) co_return;
    if (answer) self->_request = std::move(answer);
    self->_loading = false;
    self->_rebuild();
  };
  _tasks.start([&] { return run(self, _hub.client(), _approval.id); });
}

void ApprovalCard::decide(bool allow) {
  if (!*_hubAlive) return;
  QPointer<ApprovalCard> self(this);
  auto run = [](QPointer<ApprovalCard> self, AssistantHub* hub, std::shared_ptr<const bool> alive, QString id,
                bool allow) -> QCoro::Task<> {
    auto error = co_await hub->decide(id, allow);
    if (!self || !*alive) co_return;
    self->_error = std::move(error);
    self->_rebuild();
  };
  platform::outliving([&] { return run(self, &_hub, _hubAlive, _approval.id, allow); });
}

ApprovalsBlock::ApprovalsBlock(AssistantHub& hub, QWidget* parent)
    : QWidget(parent), _hub(hub), _hubAlive(hub.lifetime()) {
  setObjectName(QStringLiteral("approvals"));
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(8);
  QPointer<ApprovalsBlock> self(this);
  _listening = hub.listen([self] {
    if (self) self->_follow();
  });
  _follow();
}

ApprovalsBlock::~ApprovalsBlock() {
  if (*_hubAlive) _hub.unlisten(_listening);
}

void ApprovalsBlock::_follow() {
  if (!*_hubAlive) return;
  QHash<QString, QPointer<ApprovalCard>> kept;
  for (const AssistantApproval& a : _hub.approvals()) {
    QPointer<ApprovalCard> card = _cards.value(a.id);
    if (card) {
      card->setApproval(a);
    } else {
      card = new ApprovalCard(_hub, a, this);
    }
    kept.insert(a.id, card);
  }
  for (auto it = _cards.begin(); it != _cards.end(); ++it)
    if (!kept.contains(it.key()) && it.value()) it.value()->deleteLater();
  while (QLayoutItem* item = _column->takeAt(0)) delete item;
  for (const AssistantApproval& a : _hub.approvals())
    if (ApprovalCard* card = kept.value(a.id)) {
      card->setProperty("key", QStringLiteral("approval-item-") + a.id);
      _column->addWidget(card);
    }
  _cards = std::move(kept);
  updateGeometry();
}

}  // namespace assistant
