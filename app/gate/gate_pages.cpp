#include "gate/gate_pages.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "login/login_screen.h"
#include "platform/async.h"
#include "state/app_state.h"
#include "ui/chat/chat_state.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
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

HomeStandIn::HomeStandIn(SessionParts parts, std::function<void()> signOut, QWidget* parent)
    : QWidget(parent), _signOut(std::move(signOut)), _state(parts.state) {
  _active = QGuiApplication::applicationState() == Qt::ApplicationActive;
  connect(qApp, &QGuiApplication::applicationStateChanged, this, &HomeStandIn::_lifecycle);
  const Lc& c = Lc::of(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  QString who;
  if (parts.state) {
    const Json& me = parts.state->me;
    who = jsonString(me, "display_name")
              .value_or(jsonString(me, "username")
                            .value_or(jsonString(me, "name").value_or(parts.state->userId())));
  }
  // Until the sidebar exists: the account and "Выйти" in a slim bar over the chat.
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("homeBar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(16, 6, 12, 0);
  auto* title = new KitLabel(who, AppText::caption(), c.text3, 1, bar);
  title->setObjectName(QStringLiteral("homeUser"));
  row->addWidget(title, 1);
  auto* out = new AppButton(QStringLiteral("Выйти"), [this] {
    if (_signOut) _signOut();
  }, AppButtonKind::text, AppButtonSize::sm, bar);
  out->setObjectName(QStringLiteral("signOut"));
  row->addWidget(out);
  layout->addWidget(bar);
  if (parts.state) {
    auto* chat = new ChatState(Chat{.state = parts.state}, ChatHooks{}, this);
    _chat = chat;
    layout->addWidget(chat, 1);
    QPointer<ChatState> screen(chat);
    QPointer<AppState> state(parts.state);
    connect(parts.state, &AppState::changed, chat, [screen, state] {
      if (screen && state) screen->setView(Chat{.state = state});
    });
  } else {
    layout->addStretch();
  }
}

HomeStandIn::~HomeStandIn() {
  if (_state) _state->stopNotices();
}

void HomeStandIn::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_state) _state->startNotices();
}

void HomeStandIn::_lifecycle(Qt::ApplicationState appState) {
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
