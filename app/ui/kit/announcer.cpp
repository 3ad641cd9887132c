#include "ui/kit/announcer.h"

#include <QAccessible>

KitAnnouncer::KitAnnouncer(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("announcer"));
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // A pixel in the corner: readers take only what shows for a notification.
  setGeometry(0, 0, 1, 1);
}

void KitAnnouncer::say(const QString& text) {
  _text = text;
  if (!QAccessible::isActive() || text.isEmpty()) return;
  QAccessibleEvent named(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&named);
  // A notification that shows is read out where the focus stays.
  QAccessibleEvent shown(this, QAccessible::ObjectShow);
  QAccessible::updateAccessibility(&shown);
}

KitSemantics KitAnnouncer::semantics() const {
  KitSemantics s;
  s.role = QAccessible::Notification;
  s.name = _text;
  return s;
}
