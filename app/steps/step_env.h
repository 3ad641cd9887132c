#pragma once

// What the step views of an agent turn are handed: the server calls for an
// action's output and its rollback (with their notices), the dialog they ask
// with, and the store that keeps each view's state across rebuilds of its row.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/failure_kind.h"
#include "core/json.h"
#include "state/session_face.h"

// The state of one step view, found again by its identity key.
class StepViewState {
 public:
  virtual ~StepViewState() = default;
  // Draws the view that shows this state now; nothing once it is gone.
  std::function<void()> redraw = [] {};
};

class StepStates {
 public:
  template <typename T>
  std::shared_ptr<T> get(const QString& key) {
    if (auto kept = std::dynamic_pointer_cast<T>(_states.value(key))) return kept;
    auto made = std::make_shared<T>();
    _states.insert(key, made);
    return made;
  }
  void clear() { _states.clear(); }

 private:
  QHash<QString, std::shared_ptr<StepViewState>> _states;
};

struct RollbackCounts {
  qint64 removed = 0, restored = 0;
  bool operator==(const RollbackCounts&) const = default;
};

struct StepEnv {
  // The stored output of an action: {"output", "diff"}; failures reach the caller.
  std::function<QCoro::Task<Json>(QString actionId)> loadOutput;
  std::function<void(const QString& text, NoticeMark mark)> say;
  std::function<QCoro::Task<bool>(QString actionId)> rollback;
  // How many files a rollback would restore and remove; none after a failure (already told).
  std::function<QCoro::Task<std::optional<RollbackCounts>>(QString actionId)> dryRunRollback;
  std::function<QCoro::Task<bool>(QString actionId)> undoRollback;
  // A yes/no question (title, message, confirm label), the confirm button in the danger style.
  std::function<QCoro::Task<bool>(QString title, QString message, QString confirm)> confirm;
  // The whole request of an action: {"content"} or any answer; failures reach the caller.
  std::function<QCoro::Task<Json>(QString actionId)> loadRequest;
  // A dialog with a title, selectable code text and one "Закрыть" button.
  std::function<void(QString title, QString text)> showText;
  std::shared_ptr<StepStates> states = std::make_shared<StepStates>();

  // For the session; dialogs open over `host`. Cheap.
  static StepEnv of(SessionFace session, QWidget* host, std::shared_ptr<StepStates> states);
};

// The reason after "Не получилось …" for a failed rollback call.
QString rollbackWhy(std::exception_ptr error);
