#pragma once

// The card of the settings dialogs whose page changes in place (two-factor
// codes, passkeys, password): title, the step's message, its content, one
// error line and its buttons. Fields the dialog keeps live across steps;
// everything else placed is dropped at the next step.

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/kit/buttons.h"

class KitLabel;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace settings {

class StepDialog : public QWidget {
  Q_OBJECT
 public:
  explicit StepDialog(const QString& title, QWidget* parent = nullptr);

  void setMessage(std::optional<QString> message);
  // Places these in order; kept() ones are only hidden when left out later.
  void setContent(QList<QWidget*> widgets);
  void setError(std::optional<QString> error);
  void setActions(QList<QWidget*> actions);
  // Marks a widget as the dialog's own, living across steps.
  QWidget* keep(QWidget* w);

  KitLabel* titleLabel() const { return _title; }
  KitLabel* messageLabel() const { return _message; }
  KitLabel* errorLabel() const { return _error; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void _clear(QVBoxLayout* layout);
  // A step that takes away the focused control gives the focus to its first field.
  void _keepFocus();
  KitLabel* _title;
  KitLabel* _message;
  KitLabel* _error;
  QScrollArea* _scroll;
  QWidget* _body;  // inside the scroll area
  QVBoxLayout* _content;
  QHBoxLayout* _actions;
  QList<QWidget*> _placed, _placedActions;
  bool _focusCheck = false;
};

// An action button of a step.
AppButton* stepButton(const QString& label, const QString& key, std::function<void()> onPressed,
                      AppButtonKind kind, bool busy = false);

}  // namespace settings
