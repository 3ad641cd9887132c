#include "platform/async.h"
#include "login/passkey_login.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include "api/api_error.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.login")

namespace {


QCoro::Task<bool> systemBrowser(QString link) {
  co_return QDesktopServices::openUrl(QUrl(link));
}

bool hasMessage(std::exception_ptr error, const char* message) {
  if (const auto e = failureAs<ApiError>(error)) {
    return e->message == QLatin1String(message);
  }
  return false;
}

// Sizes and colours of the passkey views.
struct PasskeyStyle {
  TextStyle title, caption;
  QColor text, text2, danger;
  int qrSide = 200;
  int titleGap = 6, hintGap = 14, noteGap = 8, errorGap = 10, panelHintGap = 6;

  static PasskeyStyle of(const QWidget* w) {
    const AppTokens& t = AppTokens::of(w);
    PasskeyStyle s;
    s.title = AppText::weight(AppText::bodyL(), 600);
    s.caption = AppText::caption();
    s.text = t.text;
    s.text2 = t.text2;
    s.danger = t.red;
    return s;
  }
};

}  // namespace

// ---- PasskeyPoller ----------------------------------------------------------

PasskeyPoller::PasskeyPoller(Step step, std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), _step(std::move(step)) {
  _timer.setInterval(interval);
  connect(&_timer, &QTimer::timeout, this, &PasskeyPoller::_tick);
}

void PasskeyPoller::start() {
  stop();
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    _lifecycle = connect(app, &QGuiApplication::applicationStateChanged, this,
                         &PasskeyPoller::appStateChanged);
  _timer.start();
}

void PasskeyPoller::stop() {
  _timer.stop();
  disconnect(_lifecycle);
}

QCoro::Task<> PasskeyPoller::now() {
  if (!running() || _busy) co_return;
  QPointer<PasskeyPoller> self(this);
  _busy = true;
  // The copy keeps the step alive while it runs, whatever happens to us.
  Step step = _step;
  std::exception_ptr failed;
  try {
    auto task = step();
    co_await std::move(task);
  } catch (...) {
    failed = std::current_exception();
  }
  if (self) self->_busy = false;
  if (failed) std::rethrow_exception(failed);
}

void PasskeyPoller::appStateChanged(Qt::ApplicationState state) {
  if (state == Qt::ApplicationActive) _tick();
}

void PasskeyPoller::_tick() {
  _tasks.start([&] { return now(); });
}

// ---- QR picture -------------------------------------------------------------

void QrPainter::paint(QPainter& p, qreal width) const {
  p.fillRect(QRectF(0, 0, width, width), Qt::white);
  if (size <= 0) return;
  const qreal c = width / (size + 4);
  for (int r = 0; r < size; ++r) {
    for (int k = 0; k < size; ++k) {
      const qsizetype i = qsizetype(r) * size + k;
      if (i >= modules.size() || modules[i] != u'1') continue;
      p.fillRect(QRectF((k + 2) * c, (r + 2) * c, c + 0.5, c + 0.5), Qt::black);
    }
  }
}

PasskeyQrView::PasskeyQrView(const PasskeyQr& qr, int side, QWidget* parent)
    : QWidget(parent), _painter{qr.size, qr.modules} {
  setFixedSize(side, side);
  setAccessibleName(QStringLiteral("QR-код для подтверждения Passkey"));
}

void PasskeyQrView::setQr(const PasskeyQr& qr) {
  const QrPainter next{qr.size, qr.modules};
  if (!next.shouldRepaint(_painter)) return;
  _painter = next;
  update();
}

void PasskeyQrView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  _painter.paint(p, width());
}

// ---- Confirmation panel -----------------------------------------------------

bool safePasskeyUrl(const QString& link) {
  const QUrl url(link.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  if (scheme != QLatin1String("http")) return false;
  const QString host = url.host().toLower();
  return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") ||
         host == QLatin1String("::1");
}

PasskeyConfirmPanel::PasskeyConfirmPanel(const PasskeyQr& qr, QWidget* parent)
    : QWidget(parent), opener(systemBrowser), _qr(qr) {
  const PasskeyStyle st = PasskeyStyle::of(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* picture = new PasskeyQrView(qr, st.qrSide, this);
  picture->setObjectName(QStringLiteral("passkey-qr"));
  column->addWidget(picture, 0, Qt::AlignHCenter);
  column->addSpacing(st.panelHintGap);
  auto* hint = new KitLabel(QStringLiteral("Наведите камеру телефона на QR-код и подтвердите там."),
                            st.caption, st.text2, 0, this);
  hint->setAlignment(Qt::AlignHCenter);
  column->addWidget(hint);
  QPointer<PasskeyConfirmPanel> self(this);
  auto* here = new AppButton(
      QStringLiteral("Открыть в браузере на этом компьютере"),
      [self] {
        if (self) platform::outliving([&] { return _open(self, self->_qr.link); });
      },
      AppButtonKind::text, AppButtonSize::sm, this);
  here->setObjectName(QStringLiteral("passkey-open-here"));
  column->addWidget(here, 0, Qt::AlignHCenter);
  _failed = new KitLabel(QStringLiteral("Не удалось открыть браузер"), st.caption, st.danger, 0, this);
  _failed->setObjectName(QStringLiteral("passkey-open-failed"));
  _failed->setAlignment(Qt::AlignHCenter);
  _failed->setVisible(false);
  column->addWidget(_failed);
}

QCoro::Task<> PasskeyConfirmPanel::_open(QPointer<PasskeyConfirmPanel> self, QString link) {
  bool opened = false;
  const Opener open = self ? self->opener : Opener();
  if (safePasskeyUrl(link) && open) {
    try {
      auto task = open(link.trimmed());
      opened = co_await std::move(task);
    } catch (...) {
      logDropped(lcArea(), "opening the passkey link");
      opened = false;
    }
  }
  if (!self) co_return;
  self->_openFailed = !opened;
  self->_failed->setVisible(self->_openFailed);
}

// ---- Login step -------------------------------------------------------------

PasskeyLoginStep::PasskeyLoginStep(std::shared_ptr<Api> api, SecondFactor factor, Done onDone,
                                   Back onBack, std::chrono::milliseconds interval,
                                   QWidget* parent)
    : QWidget(parent),
      _api(std::move(api)),
      _factor(std::move(factor)),
      _onDone(std::move(onDone)),
      _onBack(std::move(onBack)),
      _interval(interval) {
  if (_factor.passkey) _qr = _factor.passkey->qr;
  const PasskeyStyle st = PasskeyStyle::of(this);
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(0);
  _column->addWidget(new KitLabel(QStringLiteral("Второй фактор"), st.title, st.text, 0, this));
  _column->addSpacing(st.titleGap);
  _column->addWidget(
      new KitLabel(QStringLiteral("Подтвердите вход ключом Passkey."), st.caption, st.text2, 0, this));
  _column->addSpacing(st.hintGap);

  // The panel goes here, before the expiry note.
  _expiredNote = new KitLabel(QStringLiteral("QR-код истёк."), st.caption, st.text2, 0, this);
  _expiredNote->setObjectName(QStringLiteral("login-passkey-expired"));
  _column->addWidget(_expiredNote);
  _column->addSpacing(st.noteGap);
  QPointer<PasskeyLoginStep> self(this);
  _newCode = new AppButton(
      QStringLiteral("Новый QR-код"),
      [self] {
        if (self) self->_refresh();
      },
      AppButtonKind::primary, AppButtonSize::lg, this);
  _newCode->setExpand(true);
  _newCode->setObjectName(QStringLiteral("login-passkey-refresh"));
  _column->addWidget(_newCode);
  _noKey = new KitLabel(QStringLiteral("Для этого входа нет доступного ключа."), st.caption,
                        st.danger, 0, this);
  _column->addWidget(_noKey);
  _column->addSpacing(st.errorGap);
  _errorLabel = new KitLabel({}, st.caption, st.danger, 0, this);
  _errorLabel->setObjectName(QStringLiteral("login-passkey-error"));
  _column->addWidget(_errorLabel);
  _rebuild();
  if (_qr) poller().start();
}

PasskeyLoginStep::~PasskeyLoginStep() {
  if (_poller) _poller->stop();
}

PasskeyPoller& PasskeyLoginStep::poller() {
  if (!_poller) {
    QPointer<PasskeyLoginStep> self(this);
    _poller = std::make_unique<PasskeyPoller>([self] { return _poll(self); }, _interval);
  }
  return *_poller;
}

void PasskeyLoginStep::_rebuild() {
  const bool showPanel = _qr && !_expired;
  const QString key = _qr ? QStringLiteral("login-passkey-panel-") + _qr->qrId : QString();
  if (_panel && (!showPanel || _panel->objectName() != key)) {
    _column->removeWidget(_panel);
    _panel->hide();
    _panel->deleteLater();
    _panel = nullptr;
  }
  if (showPanel && !_panel) {
    _panel = new PasskeyConfirmPanel(*_qr, this);
    _panel->setObjectName(key);
    _column->insertWidget(_column->indexOf(_expiredNote), _panel);
    _panel->show();
  }
  _expiredNote->setVisible(_expired);
  _newCode->setVisible(_expired);
  _newCode->setBusy(_refreshing);
  _noKey->setVisible(!_qr);
  _errorLabel->setText(_error.value_or(QString()));
  _errorLabel->setVisible(_error.has_value());
  // The gaps under the note and above the error go with them.
  const PasskeyStyle st = PasskeyStyle::of(this);
  auto gapBefore = [this](QWidget* w) { return _column->itemAt(_column->indexOf(w) - 1)->spacerItem(); };
  gapBefore(_newCode)->changeSize(0, _expired ? st.noteGap : 0);
  gapBefore(_errorLabel)->changeSize(0, _error ? st.errorGap : 0);
  _column->invalidate();
}

QCoro::Task<> PasskeyLoginStep::_poll(QPointer<PasskeyLoginStep> self) {
  if (!self || self->_finished || self->_expired || !self->_qr) co_return;
  std::shared_ptr<Api> api = self->_api;
  const QString ticket = self->_factor.ticket;
  const QString id = self->_qr->qrId;
  const QString token = self->_qr->initiatorToken;
  PasskeyPoll poll;
  std::exception_ptr failed;
  try {
    auto task = api->passkeyQrPoll(ticket, id, token);
    poll = co_await std::move(task);
  } catch (...) {
    failed = std::current_exception();
  }
  if (!self || self->_finished) co_return;
  if (failed) {
    // Anything but a dead ticket is tried again at the next tick.
    if (!hasMessage(failed, "invalid_ticket")) co_return;
    self->_finished = true;
    self->poller().stop();
    Back back = self->_onBack;
    back(passkeyError(failed));
    co_return;
  }
  if (poll.status == QLatin1String("approved")) {
    self->_finished = true;
    self->poller().stop();
    Done done = self->_onDone;
    try {
      auto task = done();
      co_await std::move(task);
    } catch (...) {
      // the step stays finished; the user leaves it with "Назад"
      logDropped(lcArea(), "finishing the passkey sign-in");
    }
  } else if (poll.status == QLatin1String("rejected")) {
    self->_finished = true;
    self->poller().stop();
    Back back = self->_onBack;
    back(QStringLiteral("Вход отклонён на телефоне"));
  } else if (poll.status == QLatin1String("expired")) {
    self->poller().stop();
    self->_expired = true;
    self->_rebuild();
  }
}

void PasskeyLoginStep::_refresh() {
  if (_refreshing || _finished) return;
  _refreshing = true;
  _error.reset();
  _rebuild();
  _tasks.start([&] { return _refreshTask(QPointer<PasskeyLoginStep>(this)); });
}

QCoro::Task<> PasskeyLoginStep::_refreshTask(QPointer<PasskeyLoginStep> self) {
  std::shared_ptr<Api> api = self->_api;
  const QString ticket = self->_factor.ticket;
  std::exception_ptr failed;
  try {
    auto task = api->passkeyQrRefresh(ticket);
    PasskeyQr qr = co_await std::move(task);
    if (!self) co_return;
    self->_qr = std::move(qr);
    self->_expired = false;
    self->_refreshing = false;
    self->_rebuild();
    self->_resume();
    co_return;
  } catch (...) {
    failed = std::current_exception();
  }
  if (!self) co_return;
  self->_refreshing = false;
  if (hasMessage(failed, "invalid_ticket")) {
    self->_finished = true;
    self->_rebuild();
    Back back = self->_onBack;
    back(passkeyError(failed));
    co_return;
  }
  if (hasMessage(failed, "qr_already_approved")) {
    // The phone approved the old code just before: its poll completes the sign-in.
    self->_expired = false;
    self->_rebuild();
    self->_resume();
    co_return;
  }
  self->_error = passkeyError(failed);
  self->_rebuild();
}

void PasskeyLoginStep::_resume() {
  poller().start();
  _tasks.start([&] { return poller().now(); });
}
