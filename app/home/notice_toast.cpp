#include "home/notice_toast.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/kit/announcer.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace home {

namespace {
constexpr int kWidth = 360;
constexpr int kMargin = 16;
constexpr int kTop = 64;  // under the window's header row, clear of the composer
constexpr qreal kRadius = 12;
constexpr int kShadow = 24;  // room for the card's shadow around it
}  // namespace

int& NoticeToast::shownMs() {
  static int ms = 8000;
  return ms;
}

NoticeToast* NoticeToast::show(QWidget* window, ShownNotice notice, Open open) {
  if (!window || !window->isVisible()) return nullptr;
  for (NoticeToast* old : window->findChildren<NoticeToast*>(QString(), Qt::FindDirectChildrenOnly)) old->deleteLater();
  auto* toast = new NoticeToast(window, std::move(notice), std::move(open));
  toast->QWidget::show();
  toast->raise();
  // Read out where the focus stays, as the desktop's own notification would be.
  (new KitAnnouncer(toast))->say(toast->accessibleName());
  return toast;
}

NoticeToast::NoticeToast(QWidget* window, ShownNotice notice, Open open)
    : QWidget(window), _notice(std::move(notice)), _open(std::move(open)) {
  setObjectName(QStringLiteral("notice-toast"));
  setAttribute(Qt::WA_StyledBackground, false);
  setCursor(Qt::PointingHandCursor);
  const AppTokens& t = AppTokens::of(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kShadow + 16, kShadow + 12, kShadow + 8, kShadow + 14);
  row->setSpacing(8);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  const QString title = _notice.title.isEmpty() ? QStringLiteral("Velmora") : _notice.title;
  auto* head = new KitLabel(title, AppText::label(), t.text, 2, this);
  head->setObjectName(QStringLiteral("notice-toast-title"));
  column->addWidget(head);
  if (!_notice.body.isEmpty() && _notice.body != title) {
    auto* body = new KitLabel(_notice.body, AppText::body(), t.text2, 3, this);
    body->setObjectName(QStringLiteral("notice-toast-body"));
    column->addWidget(body);
  }
  row->addLayout(column, 1);
  auto* close = new AppIconButton(QStringLiteral("x"), [this] { deleteLater(); }, QStringLiteral("Закрыть"), this);
  close->setObjectName(QStringLiteral("notice-toast-close"));
  row->addWidget(close, 0, Qt::AlignTop);
  setAccessibleName(title + (_notice.body.isEmpty() ? QString() : QStringLiteral(". ") + _notice.body));
  _timer.setSingleShot(true);
  connect(&_timer, &QTimer::timeout, this, &QObject::deleteLater);
  _timer.start(shownMs());
  window->installEventFilter(this);
  _place();
}

void NoticeToast::_place() {
  QWidget* window = parentWidget();
  const int width = std::max(200, std::min(kWidth, window->width() - 2 * kMargin)) + 2 * kShadow;
  const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
  setGeometry(window->width() - width - kMargin + kShadow, kTop - kShadow, width, height);
}

bool NoticeToast::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) _place();
  return QWidget::eventFilter(watched, event);
}

void NoticeToast::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(kShadow + 0.5, kShadow + 0.5, -kShadow - 0.5, -kShadow - 0.5);
  paintShadows(p, card, kRadius, t.shadowMd);
  p.setPen(QPen(t.divider, 1));
  p.setBrush(t.card);
  p.drawRoundedRect(card, kRadius, kRadius);
}

void NoticeToast::mouseReleaseEvent(QMouseEvent* event) {
  const QRect card = rect().adjusted(kShadow, kShadow, -kShadow, -kShadow);
  if (event->button() != Qt::LeftButton || !card.contains(event->position().toPoint())) return;
  const ShownNotice notice = _notice;
  Open open = _open;
  deleteLater();
  if (open) open(notice);
}

}  // namespace home
