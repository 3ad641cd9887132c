#include "ui/kit/kit_accessible.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace {

class KitAccessibleWidget : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit KitAccessibleWidget(QWidget* w) : QAccessibleWidget(w, QAccessible::Client) {}

  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ValueInterface) {
      return semantics().range ? static_cast<QAccessibleValueInterface*>(this) : nullptr;
    }
    return QAccessibleWidget::interface_cast(t);
  }

  QVariant currentValue() const override { return rangeOf().current; }
  QVariant maximumValue() const override { return rangeOf().max; }
  QVariant minimumValue() const override { return rangeOf().min; }
  QVariant minimumStepSize() const override { return rangeOf().step; }
  void setCurrentValue(const QVariant& value) override {
    const KitSemantics::Range r = rangeOf();
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (ok && r.set && v >= r.min && v <= r.max) r.set(v);
  }

  QAccessible::Role role() const override { return semantics().role; }

  QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name:
        return semantics().name;
      case QAccessible::Description:
        return semantics().description;
      case QAccessible::Value:
        return semantics().value;
      default:
        return QAccessibleWidget::text(t);
    }
  }

  QAccessible::State state() const override {
    QAccessible::State st = QAccessibleWidget::state();
    const KitSemantics s = semantics();
    st.disabled = !s.enabled;
    st.focusable = s.focusable;
    if (s.hidden) st.invisible = true;
    if (s.focused) st.focused = true;
    if (s.checked) {
      st.checkable = true;
      st.checked = *s.checked;
    }
    if (s.selected) {
      st.selectable = true;
      st.selected = *s.selected;
    }
    if (s.expanded) {
      st.expandable = true;
      st.expanded = *s.expanded;
      st.collapsed = !*s.expanded;
    }
    return st;
  }

  QStringList actionNames() const override {
    QStringList names;
    for (const auto& action : semantics().actions) names << action.first;
    return names;
  }

  void doAction(const QString& name) override {
    for (const auto& [n, run] : semantics().actions) {
      if (n == name && run) {
        run();
        return;
      }
    }
  }

  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  // Gone once the widget's own part is destroyed: its questions get empty answers then.
  KitSemantics semantics() const {
    const auto* source = dynamic_cast<const KitAccessible*>(object());
    return source ? source->semantics() : KitSemantics{};
  }
  KitSemantics::Range rangeOf() const { return semantics().range.value_or(KitSemantics::Range{}); }
};

// Asked about every object, also those of libraries built without RTTI
// (the web view's); only widgets are looked at further.
__attribute__((no_sanitize("vptr"))) QAccessibleInterface* kitFactory(const QString&, QObject* object) {
  if (!object || !object->isWidgetType() || !dynamic_cast<KitAccessible*>(object)) return nullptr;
  return new KitAccessibleWidget(static_cast<QWidget*>(object));
}

}  // namespace

KitAccessible::KitAccessible() {
  static const bool installed = [] {
    QAccessible::installFactory(kitFactory);
    return true;
  }();
  Q_UNUSED(installed);
}

void kitAnnounceValue(QWidget* w, double value) {
  if (!QAccessible::isActive()) return;
  QAccessibleValueChangeEvent event(w, value);
  QAccessible::updateAccessibility(&event);
}

void kitAnnounceState(QWidget* w, QAccessible::State changed) {
  if (!QAccessible::isActive()) return;
  QAccessibleStateChangeEvent event(w, changed);
  QAccessible::updateAccessibility(&event);
}
