#pragma once

#include <QAccessible>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QWidget;

// What a kit view tells assistive technology. Built afresh on every question, so it always
// matches the view's current state.
struct KitSemantics {
  QAccessible::Role role = QAccessible::Client;
  QString name;
  QString description;
  QString value;
  bool enabled = true;
  bool focusable = false;
  bool hidden = false;
  bool focused = false;  // the part the keys are on inside a focused widget (a menu's row)
  std::optional<bool> checked;   // set: the node is checkable
  std::optional<bool> selected;  // set: the node is selectable
  std::optional<bool> expanded;  // set: the node opens and closes a part below it
  // Actions in order, by QAccessibleActionInterface name or an own text.
  QList<std::pair<QString, std::function<void()>>> actions;
  // An adjustable number; `set` takes a value already within min..max.
  struct Range {
    double current = 0, min = 0, max = 0, step = 1;
    std::function<void(double)> set;
  };
  std::optional<Range> range;
};

// Mixed into a kit widget: its accessible node is made from semantics(). The first one made
// installs the kit's accessibility factory.
class KitAccessible {
 public:
  KitAccessible();
  virtual ~KitAccessible() = default;
  virtual KitSemantics semantics() const = 0;
};

// Tell assistive technology that states or the value of `w` changed; nothing while none listens.
void kitAnnounceState(QWidget* w, QAccessible::State changed);
void kitAnnounceValue(QWidget* w, double value);
