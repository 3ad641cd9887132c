#include "ui/kit/reader_order.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QStyle>
#include <QWidget>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace {

ReaderOrder*& current() {
  static ReaderOrder* at = nullptr;
  return at;
}

bool movesTheCaret(QAccessible::Event type) {
  switch (type) {
    case QAccessible::TextCaretMoved:
    case QAccessible::TextSelectionChanged:
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
    case QAccessible::TextUpdated:
      return true;
    default:
      return false;
  }
}

// The entry whose text an event of `type` on `object` would give away: one that hides it.
QLineEdit* hiddenEntry(QAccessible::Event type, QObject* object) {
  if (type != QAccessible::TextInserted && type != QAccessible::TextRemoved && type != QAccessible::TextUpdated)
    return nullptr;
  auto* line = qobject_cast<QLineEdit*>(object);
  return line && line->echoMode() != QLineEdit::Normal ? line : nullptr;
}

QString masked(const QLineEdit* line, const QString& text) {
  if (line->echoMode() == QLineEdit::NoEcho) return {};
  const QChar mask(line->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, line));
  return QString(text.size(), mask);
}

// A caret or selection event of a widget without the focus: Orca takes it, when it comes to it
// after the widget took the focus, as a silent move of its focus there.
bool unfocusedCaret(QAccessibleEvent* event) {
  if (event->type() != QAccessible::TextCaretMoved && event->type() != QAccessible::TextSelectionChanged)
    return false;
  auto* w = qobject_cast<QWidget*>(event->object());
  return w && !w->hasFocus() && event->accessibleInterface() == QAccessible::queryAccessibleInterface(w);
}

}  // namespace

ReaderOrder::ReaderOrder() : _before(current()) {
  current() = this;
  _next = QAccessible::installUpdateHandler(&ReaderOrder::take);
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

ReaderOrder::~ReaderOrder() {
  if (current() == this) {
    QAccessible::installUpdateHandler(_next);
    current() = _before;
  }
}

void ReaderOrder::take(QAccessibleEvent* event) {
  if (ReaderOrder* order = current()) order->_take(event);
}

bool ReaderOrder::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::FocusIn || !QAccessible::isActive()) return false;
  // Only the focus widget's own event, found without a call on `watched`: the web engine's
  // objects come here too.
  QWidget* focus = QApplication::focusWidget();
  if (!focus || static_cast<QObject*>(focus) != watched) return false;
  _entering = focus;
  _told = false;
  // Qt tells of the widget right after its focus-in returns; should it not, the watch ends with
  // the events queued now.
  QMetaObject::invokeMethod(
      this,
      [this, focus = QPointer<QWidget>(focus)] {
        if (_entering == focus) _entering = nullptr;
      },
      Qt::QueuedConnection);
  return false;
}

void ReaderOrder::_tellEntering() {
  _told = true;
  QAccessibleEvent focus(_entering.data(), QAccessible::Focus);
  _pass(&focus);
}

void ReaderOrder::_take(QAccessibleEvent* event) {
  const QAccessible::Event type = event->type();
  if (unfocusedCaret(event)) return;
  if (_entering) {
    QAccessibleInterface* node = event->accessibleInterface();
    QAccessibleInterface* own = QAccessible::queryAccessibleInterface(_entering.data());
    if (node && node == own) {
      if (type == QAccessible::Focus) {
        // Qt's word on the widget: said already, or said now.
        const bool told = _told;
        _entering = nullptr;
        if (told) return;
      } else if (!_told && movesTheCaret(type)) {
        _tellEntering();
      }
    } else if (node && type == QAccessible::Focus) {
      _told = true;
    }
  }
  if (QLineEdit* line = hiddenEntry(type, event->object())) {
    if (type == QAccessible::TextInserted) {
      const auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
      QAccessibleTextInsertEvent out(line, e->changePosition(), masked(line, e->textInserted()));
      _pass(&out);
    } else if (type == QAccessible::TextRemoved) {
      const auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
      QAccessibleTextRemoveEvent out(line, e->changePosition(), masked(line, e->textRemoved()));
      _pass(&out);
    } else {
      const auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
      QAccessibleTextUpdateEvent out(line, e->changePosition(), masked(line, e->textRemoved()),
                                     masked(line, e->textInserted()));
      _pass(&out);
    }
    return;
  }
  _pass(event);
}

void ReaderOrder::_pass(QAccessibleEvent* event) const {
  if (_next) {
    _next(event);
    return;
  }
  if (QPlatformIntegration* platform = QGuiApplicationPrivate::platformIntegration())
    if (QPlatformAccessibility* bridge = platform->accessibility()) bridge->notifyAccessibilityUpdate(event);
}

void keepReaderEventsInOrder() {
  static ReaderOrder* order = nullptr;
  QCoreApplication* app = QCoreApplication::instance();
  if (order || !app) return;
  order = new ReaderOrder;
  order->setParent(app);
}
