#pragma once

// The card of the settings dialogs whose page changes in place (two-factor
// codes, passkeys, password): title, the step's message, its content, one
// error line and its buttons. Fields the dialog keeps live across steps;
// everything else placed is dropped at the next step. One step's work runs
// at a time (runStep), busy while it runs, its failure kept as error().

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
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
  KitLabel* errorLabel() const { return _errorLine; }

  bool busy() const { return _busy; }
  // The last failure or refusal to show; none once a step starts.
  const std::optional<QString>& error() const { return _failure; }

  QSize sizeHint() const override;

 protected:
  using Words = std::function<QString(std::exception_ptr)>;
  enum class StepEnd { free, staysBusy };  // staysBusy: a step that closes the dialog when it succeeds
  // Starts a step's work unless one runs, outliving the dialog: busy from
  // now, a failure worded by `words` into error(), rebuild() when it starts
  // and ends. A succeeded `staysBusy` step leaves the dialog busy.
  void runStep(std::function<QCoro::Task<>()> make, Words words, StepEnd end = StepEnd::free);
  void setBusy(bool busy) { _busy = busy; }
  void setFailure(std::optional<QString> text) { _failure = std::move(text); }
  void clearFailure() { _failure.reset(); }
  // Places the dialog's current step.
  virtual void rebuild() = 0;
  void paintEvent(QPaintEvent* event) override;

 private:
  static QCoro::Task<> _step(QPointer<StepDialog> self, std::function<QCoro::Task<>()> make, Words words,
                             StepEnd end);
  void _clear(QVBoxLayout* layout);
  // A step that takes away the focused control gives the focus to its first field.
  void _keepFocus();
  KitLabel* _title;
  KitLabel* _message;
  KitLabel* _errorLine;
  QScrollArea* _scroll;
  QWidget* _body;  // inside the scroll area
  QVBoxLayout* _content;
  QHBoxLayout* _actions;
  QList<QWidget*> _placed, _placedActions;
  bool _focusCheck = false;
  bool _busy = false;
  std::optional<QString> _failure;
};

// An action button of a step.
AppButton* stepButton(const QString& label, const QString& key, std::function<void()> onPressed,
                      AppButtonKind kind, bool busy = false);

}  // namespace settings
