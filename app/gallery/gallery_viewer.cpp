#include "gallery/gallery_viewer.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <cmath>

#include "core/failures.h"
#include "gallery/gallery_decode.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lightbox_zoom.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.gallery")

namespace gallery {

namespace {

const QColor kLightGrey(200, 200, 200);

QTransform lerp(const QTransform& a, const QTransform& b, qreal t) {
  auto m = [t](qreal x, qreal y) { return x + (y - x) * t; };
  return QTransform(m(a.m11(), b.m11()), m(a.m12(), b.m12()), m(a.m21(), b.m21()), m(a.m22(), b.m22()),
                    m(a.dx(), b.dx()), m(a.dy(), b.dy()));
}

QWidget* centredText(const QString& text, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(24, 24, 24, 24);
  auto* label = new KitLabel(text, AppText::body(), kLightGrey, 0, box);
  label->setAlignment(Qt::AlignCenter);
  column->addWidget(label, 0, Qt::AlignCenter);
  return box;
}

QWidget* ring(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->addWidget(new CircleSpinner(28, 2.5, box), 0, Qt::AlignCenter);
  return box;
}

// The selection circle of the viewer's top row.
class PickCircle : public Pressable {
 public:
  PickCircle(std::function<int()> number, QWidget* parent) : Pressable(parent), _number(std::move(number)) {
    setFixedSize(44, 44);
    setRadius(22);
  }

 protected:
  QSize contentSize() const override { return QSize(44, 44); }
  void paintContent(QPainter& p) override {
    const int n = _number ? _number() : 0;
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(8, 8, 28, 28);
    p.setPen(QPen(Qt::white, 1.8));
    p.setBrush(n > 0 ? AppTokens::of(this).accent : QColor(Qt::transparent));
    p.drawEllipse(r);
    if (n > 0) {
      p.setFont(AppText::weight(AppText::body(), 700).font());
      p.setPen(Qt::white);
      p.drawText(r, Qt::AlignCenter, QString::number(n));
    }
  }

 private:
  std::function<int()> _number;
};

}  // namespace

// ---- Zoom -------------------------------------------------------------------------------

GalleryZoom::GalleryZoom(QImage image, std::function<void(bool)> onZoom, QWidget* parent)
    : QWidget(parent), _image(std::move(image)), _onZoom(std::move(onZoom)) {
  _controller = new zoom::ZoomController(this);
  _anim = new QVariantAnimation(this);
  _anim->setDuration(kAnimationMs);
  _anim->setEasingCurve(QEasingCurve::OutCubic);
  _anim->setStartValue(0.0);
  _anim->setEndValue(1.0);
  connect(_anim, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { _controller->setValue(lerp(_from, _to, v.toReal())); });
  connect(_controller, &zoom::ZoomController::changed, this, [this] {
    update();
    const bool now = zoom::largestScale(_controller->value()) > 1.01;
    if (now == _zoomed) return;
    _zoomed = now;
    if (_onZoom) _onZoom(now);
  });
}

QPointF GalleryZoom::shownAt(QPointF p) const { return _controller->value().map(p); }

void GalleryZoom::doubleTap(QPointF at) {
  _tap = at;
  _anim->stop();
  _from = _controller->value();
  if (_zoomed) {
    _to = QTransform();
  } else {
    QTransform m;
    m.translate(-1.5 * at.x(), -1.5 * at.y());
    m.scale(2.5, 2.5);
    _to = m;
  }
  _anim->start();
}

void GalleryZoom::paintEvent(QPaintEvent*) {
  if (_image.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setTransform(_controller->value());
  const QSizeF fit = QSizeF(_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  const QSizeF shown(std::min(fit.width(), qreal(width())), std::min(fit.height(), qreal(height())));
  p.drawImage(QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown), _image);
}

void GalleryZoom::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) doubleTap(event->position());
  event->accept();
}

void GalleryZoom::mousePressEvent(QMouseEvent* event) {
  _drag = event->position();
  if (_zoomed) event->accept();
  else
    event->ignore();  // the viewer swipes
}

void GalleryZoom::mouseMoveEvent(QMouseEvent* event) {
  if (!_zoomed) return event->ignore();
  const QPointF d = event->position() - _drag;
  _drag = event->position();
  _controller->setValue(_controller->value() * QTransform::fromTranslate(d.x(), d.y()));
}

void GalleryZoom::wheelEvent(QWheelEvent* event) {
  const qreal steps = event->angleDelta().y() / 120.0;
  const QPointF p = event->position();
  const qreal now = zoom::largestScale(_controller->value());
  const qreal next = std::clamp(now * std::pow(1.25, steps), 1.0, kMaxZoom);
  if (next <= 1.0001) return _controller->setValue(QTransform());
  const qreal f = next / now;
  _controller->setValue(_controller->value() * QTransform::fromTranslate(-p.x(), -p.y()) *
                        QTransform::fromScale(f, f) * QTransform::fromTranslate(p.x(), p.y()));
}

// ---- The viewer ---------------------------------------------------------------------------

GalleryViewer::GalleryViewer(QPointer<GalleryScreen> screen, int start, std::function<void()> close, QWidget* parent)
    : QWidget(parent), _screen(std::move(screen)), _closeFn(std::move(close)), _at(start) {
  setObjectName(QStringLiteral("gallery-viewer"));
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(true);
  AppTheme::setOn(this, kavriTheme(Brightness::dark));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* top = new QWidget(this);
  auto* topRow = new QHBoxLayout(top);
  topRow->setContentsMargins(4, 4, 4, 4);
  QPointer<GalleryViewer> self(this);
  auto* back = new AppIconButton(QStringLiteral("x"), [self] {
    if (self) self->_close();
  }, QStringLiteral("Назад"), top);
  back->setColor(Qt::white);
  back->setObjectName(QStringLiteral("viewer-close"));
  topRow->addWidget(back);
  topRow->addStretch(1);
  _edited = new KitLabel(QStringLiteral("изменено"), AppText::caption(), kLightGrey, 1, top);
  topRow->addWidget(_edited);
  auto* pick = new PickCircle([self] {
    if (!self || !self->_screen || !self->it()) return 0;
    return self->_screen->numberOf(self->it()->id());
  }, top);
  pick->setObjectName(QStringLiteral("viewer-pick"));
  pick->setOnTap([self] {
    if (!self || !self->_screen) return;
    self->_screen->toggle(self->it());
    self->update();
  });
  _pick = pick;
  topRow->addWidget(pick);
  column->addWidget(top);
  _pages = new QWidget(this);
  _pages->setObjectName(QStringLiteral("viewer-pages"));
  auto* pagesColumn = new QVBoxLayout(_pages);
  pagesColumn->setContentsMargins(0, 0, 0, 0);
  column->addWidget(_pages, 1);
  _tools = new QWidget(this);
  _tools->setObjectName(QStringLiteral("viewer-tools"));
  auto* toolsRow = new QHBoxLayout(_tools);
  toolsRow->setContentsMargins(0, 4, 0, 4);
  column->addWidget(_tools);
  auto* addHolder = new QWidget(this);
  auto* addRow = new QHBoxLayout(addHolder);
  addRow->setContentsMargins(12, 6, 12, 8);
  if (_screen)
    addRow->addWidget(_screen->bar(QStringLiteral("viewer"), [self] {
      if (self) platform::outliving([&] { return self->add(); });
    }, true, addHolder));
  column->addWidget(addHolder);
  if (_screen) {
    connect(_screen, &GalleryScreen::changed, this, [this] {
      _pick->update();
      _rebuildTools();
      if (it()) _edited->setVisible(_screen->edits().contains(it()->id()));
    });
  }
  _rebuild();
}

GalleryItemPtr GalleryViewer::it() const {
  if (!_screen || _at < 0 || _at >= int(_screen->items().size())) return nullptr;
  return _screen->items()[std::size_t(_at)];
}

int GalleryViewer::_width() const {
  const QScreen* s = screen();
  const qreal dpr = s ? s->devicePixelRatio() : 1;
  return std::max(1, int(std::round(std::max(width(), window() ? window()->width() : 0) * dpr)));
}

void GalleryViewer::_close() {
  if (_closed) return;
  _closed = true;
  if (_closeFn) _closeFn();
}

void GalleryViewer::_file(const GalleryItemPtr& item) {
  const QString id = item->id();
  if (_files.contains(id)) return;
  _files.insert(id, std::nullopt);
  QPointer<GalleryViewer> self(this);
  _tasks.start([&] { return [](QPointer<GalleryViewer> self, GalleryItemPtr item, QString id) -> QCoro::Task<> {
    std::optional<QString> file;
    try {
      auto asked = item->file();
      file = co_await std::move(asked);
    } catch (const std::exception& e) {
      qCInfo(lcArea) << "gallery file failed:" << e.what();
    }
    if (!self || self->_closed) co_return;
    self->_files[id] = file;
    if (self->it() == item && !self->_building) self->_rebuild();
  }(self, item, id); });
}

void GalleryViewer::_showFile(const GalleryItemPtr& item, const QString& file) {
  const QString id = item->id();
  if (_decoding.contains(id)) return;
  _decoding.insert(id);
  QByteArray bytes;
  try {
    bytes = readGalleryFileBytes(file);
  } catch (const std::exception& e) {
    qCInfo(lcArea) << "gallery file unread:" << e.what();
  }
  QPointer<GalleryViewer> self(this);
  decodeOffThread(bytes, _width(), this, [self, item, id](QImage image) {
    if (!self) return;
    self->_decoding.remove(id);
    if (image.isNull()) {
      self->_rendition(item);
      return;
    }
    self->_shown[id] = PageState{Shown::picture, std::move(image)};
    if (self->it() == item) self->_rebuild();
  });
}

void GalleryViewer::_rendition(const GalleryItemPtr& item) {
  const QString id = item->id();
  if (_renditionAsked.value(id)) return;
  _renditionAsked.insert(id, true);
  QPointer<GalleryViewer> self(this);
  const int width = _width();
  _tasks.start([&] { return [](QPointer<GalleryViewer> self, GalleryItemPtr item, QString id, int width) -> QCoro::Task<> {
    std::optional<QByteArray> bytes;
    try {
      auto asked = item->decoded();
      bytes = co_await std::move(asked);
    } catch (const std::exception& e) {
      qCInfo(lcArea) << "gallery rendition failed:" << e.what();
    }
    if (!self || self->_closed) co_return;
    decodeOffThread(bytes.value_or(QByteArray()), width, self, [self, item, id](QImage image) {
      if (!self) return;
      self->_shown[id] = image.isNull() ? PageState{Shown::notShown, {}} : PageState{Shown::picture, std::move(image)};
      if (self->it() == item) self->_rebuild();
    });
  }(self, item, id, width); });
}

void GalleryViewer::_rebuild() {
  const QScopedValueRollback<bool> building(_building, true);
  if (_page) _page->deleteLater();
  _page = nullptr;
  const GalleryItemPtr item = it();
  QWidget* page = nullptr;
  QPointer<GalleryViewer> self(this);
  if (!item || !_screen) {
    page = new QWidget(_pages);
  } else if (item->isVideo()) {
    page = new QWidget(_pages);
    page->setObjectName(QStringLiteral("viewer-video-") + item->id());
    auto* column = new QVBoxLayout(page);
    const Thumb& thumb = _screen->thumbOf(item);
    if (!thumb.image.isNull()) {
      auto* picture = new GalleryZoom(thumb.image, {}, page);
      picture->setAttribute(Qt::WA_TransparentForMouseEvents);
      column->addWidget(picture, 1);
    }
    auto* play = new LucideIcon(QStringLiteral("circle-play"), 56, page);
    play->setParent(page);
    play->move(0, 0);
    column->addWidget(play, 0, Qt::AlignCenter);
  } else {
    const QString id = item->id();
    std::optional<QImage> image;
    if (const auto e = _screen->edits().constFind(id); e != _screen->edits().constEnd()) {
      const PageState& state = _shown[QStringLiteral("edit:") + id];
      if (state.kind == Shown::picture) {
        image = state.image;
      } else {
        const QString key = QStringLiteral("edit:") + id;
        decodeOffThread(e->bytes, _width(), this, [self, key, item](QImage decoded) {
          if (!self) return;
          self->_shown[key] = decoded.isNull() ? PageState{Shown::notShown, {}} : PageState{Shown::picture, decoded};
          if (self->it() == item && !decoded.isNull()) self->_rebuild();
        });
        page = ring(_pages);
      }
    } else {
      _file(item);
      const auto file = _files.value(id);
      const PageState& state = _shown[id];
      if (!file) {
        page = ring(_pages);
      } else if (!*file) {
        page = centredText(QStringLiteral("Фото не открылось — оно в iCloud или удалено?"), _pages);
      } else if (state.kind == Shown::picture) {
        image = state.image;
      } else if (state.kind == Shown::notShown) {
        page = centredText(QStringLiteral("Не показать здесь — кружком его можно выбрать и отправить как есть"), _pages);
        page->setObjectName(QStringLiteral("viewer-not-shown"));
      } else {
        page = ring(_pages);
        if (!_renditionAsked.value(id)) _showFile(item, **file);
      }
    }
    if (image) {
      auto* z = new GalleryZoom(*image, [self](bool zoomed) {
        if (!self || self->_closed || self->_zoomed == zoomed) return;
        self->_zoomed = zoomed;
        self->update();
      }, _pages);
      z->setObjectName(QStringLiteral("zoom-") + id);
      page = z;
    }
  }
  _page = page;
  _pages->layout()->addWidget(page);
  page->show();
  _edited->setVisible(item && _screen && _screen->edits().contains(item->id()));
  _pick->update();
  _rebuildTools();
}

void GalleryViewer::_rebuildTools() {
  QLayout* row = _tools->layout();
  while (QLayoutItem* old = row->takeAt(0)) {
    if (QWidget* w = old->widget()) {
      w->hide();
      w->setParent(nullptr);  // gone from the row at once; deleted once its events are done
      w->deleteLater();
    }
    delete old;
  }
  const GalleryItemPtr item = it();
  auto gap = [&] { _tools->setFixedHeight(8); };
  if (!item || !_screen || item->isVideo()) return gap();
  const auto file = _files.value(item->id());
  if (!file || !*file || !galleryEditable(galleryFileName(**file))) return gap();
  _tools->setMinimumHeight(0);
  _tools->setMaximumHeight(QWIDGETSIZE_MAX);
  auto* box = new QWidget(_tools);
  box->setMaximumWidth(560);
  auto* tools = new QHBoxLayout(box);
  tools->setContentsMargins(0, 0, 0, 0);
  struct Tool {
    const char* caption;
    const char* icon;
    const char* mode;
    PhotoMode value;
  };
  QPointer<GalleryViewer> self(this);
  for (const Tool& t : {Tool{"Обрезка", "crop", "crop", PhotoMode::crop}, Tool{"Рисовать", "brush", "draw", PhotoMode::draw},
                        Tool{"Текст", "type", "text", PhotoMode::text}, Tool{"Скрыть", "eye-off", "hide", PhotoMode::hide}}) {
    auto* tool = new Pressable(box);
    tool->setObjectName(QStringLiteral("viewer-edit-") + QString::fromLatin1(t.mode));
    auto* column = new QVBoxLayout(tool);
    column->setContentsMargins(4, 6, 4, 6);
    column->setSpacing(4);
    auto* icon = new LucideIcon(QString::fromLatin1(t.icon), 22, tool);
    LucideIcon::setIconColor(icon, kLightGrey);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(new KitLabel(QString::fromUtf8(t.caption), AppText::caption(), kLightGrey, 1, tool), 0,
                      Qt::AlignHCenter);
    tool->setEnabled(!_screen->busy());
    const PhotoMode mode = t.value;
    tool->setOnTap([self, mode] {
      if (!self || !self->_screen || self->_screen->busy()) return;
      platform::outlivingCall([](QPointer<GalleryViewer> self, PhotoMode mode) -> QCoro::Task<> {
        auto editing = self->_screen->edit(self.data(), self->it(), mode);
        co_await std::move(editing);
        if (self && !self->_closed) self->_rebuild();
      }, self, mode);
    });
    tools->addWidget(tool, 1);
  }
  row->addWidget(box);
  static_cast<QHBoxLayout*>(row)->setAlignment(box, Qt::AlignHCenter);
}

bool GalleryViewer::swipeTo(int i) {
  if (!_screen || _zoomed || i < 0 || i >= int(_screen->items().size()) || i == _at) return false;
  _at = i;
  _zoomed = false;
  if (int(_screen->items().size()) - i < 10) {
    QPointer<GalleryViewer> self(this);
    _tasks.start([&] { return [](QPointer<GalleryViewer> self) -> QCoro::Task<> {
      auto more = self->_screen->more();
      co_await std::move(more);
      if (self && !self->_closed) self->update();
    }(self); });
  }
  _rebuild();
  return true;
}

QCoro::Task<> GalleryViewer::add() {
  QPointer<GalleryScreen> screen = _screen;
  if (!screen) co_return;
  if (screen->selected().empty() && it()) screen->toggle(it());
  _close();
  auto adding = screen->add();
  co_await std::move(adding);
}

void GalleryViewer::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    _close();
  } else if (event->key() == Qt::Key_Left) {
    swipeTo(_at - 1);
  } else if (event->key() == Qt::Key_Right) {
    swipeTo(_at + 1);
  } else {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
}

void GalleryViewer::mousePressEvent(QMouseEvent* event) { _pressAt = event->position(); }

void GalleryViewer::mouseReleaseEvent(QMouseEvent* event) {
  if (!_pressAt) return;
  const qreal dx = event->position().x() - _pressAt->x();
  _pressAt.reset();
  if (std::abs(dx) > width() * 0.2) swipeTo(_at + (dx < 0 ? 1 : -1));
}

QCoro::Task<> showGalleryViewer(QPointer<GalleryScreen> screen, int start) {
  if (!screen) co_return;
  AppModalBuilder build = [screen, start](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> target(host);
    return new GalleryViewer(screen, start, [target] {
      if (target && !target->closing()) target->dismiss();
    }, host);
  };
  auto shown = showAppPage<bool>(screen.data(), std::move(build), QStringLiteral("gallery-viewer"));
  co_await std::move(shown);
}

}  // namespace gallery
