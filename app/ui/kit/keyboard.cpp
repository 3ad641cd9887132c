#include "ui/kit/keyboard.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QFocusEvent>
#include <QPainter>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>

#include "ui/kit/kit_paint.h"
#include "ui/kit/pressable.h"
#include "ui/kit/reader_order.h"

namespace {
constexpr const char* kConsumer = "velmoraKeyboardConsumer";
constexpr const char* kHome = "velmoraHomeFocus";

// Notes whether the last press was a key or a pointer's, for the focus handed back later,
// and which widget shows the keyboard's focus ring.
class InputKind : public QObject {
  // A scroll view paints its ring on its viewport.
  static void repaint(QWidget* w) {
    w->update();
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) area->viewport()->update();
  }

 public:
  enum class Press { none, key, pointer };
  Press last = Press::none;
  QPointer<QWidget> ring;  // the focus widget while its ring shows

  void setRing(QWidget* w) {
    if (ring == w) return;
    if (ring) repaint(ring);
    ring = w;
    if (w) repaint(w);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
        last = Press::key;
        setRing(QApplication::focusWidget());
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::TouchBegin:
      case QEvent::TabletPress:
        last = Press::pointer;
        setRing(nullptr);
        break;
      case QEvent::FocusIn:
        // Only the focus widget's own event, found without a call on `watched`: the web engine's
        // objects come here too, and they carry no type information of ours.
        if (QWidget* focus = QApplication::focusWidget(); focus && static_cast<QObject*>(focus) == watched) {
          // The window coming back or a popup closing leaves the ring as it was.
          const Qt::FocusReason why = static_cast<QFocusEvent*>(event)->reason();
          if (why == Qt::ActiveWindowFocusReason || why == Qt::PopupFocusReason) break;
          setRing(focusRingReason(why) ? focus : nullptr);
        }
        break;
      default:
        break;
    }
    return false;
  }
};

InputKind* inputKind() {
  static QPointer<InputKind> kind;
  // Also in programs with no widgets (a plain core application).
  if (QCoreApplication* app = QCoreApplication::instance(); !kind && app) {
    kind = new InputKind;
    kind->setParent(app);
    app->installEventFilter(kind);
  }
  return kind;
}

void installInputKind() {
  inputKind();
  keepReaderEventsInOrder();
}
Q_COREAPP_STARTUP_FUNCTION(installInputKind)

}  // namespace

bool lastInputWasKey() {
  InputKind* kind = inputKind();
  return kind && kind->last == InputKind::Press::key;
}

bool focusRingReason(Qt::FocusReason reason) {
  if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason && reason != Qt::ShortcutFocusReason)
    return false;
  InputKind* kind = inputKind();
  return !kind || kind->last != InputKind::Press::pointer;
}

bool focusRingShown(const QWidget* w) {
  InputKind* kind = inputKind();
  return w && w->hasFocus() && kind && kind->ring == w;
}

Qt::FocusReason handBackFocusReason() {
  return lastInputWasKey() ? Qt::ShortcutFocusReason : Qt::OtherFocusReason;
}

void setHomeFocus(QWidget* w) {
  if (w) w->setProperty(kHome, true);
}

bool isHomeFocus(const QWidget* w) { return w && w->property(kHome).toBool(); }

namespace {

void layoutWidgets(QLayout* layout, QList<QWidget*>& out) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QWidget* w = item->widget()) out << w;
    else if (QLayout* inner = item->layout()) layoutWidgets(inner, out);
  }
}

void tabTakers(QWidget* w, QList<QWidget*>& out) {
  QList<QWidget*> kids;
  if (QLayout* layout = w->layout()) layoutWidgets(layout, kids);
  for (QObject* o : w->children())
    if (auto* kid = qobject_cast<QWidget*>(o); kid && !kid->isWindow() && !kids.contains(kid)) kids << kid;
  for (QWidget* kid : kids) {
    if (kid->isHidden() || kid->parentWidget() != w || kid->inherits("QScrollBar")) continue;
    if (kid->isEnabled() && (kid->focusPolicy() & Qt::TabFocus)) out << kid;
    tabTakers(kid, out);
  }
}

}  // namespace

namespace {

// Moves the focus among one group's items with the arrows; the focused one is the group's stop.
class ArrowGroup : public QObject {
 public:
  ArrowGroup(QList<QWidget*> items, QObject* parent) : QObject(parent) {
    for (QWidget* w : items) _items << w;
  }
  void stopAt(QWidget* stop) {
    for (const QPointer<QWidget>& w : _items)
      if (w) w->setFocusPolicy(w == stop ? Qt::StrongFocus : Qt::ClickFocus);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn) {
      stopAt(static_cast<QWidget*>(watched));
      return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const int k = key->key();
    const int step = k == Qt::Key_Down || k == Qt::Key_Right ? 1 : k == Qt::Key_Up || k == Qt::Key_Left ? -1 : 0;
    if (step == 0) return false;
    QList<QWidget*> shown;
    for (const QPointer<QWidget>& w : _items)
      if (w && w->isVisible() && w->isEnabled()) shown << w;
    const qsizetype at = shown.indexOf(static_cast<QWidget*>(watched));
    if (at < 0 || shown.size() < 2) return false;
    QWidget* to = shown[(at + step + shown.size()) % shown.size()];
    stopAt(to);
    to->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }

 private:
  QList<QPointer<QWidget>> _items;
};

}  // namespace

void setArrowGroup(const QList<QWidget*>& items, QWidget* current) {
  if (items.isEmpty()) return;
  auto* group = new ArrowGroup(items, items.first());
  for (QWidget* w : items) w->installEventFilter(group);
  group->stopAt(current && items.contains(current) ? current : items.first());
}

void readInLayoutOrder(QWidget* root) {
  if (!root) return;
  QList<QWidget*> placed;
  if (QLayout* layout = root->layout()) layoutWidgets(layout, placed);
  QList<QWidget*> kids;
  for (QObject* o : root->children())
    if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow()) kids << w;
  if (!placed.isEmpty()) {
    for (QWidget* w : placed)
      if (w->parentWidget() == root) w->raise();
    for (QWidget* w : kids)
      if (!placed.contains(w)) w->raise();
  }
  for (QWidget* w : kids) readInLayoutOrder(w);
}

void orderTabsByLayout(QWidget* root) {
  if (!root) return;
  QList<QWidget*> order;
  tabTakers(root, order);
  if (order.isEmpty()) return;
  QWidget* before = nullptr;
  for (QWidget* w = root->previousInFocusChain(); w && w != root; w = w->previousInFocusChain()) {
    if (root->isAncestorOf(w) || w->focusPolicy() == Qt::NoFocus) continue;
    before = w;
    break;
  }
  QWidget* prev = before;
  for (QWidget* w : order) {
    if (prev) QWidget::setTabOrder(prev, w);
    prev = w;
  }
}

void setKeyboardConsumer(QWidget* w, bool consumer) { w->setProperty(kConsumer, consumer); }

bool textFieldFocused() {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return false;
  if (auto* line = qobject_cast<QLineEdit*>(focus)) return !line->isReadOnly();
  if (auto* text = qobject_cast<QTextEdit*>(focus)) return !text->isReadOnly();
  if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) return !plain->isReadOnly();
  for (QWidget* w = focus; w; w = w->parentWidget()) {
    if (w->property(kConsumer).toBool()) return true;
  }
  return false;
}

void closeOnQuitKey(QWidget* window) {
  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window);
  quit->setContext(Qt::WindowShortcut);
  QObject::connect(quit, &QShortcut::activated, window, &QWidget::close);
}

namespace {

// A frame over the watched widget, shown while it has the focus from the keyboard.
class FocusRingOverlay : public QWidget {
 public:
  explicit FocusRingOverlay(QWidget* target) : QWidget(target), _target(target) {
    setObjectName(QStringLiteral("keyboard-focus-ring"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    target->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != _target) return false;
    switch (event->type()) {
      case QEvent::FocusIn: {
        if (focusRingReason(static_cast<QFocusEvent*>(event)->reason())) {
          setGeometry(_target->rect());
          show();
          raise();
        }
        break;
      }
      case QEvent::FocusOut:
        hide();
        break;
      case QEvent::Resize:
        setGeometry(_target->rect());
        break;
      default:
        break;
    }
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    if (!focusRingShown(_target)) return;  // a click in the view since
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const PressableStyle st = PressableStyle::of(this);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(st.focusRing, st.ringWidth));
    const qreal half = st.ringWidth / 2;
    p.drawPath(roundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 8));
  }

 private:
  QWidget* _target;
};

}  // namespace

void showKeyboardFocusRing(QWidget* w) {
  if (w && !w->findChild<QWidget*>(QStringLiteral("keyboard-focus-ring"), Qt::FindDirectChildrenOnly))
    new FocusRingOverlay(w);
}

QCoro::Task<> hideImeOnAndroid() { co_return; }

SoftKeyboard::SoftKeyboard(QObject* parent) : QObject(parent) {}

qreal SoftKeyboard::inset(const QWidget* window) const {
  const QInputMethod* im = QGuiApplication::inputMethod();
  if (!window || !im || !im->isVisible()) return 0;
  const QRectF r = im->keyboardRectangle();
  if (r.isEmpty()) return 0;
  return std::clamp(qreal(window->height()) - r.top(), 0.0, qreal(window->height()));
}

void SoftKeyboard::hide() {
  if (QInputMethod* im = QGuiApplication::inputMethod()) im->hide();
}

SoftKeyboard* SoftKeyboard::platform() {
  static QPointer<SoftKeyboard> keyboard;
  if (!keyboard) {
    keyboard = new SoftKeyboard(qApp);
    if (QInputMethod* im = QGuiApplication::inputMethod()) {
      SoftKeyboard* k = keyboard;
      QObject::connect(im, &QInputMethod::keyboardRectangleChanged, k,
                       &SoftKeyboard::insetChanged);
      QObject::connect(im, &QInputMethod::visibleChanged, k, &SoftKeyboard::insetChanged);
    }
  }
  return keyboard;
}

KeyboardGuard::KeyboardGuard(QWidget* root, std::chrono::milliseconds delay,
                             SoftKeyboard* keyboard)
    : QObject(root), _root(root), _keyboard(keyboard ? keyboard : SoftKeyboard::platform()),
      _focused(textFieldFocused()) {
  _recheck.setSingleShot(true);
  _recheck.setInterval(delay);
  connect(&_recheck, &QTimer::timeout, this, [this] {
    if (_root && _raw() > 0 && !textFieldFocused()) _hideKeyboard();
  });
  connect(qApp, &QApplication::focusChanged, this, [this] { _focusChanged(); });
  connect(_keyboard, &SoftKeyboard::insetChanged, this, [this] { _metricsChanged(); });
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) { appStateChanged(state); });
}

KeyboardGuard* KeyboardGuard::of(const QWidget* w) {
  for (; w; w = w->parentWidget()) {
    if (auto* guard = w->findChild<KeyboardGuard*>(QString(), Qt::FindDirectChildrenOnly)) {
      return guard;
    }
  }
  return nullptr;
}

qreal KeyboardGuard::_raw() const {
  return _keyboard && _root ? _keyboard->inset(_root->window()) : 0;
}

qreal KeyboardGuard::inset() const {
  const qreal raw = _raw();
  return (!_focused || _stale) && raw > 0 ? 0 : raw;
}

void KeyboardGuard::_focusChanged() {
  const bool focused = textFieldFocused();
  const bool stale = focused ? false : _stale;
  const bool differs = focused != _focused || stale != _stale;
  _focused = focused;
  _stale = stale;
  if (differs) Q_EMIT changed();
  _schedule();
}

void KeyboardGuard::_metricsChanged() {
  if (_stale && _raw() == 0) _stale = false;
  // The views below see new metrics whatever the flags say.
  Q_EMIT changed();
  _schedule();
}

void KeyboardGuard::appStateChanged(Qt::ApplicationState state) {
  if (state != Qt::ApplicationActive) return;
  if (!textFieldFocused() && _raw() > 0) {
    if (!_stale) {
      _stale = true;
      Q_EMIT changed();
    }
    _hideKeyboard();
  }
  _schedule();
}

void KeyboardGuard::_schedule() { _recheck.start(); }

void KeyboardGuard::_hideKeyboard() {
  if (_keyboard) _keyboard->hide();
  hideImeOnAndroid();
}

KeyboardInset::KeyboardInset(QWidget* owner)
    : QObject(owner), _owner(owner), _focused(textFieldFocused()) {
  connect(qApp, &QApplication::focusChanged, this, [this] {
    _focused = textFieldFocused();
    _update();
  });
  // Without a guard above, the platform's keyboard is followed directly.
  connect(SoftKeyboard::platform(), &SoftKeyboard::insetChanged, this, [this] { _update(); });
  _connect();
  _last = value();
}

void KeyboardInset::_connect() {
  // Looked up again on every change: the owner may have moved under another root.
  KeyboardGuard* guard = KeyboardGuard::of(_owner);
  if (guard == _guard) return;
  if (_guard) disconnect(_guard, nullptr, this, nullptr);
  _guard = guard;
  if (guard) connect(guard, &KeyboardGuard::changed, this, [this] { _update(); });
}

qreal KeyboardInset::value() const {
  if (!_focused) return 0;
  if (KeyboardGuard* guard = KeyboardGuard::of(_owner)) return guard->inset();
  return SoftKeyboard::platform()->inset(_owner->window());
}

void KeyboardInset::_update() {
  _connect();
  const qreal k = value();
  if (k == _last) return;
  _last = k;
  Q_EMIT changed();
}
