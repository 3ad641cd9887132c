#pragma once

// The consilium set-up of the open chat (or of the chat the next message
// creates): two to four members, a chair among them and one to three rounds.
// It saves through the models face's setConsilium and keeps nothing itself.

#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include <QCoroTask>

#include "core/json.h"
#include "state/models_face.h"

class AppButton;
class AppSegmented;
class QVBoxLayout;

// The choices being made; a member's letter is its place, "A" to "D".
struct ConsiliumDraft {
  static constexpr int kMaxMembers = 4;

  QStringList members;
  std::optional<QString> chair;
  int rounds = 2;

  // From a stored set-up, cleaned: unknown ids (after the first-account
  // form), repeats and members past four dropped, rounds kept only in 1..3, a
  // chair only when a member, else the first member.
  static ConsiliumDraft from(const Json& stored, const QSet<QString>& known);
  void toggle(const QString& id);
  void setChair(const QString& id);
  bool atLimit(const QString& id) const { return members.size() >= kMaxMembers && !members.contains(id); }
  std::optional<QString> letterOf(const QString& id) const;
  // (members, at least 2, + 1) × (rounds + 1).
  int estimate() const;
  Json map() const;
};

class ConsiliumSetup : public QWidget {
  Q_OBJECT
 public:
  ConsiliumSetup(ModelsFace state, std::function<void()> close, QWidget* parent = nullptr);

  const ConsiliumDraft& draft() const { return _draft; }
  bool busy() const { return _busy; }
  // The buttons, for the dialog's row of actions.
  QList<QWidget*> actions() const;
  void rebuild();
  void save(bool off);

 private:
  void _syncActions();

  ModelsFace _state;
  std::function<void()> _close;
  ConsiliumDraft _draft;
  bool _busy = false;
  bool _existing = false;
  QVBoxLayout* _list = nullptr;
  QWidget* _listBox = nullptr;
  AppSegmented* _rounds = nullptr;
  class KitLabel* _estimate = nullptr;
  class KitLabel* _count = nullptr;
  AppButton* _save = nullptr;
  AppButton* _off = nullptr;
  AppButton* _cancel = nullptr;
};

// Shows the set-up as a dialog over `context`; ends when it closes.
QCoro::Task<> showConsiliumSetup(QWidget* context, ModelsFace state);
