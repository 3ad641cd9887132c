#pragma once

// What a test's widgets tell assistive technology, as if a screen reader listened.

#include <QAccessible>
#include <QString>
#include <QStringList>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <vector>

namespace uitest {

// What assistive technology is told while it lives: the events, each with the
// node's role and name then. Accessibility is on meanwhile; one at a time.
class AccessibleEvents {
 public:
  struct Seen {
    QAccessible::Event type;
    QAccessible::Role role;
    QString name;
    QAccessibleInterface* node;
    QString inserted, removed;  // of a text change
  };
  AccessibleEvents() {
    current() = this;
    _was = QAccessible::installUpdateHandler(&AccessibleEvents::take);
    _platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
    _wasActive = _platform && _platform->isActive();
    if (_platform) _platform->setActive(true);
  }
  ~AccessibleEvents() {
    if (_platform) _platform->setActive(_wasActive);
    QAccessible::installUpdateHandler(_was);
    current() = nullptr;
  }
  AccessibleEvents(const AccessibleEvents&) = delete;
  AccessibleEvents& operator=(const AccessibleEvents&) = delete;

  std::vector<Seen> seen;
  std::vector<Seen> of(QAccessible::Event type) const {
    std::vector<Seen> out;
    for (const Seen& s : seen)
      if (s.type == type) out.push_back(s);
    return out;
  }
  // What notifications said, in order: a reader speaks each where the focus stays.
  QStringList notified() const {
    QStringList out;
    for (const Seen& s : seen)
      if (s.type == QAccessible::ObjectShow && s.role == QAccessible::Notification) out << s.name;
    return out;
  }
  void clear() { seen.clear(); }

 private:
  static AccessibleEvents*& current() {
    static AccessibleEvents* at = nullptr;
    return at;
  }
  static void take(QAccessibleEvent* event) {
    QAccessibleInterface* i = event->accessibleInterface();
    if (!current()) return;
    Seen s{event->type(), i ? i->role() : QAccessible::NoRole, i ? i->text(QAccessible::Name) : QString(), i, {}, {}};
    if (event->type() == QAccessible::TextInserted) {
      s.inserted = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
    } else if (event->type() == QAccessible::TextRemoved) {
      s.removed = static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved();
    } else if (event->type() == QAccessible::TextUpdated) {
      s.inserted = static_cast<QAccessibleTextUpdateEvent*>(event)->textInserted();
      s.removed = static_cast<QAccessibleTextUpdateEvent*>(event)->textRemoved();
    }
    current()->seen.push_back(std::move(s));
  }
  QAccessible::UpdateHandler _was = nullptr;
  QPlatformAccessibility* _platform = nullptr;
  bool _wasActive = false;
};

}  // namespace uitest
