#include "agentask/takeover.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/errors.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/one_answer.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace agentask {

namespace {

// A page size: the whole part of a number in range, else the default.
int pageSize(const Json& answer, const char* key, int fallback) {
  const Json* v = jsonFind(answer, key);
  if (!v || !v->is_number()) return fallback;
  const auto whole = jsonWhole(*v);
  if (!whole || *whole > std::numeric_limits<int>::max() || *whole < std::numeric_limits<int>::min()) return fallback;
  return int(*whole);
}

bool endsHandoff(const std::exception_ptr& error) {
  const auto e = failureAs<ApiError>(error);
  return e && e->status == 409 &&
         (e->message == QLatin1String("no_handoff") || e->message == QLatin1String("read_only"));
}

void arm(QWidget* w, bool on, const std::function<void()>& f) {
  if (auto* b = qobject_cast<AppButton*>(w)) b->setOnPressed(on ? f : std::function<void()>());
  else if (auto* i = qobject_cast<AppIconButton*>(w)) i->setOnPressed(on ? f : std::function<void()>());
}

QCoro::Task<std::optional<QString>> addressDialog(QWidget* context) {
  AppModalBuilder build = [](AppModalHost* host) -> QWidget* {
    AppTextField::Options o;
    o.hint = QStringLiteral("https://");
    o.autofocus = true;
    auto* field = new AppTextField(std::move(o));
    field->setObjectName(QStringLiteral("takeover-url"));
    if (field->lineEdit()) field->lineEdit()->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    QPointer<AppTextField> f(field);
    auto* cancel = new AppButton(QStringLiteral("Отмена"), [host] { host->dismiss(); }, AppButtonKind::text);
    auto* openIt = new AppButton(
        QStringLiteral("Открыть"), [host, f] { host->close(f ? jsTrim(f->text()) : QString()); },
        AppButtonKind::primary);
    AppDialog::Options d;
    d.title = QStringLiteral("Открыть адрес");
    d.content = field;
    d.actions = {cancel, openIt};
    return new AppDialog(std::move(d), host);
  };
  auto shown = showAppDialog<QString>(context, std::move(build));
  std::optional<QString> out = co_await std::move(shown);
  co_return out;
}

}  // namespace

// ---- The client -------------------------------------------------------------------

QString TakeoverApi::_base() const { return QStringLiteral("/v1/browser/") + pathSegment(_id); }

TakeoverFrame TakeoverApi::frameOf(const Json& answer) {
  const Json* image = jsonFind(answer, "image");
  if (!answer.is_object() || !image || !image->is_string()) throw ApiError(502, QStringLiteral("browser_failed"));
  const std::string& text = image->get_ref<const std::string&>();
  if (qsizetype(text.size()) > kMaxImageText) throw FormatError("browser frame too large");
  auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromRawData(text.data(), qsizetype(text.size())),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw FormatError("browser frame is not Base64");
  TakeoverFrame f;
  f.image = std::move(*decoded);
  f.width = pageSize(answer, "width", 1280);
  f.height = pageSize(answer, "height", 800);
  f.url = jsonString(answer, "url").value_or(QString());
  return f;
}

QCoro::Task<TakeoverFrame> TakeoverApi::frame() {
  std::shared_ptr<Api> api = _api;
  auto call = api->call(QStringLiteral("GET"), _base() + QStringLiteral("/frame"));
  const Json answer = co_await std::move(call);
  co_return frameOf(answer);
}

QCoro::Task<> TakeoverApi::input(Json body) {
  std::shared_ptr<Api> api = _api;
  auto call = api->call(QStringLiteral("POST"), _base() + QStringLiteral("/input"), std::move(body));
  co_await std::move(call);
}

QCoro::Task<> TakeoverApi::handback(bool ok) {
  std::shared_ptr<Api> api = _api;
  auto call = api->call(QStringLiteral("POST"), _base() + QStringLiteral("/handback"), Json{{"ok", ok}});
  co_await std::move(call);
}

std::optional<QPointF> pagePoint(QPointF tap, QSizeF box, int width, int height) {
  if (!(box.width() > 0) || !(box.height() > 0) || width <= 0 || height <= 0) return std::nullopt;
  if (tap.x() < 0 || tap.y() < 0 || tap.x() > box.width() || tap.y() > box.height()) return std::nullopt;
  return QPointF(std::round(tap.x() / box.width() * width), std::round(tap.y() / box.height() * height));
}

// ---- The picture ------------------------------------------------------------------

TakeoverPicture::TakeoverPicture(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("takeover-image"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setMinimumHeight(120);
  auto* spin = new CircleSpinner(28, 3, this);
  spin->setObjectName(QStringLiteral("takeover-spinner"));
}

void TakeoverPicture::setFrame(const TakeoverFrame& frame) {
  QImage next = QImage::fromData(frame.image);
  _image = std::move(next);
  _w = frame.width;
  _h = frame.height;
  _hasFrame = true;
  _error.clear();
  if (auto* spin = findChild<QWidget*>(QStringLiteral("takeover-spinner"))) spin->hide();
  update();
}

void TakeoverPicture::setPlaceholder(const QString& error) {
  _error = error;
  if (auto* spin = findChild<QWidget*>(QStringLiteral("takeover-spinner")))
    spin->setVisible(!_hasFrame && error.isEmpty());
  update();
}

QRectF TakeoverPicture::box() const {
  // A page without a size is shown in the usual ratio; it takes no taps.
  const qreal w = _w > 0 && _h > 0 ? _w : 1280, h = _w > 0 && _h > 0 ? _h : 800;
  const qreal scale = std::min(width() / w, height() / h);
  const QSizeF size(w * scale, h * scale);
  return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void TakeoverPicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const AppTokens& t = AppTokens::of(this);
  if (auto* spin = findChild<QWidget*>(QStringLiteral("takeover-spinner")))
    spin->move((width() - spin->width()) / 2, (height() - spin->height()) / 2);
  if (!_hasFrame) {
    if (!_error.isEmpty()) {
      p.setPen(t.red);
      p.setFont(AppText::body().font());
      p.drawText(rect().adjusted(16, 0, -16, 0), Qt::AlignCenter | Qt::TextWordWrap, _error);
    }
    return;
  }
  const QRectF b = box();
  if (_image.isNull()) p.fillRect(b, QColor(0xE0, 0xE0, 0xE0));
  else {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(b, _image);
  }
}

void TakeoverPicture::mousePressEvent(QMouseEvent* event) {
  if (!_hasFrame || event->button() != Qt::LeftButton) return;
  const QRectF b = box();
  if (onTap) onTap(event->position() - b.topLeft(), b.size());
}

// ---- The screen -------------------------------------------------------------------

BrowserTakeoverScreen::BrowserTakeoverScreen(std::shared_ptr<TakeoverApi> api, QString reason, QWidget* parent)
    : QWidget(parent), _api(std::move(api)), _reason(std::move(reason)) {
  setObjectName(QStringLiteral("browser-takeover"));
  setAttribute(Qt::WA_StyledBackground);
  const AppTokens& t = AppTokens::of(this);
  QPointer<BrowserTakeoverScreen> self(this);
  askAddress = addressDialog;

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(16, 8, 16, 16);
  col->setSpacing(8);

  auto* bar = new QHBoxLayout();
  auto* back = new AppIconButton(QStringLiteral("arrow-left"), [self] {
    if (self) self->leave();
  }, QStringLiteral("Назад"), this);
  back->setObjectName(QStringLiteral("takeover-leave"));
  bar->addWidget(back);
  bar->addWidget(new KitLabel(QStringLiteral("Управление браузером"), AppText::appbar(), t.text, 1, this), 1,
                 Qt::AlignVCenter);
  _openUrl = new AppIconButton(QStringLiteral("link"), {}, QStringLiteral("Открыть адрес"), this);
  _openUrl->setObjectName(QStringLiteral("takeover-open-url"));
  bar->addWidget(_openUrl);
  col->addLayout(bar);

  if (!_reason.isEmpty()) {
    auto* reasonLabel = new KitLabel(_reason, AppText::body(), t.text, 0, this);
    reasonLabel->setObjectName(QStringLiteral("takeover-reason"));
    col->addWidget(reasonLabel);
  }
  _url = new KitLabel(QString(), AppText::caption(), t.text3, 1, this);
  _url->setObjectName(QStringLiteral("takeover-address"));
  _url->hide();
  col->addWidget(_url);
  _picture = new TakeoverPicture(this);
  _picture->onTap = [self](QPointF at, QSizeF box) {
    if (!self || !self->_frame) return;
    if (const auto point = pagePoint(at, box, self->_frame->width, self->_frame->height))
      platform::outlivingCall([](QPointer<BrowserTakeoverScreen> s, QPointF pt) -> QCoro::Task<> {
        if (!s) co_return;
        auto sent = s->send(Json{{"type", "tap"}, {"x", double(pt.x())}, {"y", double(pt.y())}});
        co_await std::move(sent);
      }, self, *point);
  };
  col->addWidget(_picture, 1);
  _errorLabel = new KitLabel(QString(), AppText::caption(), t.red, 0, this);
  _errorLabel->setObjectName(QStringLiteral("takeover-error"));
  _errorLabel->hide();
  col->addWidget(_errorLabel);

  auto* textRow = new QHBoxLayout();
  textRow->setSpacing(8);
  AppTextField::Options o;
  o.hint = QStringLiteral("Текст в выбранное поле");
  o.onSubmitted = [self](const QString&) {
    if (self) platform::outliving([&] { return self->sendText(); });
  };
  _text = new AppTextField(std::move(o), this);
  _text->setObjectName(QStringLiteral("takeover-text"));
  if (_text->lineEdit())
    _text->lineEdit()->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  textRow->addWidget(_text, 1);
  _eye = new AppIconButton(QStringLiteral("eye-off"), [self] {
    if (self) self->toggleHidden();
  }, QStringLiteral("Скрыть ввод"), this);
  _eye->setObjectName(QStringLiteral("takeover-hide"));
  textRow->addWidget(_eye);
  auto* sendButton = new AppButton(QStringLiteral("Ввести"), {}, AppButtonKind::primary, AppButtonSize::md, this);
  sendButton->setObjectName(QStringLiteral("takeover-send"));
  textRow->addWidget(sendButton);
  col->addLayout(textRow);

  auto* keys = new QWidget();
  auto* keyRow = new QHBoxLayout(keys);
  keyRow->setContentsMargins(0, 0, 0, 0);
  keyRow->setSpacing(8);
  struct Key {
    const char* name;
    QString icon, label;
    Json body;
  };
  const std::vector<Key> keyList = {
      {"takeover-back", QStringLiteral("arrow-left"), QStringLiteral("Назад"), Json{{"type", "back"}}},
      {"takeover-enter", QString(), QStringLiteral("Enter"), Json{{"type", "key"}, {"key", "Enter"}}},
      {"takeover-backspace", QStringLiteral("eraser"), QStringLiteral("Стереть"),
       Json{{"type", "key"}, {"key", "Backspace"}}},
      {"takeover-tab", QString(), QStringLiteral("Tab"), Json{{"type", "key"}, {"key", "Tab"}}},
      {"takeover-up", QStringLiteral("arrow-up"), QStringLiteral("Вверх"), Json{{"type", "scroll"}, {"dy", -400}}},
      {"takeover-down", QStringLiteral("arrow-down"), QStringLiteral("Вниз"), Json{{"type", "scroll"}, {"dy", 400}}},
  };
  for (const Key& k : keyList) {
    auto* b = new AppButton(k.icon.isEmpty() ? k.label : QString(), {}, AppButtonKind::secondary, AppButtonSize::md,
                            keys);
    if (!k.icon.isEmpty()) {
      b->setIcon(k.icon);
      b->setAccessibleName(k.label);
    }
    b->setObjectName(QLatin1String(k.name));
    b->setProperty("takeoverBody", QString::fromStdString(k.body.dump()));
    keyRow->addWidget(b);
    _inputs << b;
  }
  keyRow->addStretch(1);
  auto* scroll = new QScrollArea(this);
  scroll->setWidget(keys);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFixedHeight(keys->sizeHint().height() + 4);
  scroll->viewport()->setAutoFillBackground(false);
  keys->setAutoFillBackground(false);
  col->addWidget(scroll);

  auto* bottom = new QHBoxLayout();
  _cant = new AppButton(QStringLiteral("Не могу"), {}, AppButtonKind::text, AppButtonSize::lg, this);
  _cant->setObjectName(QStringLiteral("takeover-cant"));
  _continue = new AppButton(QStringLiteral("Продолжай"), {}, AppButtonKind::primary, AppButtonSize::lg, this);
  _continue->setObjectName(QStringLiteral("takeover-continue"));
  bottom->addWidget(_cant);
  bottom->addStretch(1);
  bottom->addWidget(_continue);
  col->addLayout(bottom);

  _inputs << sendButton << _openUrl;
  _sync();
  _timer.setInterval(pollPeriod);
  connect(&_timer, &QTimer::timeout, this, [self] {
    if (self) self->_tasks.start([&] { return self->fetch(); });
  });
  _timer.start();
  _tasks.start([&] { return fetch(); });
}

BrowserTakeoverScreen::~BrowserTakeoverScreen() { _timer.stop(); }

void BrowserTakeoverScreen::_sync() {
  QPointer<BrowserTakeoverScreen> self(this);
  const bool on = !_busy && !_ended;
  for (QWidget* w : std::as_const(_inputs)) {
    std::function<void()> f;
    if (w == _openUrl) f = [self] {
      if (self) platform::outliving([&] { return self->askUrl(); });
    };
    else if (w->objectName() == QLatin1String("takeover-send")) f = [self] {
      if (self) platform::outliving([&] { return self->sendText(); });
    };
    else {
      const Json body = Json::parse(w->property("takeoverBody").toString().toStdString());
      f = [self, body] {
        if (!self) return;
        platform::outlivingCall([](QPointer<BrowserTakeoverScreen> s, Json b) -> QCoro::Task<> {
          if (!s) co_return;
          auto sent = s->send(std::move(b));
          co_await std::move(sent);
        }, self, body);
      };
    }
    arm(w, on, f);
  }
  arm(_cant, !_busy, [self] {
    if (self) platform::outliving([&] { return self->done(false); });
  });
  arm(_continue, !_busy, [self] {
    if (self) platform::outliving([&] { return self->done(true); });
  });
  _text->setEnabled(!_ended);
  _eye->setTooltip(_hidden ? QStringLiteral("Показать ввод") : QStringLiteral("Скрыть ввод"));
  _eye->setIcon(_hidden ? QStringLiteral("eye") : QStringLiteral("eye-off"));
  if (_text->lineEdit()) _text->lineEdit()->setEchoMode(_hidden ? QLineEdit::Password : QLineEdit::Normal);
  const bool shown = _frame.has_value();
  // The address as a browser's bar shows it: "%D0%92…" reads as letters.
  _url->setText(shown ? QUrl(_frame->url).toDisplayString() : QString());
  _url->setVisible(shown && !_frame->url.isEmpty());
  _errorLabel->setText(_error.value_or(QString()));
  _errorLabel->setVisible(shown && _error.has_value());
  _picture->setPlaceholder(shown ? QString() : _error.value_or(QString()));
}

void BrowserTakeoverScreen::toggleHidden() {
  _hidden = !_hidden;
  _sync();
}

QCoro::Task<> BrowserTakeoverScreen::fetch() {
  if (_fetching || _ended || _closed) co_return;
  QPointer<BrowserTakeoverScreen> self(this);
  std::shared_ptr<TakeoverApi> api = _api;
  _fetching = true;
  std::exception_ptr failure;
  std::optional<TakeoverFrame> got;
  try {
    auto call = api->frame();
    got = co_await std::move(call);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  _fetching = false;
  if (failure) {
    _fail(failure);
    co_return;
  }
  _frame = std::move(got);
  _error.reset();
  _picture->setFrame(*_frame);
  _sync();
}

QCoro::Task<bool> BrowserTakeoverScreen::send(Json body) {
  if (_busy || _ended || _closed) co_return false;
  QPointer<BrowserTakeoverScreen> self(this);
  std::shared_ptr<TakeoverApi> api = _api;
  _busy = true;
  _sync();
  std::exception_ptr failure;
  try {
    auto call = api->input(std::move(body));
    co_await std::move(call);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return false;
  if (failure) {
    _fail(failure);
    _busy = false;
    _sync();
    co_return false;
  }
  _error.reset();
  _tasks.start([&] { return fetch(); });
  _busy = false;
  _sync();
  co_return true;
}

QCoro::Task<> BrowserTakeoverScreen::sendText() {
  const QString text = _text->text();
  if (text.isEmpty()) co_return;
  QPointer<BrowserTakeoverScreen> self(this);
  auto sent = send(Json{{"type", "type"}, {"text", jsonKey(text)}});
  const bool ok = co_await std::move(sent);
  if (ok && self) _text->setText(QString());
}

QCoro::Task<> BrowserTakeoverScreen::askUrl() {
  if (_busy || _ended || !askAddress) co_return;
  QPointer<BrowserTakeoverScreen> self(this);
  auto ask = askAddress(this);
  const std::optional<QString> address = co_await std::move(ask);
  if (!self || !address) co_return;
  const QString url = jsTrim(*address);
  if (url.isEmpty()) co_return;
  auto sent = send(Json{{"type", "nav"}, {"url", jsonKey(url)}});
  co_await std::move(sent);
}

QCoro::Task<> BrowserTakeoverScreen::done(bool ok) {
  if (_busy || _closed) co_return;
  QPointer<BrowserTakeoverScreen> self(this);
  std::shared_ptr<TakeoverApi> api = _api;
  _busy = true;
  _sync();
  std::exception_ptr failure;
  try {
    auto call = api->handback(ok);
    co_await std::move(call);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  const auto e = failure ? failureAs<ApiError>(failure) : std::nullopt;
  if (!failure || (e && e->status == 409 && e->message == QLatin1String("no_handoff"))) {
    _close();
    co_return;
  }
  _fail(failure);
  _busy = false;
  _sync();
}

void BrowserTakeoverScreen::_fail(std::exception_ptr error) {
  if (endsHandoff(error)) {
    _timer.stop();
    _ended = true;
  }
  _error = humanError(error);
  _sync();
}

void BrowserTakeoverScreen::tapAt(QPointF widgetPoint) {
  if (!_frame) return;
  const QRectF b = _picture->box();
  if (_picture->onTap) _picture->onTap(widgetPoint - b.topLeft(), b.size());
}

void BrowserTakeoverScreen::leave() { _close(); }

void BrowserTakeoverScreen::_close() {
  if (_closed) return;
  _closed = true;
  _timer.stop();
  Q_EMIT finished();
  hide();
  deleteLater();
}

void BrowserTakeoverScreen::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }

void BrowserTakeoverScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), AppTokens::of(this).bg);
}

bool BrowserTakeoverScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

QCoro::Task<> BrowserTakeoverScreen::open(QWidget* context, std::shared_ptr<Api> api, QString chatId, QString reason) {
  QWidget* window = context ? context->window() : nullptr;
  if (!window || !api || chatId.isEmpty()) co_return;
  auto* screen = new BrowserTakeoverScreen(std::make_shared<TakeoverApi>(std::move(api), chatId), reason, window);
  window->installEventFilter(screen);
  screen->setGeometry(window->rect());
  screen->show();
  screen->raise();
  OneAnswer<bool> closed;
  connect(screen, &QObject::destroyed, [closed] { closed.answer(true); });
  co_await closed;
}

}  // namespace agentask
