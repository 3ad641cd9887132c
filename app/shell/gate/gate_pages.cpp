#include "shell/gate/gate_pages.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/failures.h"
#include "login/login_screen.h"
#include "platform/async.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text.h"

VELMORA_LOG_AREA("velmora.shell")

BusyPage::BusyPage(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  auto* mark = new AppMark(36, Lc::of(this).text3, /*spinning=*/true, this);
  mark->setObjectName(QStringLiteral("busyMark"));
  layout->addStretch();
  layout->addWidget(mark, 0, Qt::AlignCenter);
  layout->addStretch();
}

NoServerScreen::NoServerScreen(QString server, std::function<QCoro::Task<bool>()> retry, QWidget* parent)
    : QWidget(parent), _retryAction(std::move(retry)) {
  setObjectName(QStringLiteral("no-connection"));
  const Lc& c = Lc::of(this);
  // A centred column at most 360 wide, scrolling when the window is short.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll);
  auto* page = new QWidget(scroll);
  page->setAutoFillBackground(false);
  scroll->setWidget(page);
  auto* centre = new QHBoxLayout(page);
  auto* box = new QWidget(page);
  box->setMaximumWidth(360);
  centre->addStretch(1);
  centre->addWidget(box, 100);
  centre->addStretch(1);
  auto* layout = new QVBoxLayout(box);
  layout->setSpacing(12);
  auto* icon = new LucideIcon(QStringLiteral("cloud-off"), 40, box);
  icon->setColor(c.text4);
  auto* title = new KitLabel(QStringLiteral("Нет связи с сервером Velmora"), AppText::titleL(), c.text, 0, box);
  title->setHeading(true);
  title->setAlignment(Qt::AlignHCenter);
  auto* body = new KitLabel(QStringLiteral("Чаты откроются, когда появится интернет."), AppText::body(), c.text, 0, box);
  body->setAlignment(Qt::AlignHCenter);
  _button = new AppButton(QStringLiteral("Повторить"), [this] { this->retry(); }, AppButtonKind::primary,
                          AppButtonSize::lg, box);
  _button->setIcon(QStringLiteral("refresh-cw"));
  _button->setObjectName(QStringLiteral("retry-connection"));
  auto* address = new KitLabel(server, AppText::caption(), c.text3, 1, box);
  address->setObjectName(QStringLiteral("no-connection-server"));
  address->setAlignment(Qt::AlignHCenter);
  _still = new KitLabel(QStringLiteral("Связи с сервером всё ещё нет"), AppText::body(), c.text3, 0, box);
  _still->setAlignment(Qt::AlignHCenter);
  _still->setObjectName(QStringLiteral("stillOffline"));
  _still->hide();
  layout->addStretch();
  layout->addWidget(icon, 0, Qt::AlignHCenter);
  layout->addWidget(title);
  layout->addWidget(body);
  layout->addWidget(_button, 0, Qt::AlignHCenter);
  layout->addWidget(address);
  layout->addWidget(_still);
  layout->addStretch();
  _hide.setSingleShot(true);
  connect(&_hide, &QTimer::timeout, _still, &QWidget::hide);
}

bool NoServerScreen::stillOfflineShown() const { return !_still->isHidden(); }

void NoServerScreen::retry() {
  if (_busy) return;
  [](QPointer<NoServerScreen> self) -> QCoro::Task<> {
    if (self) co_await self->_retry();
  }(this);
}

QCoro::Task<> NoServerScreen::_retry() {
  QPointer<NoServerScreen> self(this);
  _busy = true;
  _button->setBusy(true);
  _still->hide();
  bool ok = false;
  try {
    auto action = _retryAction;
    ok = co_await action();
  } catch (...) {
    logDropped(lcArea(), "trying the server again");
    ok = false;
  }
  if (!self) co_return;
  _busy = false;
  _button->setBusy(false);
  if (!ok) {
    _still->show();
    _hide.start(kStillOfflineMs);
  }
}

