#include "files/picture_view.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <cmath>
#include <stdexcept>

#include "core/failures.h"
#include "platform/async.h"
#include "platform/platform_utils.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lightbox_zoom.h"
#include "ui/kit/lucide.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/pressable.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.files.picture")

namespace files {

std::optional<QImage> decodePicture(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The header's claim is checked before any pixel memory is taken.
  const QSize claimed = reader.size();
  if (claimed.isValid() && qint64(claimed.width()) * claimed.height() > kPictureMaxPixels) return std::nullopt;
  reader.setAllocationLimit(int(kPictureMaxPixels * 4 / (1024 * 1024)));
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return image;
}

PictureCanvas::PictureCanvas(QImage image, QWidget* parent) : QWidget(parent), _image(std::move(image)) {
  setObjectName(QStringLiteral("viewer-picture"));
  setMinimumSize(120, 120);
}

QRectF PictureCanvas::fitted() const {
  if (_image.isNull() || width() <= 0 || height() <= 0) return {};
  const QSizeF size = QSizeF(_image.size()).scaled(QSizeF(width(), height()), Qt::KeepAspectRatio);
  const QSizeF shown = size * _zoom;
  const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + _pan;
  return QRectF(centre - QPointF(shown.width() / 2, shown.height() / 2), shown);
}

void PictureCanvas::setZoom(qreal zoom, std::optional<QPointF> around) {
  const qreal next = std::clamp(zoom, 1.0, 8.0);
  if (around) {
    const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + _pan;
    _pan += (*around - centre) * (1 - next / _zoom);
  }
  _zoom = next;
  if (_zoom == 1) _pan = {};
  update();
}

void PictureCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(fitted(), _image);
}

void PictureCanvas::wheelEvent(QWheelEvent* event) {
  const qreal steps = event->angleDelta().y() / 120.0;
  setZoom(_zoom * std::pow(1.25, steps), event->position());
}

void PictureCanvas::mousePressEvent(QMouseEvent* event) { _drag = event->position(); }

void PictureCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (_zoom <= 1) return;
  _pan += event->position() - _drag;
  _drag = event->position();
  update();
}

void PictureCanvas::mouseDoubleClickEvent(QMouseEvent* event) { setZoom(_zoom > 1 ? 1 : 2, event->position()); }

// ---- The ask hook -----------------------------------------------------------------

namespace {

// The ask a screen holds, as a child object of it.
class AskHolder : public QObject {
 public:
  AskHolder(AskPicture ask, QObject* parent) : QObject(parent), ask(std::move(ask)) {}
  AskPicture ask;
};

AskHolder* holderOf(const QObject* screen) {
  if (screen)
    for (QObject* child : screen->children())
      if (auto* holder = dynamic_cast<AskHolder*>(child)) return holder;
  return nullptr;
}

}  // namespace

void PictureAsk::hold(QWidget* screen, AskPicture ask) {
  if (!screen) return;
  release(screen);
  new AskHolder(std::move(ask), screen);
}

void PictureAsk::release(QWidget* screen) { delete holderOf(screen); }

AskPicture PictureAsk::near(const QWidget* context) {
  for (const QWidget* w = context; w; w = w->parentWidget())
    if (const AskHolder* holder = holderOf(w)) return holder->ask;
  return {};
}

QCoro::Task<> copyPictureBytes(QByteArray bytes) {
  const std::optional<QImage> image = decodePicture(bytes);
  if (!image) throw std::runtime_error("not a picture");
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) throw std::runtime_error("no clipboard");
  clipboard->setImage(*image);
  co_return;
}

// ---- The viewer's parts -------------------------------------------------------------

namespace {

// Sizes and colours of the viewer's controls.
struct ViewerStyle {
  QColor background = Qt::black;
  QColor arrowFill = QColor(40, 40, 40, 170);
  QColor white = Qt::white;
  QColor failedText = QColor(200, 200, 200);
  QColor toastFill = QColor(48, 48, 48, 235);
  QColor barFill = QColor(0, 0, 0, 199);  // 78 %
  QColor barBorder = QColor(255, 255, 255, 38);
  int arrowSide = 44;
  qreal arrowIcon = 26;
  int arrowMargin = 12;
  int spinnerSide = 28;
  qreal spinnerStroke = 2.5;
  int barBottom = 16;
  int toastBottom = 48;
  int toastBottomOverBar = 88;
  int fadeMs = 200;
  qreal swipeShare = 0.2;  // of the width, a drag that turns the page
  int dragSlop = 8;

  static const ViewerStyle& of() {
    static const ViewerStyle s;
    return s;
  }
};

// A round translucent button with a white chevron.
class ArrowButton : public Pressable {
 public:
  ArrowButton(QString icon, std::function<void()> onTap, QWidget* parent) : Pressable(parent), _icon(std::move(icon)) {
    const ViewerStyle& s = ViewerStyle::of();
    setOnTap(std::move(onTap));
    setRadius(s.arrowSide / 2.0);
    setFixedSize(s.arrowSide, s.arrowSide);
  }

 protected:
  QSize contentSize() const override {
    return QSize(ViewerStyle::of().arrowSide, ViewerStyle::of().arrowSide);
  }
  void paintContent(QPainter& p) override {
    const ViewerStyle& s = ViewerStyle::of();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(s.arrowFill);
    p.drawEllipse(QRectF(rect()));
    const QRectF box(QPointF((width() - s.arrowIcon) / 2, (height() - s.arrowIcon) / 2), QSizeF(s.arrowIcon, s.arrowIcon));
    LucideIcon::paint(p, box, LucideIcon::pathOf(_icon), s.white, 1.75);
  }

 private:
  QString _icon;
};

// The decoded picture fitted and centred in its area.
class FittedPicture : public QWidget {
 public:
  FittedPicture(QImage image, QWidget* parent) : QWidget(parent), _image(std::move(image)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    if (_image.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF fit = QSizeF(_image.size() / _image.devicePixelRatio()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QSizeF shown = QSizeF(std::min(fit.width(), qreal(width())), std::min(fit.height(), qreal(height())));
    const QRectF r(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
    p.drawImage(r, _image);
  }

 private:
  QImage _image;
};

// The pill panel of the caller's actions.
class ActionBar : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    const ViewerStyle& s = ViewerStyle::of();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(s.barBorder, 1));
    p.setBrush(s.barFill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
  }
};

class Toast : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ViewerStyle::of().toastFill);
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  }
};

qreal scaleOf(const QTransform& m) { return zoom::largestScale(m); }

}  // namespace

// ---- The viewer ---------------------------------------------------------------------

PictureView::PictureView(QList<feed::ShownPicture> pictures, int at, SavePicture onSave, QList<PictureAction> actions,
                         std::function<void()> close, QWidget* parent, AskPicture ask)
    : QWidget(parent),
      _pictures(std::move(pictures)),
      _onSave(std::move(onSave)),
      _actions(std::move(actions)),
      _closeFn(std::move(close)),
      _ask(std::move(ask)) {
  setObjectName(QStringLiteral("picture-view"));
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(false);
  AppTheme::setOn(this, kavriTheme(Brightness::dark));
  const ViewerStyle& s = ViewerStyle::of();
  _at = _pictures.isEmpty() ? 0 : std::clamp(at, 0, int(_pictures.size()) - 1);
  _offset = _at;

  _noticeTimer = new QTimer(this);
  _noticeTimer->setSingleShot(true);
  _noticeTimer->setInterval(kNoticeMs);
  connect(_noticeTimer, &QTimer::timeout, this, [this] {
    _notice.reset();
    _sync();
  });
  _tapTimer = new QTimer(this);
  _tapTimer->setSingleShot(true);
  _tapTimer->setInterval(QApplication::doubleClickInterval());
  connect(_tapTimer, &QTimer::timeout, this, [this] { _close(); });
  _slide = new QVariantAnimation(this);
  _slide->setDuration(kTurnMs);
  _slide->setEasingCurve(QEasingCurve::OutCubic);
  connect(_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _offset = v.toReal();
    _place();
  });

  _prev = new ArrowButton(QStringLiteral("chevron-left"), [this] { go(_at - 1); }, this);
  _prev->setObjectName(QStringLiteral("picture-prev"));
  _prev->setToolTip(QStringLiteral("Предыдущая (←)"));
  static_cast<Pressable*>(_prev)->setSemanticLabel(QStringLiteral("Предыдущая"));
  _next = new ArrowButton(QStringLiteral("chevron-right"), [this] { go(_at + 1); }, this);
  _next->setObjectName(QStringLiteral("picture-next"));
  _next->setToolTip(QStringLiteral("Следующая (→)"));
  static_cast<Pressable*>(_next)->setSemanticLabel(QStringLiteral("Следующая"));

  TextStyle countStyle = AppText::weight(AppText::body(), 500);
  _counter = new KitLabel(QString(), countStyle, s.white, 1, this);
  _counter->setObjectName(QStringLiteral("picture-count"));
  _counter->setAlignment(Qt::AlignCenter);

  _buttons = new QWidget(this);
  auto* row = new QHBoxLayout(_buttons);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  auto addButton = [&](const QString& icon, const QString& tip, const QString& key, std::function<void()> tap) {
    auto* b = new AppIconButton(icon, std::move(tap), tip, _buttons);
    b->setObjectName(key);
    b->setColor(s.white);
    row->addWidget(b);
  };
  QPointer<PictureView> self(this);
  addButton(QStringLiteral("copy"),
            QStringLiteral("Скопировать (") + keyLabel(QStringLiteral("C")) + ')',
            QStringLiteral("picture-copy"), [self] {
              if (self) platform::outliving([&] { return self->copy(); });
            });
  if (_ask)
    addButton(QStringLiteral("message-square"), QStringLiteral("Спросить про это фото"),
              QStringLiteral("picture-ask"), [self] {
                if (self) platform::outliving([&] { return self->ask(); });
              });
  addButton(QStringLiteral("download"), QStringLiteral("Сохранить"), QStringLiteral("picture-save"),
            [self] {
              if (self) platform::outliving([&] { return self->save(); });
            });
  addButton(QStringLiteral("x"), QStringLiteral("Закрыть"), QStringLiteral("picture-close"), [self] {
    if (self) self->_close();
  });

  if (!_actions.isEmpty()) {
    _actionBar = new ActionBar(this);
    _actionBar->setObjectName(QStringLiteral("picture-actions"));
    auto* outer = new QHBoxLayout(_actionBar);
    outer->setContentsMargins(6, 6, 6, 6);
    auto* scroll = new QScrollArea(_actionBar);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("background: transparent"));
    auto* pills = new QWidget(scroll);
    auto* pillRow = new QHBoxLayout(pills);
    pillRow->setContentsMargins(0, 0, 0, 0);
    pillRow->setSpacing(4);
    for (const PictureAction& a : _actions) {
      auto* pill = new AppButton(a.label, {}, AppButtonKind::text, AppButtonSize::md, pills);
      pill->setIcon(a.icon);
      pill->setObjectName(a.key);
      std::function<void(int)> onTap = a.onTap;
      pill->setOnPressed([self, onTap] {
        if (!self) return;
        const int index = self->_at;
        self->_close();
        if (onTap) onTap(index);
      });
      pillRow->addWidget(pill);
    }
    scroll->setWidget(pills);
    outer->addWidget(scroll);
    const int pillsWidth = pills->sizeHint().width();
    _actionBar->setFixedHeight(pills->sizeHint().height() + 12);
    _actionBar->setProperty("natural", pillsWidth + 12);
  }

  _toast = new Toast(this);
  _toast->setObjectName(QStringLiteral("picture-toast"));
  _toast->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* toastRow = new QHBoxLayout(_toast);
  toastRow->setContentsMargins(14, 7, 14, 7);
  _toastLabel = new KitLabel(QString(), AppText::label(), s.white, 2, _toast);
  toastRow->addWidget(_toastLabel);
  auto* fade = new QGraphicsOpacityEffect(_toast);
  fade->setOpacity(0);
  _toast->setGraphicsEffect(fade);
  _toastFade = new QVariantAnimation(this);
  _toastFade->setDuration(s.fadeMs);
  connect(_toastFade, &QVariantAnimation::valueChanged, this, [fade](const QVariant& v) { fade->setOpacity(v.toReal()); });

  _sync();
  if (!_pictures.isEmpty()) _near(_at);
}

PictureView::~PictureView() { _closed = true; }

void PictureView::_close() {
  if (_closed) return;
  _closed = true;
  _tapTimer->stop();
  if (_closeFn) _closeFn();
}

zoom::ZoomController* PictureView::zoomOf(int i) {
  if (zoom::ZoomController* c = _zooms.value(i)) return c;
  auto* c = new zoom::ZoomController(this);  // owned here, not by the page
  _zooms.insert(i, c);
  connect(c, &zoom::ZoomController::changed, this, [this, i, c] {
    if (i != _at) return;
    const bool now = scaleOf(c->value()) > 1.01;
    if (now == _zoomed) return;
    _zoomed = now;
    update();
  });
  return c;
}

QSize PictureView::_decodeSize() const {
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  const QSize logical = screen ? screen->size() : QSize(1920, 1080);
  const qreal dpr = screen ? screen->devicePixelRatio() : 1;
  return QSize(qRound(logical.width() * dpr), qRound(logical.height() * dpr));
}

QCoro::Task<> PictureView::_load(int i) {
  if (_loaded.contains(i) || _loading.contains(i)) co_return;
  _loading.insert(i);
  QPointer<PictureView> self(this);
  std::optional<QByteArray> bytes;
  if (i >= 0 && i < count() && _pictures[i].load) {
    // The loader's captures must outlive its run, which may outlive the viewer.
    const std::function<QCoro::Task<std::optional<QByteArray>>()> loader = _pictures[i].load;
    try {
      auto load = loader();
      bytes = co_await std::move(load);
    } catch (const std::exception& e) {
      qCInfo(lcArea) << "picture load failed:" << e.what();
      bytes.reset();
    } catch (...) {
      qCInfo(lcArea) << "picture load failed";
      bytes.reset();
    }
  }
  if (!self || self->_closed) co_return;
  if (!bytes || bytes->isEmpty()) {
    _loading.remove(i);
    _failed.insert(i);
    _rebuild(i);
    co_return;
  }
  // The page counts as loaded once the bytes decode, at screen size, off this thread.
  const QSize target = _decodeSize();
  QByteArray data = *bytes;
  feed::offThread<feed::DecodedPicture>([data, target] { return feed::decodePicture(data, target); },
                                        [self, i, data](feed::DecodedPicture decoded) {
                                          if (!self || self->_closed) return;
                                          self->_loading.remove(i);
                                          if (decoded.image.isNull()) {
                                            self->_failed.insert(i);
                                          } else {
                                            self->_loaded.insert(i, Loaded{data, std::move(decoded.image)});
                                            self->_failed.remove(i);
                                          }
                                          self->_rebuild(i);
                                        });
}

void PictureView::_near(int i) {
  for (const int j : {i, i + 1, i - 1})
    if (j >= 0 && j < count() && !_failed.contains(j)) _tasks.start([&] { return _load(j); });
}

void PictureView::retry(int i) {
  if (!_failed.contains(i)) return;
  _failed.remove(i);
  _rebuild(i);
  _tasks.start([&] { return _load(i); });
}

QWidget* PictureView::_page(int i) {
  if (QWidget* built = _built.value(i)) return built;
  const ViewerStyle& s = ViewerStyle::of();
  QWidget* page = nullptr;
  if (_loaded.contains(i)) {
    auto* picture = new FittedPicture(_loaded[i].image, nullptr);
    auto* z = new zoom::DoubleTapZoom(zoomOf(i), picture, this);
    z->setObjectName(QStringLiteral("picture-page-") + QString::number(i));
    z->installEventFilter(this);
    page = z;
  } else if (_failed.contains(i)) {
    page = new QWidget(this);
    page->setObjectName(QStringLiteral("picture-failed-") + QString::number(i));
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    const QString name = _pictures[i].name;
    auto* text = new KitLabel(QStringLiteral("Не удалось загрузить «") + name.left(300) + QStringLiteral("»"),
                              AppText::body(), s.failedText, 3, page);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    QPointer<PictureView> self(this);
    auto* again = new AppButton(QStringLiteral("Повторить"), [self, i] {
      if (self) self->retry(i);
    }, AppButtonKind::secondary, AppButtonSize::md, page);
    again->setObjectName(QStringLiteral("picture-retry-") + QString::number(i));
    column->addWidget(again, 0, Qt::AlignHCenter);
    column->addStretch(1);
  } else {
    page = new QWidget(this);
    page->setObjectName(QStringLiteral("picture-loading-") + QString::number(i));
    auto* column = new QVBoxLayout(page);
    auto* ring = new CircleSpinner(s.spinnerSide, s.spinnerStroke, page);
    ring->setFixedSize(s.spinnerSide, s.spinnerSide);
    column->addWidget(ring, 0, Qt::AlignCenter);
  }
  _built.insert(i, page);
  page->lower();
  page->show();
  return page;
}

// A page whose state changed is built again when it is in sight.
void PictureView::_rebuild(int i) {
  if (QWidget* old = _built.take(i)) old->deleteLater();
  _place();
}

void PictureView::_place() {
  if (_pictures.isEmpty()) return;
  const int w = std::max(1, width());
  const int first = std::clamp(int(std::floor(_offset)), 0, count() - 1);
  const int last = std::clamp(int(std::ceil(_offset)), 0, count() - 1);
  for (auto it = _built.begin(); it != _built.end();) {
    if (it.key() < first || it.key() > last) {
      it.value()->deleteLater();
      it = _built.erase(it);
    } else {
      ++it;
    }
  }
  for (int i = first; i <= last; ++i) {
    QWidget* page = _page(i);
    page->setGeometry(int(std::round((i - _offset) * w)), 0, w, height());
  }
}

void PictureView::_sync() {
  const ViewerStyle& s = ViewerStyle::of();
  const bool many = count() > 1;
  _prev->setVisible(many && _at > 0);
  _next->setVisible(many && _at < count() - 1);
  _counter->setVisible(many);
  _counter->setText(QString::number(_at + 1) + QStringLiteral(" / ") + QString::number(count()));
  _prev->move(s.arrowMargin, (height() - s.arrowSide) / 2);
  _next->move(width() - s.arrowMargin - s.arrowSide, (height() - s.arrowSide) / 2);
  const QSize count = _counter->sizeHint();
  _counter->setGeometry((width() - count.width() - 8) / 2, 16, count.width() + 8, count.height());
  const QSize row = _buttons->sizeHint();
  _buttons->setGeometry(width() - row.width() - 8, 8, row.width(), row.height());
  int bottom = s.toastBottom;
  if (_actionBar) {
    const int natural = _actionBar->property("natural").toInt();
    const int w = std::min(natural, width() - 32);
    _actionBar->setGeometry((width() - w) / 2, height() - s.barBottom - _actionBar->height(), w, _actionBar->height());
    bottom = s.toastBottomOverBar;
  }
  if (_notice) _toastLabel->setText(*_notice);
  const QSize toast = _toast->sizeHint().boundedTo(QSize(width() - 32, 200));
  _toast->setGeometry((width() - toast.width()) / 2, height() - bottom - toast.height(), toast.width(), toast.height());
  auto* fade = static_cast<QGraphicsOpacityEffect*>(_toast->graphicsEffect());
  const qreal target = _notice ? 1 : 0;
  if (fade && !qFuzzyCompare(fade->opacity() + 1, target + 1)) {
    _toastFade->stop();
    _toastFade->setStartValue(fade->opacity());
    _toastFade->setEndValue(target);
    _toastFade->start();
  }
  for (QWidget* w : {_prev, _next, static_cast<QWidget*>(_counter), _buttons, _actionBar, _toast})
    if (w) w->raise();
}

void PictureView::go(int i) {
  if (i < 0 || i >= count() || i == _at) return;
  _slide->stop();
  _slide->setStartValue(_offset);
  _slide->setEndValue(qreal(i));
  _turned(i);
  _slide->start();
}

void PictureView::_animateTo(qreal to) {
  _slide->stop();
  _slide->setStartValue(_offset);
  _slide->setEndValue(to);
  _slide->start();
}

void PictureView::_turned(int i) {
  if (zoom::ZoomController* left = _zooms.value(_at)) left->setValue(QTransform());
  _at = i;
  _zoomed = false;
  _near(i);
  _sync();
  update();
}

void PictureView::_arrow(int step) { go(_at + step); }

std::optional<QByteArray> PictureView::_bytes() {
  if (_loaded.contains(_at)) return _loaded[_at].bytes;
  _say(_failed.contains(_at) ? QStringLiteral("Картинка не загрузилась") : QStringLiteral("Картинка ещё загружается"));
  return std::nullopt;
}

void PictureView::_say(const QString& text) {
  _noticeTimer->stop();
  _notice = text;
  _noticeTimer->start();
  _sync();
}

QCoro::Task<> PictureView::save() {
  const std::optional<QByteArray> bytes = _bytes();
  if (!bytes || !_onSave) co_return;
  const QString name = shown().name;
  auto saving = _onSave(name, *bytes);
  co_await std::move(saving);
}

QCoro::Task<> PictureView::copy() {
  const std::optional<QByteArray> bytes = _bytes();
  if (!bytes) co_return;
  QPointer<PictureView> self(this);
  bool ok = true;
  try {
    auto copying = copyPictureBytes(*bytes);
    co_await std::move(copying);
  } catch (const std::exception& e) {
    qCInfo(lcArea) << "picture copy failed:" << e.what();
    ok = false;
  }
  if (!self || self->_closed) co_return;
  _say(ok ? QStringLiteral("Картинка скопирована") : QStringLiteral("Не удалось скопировать картинку"));
}

QCoro::Task<> PictureView::ask() {
  const std::optional<QByteArray> bytes = _bytes();
  if (!bytes) co_return;
  const AskPicture hook = _ask;
  if (!hook) co_return;
  const QString name = shown().name;
  _close();
  auto asking = hook(name, *bytes);
  co_await std::move(asking);
}

QCoro::Task<> PictureView::menu(QPointF global) {
  QPointer<PictureView> self(this);
  QList<MacMenuItem<QString>> items{{QStringLiteral("Копировать картинку"), QStringLiteral("copy")},
                                    {QStringLiteral("Сохранить…"), QStringLiteral("save")}};
  auto shown = showMacMenu<QString>(this, global, std::move(items));
  const std::optional<QString> chosen = co_await std::move(shown);
  if (!self || self->_closed || !chosen) co_return;
  if (*chosen == QStringLiteral("copy")) {
    auto run = self->copy();
    co_await std::move(run);
  } else if (*chosen == QStringLiteral("save")) {
    auto run = self->save();
    co_await std::move(run);
  }
}

void PictureView::keyPressEvent(QKeyEvent* event) {
  const bool command = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
  if (event->key() == Qt::Key_C && command) {
    platform::outliving([&] { return copy(); });
  } else if (event->key() == Qt::Key_Escape) {
    _close();
  } else if (event->key() == Qt::Key_Left) {
    _arrow(-1);
  } else if (event->key() == Qt::Key_Right) {
    _arrow(1);
  } else {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
}

// Presses on a zoomable page come here first: a drag pans a zoomed page or
// swipes, a click closes unless a second click follows, a double click zooms.
bool PictureView::eventFilter(QObject* watched, QEvent* event) {
  auto* page = qobject_cast<QWidget*>(watched);
  if (!page || page->parentWidget() != this) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      return _press(e, page->mapTo(this, e->position()));
    }
    case QEvent::MouseMove:
      return _move(page->mapTo(this, static_cast<QMouseEvent*>(event)->position()));
    case QEvent::MouseButtonRelease:
      return _release(page->mapTo(this, static_cast<QMouseEvent*>(event)->position()));
    case QEvent::MouseButtonDblClick:
      _tapTimer->stop();
      _pressAt.reset();
      return false;  // the page zooms
    case QEvent::Wheel: {
      auto* e = static_cast<QWheelEvent*>(event);
      _wheel(page->mapTo(this, e->position()), e->angleDelta().y() / 120.0);
      return true;
    }
    default:
      return QWidget::eventFilter(watched, event);
  }
}

void PictureView::mousePressEvent(QMouseEvent* event) { _press(event, event->position()); }
void PictureView::mouseMoveEvent(QMouseEvent* event) { _move(event->position()); }
void PictureView::mouseReleaseEvent(QMouseEvent* event) { _release(event->position()); }
void PictureView::mouseDoubleClickEvent(QMouseEvent* event) {
  _tapTimer->stop();
  _pressAt.reset();
  event->accept();
}
void PictureView::wheelEvent(QWheelEvent* event) { _wheel(event->position(), event->angleDelta().y() / 120.0); }

bool PictureView::_press(QMouseEvent* event, QPointF at) {
  setFocus();
  if (event->button() == Qt::RightButton) {
    platform::outliving([&] { return menu(event->globalPosition()); });
    return true;
  }
  if (event->button() != Qt::LeftButton) return false;
  _pressAt = at;
  _last = at;
  _dragging = false;
  return true;
}

bool PictureView::_move(QPointF at) {
  if (!_pressAt) return false;
  if (!_dragging && (at - *_pressAt).manhattanLength() < ViewerStyle::of().dragSlop) return true;
  _dragging = true;
  _tapTimer->stop();
  const QPointF delta = at - _last;
  _last = at;
  if (_zoomed) {
    zoom::ZoomController* c = zoomOf(_at);
    c->setValue(c->value() * QTransform::fromTranslate(delta.x(), delta.y()));
  } else if (count() > 1) {
    _slide->stop();
    const qreal moved = (at.x() - _pressAt->x()) / std::max(1, width());
    _offset = std::clamp(_at - moved, -0.15, count() - 0.85);
    _place();
  }
  return true;
}

bool PictureView::_release(QPointF at) {
  if (!_pressAt) return false;
  const QPointF from = *_pressAt;
  _pressAt.reset();
  if (!_dragging) {
    _tapTimer->start();  // a tap closes, unless it turns out to be a double click
    return true;
  }
  _dragging = false;
  if (_zoomed) return true;
  const qreal moved = at.x() - from.x();
  int target = _at;
  if (std::abs(moved) > width() * ViewerStyle::of().swipeShare) target = std::clamp(_at + (moved < 0 ? 1 : -1), 0, count() - 1);
  _animateTo(target);
  if (target != _at) _turned(target);
  return true;
}

void PictureView::_wheel(QPointF at, qreal steps) {
  if (!_loaded.contains(_at) || steps == 0) return;
  zoom::ZoomController* c = zoomOf(_at);
  QWidget* page = _built.value(_at);
  const QPointF p = page ? page->mapFrom(this, at) : at;
  const qreal now = scaleOf(c->value());
  const qreal next = std::clamp(now * std::pow(1.25, steps), 1.0, kMaxZoom);
  if (next <= 1.0001) {
    c->setValue(QTransform());
    return;
  }
  const qreal f = next / now;
  c->setValue(c->value() * QTransform::fromTranslate(-p.x(), -p.y()) * QTransform::fromScale(f, f) *
              QTransform::fromTranslate(p.x(), p.y()));
}

void PictureView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ViewerStyle::of().background);
}

void PictureView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _place();
  _sync();
}

void PictureView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _place();
  _sync();
  setFocus();
}

// ---- Opening ----------------------------------------------------------------------------

PictureView* openPictureViewOf(QWidget* window) {
  if (!window) return nullptr;
  const auto all = window->window()->findChildren<PictureView*>();
  for (PictureView* v : all)
    if (AppModalHost* host = AppModalHost::of(v); host && !host->closing()) return v;
  return nullptr;
}

QCoro::Task<> showPictures(QPointer<QWidget> context, QList<feed::ShownPicture> pictures, SavePicture onSave, int at,
                           QList<PictureAction> actions) {
  if (!context || pictures.isEmpty()) co_return;
  AppModalBuilder build = [pictures, onSave, at, actions, ask = PictureAsk::near(context)](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> target(host);
    return new PictureView(pictures, at, onSave, actions, [target] {
      if (target && !target->closing()) target->dismiss();
    }, host, ask);
  };
  auto shown = showAppPage<bool>(context.data(), std::move(build), QStringLiteral("picture-view"));
  co_await std::move(shown);
}

QCoro::Task<> showPicture(QPointer<QWidget> context, QString name, QByteArray bytes, std::function<void()> save) {
  feed::ShownPicture one{name, [bytes]() -> QCoro::Task<std::optional<QByteArray>> { co_return bytes; }};
  SavePicture onSave = [save](QString, QByteArray) -> QCoro::Task<> {
    if (save) save();
    co_return;
  };
  auto shown = showPictures(context, {one}, onSave, 0, {});
  co_await std::move(shown);
}

}  // namespace files
