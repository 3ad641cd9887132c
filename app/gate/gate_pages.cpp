#include "gate/gate_pages.h"

#include <QGuiApplication>
#include <QVBoxLayout>

#include "login/login_screen.h"
#include "platform/async.h"
#include "state/app_state.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text.h"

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
  const Lc& c = Lc::of(this);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(12);
  auto* title = new KitLabel(QStringLiteral("Нет связи с сервером"), AppText::titleL(), c.text, 0, this);
  title->setHeading(true);
  title->setAlignment(Qt::AlignHCenter);
  auto* address = new KitLabel(server, AppText::body(), c.text3, 1, this);
  address->setAlignment(Qt::AlignHCenter);
  _button = new AppButton(QStringLiteral("Повторить"), [this] { this->retry(); }, AppButtonKind::primary,
                          AppButtonSize::md, this);
  _button->setObjectName(QStringLiteral("retry"));
  _still = new KitLabel(QStringLiteral("Связи с сервером всё ещё нет"), AppText::body(), c.text3, 0, this);
  _still->setAlignment(Qt::AlignHCenter);
  _still->setObjectName(QStringLiteral("stillOffline"));
  _still->hide();
  layout->addStretch();
  layout->addWidget(title);
  layout->addWidget(address);
  layout->addWidget(_button, 0, Qt::AlignHCenter);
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

EmptyHome::EmptyHome(SessionParts parts, std::function<void()> signOut, QWidget* parent)
    : QWidget(parent), _signOut(std::move(signOut)), _state(parts.state) {
  _active = QGuiApplication::applicationState() == Qt::ApplicationActive;
  connect(qApp, &QGuiApplication::applicationStateChanged, this, &EmptyHome::_lifecycle);
  const Lc& c = Lc::of(this);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(12);
  QString who;
  if (parts.state) {
    const Json& me = parts.state->me;
    who = jsonString(me, "display_name")
              .value_or(jsonString(me, "username")
                            .value_or(jsonString(me, "name").value_or(parts.state->userId())));
  }
  auto* title = new KitLabel(who, AppText::titleL(), c.text, 1, this);
  title->setObjectName(QStringLiteral("homeUser"));
  title->setAlignment(Qt::AlignHCenter);
  auto* out = new AppButton(QStringLiteral("Выйти"), [this] {
    if (_signOut) _signOut();
  }, AppButtonKind::secondary, AppButtonSize::md, this);
  out->setObjectName(QStringLiteral("signOut"));
  layout->addStretch();
  layout->addWidget(title);
  layout->addWidget(out, 0, Qt::AlignHCenter);
  layout->addStretch();
}

EmptyHome::~EmptyHome() {
  if (_state) _state->stopNotices();
}

void EmptyHome::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_state) _state->startNotices();
}

void EmptyHome::_lifecycle(Qt::ApplicationState appState) {
  if (!_state) return;
  // Losing the focus is not going to the background: only a hidden or
  // suspended app pauses.
  _state->appInactive = appState != Qt::ApplicationActive;
  if (appState == Qt::ApplicationActive) {
    if (_active) return;
    _active = true;
    platform::quietly(_state->resumed());
  } else {
    _active = false;
    if (appState == Qt::ApplicationHidden || appState == Qt::ApplicationSuspended) _state->paused();
  }
}
