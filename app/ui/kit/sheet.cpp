#include "ui/kit/sheet.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <memory>
#include <vector>

#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/keyboard.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/one_answer.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

using namespace std::chrono_literals;

namespace {

constexpr int kSheetMaxWidth = 560;
constexpr qreal kDialogStartScale = 0.95;
// The pointer's speed is taken over its last 100 ms of moves; one that rested 40 ms before the
// release has none.
constexpr quint64 kVelocityWindowMs = 100;
constexpr quint64 kVelocityRestMs = 40;

class SheetHandle : public QWidget {
 public:
  explicit SheetHandle(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sheet-handle"));
    setFixedHeight(10 + 4 + 6);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedRect(QRectF((width() - 36) / 2.0, 10, 36, 4), 2), AppTokens::of(this).border);
  }
};

int heightAt(const QWidget* w, int width) {
  if (!w) return 0;
  const int h = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
  // A layout's minimum can exceed its height for a width; the widget never gets less.
  return std::max({h, w->minimumHeight(), w->minimumSizeHint().height()});
}

// Fades and scales the dialog page (with its children) about its centre.
class ScaleFadeEffect : public QGraphicsEffect {
 public:
  explicit ScaleFadeEffect(QObject* parent) : QGraphicsEffect(parent) {}

  void set(qreal opacity, qreal scale) {
    if (opacity == _opacity && scale == _scale) return;
    _opacity = opacity;
    _scale = scale;
    update();
  }
  qreal opacity() const { return _opacity; }
  qreal scale() const { return _scale; }

 protected:
  void draw(QPainter* p) override {
    if (_opacity >= 1 && _scale == 1) {
      drawSource(p);
      return;
    }
    if (_opacity <= 0) return;
    QPoint offset;
    const QPixmap pm = sourcePixmap(Qt::LogicalCoordinates, &offset, PadToEffectiveBoundingRect);
    const QPointF c = sourceBoundingRect(Qt::LogicalCoordinates).center();
    p->save();
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    p->setOpacity(p->opacity() * _opacity);
    p->translate(c);
    p->scale(_scale, _scale);
    p->translate(-c);
    p->drawPixmap(offset, pm);
    p->restore();
  }

 private:
  qreal _opacity = 0;
  qreal _scale = kDialogStartScale;
};

}  // namespace

namespace {

// On a modal's scroll view: arrows that no control inside took move along the modal's stops
// (the view would scroll by them instead).
class ArrowSteps : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* area = qobject_cast<QAbstractScrollArea*>(watched);
    auto* key = static_cast<QKeyEvent*>(event);
    QWidget* focus = QApplication::focusWidget();
    if (!area || !focus || focus == area || !area->isAncestorOf(focus)) return false;
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const int k = key->key();
    if (k != Qt::Key_Up && k != Qt::Key_Down && k != Qt::Key_Left && k != Qt::Key_Right) return false;
    AppModalHost* host = AppModalHost::of(area);
    if (!host) return false;
    stepFocusIn(host, k == Qt::Key_Down || k == Qt::Key_Right);
    return true;
  }
};

void stepWithArrows(QAbstractScrollArea* area) { area->installEventFilter(new ArrowSteps(area)); }

}  // namespace

bool sheetDragCloses(qreal dragged, qreal height, qreal velocity) {
  if (velocity > kSheetFlingVelocity) return true;
  if (velocity < -kSheetFlingVelocity) return false;
  return height <= 0 || dragged > kSheetCloseShare * height;
}

AppModalHost::AppModalHost(QWidget* window, AppModalKind kind, bool dismissible)
    : QWidget(window), _kind(kind), _dismissible(dismissible) {
  setObjectName(kind == AppModalKind::sheet  ? QStringLiteral("app-sheet-host")
                : kind == AppModalKind::page ? QStringLiteral("app-page-host")
                                             : QStringLiteral("app-dialog-host"));
  setFocusPolicy(Qt::StrongFocus);
  _returnFocus = window->focusWidget();
  if (_returnFocus) {
    _returnKey = _returnFocus->objectName();
    _returnClass = _returnFocus->metaObject()->className();
  }
  setGeometry(window->rect());
  window->installEventFilter(this);
  _anim = new QVariantAnimation(this);
  connect(_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _progress = v.toReal();
    _place();
  });
  connect(_anim, &QVariantAnimation::finished, this, [this] {
    if (_closing) _finish();
  });
  _focusWatch =
      connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { _guardFocus(now); });
}

bool AppModalHost::_topmost() const {
  const QObjectList& kids = parentWidget()->children();
  for (qsizetype i = kids.indexOf(this) + 1; i < kids.size(); ++i)
    if (auto* h = qobject_cast<AppModalHost*>(kids[i]); h && h->isVisible() && !h->_done) return false;
  return true;
}

void AppModalHost::_guardFocus(QWidget* now) {
  if (_closing || _done || !isVisible()) return;
  if (now && (now == this || isAncestorOf(now))) {
    _lastInside = now;
    return;
  }
  QWidget* win = parentWidget();
  if (!now) {
    // Lost (its widget hidden or deleted): back inside once the change is done.
    QPointer<AppModalHost> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self && !QApplication::focusWidget() && QApplication::activeWindow() == self->window())
        self->_takeFocusBack();
    });
    return;
  }
  if (now->window() != win->window() || !_topmost()) return;
  // A layer placed over the host (a popover it opened, a toast) may have the focus.
  QWidget* top = now;
  while (top && top->parentWidget() != win) top = top->parentWidget();
  if (top) {
    const QObjectList& kids = win->children();
    if (kids.indexOf(top) > kids.indexOf(this)) return;
  }
  _takeFocusBack();
}

void AppModalHost::_takeFocusBack() {
  if (_closing || _done || !isVisible() || !_topmost()) return;
  QWidget* back = _lastInside && isAncestorOf(_lastInside) && isTabStop(_lastInside) ? _lastInside.data() : nullptr;
  if (!back) back = firstField();
  if (!back) {
    const QList<QWidget*> stops = tabStopsIn(this);
    back = stops.isEmpty() ? this : stops.first();
  }
  back->setFocus(handBackFocusReason());
}

AppModalHost::~AppModalHost() {
  // The widgets going with the host hand their focus on: not ours to guard any more.
  disconnect(_focusWatch);
  if (!_done) {
    _done = true;
    if (_onFinished) _onFinished(std::nullopt);
  }
}

namespace {
constexpr const char* kTabGroup = "velmoraTabGroup";
}  // namespace

void setTabGroup(QWidget* w) {
  if (w) w->setProperty(kTabGroup, true);
}

bool isTabStop(const QWidget* w) {
  if (!w || !w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) || w->focusProxy()) return false;
  if (w->width() <= 0 || w->height() <= 0) return false;
  // Cut away by a parent that is not a scroll view (which brings it into sight): not seen.
  QRect r = w->rect();
  for (const QWidget* c = w; c->parentWidget() && !c->isWindow(); c = c->parentWidget()) {
    const QWidget* p = c->parentWidget();
    r.translate(c->pos());
    auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget());
    if (area && area->viewport() == p) break;
    r &= p->rect();
    if (r.isEmpty()) return false;
  }
  return true;
}

QList<QWidget*> tabStopsIn(const QWidget* root) {
  struct Stop {
    QWidget* w;
    QPoint group;  // the top-left corner of its outermost Tab group; else its anchor
    QPoint centre;
    bool grouped = false;
    QPoint anchor = {};  // the centre of its outermost ancestor that is a stop too; else its own
    int nested = 0;  // how many of its ancestors are stops
  };
  std::vector<Stop> stops;
  QWidget* window = root->window();
  for (QWidget* w = root->nextInFocusChain(); w && w != root; w = w->nextInFocusChain()) {
    if (!root->isAncestorOf(w) || !isTabStop(w)) continue;
    const QPoint centre = w->mapTo(window, w->rect().center());
    QPoint group = centre;
    bool grouped = false;
    for (QWidget* p = w->parentWidget(); p && p != root; p = p->parentWidget())
      if (p->property(kTabGroup).toBool()) {
        group = p->mapTo(window, QPoint(0, 0));
        grouped = true;
      }
    stops.push_back({w, group, centre, grouped, centre, 0});
  }
  // A scroll view is only a frame round its content, and shows no focus: a stop only while it
  // scrolls and nothing inside it is one (the arrows scroll it then).
  std::erase_if(stops, [&](const Stop& s) {
    auto* area = qobject_cast<QScrollArea*>(s.w);
    if (!area) return false;
    const bool scrolls = (area->verticalScrollBar() && area->verticalScrollBar()->isVisible()) ||
                         (area->horizontalScrollBar() && area->horizontalScrollBar()->isVisible());
    if (!scrolls || !area->widget()) return true;
    return std::any_of(stops.begin(), stops.end(), [&](const Stop& o) { return area->widget()->isAncestorOf(o.w); });
  });
  // A stop inside another (a row's switch) is read with it, right after it.
  for (Stop& s : stops) {
    s.anchor = s.centre;
    for (const Stop& o : stops) s.nested += o.w != s.w && o.w->isAncestorOf(s.w) ? 1 : 0;  // not itself
  }
  for (Stop& s : stops) {  // at the place of the outermost stop holding it
    for (const Stop& o : stops)
      if (o.nested == 0 && o.w != s.w && o.w->isAncestorOf(s.w)) s.anchor = o.centre;
    if (!s.grouped) s.group = s.anchor;
  }
  const auto before = [](QPoint a, QPoint b) { return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x(); };
  std::stable_sort(stops.begin(), stops.end(), [&](const Stop& a, const Stop& b) {
    if (a.group != b.group) return before(a.group, b.group);
    if (a.anchor != b.anchor) return before(a.anchor, b.anchor);
    if (a.nested != b.nested) return a.nested < b.nested;
    return before(a.centre, b.centre);
  });
  QList<QWidget*> out;
  for (const Stop& s : stops) out << s.w;
  return out;
}

void stepFocusIn(QWidget* root, bool next) {
  const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
  const QList<QWidget*> chain = tabStopsIn(root);
  if (chain.isEmpty()) {
    root->setFocus(reason);
    return;
  }
  const int n = int(chain.size());
  const int at = int(chain.indexOf(QApplication::focusWidget()));
  const int to = at < 0 ? (next ? 0 : n - 1) : ((at + (next ? 1 : -1)) % n + n) % n;
  chain[to]->setFocus(reason);
  scrollIntoSight(chain[to]);
}

void scrollIntoSight(QWidget* w) {
  for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(p); area && area->widget() && area->widget()->isAncestorOf(w))
      area->ensureWidgetVisible(w, 0, 8);
}

bool AppModalHost::focusNextPrevChild(bool next) {
  stepFocusIn(this, next);
  return true;
}

QWidget* AppModalHost::firstField() const {
  for (QWidget* w : tabStopsIn(this)) {
    auto* line = qobject_cast<const QLineEdit*>(w);
    auto* text = qobject_cast<const QTextEdit*>(w);
    auto* plain = qobject_cast<const QPlainTextEdit*>(w);
    if ((line && !line->isReadOnly()) || (text && !text->isReadOnly()) || (plain && !plain->isReadOnly())) return w;
  }
  return nullptr;
}

AppModalHost* AppModalHost::of(const QWidget* w) {
  for (QWidget* p = const_cast<QWidget*>(w); p; p = p->parentWidget()) {
    if (auto* host = dynamic_cast<AppModalHost*>(p)) return host;
  }
  return nullptr;
}

void AppModalHost::setPage(QWidget* page) {
  _page = page;
  page->setParent(this);
  if (auto* sheet = dynamic_cast<AppSheet*>(page)) {
    connect(sheet->keyboard(), &KeyboardInset::changed, this, [this] { _place(); });
  }
  _syncEffect();
  page->show();
  raise();
  _animate(1);
}

qreal AppModalHost::pageScale() const {
  if (_kind != AppModalKind::dialog || AppMotion::reduce(this)) return 1;
  return kDialogStartScale + (1 - kDialogStartScale) * std::clamp(_progress, 0.0, 1.0);
}

qreal AppModalHost::pageOpacity() const {
  return _kind == AppModalKind::dialog ? std::clamp(_progress, 0.0, 1.0) : 1;
}

// The dialog page wears the effect only while it is not fully shown.
void AppModalHost::_syncEffect() {
  if (_kind != AppModalKind::dialog || !_page) return;
  const bool shown = !_closing && _progress >= 1;
  if (shown) {
    if (_effect) _page->setGraphicsEffect(nullptr);
    return;
  }
  auto* effect = static_cast<ScaleFadeEffect*>(_effect.data());
  if (!effect) {
    effect = new ScaleFadeEffect(_page);
    _page->setGraphicsEffect(effect);
    _effect = effect;
  }
  effect->set(pageOpacity(), pageScale());
}

void AppModalHost::_animate(qreal to) {
  _anim->stop();
  if (to == _progress) {
    _place();
    if (_closing) _finish();
    return;
  }
  const bool opening = to > _progress;
  if (_kind == AppModalKind::page) {
    // A page comes and goes at once.
    _progress = to;
    _place();
    if (_closing) _finish();
    return;
  }
  const auto length = _kind == AppModalKind::sheet ? (opening ? 300ms : 180ms) : 200ms;
  const auto d = AppMotion::d(this, length);
  if (d.count() == 0) {
    _progress = to;
    _place();
    if (_closing) _finish();
    return;
  }
  _anim->setDuration(int(d.count()));
  _anim->setEasingCurve(!opening                       ? curves::emphasizedAccelerate()
                        : _kind == AppModalKind::sheet ? curves::sheetOpen()
                                                       : curves::easeOutQuint());
  _anim->setStartValue(_progress);
  _anim->setEndValue(to);
  _anim->start();
}

void AppModalHost::close(const QVariant& value) {
  if (_closing) return;
  _closing = true;
  _dragging = false;
  _result = value;
  _animate(0);
}

void AppModalHost::dismiss() {
  if (_closing) return;
  _closing = true;
  _dragging = false;
  _animate(0);
}

void AppModalHost::_finish() {
  if (_done) return;
  _done = true;
  parentWidget()->removeEventFilter(this);
  _handBackFocus();
  hide();
  if (_onFinished) _onFinished(_result);
  deleteLater();
}

// Hiding a host that holds the focus would pass it on along the window's chain, to whatever
// lies behind the modal layers; with no host left open and nobody to return to, that is fine.
void AppModalHost::_handBackFocus() {
  QWidget* focus = window()->focusWidget();
  if (focus && focus != this && !isAncestorOf(focus)) return;
  // The topmost other host still open over the window, if any.
  AppModalHost* below = nullptr;
  for (QObject* o : parentWidget()->children()) {
    auto* host = qobject_cast<AppModalHost*>(o);
    if (host && host != this && host->isVisible() && !host->_done) below = host;
  }
  QWidget* back = _returnFocus;
  const auto usable = [&](QWidget* w) {
    return w && w->isVisible() && w->isEnabled() && w != this && !isAncestorOf(w) &&
           (!below || below == AppModalHost::of(w) || below->isAncestorOf(w));
  };
  // The opener drawn again while the host was open (a list rebuilt behind it): its successor,
  // the shown control of the same key and kind.
  if (!usable(back) && !_returnKey.isEmpty()) {
    back = nullptr;
    for (QWidget* w : window()->findChildren<QWidget*>(_returnKey))
      if (qstrcmp(w->metaObject()->className(), _returnClass.constData()) == 0 && isTabStop(w) && usable(w)) {
        back = w;
        break;
      }
  }
  if (usable(back)) {
    back->setFocus(handBackFocusReason());
  } else if (below) {
    below->_takeFocusBack();
  }
}

bool AppModalHost::beginDrag() {
  if (_kind != AppModalKind::sheet || !_dismissible || _closing || !_page) return false;
  _anim->stop();
  _dragging = true;
  _dragStart = _progress;
  return true;
}

void AppModalHost::dragTo(qreal dy) {
  if (!_dragging || !_page) return;
  const qreal h = std::max(_page->height(), 1);
  _progress = std::clamp(_dragStart - dy / h, 0.0, 1.0);
  _place();
}

void AppModalHost::endDrag(qreal velocity) {
  if (!_dragging) return;
  _dragging = false;
  const qreal h = _page ? _page->height() : 0;
  if (sheetDragCloses((1 - _progress) * h, h, velocity)) {
    dismiss();
  } else {
    _animate(1);
  }
}

QRect AppModalHost::pageGeometry() const { return _page ? _page->geometry() : QRect(); }

void AppModalHost::_place() {
  setGeometry(parentWidget()->rect());
  if (_page) {
    const int W = width(), H = height();
    if (_kind == AppModalKind::page) {
      _page->setGeometry(rect());
    } else if (_kind == AppModalKind::sheet) {
      const int w = std::min(W, kSheetMaxWidth);
      auto* sheet = dynamic_cast<AppSheet*>(_page.data());
      // Lifted above the soft keyboard, and never taller than the room left above it.
      const int k = sheet ? std::clamp(qRound(sheet->keyboard()->value()), 0, H) : 0;
      const int want = sheet ? sheet->heightFor(w) : heightAt(_page, w);
      const int h = std::min(want, std::clamp(int(0.88 * H), 0, H - k));
      const int y = H - k - h + qRound((1 - _progress) * (h + k));
      _page->setGeometry((W - w) / 2, y, w, h);
    } else {
      auto* dialog = dynamic_cast<AppDialog*>(_page.data());
      if (dialog) dialog->setWide(W >= 480);
      const int maxW = dialog ? dialog->maxWidth() : _page->sizeHint().width();
      const int w = std::max(std::min(maxW, W - 48), 0);
      const int h = std::clamp(heightAt(_page, w), 0, std::max(H - 48, 0));
      _page->setGeometry((W - w) / 2, (H - h) / 2, w, h);
      _syncEffect();
    }
  }
  update();
}

bool AppModalHost::event(QEvent* event) {
  // The page asks for another size: a child changed.
  if (event->type() == QEvent::LayoutRequest) _place();
  return QWidget::event(event);
}

bool AppModalHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) _place();
  return QWidget::eventFilter(watched, event);
}

void AppModalHost::paintEvent(QPaintEvent*) {
  if (_kind == AppModalKind::page) return;
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor scrim = t.scrim;
  scrim.setAlphaF(scrim.alphaF() * std::clamp(_progress, 0.0, 1.0));
  p.fillRect(rect(), scrim);
  if (!_page) return;
  const QRectF r(_page->geometry());
  if (_kind == AppModalKind::sheet) {
    paintTopShadows(p, r, 28, t.shadowUp);
  } else if (dynamic_cast<AppDialog*>(_page.data())) {
    // The shadow scales and fades with the card.
    const qreal k = pageScale();
    p.setOpacity(pageOpacity());
    p.translate(r.center());
    p.scale(k, k);
    p.translate(-r.center());
    paintShadows(p, r, 16, t.shadowLg);
  }
}

void AppModalHost::mousePressEvent(QMouseEvent* event) {
  if (_dismissible && !pageGeometry().contains(event->pos())) dismiss();
}

void AppModalHost::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && _dismissible) {
    dismiss();
    return;
  }
  // Arrows no control took move along the page's stops, as Tab does.
  if (!(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    switch (event->key()) {
      case Qt::Key_Down:
      case Qt::Key_Right:
        stepFocusIn(this, true);
        return;
      case Qt::Key_Up:
      case Qt::Key_Left:
        stepFocusIn(this, false);
        return;
      default:
        break;
    }
  }
  QWidget::keyPressEvent(event);
}

KitSemantics AppModalHost::semantics() const {
  KitSemantics s;
  s.role = QAccessible::Dialog;
  s.focusable = true;
  if (auto* sheet = dynamic_cast<AppSheet*>(_page.data())) {
    s.name = sheet->title().value_or(QString());
  } else if (auto* dialog = dynamic_cast<AppDialog*>(_page.data())) {
    s.name = dialog->title();
  } else if (_page) {
    s.name = _page->accessibleName();
  }
  if (!accessibleName().isEmpty()) s.name = accessibleName();
  // The barrier's action.
  if (_dismissible && !_closing) {
    auto* self = const_cast<AppModalHost*>(this);
    s.actions.append({QStringLiteral("Закрыть"), [self] { self->dismiss(); }});
  }
  return s;
}

AppSheet::AppSheet(QWidget* child, std::optional<QString> title, bool closable, bool scroll,
                   QWidget* parent)
    : QWidget(parent), _child(child), _title(title) {
  const AppTokens& t = AppTokens::of(parent);
  _keyboard = new KeyboardInset(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new SheetHandle(this));
  if (title) {
    _titleRow = new QWidget(this);
    auto* row = new QHBoxLayout(_titleRow);
    row->setSpacing(0);
    _titleLabel = new KitLabel(*title, AppText::title(), t.text, 0, _titleRow);
    row->addWidget(_titleLabel, 1, Qt::AlignVCenter);
    if (closable) {
      row->setContentsMargins(24, 2, 14, 8);
      _titleLabel->setHeading(true);
      auto* button = new AppIconButton(
          QStringLiteral("x"),
          [this] {
            if (AppModalHost* host = AppModalHost::of(this)) host->dismiss();
          },
          QStringLiteral("Закрыть"), _titleRow);
      button->setTapSize(48, 48);
      row->addWidget(button, 0, Qt::AlignVCenter);
      _close = button;
    } else {
      row->setContentsMargins(20, 8, 20, 8);
    }
    column->addWidget(_titleRow);
  }
  if (child) {
    if (scroll) {
      auto* area = new QScrollArea(this);
      area->setFocusPolicy(Qt::NoFocus);
      stepWithArrows(area);
      area->setFrameShape(QFrame::NoFrame);
      area->setWidgetResizable(true);
      area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      area->viewport()->setAutoFillBackground(false);
      area->setWidget(child);
      child->setAutoFillBackground(false);
      column->addWidget(area, 1);
    } else {
      child->setParent(this);
      column->addWidget(child, 1);
    }
    // The scroll view keeps the child's size changes to itself; the sheet asks again.
    child->installEventFilter(this);
  }
}

int AppSheet::heightFor(int width) const {
  return 20 + heightAt(_titleRow, width) + heightAt(_child, width);
}

bool AppSheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _child && event->type() == QEvent::LayoutRequest) updateGeometry();
  return QWidget::eventFilter(watched, event);
}

void AppSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(topRoundedRect(rect(), 28), AppTokens::of(this).sheet);
}

void AppSheet::mousePressEvent(QMouseEvent* event) {
  AppModalHost* host = AppModalHost::of(this);
  if (event->button() != Qt::LeftButton || !host || !host->beginDrag()) {
    event->ignore();
    return;
  }
  _dragging = true;
  _dragFrom = event->globalPosition().y();
  _samples = {{event->timestamp(), _dragFrom}};
}

void AppSheet::mouseMoveEvent(QMouseEvent* event) {
  AppModalHost* host = AppModalHost::of(this);
  if (!_dragging || !host || !host->dragging()) {
    event->ignore();
    return;
  }
  const qreal y = event->globalPosition().y();
  _samples.append({event->timestamp(), y});
  while (_samples.size() > 2 && _samples.back().ms - _samples[1].ms > kVelocityWindowMs) {
    _samples.removeFirst();
  }
  host->dragTo(y - _dragFrom);
}

void AppSheet::mouseReleaseEvent(QMouseEvent* event) {
  AppModalHost* host = AppModalHost::of(this);
  if (!_dragging || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  _dragging = false;
  const qreal y = event->globalPosition().y();
  if (_samples.isEmpty() || _samples.back().y != y) _samples.append({event->timestamp(), y});
  if (!host || !host->dragging()) return;
  host->dragTo(y - _dragFrom);
  host->endDrag(_velocity(event->timestamp()));
}

qreal AppSheet::_velocity(quint64 now) const {
  if (_samples.size() < 2) return 0;
  const Sample& last = _samples.back();
  if (now > last.ms && now - last.ms > kVelocityRestMs) return 0;
  const Sample* first = &last;
  for (const Sample& s : _samples) {
    if (last.ms - s.ms <= kVelocityWindowMs) {
      first = &s;
      break;
    }
  }
  if (last.ms <= first->ms) return 0;
  return (last.y - first->y) * 1000.0 / qreal(last.ms - first->ms);
}

namespace {
// The room a text field's focus ring takes at each side of its box.
int blockRing() { return AppTextField::ringRoom(); }
}  // namespace

AppDialog::AppDialog(Options options, QWidget* parent) : QWidget(parent), _o(std::move(options)) {
  const AppTokens& t = AppTokens::of(parent);
  if (_o.header) _o.header->setParent(this);
  _title = new KitLabel(_o.title, AppText::title(), t.text, 0, this);
  _title->setHeading(true);
  if (_o.message || _o.content) {
    _blockBody = new QWidget;
    auto* column = new QVBoxLayout(_blockBody);
    // The block reaches past the card's padding by the fields' ring room, so their focus
    // rings are not cut at its sides; its items line up with the title.
    column->setContentsMargins(blockRing(), 0, blockRing(), 0);
    column->setSpacing(0);
    if (_o.message) {
      column->addSpacing(10);
      column->addWidget(new KitLabel(*_o.message, AppText::body(), t.text2, 0, _blockBody));
    }
    if (_o.content) {
      column->addSpacing(16);
      column->addWidget(_o.content);
    }
    _block = new QScrollArea(this);
    _block->setObjectName(QStringLiteral("dialog-block"));
    _block->setFocusPolicy(Qt::NoFocus);
    stepWithArrows(_block);
    _block->setFrameShape(QFrame::NoFrame);
    _block->setWidgetResizable(true);
    _block->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _block->viewport()->setAutoFillBackground(false);
    _block->setWidget(_blockBody);
    _blockBody->setAutoFillBackground(false);  // setWidget turned it on
    _blockBody->installEventFilter(this);
  }
  if (!_o.actions.isEmpty()) {
    _actions = new QWidget(this);
    for (QWidget* a : _o.actions) {
      a->setParent(_actions);
      _policies << a->sizePolicy();
    }
    setWide(true);
  }
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void AppDialog::setWide(bool wide) {
  if (!_actions || (_laidOut && wide == _wide)) return;
  _wide = wide;
  _laidOut = true;
  delete _actions->layout();
  if (wide && !_o.stacked) {
    auto* row = new WrapLayout(_actions, 8, 8, Qt::AlignRight);
    for (int i = 0; i < _o.actions.size(); ++i) {
      _o.actions[i]->setSizePolicy(_policies[i]);
      row->addWidget(_o.actions[i]);
    }
  } else {
    auto* col = new QVBoxLayout(_actions);
    col->setContentsMargins(0, _o.stacked ? 0 : 8, 0, 0);
    col->setSpacing(8);
    QList<QWidget*> order = _o.actions;
    if (!_o.stacked) std::reverse(order.begin(), order.end());
    for (QWidget* a : order) {
      a->setSizePolicy(QSizePolicy::Expanding, a->sizePolicy().verticalPolicy());
      col->addWidget(a);
    }
  }
  _lay(width(), height(), true);
  updateGeometry();
}

int AppDialog::_lay(int width, int height, bool apply) const {
  constexpr int kPad = 20;
  const int inner = std::max(width - 2 * kPad, 0);
  const int header = _o.header ? heightAt(_o.header, inner) : 0;
  const int title = heightAt(_title, inner);
  const int block = _block ? heightAt(_blockBody, inner + 2 * blockRing()) : 0;
  const int gap = _actions ? (_o.stacked ? 22 : 24) : 0;
  const int actions = _actions ? heightAt(_actions, inner) : 0;
  const int fixed = 2 * kPad + (_o.header ? header + 16 : 0) + title + gap + actions;
  if (apply) {
    // Only the block gives way when the card is shorter than it would be.
    const int given = std::clamp(height - fixed, 0, block);
    int y = kPad;
    if (_o.header) {
      _o.header->setGeometry(kPad, y, std::min(_o.header->sizeHint().width(), inner), header);
      y += header + 16;
    }
    _title->setGeometry(kPad, y, inner, title);
    y += title;
    if (_block) {
      // A bar shown while the block was short would keep measuring the body at the width
      // left beside it, where it may still be too tall: a body that fits has none.
      _block->setVerticalScrollBarPolicy(given >= block ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
      _block->setGeometry(kPad - blockRing(), y, inner + 2 * blockRing(), given);
      y += given;
    }
    if (_actions) _actions->setGeometry(kPad, y + gap, inner, actions);
  }
  return fixed + block;
}

QSize AppDialog::sizeHint() const { return QSize(_o.width, heightForWidth(_o.width)); }

QSize AppDialog::minimumSizeHint() const { return QSize(0, 0); }

int AppDialog::heightForWidth(int width) const { return _lay(width, 0, false); }

void AppDialog::resizeEvent(QResizeEvent*) { _lay(width(), height(), true); }

bool AppDialog::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) {
    _lay(width(), height(), true);
    updateGeometry();
  }
  return QWidget::event(event);
}

bool AppDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _blockBody && event->type() == QEvent::LayoutRequest) {
    _lay(width(), height(), true);
    updateGeometry();
  }
  return QWidget::eventFilter(watched, event);
}

void paintDialogCard(QPainter& p, const QRectF& r, const AppTokens& t) {
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(roundedRect(r, 16), t.card);
  if (t.brightness == Brightness::dark) {
    p.setPen(QPen(t.divider, 0.5));
    p.drawPath(roundedRect(r.adjusted(0.25, 0.25, -0.25, -0.25), 16));
  }
}

void AppDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintDialogCard(p, QRectF(rect()), AppTokens::of(this));
}

QCoro::Task<bool> AppDialog::confirm(QWidget* context, QString message, QString confirmLabel,
                                     QString title, QString cancel, bool danger) {
  AppModalBuilder build = [=](AppModalHost* host) -> QWidget* {
    auto* no = new AppButton(
        cancel, [host] { host->close(false); }, AppButtonKind::text);
    auto* yes = new AppButton(
        confirmLabel, [host] { host->close(true); },
        danger ? AppButtonKind::dangerFill : AppButtonKind::primary);
    no->setObjectName(QStringLiteral("confirm-cancel"));
    yes->setObjectName(QStringLiteral("confirm-ok"));
    Options o;
    o.title = title;
    o.message = message;
    o.actions = {no, yes};
    return new AppDialog(std::move(o), host);
  };
  auto task = showAppDialog<bool>(context, std::move(build));
  const std::optional<bool> answer = co_await std::move(task);
  co_return answer.value_or(false);
}

QCoro::Task<std::optional<QVariant>> showAppModal(QWidget* context, AppModalKind kind,
                                                  bool dismissible, AppModalBuilder builder,
                                                  AppSheetOptions sheet, QString routeName) {
  QWidget* window = context ? context->window() : nullptr;
  if (!window || !builder) co_return std::nullopt;
  auto* host = new AppModalHost(window, kind, dismissible);
  if (!routeName.isEmpty()) host->setObjectName(routeName);
  OneAnswer<QVariant> answer;
  host->setOnFinished([answer](std::optional<QVariant> v) { answer.answer(std::move(v)); });
  QWidget* page = builder(host);
  if (kind == AppModalKind::sheet) {
    page = new AppSheet(page, sheet.title, sheet.closable, sheet.scroll, host);
  }
  if (page) host->setPage(page);
  host->show();
  // A field that took the focus as it was shown keeps it; else the first field takes it.
  if (QWidget* focus = window->focusWidget(); !focus || !host->isAncestorOf(focus)) {
    // No field: the first control of the body (not the sheet's close button), so that the
    // focus is on something the user sees.
    QWidget* first = nullptr;
    auto* sheetPage = dynamic_cast<AppSheet*>(host->page());
    for (QWidget* w : tabStopsIn(host))
      if (!sheetPage || w != sheetPage->closeButton()) {
        first = w;
        break;
      }
    if (QWidget* field = host->firstField())
      field->setFocus(Qt::PopupFocusReason);
    else if (first)
      first->setFocus(handBackFocusReason());
    else
      host->setFocus(Qt::PopupFocusReason);
  }
  std::optional<QVariant> value = co_await answer;
  co_return value;
}
