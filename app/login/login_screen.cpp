#include "platform/async.h"
#include "core/js_text.h"
#include "login/login_screen.h"

#include <algorithm>

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtMath>

#include "api/api_error.h"
#include "api/human_error.h"
#include "login/passkey_login.h"
#include "platform/prefs.h"
#include "platform/secrets.h"
#include "ui/kit/after_layout.h"
#include "ui/kit/announcer.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/ring_room.h"
#include "ui/tokens/app_motion.h"
#include "core/failures.h"

namespace {

// Sizes, colours and texts of the login screen.
struct LoginStyle {
  QColor page, card, cardBorder, text, text2, text3, danger, dangerFill, tile, accent;
  QList<BoxShadow> cardShadow;
  int columnMax = 400;
  int pagePadding = 24;
  int cardPadding = 28;
  qreal cardRadius = 16;
  int linksGap = 0;
  QMargins cardShadowRoom{24, 16, 24, 32};
  int headerTile = 56;
  qreal tileRadius = 14;
  qreal markSize = 34;
  int headerGap = 12, nameGap = 2, stepGap = 22;
  int fieldGap = 6, buttonGap = 14, messageGap = 14;
  int titleGap = 6, hintGap = 16;
  int messagePadding = 12;
  qreal messageRadius = 10, messageIcon = 18;
  int challengeTile = 48;
  qreal challengeIcon = 24;
  TextStyle name, tagline, title, hint, message;
  QColor brand = QColor::fromRgba(0xFFD97757);

  static LoginStyle of(const QWidget* w) {
    const AppTokens& t = AppTokens::of(w);
    LoginStyle s;
    s.page = t.bg;
    s.card = t.card;
    s.cardBorder = t.brightness == Brightness::dark ? t.divider : QColor();
    s.cardShadow = t.shadowMd;
    s.text = t.text;
    s.text2 = t.text2;
    s.text3 = t.text3;
    s.danger = t.red;
    s.dangerFill = t.redTint;
    s.accent = t.accent;
    s.tile = t.accentTint;
    s.name = AppText::weight(AppText::title(), 650);
    s.tagline = AppText::caption();
    s.title = AppText::weight(AppText::bodyL(), 600);
    s.hint = AppText::caption();
    s.message = AppText::body();
    return s;
  }
};

QCoro::Task<> nothingToDo() { co_return; }

// How a failed sign-in step reads: the server's second-factor demand, a refusal of what was typed,
// a code ticket that ran out, or any other error.
struct StepFailure {
  enum class Kind { challenge, refused, ticketGone, other };
  Kind kind = Kind::other;
  QString text;
  // The demand's code and body, for challenge.
  QString code;
  std::optional<Json> extra;
};

// The one mapping of sign-in errors; codeStep: the error came from checking a second-factor code.
StepFailure stepFailure(const std::exception_ptr& failed, bool codeStep) {
  using Kind = StepFailure::Kind;
  if (const auto e = failureAs<ApiError>(failed)) {
    if (!codeStep && (e->message == QLatin1String("two_factor_required") ||
                      e->message == QLatin1String("passkey_required") ||
                      e->message == QLatin1String("mfa_required"))) {
      return {Kind::challenge, {}, e->message, e->extra};
    }
    if (codeStep && e->message == QLatin1String("invalid_ticket"))
      return {Kind::ticketGone, QStringLiteral("Время на ввод кода истекло. Войдите снова."), {}, {}};
    if (e->status == 401) {
      return {Kind::refused, codeStep ? QStringLiteral("Неверный код")
                                      : QStringLiteral("Неверный логин или пароль"),
              {}, {}};
    }
  }
  return {Kind::other, humanError(failed), {}, {}};
}

// A rounded surface that paints its fill (and shadow, border) under its children.
class Surface : public QWidget {
 public:
  Surface(QColor fill, qreal radius, QWidget* parent = nullptr)
      : QWidget(parent), _fill(std::move(fill)), _radius(radius) {}
  void setLook(QColor fill, QColor border, QList<BoxShadow> shadow) {
    _fill = std::move(fill);
    _border = std::move(border);
    _shadow = std::move(shadow);
    update();
  }

  QMargins shadowRoom;  // around the box, where the shadow falls

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).marginsRemoved(QMarginsF(shadowRoom));
    if (!_shadow.isEmpty()) paintShadows(p, box, _radius, _shadow);
    p.fillPath(roundedRect(box, _radius), _fill);
    if (_border.isValid()) {
      p.setPen(QPen(_border, 1));
      p.setBrush(Qt::NoBrush);
      p.drawPath(roundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), _radius - 0.5));
    }
  }

 private:
  QColor _fill, _border;
  qreal _radius;
  QList<BoxShadow> _shadow;
};

// A square tile with one centred child.
QWidget* tileWith(QWidget* child, int side, qreal radius, const QColor& fill, QWidget* parent) {
  auto* tile = new Surface(fill, radius, parent);
  tile->setFixedSize(side, side);
  auto* box = new QHBoxLayout(tile);
  box->setContentsMargins(0, 0, 0, 0);
  child->setParent(tile);
  box->addWidget(child, 0, Qt::AlignCenter);
  return tile;
}

}  // namespace

// ---- Login ------------------------------------------------------------------

Login::Login(QString server, std::optional<QString> notice, ApiFactory api, EntryAction enter,
             platform::Prefs& prefs, QWidget* parent)
    : QWidget(parent),
      _server(std::move(server)),
      _notice(std::move(notice)),
      _makeApi(std::move(api)),
      _enter(std::move(enter)),
      _prefs(prefs) {
  const LoginStyle st = LoginStyle::of(this);
  QPointer<Login> self(this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  _scroll = new QScrollArea(this);
  // Only the fields and buttons take Tab stops.
  _scroll->setFocusPolicy(Qt::NoFocus);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(_scroll);

  auto* page = new QWidget;
  page->setAutoFillBackground(false);
  _page = page;
  auto* pageColumn = new QVBoxLayout(page);
  pageColumn->setContentsMargins(0, st.pagePadding, 0, st.pagePadding);
  // The card is centred by its height without the message, which then grows it downwards only
  // (_placeCard).
  _cardTop = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
  pageColumn->addItem(_cardTop);
  // The column takes the width up to its maximum; the rest is left to the sides.
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  auto* column = new QWidget(page);
  column->setMaximumWidth(st.columnMax + st.cardShadowRoom.left() + st.cardShadowRoom.right());
  row->addStretch(1);
  row->addWidget(column, 1000);
  row->addStretch(1);
  pageColumn->addLayout(row);
  pageColumn->addStretch(1);
  _scroll->setWidget(page);
  _column = column;
  page->installEventFilter(this);

  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(st.linksGap);
  auto* card = new Surface(st.card, st.cardRadius, column);
  card->setLook(st.card, st.cardBorder, st.cardShadow);
  card->shadowRoom = st.cardShadowRoom;
  _card = card;
  _card->setObjectName(QStringLiteral("login-card"));
  columnLayout->addWidget(_card);
  _linksSlot = new QWidget(column);
  auto* linksRow = new QHBoxLayout(_linksSlot);
  linksRow->setContentsMargins(0, 0, 0, 0);
  columnLayout->addWidget(_linksSlot);

  _cardColumn = new QVBoxLayout(_card);
  _cardColumn->setContentsMargins(
      QMargins(st.cardPadding, st.cardPadding, st.cardPadding, st.cardPadding) + st.cardShadowRoom);
  _cardColumn->setSpacing(0);

  _main = new QWidget(_card);
  auto* mainColumn = new QVBoxLayout(_main);
  mainColumn->setContentsMargins(0, 0, 0, 0);
  mainColumn->setSpacing(0);
  _cardColumn->addWidget(_main);

  // Header.
  auto* mark = new AppMark(st.markSize, st.brand, false);
  QColor tileFill = st.brand;
  tileFill.setAlphaF(0.12);
  mainColumn->addWidget(tileWith(mark, st.headerTile, st.tileRadius, tileFill, _main), 0,
                        Qt::AlignHCenter);
  mainColumn->addSpacing(st.headerGap);
  auto* name = new KitLabel(QStringLiteral("Velmora"), st.name, st.text, 1, _main);
  name->setAlignment(Qt::AlignHCenter);
  name->setHeading(true);
  mainColumn->addWidget(name);
  mainColumn->addSpacing(st.nameGap);
  auto* tagline = new KitLabel(QStringLiteral("Рабочее пространство с ИИ"), st.tagline, st.text3, 1, _main);
  tagline->setAlignment(Qt::AlignHCenter);
  mainColumn->addWidget(tagline);
  mainColumn->addSpacing(st.stepGap);

  // Password step.
  _buildPasswordStep(mainColumn);

  // The code and passkey steps are made when a sign-in first asks for them.

  // Message box.
  mainColumn->addSpacing(st.messageGap);
  auto* message = new Surface(st.dangerFill, st.messageRadius, _main);
  _message = message;
  _message->setObjectName(QStringLiteral("login-message"));
  auto* messageRow = new QHBoxLayout(_message);
  messageRow->setContentsMargins(st.messagePadding, st.messagePadding - 2, st.messagePadding,
                                 st.messagePadding - 2);
  messageRow->setSpacing(10);
  auto* alert = new LucideIcon(QStringLiteral("circle-alert"), st.messageIcon, _message);
  alert->setColor(st.danger);
  messageRow->addWidget(alert, 0, Qt::AlignTop);
  _messageText = new KitLabel({}, st.message, st.danger, 0, _message);
  messageRow->addWidget(_messageText, 1);
  mainColumn->addWidget(_message);
  giveRingRoom(_main, AppTextField::ringRoom());

  _sync();
}

// Login, password, the server toggle and Enter.
void Login::_buildPasswordStep(QVBoxLayout* mainColumn) {
  const LoginStyle st = LoginStyle::of(this);
  QPointer<Login> self(this);
  _passwordStep = new QWidget(_main);
  _passwordColumn = new QVBoxLayout(_passwordStep);
  _passwordColumn->setContentsMargins(0, 0, 0, 0);
  _passwordColumn->setSpacing(st.fieldGap);
  _username = new AppTextField({.label = QStringLiteral("Логин"),
                                .hint = QStringLiteral("Введите логин"),
                                .onSubmitted =
                                    [self](const QString&) {
                                      if (self) self->_password->input()->setFocus(Qt::TabFocusReason);
                                    }},
                               _passwordStep);
  _username->setObjectName(QStringLiteral("login-username"));
  _passwordColumn->addWidget(_username);
  _eye = new AppIconButton(
      QStringLiteral("eye"),
      [self] {
        if (self) self->_togglePassword();
      },
      QStringLiteral("Показать пароль"));
  _eye->setObjectName(QStringLiteral("login-password-toggle"));
  _eye->setSquareSize(28);
  _eye->setTapSize(32, 32);
  _password = new AppTextField({.label = QStringLiteral("Пароль"),
                                .hint = QStringLiteral("Введите пароль"),
                                .obscure = true,
                                .trailing = _eye,
                                .onSubmitted =
                                    [self](const QString&) {
                                      if (self) self->_go();
                                    }},
                               _passwordStep);
  _password->setObjectName(QStringLiteral("login-password"));
  _passwordColumn->addWidget(_password);
  _serverToggle = new AppButton(
      QStringLiteral("Сервер"),
      [self] {
        if (!self) return;
        self->_serverShown = !self->_serverShown;
        self->_serverField();
        self->_sync();
        if (self->_serverShown) self->_serverInput->input()->setFocus(Qt::OtherFocusReason);
      },
      AppButtonKind::text, AppButtonSize::sm, _passwordStep);
  _serverToggle->setIcon(QStringLiteral("server"));
  _serverToggle->setObjectName(QStringLiteral("login-server-toggle"));
  _passwordColumn->addWidget(_serverToggle, 0, Qt::AlignLeft);
  _passwordColumn->addSpacing(st.buttonGap - st.fieldGap);
  _submitButton = new AppButton(
      QStringLiteral("Войти"),
      [self] {
        if (self) self->_go();
      },
      AppButtonKind::primary, AppButtonSize::lg, _passwordStep);
  _submitButton->setExpand(true);
  _submitButton->setObjectName(QStringLiteral("login-submit"));
  _passwordColumn->addWidget(_submitButton);
  mainColumn->addWidget(_passwordStep);
  giveRingRoom(_passwordStep, AppTextField::ringRoom());
}

// The passkey step's box: the step itself comes with each ticket, under it Back.
QWidget* Login::_passkeyBoxShown() {
  if (_passkeyBox) return _passkeyBox;
  const LoginStyle st = LoginStyle::of(this);
  QPointer<Login> self(this);
  _passkeyBox = new QWidget(_main);
  _passkeyColumn = new QVBoxLayout(_passkeyBox);
  _passkeyColumn->setContentsMargins(0, 0, 0, 0);
  _passkeyColumn->setSpacing(st.buttonGap);
  auto* passkeyBack = new AppButton(
      QStringLiteral("Назад"),
      [self] {
        if (!self) return;
        self->_dropSecondFactor();
        self->_error.reset();
        self->_sync();
      },
      AppButtonKind::secondary, AppButtonSize::lg, _passkeyBox);
  passkeyBack->setExpand(true);
  passkeyBack->setObjectName(QStringLiteral("login-passkey-back"));
  _passkeyColumn->addWidget(passkeyBack);
  _insertStep(_passkeyBox);
  return _passkeyBox;
}

// A step made late goes above the message, and before the links in the Tab order.
void Login::_insertStep(QWidget* step) {
  auto* mainColumn = static_cast<QVBoxLayout*>(_main->layout());
  mainColumn->insertWidget(mainColumn->indexOf(_message) - 1, step);
  giveRingRoom(step, AppTextField::ringRoom());
  QWidget::setTabOrder(_submitButton, step);
}

// The second factor: the code field, its mode, Enter and Back.
void Login::_buildCodeStep() {
  if (_codeStep) return;
  const LoginStyle st = LoginStyle::of(this);
  QPointer<Login> self(this);
  _codeStep = new QWidget(_main);
  _codeColumn = new QVBoxLayout(_codeStep);
  _codeColumn->setContentsMargins(0, 0, 0, 0);
  _codeColumn->setSpacing(0);
  auto* codeTitle = new KitLabel(QStringLiteral("Второй фактор"), st.title, st.text, 0, _codeStep);
  codeTitle->setObjectName(QStringLiteral("login-totp-title"));
  _codeColumn->addWidget(codeTitle);
  _codeColumn->addSpacing(st.titleGap);
  _codeHint = new KitLabel({}, st.hint, st.text2, 0, _codeStep);
  _codeColumn->addWidget(_codeHint);
  _codeColumn->addSpacing(st.hintGap);
  _code = _makeCodeField();
  _codeColumn->addWidget(_code);
  _codeColumn->addSpacing(st.fieldGap);
  // The actions of the mode and back buttons follow the busy flag (_sync).
  _modeButton = new AppButton(QString(), {}, AppButtonKind::text, AppButtonSize::sm, _codeStep);
  _modeButton->setObjectName(QStringLiteral("login-totp-mode"));
  _codeColumn->addWidget(_modeButton, 0, Qt::AlignLeft);
  _codeColumn->addSpacing(st.buttonGap);
  _codeSubmit = new AppButton(
      QStringLiteral("Войти"),
      [self] {
        if (self) self->_go();
      },
      AppButtonKind::primary, AppButtonSize::lg, _codeStep);
  _codeSubmit->setExpand(true);
  _codeSubmit->setObjectName(QStringLiteral("login-totp-submit"));
  _codeColumn->addWidget(_codeSubmit);
  _codeColumn->addSpacing(st.fieldGap + 2);
  _codeBack = new AppButton(QStringLiteral("Назад"), {}, AppButtonKind::secondary,
                            AppButtonSize::lg, _codeStep);
  _codeBack->setExpand(true);
  _codeBack->setObjectName(QStringLiteral("login-totp-back"));
  _codeColumn->addWidget(_codeBack);
  _insertStep(_codeStep);
}

Login::~Login() {
  if (_passkeyStep) _passkeyStep->poller().stop();
}

bool Login::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _page &&
      (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
    _queuePlaceCard();
  return QWidget::eventFilter(watched, event);
}

void Login::_queuePlaceCard() {
  if (_placeQueued) return;
  _placeQueued = true;
  // Once the layouts have settled, from their sizes.
  QMetaObject::invokeMethod(
      this,
      [this] {
        _placeQueued = false;
        _placeCard();
      },
      Qt::QueuedConnection);
}

void Login::_placeCard() {
  // The layouts from the message up are brought up to date first: their own
  // requests may still wait behind this call, and the sizes below are theirs.
  for (QWidget* w = _message->parentWidget(); w; w = w->parentWidget()) {
    if (w->layout()) w->layout()->activate();
    if (w == _page) break;
  }
  int height = _column->height();
  if (_message->isVisibleTo(_main)) height -= _message->height() + LoginStyle::of(this).messageGap;
  const QMargins pad = _page->layout()->contentsMargins();
  const int top = std::max(0, (_page->height() - pad.top() - pad.bottom() - height) / 2);
  if (_cardTop->sizeHint().height() == top) return;
  _cardTop->changeSize(0, top, QSizePolicy::Minimum, QSizePolicy::Fixed);
  _page->layout()->invalidate();
}

void Login::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), LoginStyle::of(this).page);
}

AppTextField* Login::_serverField() {
  if (!_serverInput) {
    QPointer<Login> self(this);
    _serverInput = new AppTextField({.label = QStringLiteral("Адрес сервера"),
                                     .onChanged =
                                         [self](const QString&) {
                                           if (!self) return;
                                           self->_syncLinks();
                                           // The last attempt's error was about the old address.
                                           if (!self->_busy && self->_error) {
                                             self->_error.reset();
                                             self->_sync();
                                           }
                                         },
                                     .onSubmitted =
                                         [self](const QString&) {
                                           if (self) self->_go();
                                         }},
                                    _passwordStep);
    _serverInput->setObjectName(QStringLiteral("login-server"));
    _serverInput->setText(platform::canonicalServerUrl(_server));
    _serverInput->setEnabled(!_busy);
    _serverInput->setVisible(_serverShown);
    _passwordColumn->insertWidget(_passwordColumn->indexOf(_serverToggle) + 1, _serverInput);
  }
  return _serverInput;
}

AppTextField* Login::_makeCodeField() {
  QPointer<Login> self(this);
  auto* field = new AppTextField(
      {.label = _recovery ? QStringLiteral("Код восстановления") : QStringLiteral("Код из приложения"),
       .about = _codeHintText(),
       .onSubmitted =
           [self](const QString&) {
             if (self) self->_go();
           }},
      _codeStep);
  field->setObjectName(QStringLiteral("login-totp-code"));
  return field;
}

void Login::_setRecovery(bool recovery) {
  if (_busy) return;
  _recovery = recovery;
  // The label names the mode; the field is made anew, empty.
  AppTextField* old = _code;
  _code = _makeCodeField();
  delete _codeColumn->replaceWidget(old, _code);
  old->setObjectName(QString());
  _code->show();
  old->hide();
  old->deleteLater();
  _error.reset();
  _sync();
  _code->input()->setFocus(Qt::OtherFocusReason);
}

void Login::_togglePassword() {
  _passwordShown = !_passwordShown;
  _password->lineEdit()->setEchoMode(_passwordShown ? QLineEdit::Normal : QLineEdit::Password);
  _sync();
}

QString Login::_effectiveServer() const {
  if (_serverInput) {
    const QString typed = platform::canonicalServerUrl(_serverInput->text());
    if (platform::acceptedServerUrl(typed)) return typed;
  }
  return platform::canonicalServerUrl(_server);
}

void Login::_syncLinks() {
  const QString server = _effectiveServer();
  if (_links && server == _linksServer) return;
  if (_links) {
    _links->hide();
    _links->deleteLater();
  }
  QPointer<Login> self(this);
  _links = new PrivacyLinks(
      server,
      [self](const QString& url) { return self && self->openLink && self->openLink(url); },
      _linksSlot);
  _linksServer = server;
  _linksSlot->layout()->addWidget(_links);
  _linksSlot->layout()->setAlignment(_links, Qt::AlignHCenter);
  setShown(_links, true);
}

void Login::_sync() {
  const bool challenge = _challenge.has_value();
  if (challenge && !_challengePanel) {
    _challengePanel = _buildSecondFactor(*_challenge);
    _cardColumn->addWidget(_challengePanel);
    _challengePanel->show();
  } else if (!challenge && _challengePanel) {
    _challengePanel->hide();
    _challengePanel->deleteLater();
    _challengePanel = nullptr;
  }
  setShown(_main, !challenge);

  const bool code = _factor && !_factor->passkey;
  const bool passkey = _factor && _factor->passkey;
  setShown(_passwordStep, !_factor);
  if (code) _buildCodeStep();
  if (passkey) _passkeyBoxShown();
  if (_codeStep) setShown(_codeStep, code);
  if (_passkeyBox) setShown(_passkeyBox, passkey);

  _username->setEnabled(!_busy);
  _password->setEnabled(!_busy);
  if (_serverInput) {
    _serverInput->setEnabled(!_busy);
    _serverInput->setVisible(_serverShown);
  }
  _eye->setIcon(_passwordShown ? QStringLiteral("eye-off") : QStringLiteral("eye"));
  _eye->setTooltip(_passwordShown ? QStringLiteral("Скрыть пароль") : QStringLiteral("Показать пароль"));
  _submitButton->setBusy(_busy);
  if (_codeStep) _syncCodeStep();

  const std::optional<QString> shown = _error ? _error : _notice;
  _tellMessage(shown);
  _messageText->setText(shown.value_or(QString()));
  setShown(_message, shown.has_value());
  // The gap above the message goes with it.
  auto* mainColumn = static_cast<QVBoxLayout*>(_main->layout());
  mainColumn->itemAt(mainColumn->indexOf(_message) - 1)
      ->spacerItem()
      ->changeSize(0, shown ? LoginStyle::of(this).messageGap : 0);
  mainColumn->invalidate();
  _syncLinks();
  _queuePlaceCard();
}

QString Login::_codeHintText() const {
  return _recovery ? QStringLiteral("Введите один из кодов восстановления.")
                   : QStringLiteral("Введите 6-значный код из приложения-аутентификатора.");
}

// The code step follows the mode and the busy flag.
void Login::_syncCodeStep() {
  _codeHint->setText(_codeHintText());
  _code->setEnabled(!_busy);
  _modeButton->setLabel(_recovery ? QStringLiteral("Ввести код из приложения")
                                  : QStringLiteral("Использовать код восстановления"));
  _modeButton->setOnPressed(_busy ? std::function<void()>() : [self = QPointer<Login>(this)] {
    if (self) self->_setRecovery(!self->_recovery);
  });
  _codeSubmit->setBusy(_busy);
  _codeBack->setOnPressed(_busy ? std::function<void()>() : [self = QPointer<Login>(this)] {
    if (!self) return;
    self->_dropSecondFactor();
    self->_error.reset();
    self->_sync();
  });
}

QWidget* Login::_buildSecondFactor(const SecondFactorChallenge& challenge) {
  const LoginStyle st = LoginStyle::of(this);
  const bool passkey = challenge.code == QLatin1String("passkey_required") ||
                       (challenge.extra && jsonString(*challenge.extra, "method") ==
                                               std::optional<QString>(QStringLiteral("passkey")));
  auto* panel = new QWidget(_card);
  panel->setObjectName(QStringLiteral("login-2fa-panel"));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* icon = new LucideIcon(passkey ? QStringLiteral("key-round") : QStringLiteral("shield"),
                              st.challengeIcon);
  icon->setColor(st.accent);
  column->addWidget(tileWith(icon, st.challengeTile, st.tileRadius, st.tile, panel), 0,
                    Qt::AlignHCenter);
  column->addSpacing(st.headerGap + 2);
  auto* title = new KitLabel(QStringLiteral("Требуется подтверждение входа"), st.title, st.text, 0, panel);
  title->setAlignment(Qt::AlignHCenter);
  title->setHeading(true);
  column->addWidget(title);
  column->addSpacing(st.titleGap);
  auto* text = new KitLabel(
      passkey ? QStringLiteral("Подтвердите вход ключом доступа (Passkey) или на доверенном устройстве.")
              : QStringLiteral("Для этого аккаунта включена двухфакторная аутентификация. Подтвердите "
                               "вход с помощью Passkey или второго фактора."),
      st.hint, st.text2, 0, panel);
  text->setAlignment(Qt::AlignHCenter);
  column->addWidget(text);
  column->addSpacing(st.stepGap);
  QPointer<Login> self(this);
  auto* back = new AppButton(
      QStringLiteral("Назад к входу"),
      [self] {
        if (!self) return;
        self->_challenge.reset();
        self->_error.reset();
        self->_sync();
      },
      AppButtonKind::secondary, AppButtonSize::lg, panel);
  back->setIcon(QStringLiteral("arrow-left"));
  back->setExpand(true);
  back->setObjectName(QStringLiteral("login-2fa-back"));
  column->addWidget(back);
  return panel;
}

void Login::_dropSecondFactor() {
  _factor.reset();
  _factorApi.reset();
  if (_passkeyStep) {
    // Its polls in flight find it gone.
    _passkeyStep->poller().stop();
    _passkeyStep->hide();
    _passkeyStep->deleteLater();
    _passkeyStep = nullptr;
  }
}

void Login::_go() {
  platform::outliving([&] { return _submit(); });
}

QCoro::Task<> Login::_submit() {
  if (_factor) {
    if (!_factor->passkey) co_await _submitCode();
    co_return;
  }
  if (_busy) co_return;
  QPointer<Login> self(this);
  _setBusy(true);
  _error.reset();
  _challenge.reset();
  _sync();

  AppTextField* field = _serverField();
  const QString server = platform::canonicalServerUrl(field->text());
  if (server != field->text()) field->setText(server);
  if (!platform::acceptedServerUrl(server)) {
    _setBusy(false);
    _error = QStringLiteral("Адрес сервера должен начинаться с https://");
    _serverShown = true;
    _sync();
    _focusField(field);
    co_return;
  }

  std::shared_ptr<Api> api = _makeApi(server);
  const QString username = _username->text();  // login trims it
  const QString password = _password->text();
  std::exception_ptr failed;
  try {
    auto signIn = api->login(username, password);
    std::optional<SecondFactor> factor = co_await std::move(signIn);
    if (!self) co_return;
    if (factor) {
      // The desktop has no autofill context to commit.
      _factor = std::move(factor);
      _factorApi = api;
      _recovery = false;
      if (_code) _code->setText({});
      if (_factor->passkey) {
        QPointer<Login> owner(this);
        _passkeyStep = new PasskeyLoginStep(
            api, *_factor,
            [owner]() -> QCoro::Task<> {
              if (owner) return owner->_passkeyDone();
              return nothingToDo();
            },
            [owner](std::optional<QString> message) {
              if (owner) owner->_passkeyBack(std::move(message));
            },
            passkeyPollInterval, _passkeyBoxShown());
        _passkeyStep->setObjectName(QStringLiteral("login-passkey-") + _factor->ticket);
        _passkeyColumn->insertWidget(0, _passkeyStep);
        _passkeyStep->show();
      }
    } else {
      auto entering = _finish(api, server);
      co_await std::move(entering);
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (!self) co_return;
  StepFailure failure;
  if (failed) {
    failure = stepFailure(failed, false);
    if (failure.kind == StepFailure::Kind::challenge) {
      _challenge = SecondFactorChallenge{failure.code, failure.extra};
    } else {
      _error = failure.text;
    }
  }
  _setBusy(false);
  _sync();
  if (_factor && !_factor->passkey) {
    _focusField(_code);
  } else if (failed && failure.kind != StepFailure::Kind::challenge) {
    _focusField(_password);
  }
}

QCoro::Task<> Login::_submitCode() {
  if (_busy || !_factorApi || !_factor) co_return;
  const QString code = jsTrim(_code->text());
  if (code.isEmpty()) co_return;
  // An authenticator's code has six digits: a shorter one is not worth a round trip.
  if (!_recovery && (code.size() != 6 || !std::all_of(code.begin(), code.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))) {
    _error = QStringLiteral("Код состоит из 6 цифр");
    _sync();
    _focusField(_code);
    co_return;
  }
  QPointer<Login> self(this);
  _setBusy(true);
  _error.reset();
  _sync();
  std::shared_ptr<Api> api = _factorApi;
  const QString ticket = _factor->ticket;
  const bool recovery = _recovery;
  std::exception_ptr failed;
  try {
    auto check = api->loginTotp(ticket, code, recovery);
    co_await std::move(check);
    if (!self) co_return;
    auto entering = _finish(api, api->server);
    co_await std::move(entering);
  } catch (...) {
    failed = std::current_exception();
  }
  if (!self) co_return;
  bool ticketGone = false;
  if (failed) {
    const StepFailure failure = stepFailure(failed, true);
    _error = failure.text;
    ticketGone = failure.kind == StepFailure::Kind::ticketGone;
    if (ticketGone) {
      _dropSecondFactor();
      if (_code) _code->setText({});
    }
  }
  _setBusy(false);
  _sync();
  if (failed) _focusField(ticketGone ? _password : _code);
}

QCoro::Task<> Login::_finish(std::shared_ptr<Api> api, QString server) {
  QPointer<Login> self(this);
  // The desktop has no autofill context to commit.
  if (!self) co_return;
  _prefs.setString(QStringLiteral("kavri.server"),
                                        platform::canonicalServerUrl(server));
  EntryAction enter = _enter;
  auto entering = enter(std::move(api));
  co_await std::move(entering);
}

QCoro::Task<> Login::_passkeyDone() {
  if (!_factorApi) co_return;
  std::shared_ptr<Api> api = _factorApi;
  auto entering = _finish(api, api->server);
  co_await std::move(entering);
}

void Login::_passkeyBack(std::optional<QString> message) {
  _dropSecondFactor();
  _error = std::move(message);
  _sync();
  _focusField(_password);
}

void Login::_setBusy(bool busy) {
  // The fields go inactive while busy; the screen holds the focus meanwhile, so that it does not
  // pass on to the next control (the password's eye) and stay there.
  if (busy && !_busy && isAncestorOf(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
  _busy = busy;
}

// A reader hears a message that comes, after the focus moved to the field it is about.
void Login::_tellMessage(const std::optional<QString>& shown) {
  if (!shown) {
    _toldMessage.clear();
    return;
  }
  if (*shown == _toldMessage) return;
  _toldMessage = *shown;
  if (!_announcer) _announcer = new KitAnnouncer(this);
  QMetaObject::invokeMethod(
      _announcer,
      [announcer = QPointer<KitAnnouncer>(_announcer), text = *shown] {
        if (announcer) announcer->say(text);
      },
      Qt::QueuedConnection);
}

void Login::_focusField(AppTextField* field) {
  if (field && field->isVisibleTo(this)) field->focusSelected();
}
