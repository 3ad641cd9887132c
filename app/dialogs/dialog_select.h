#pragma once

// The drop-down field of dialogs: a label, a box showing the current choice
// that opens a popup menu of the options, and an optional helper line. The
// caller owns the value; without onChanged the field is disabled.

#include <QColor>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "ui/kit/mac_menu.h"

class KitLabel;
class Pressable;
class DialogSelectBox;

struct DialogSelectOption {
  QString value;
  QString label;
  // Makes the leading view of the box and of the menu row; empty: none.
  std::function<QWidget*()> view{};
};

class DialogSelect : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    std::optional<QString> value{};
    QList<DialogSelectOption> options{};
    std::function<void(const QString&)> onChanged{};
    QString label{};
    std::optional<QString> helper{};
    QString placeholder{};
  };

  explicit DialogSelect(Options options, QWidget* parent = nullptr);

  // Change the field in place; a menu already open keeps its rows.
  void setValue(std::optional<QString> value);
  void setOptions(QList<DialogSelectOption> options);
  void setOnChanged(std::function<void(const QString&)> onChanged);

  const std::optional<QString>& value() const { return _o.value; }
  const QList<DialogSelectOption>& options() const { return _o.options; }
  bool enabled() const { return bool(_o.onChanged); }
  // The first option with the current value; null when none has it.
  const DialogSelectOption* current() const;
  // What the box shows and in which colours.
  QString shownText() const;
  QColor shownColor() const;
  QColor fillColor() const;
  Pressable* box() const;
  KitLabel* labelView() const { return _label; }
  KitLabel* helperView() const { return _helper; }
  bool menuOpen() const { return _menuOpen; }

  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _sync();
  void _open();
  void _menuClosed(const std::optional<QString>& picked);
  static QCoro::Task<> _runMenu(QPointer<DialogSelect> self, QList<MacMenuItem<QString>> items);

  Options _o;
  KitLabel* _label = nullptr;
  KitLabel* _helper = nullptr;
  QWidget* _helperGap = nullptr;
  // The option value whose view the box holds.
  std::optional<QString> _leadFor;
  DialogSelectBox* _box = nullptr;
  bool _menuOpen = false;
};
