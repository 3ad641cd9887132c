#pragma once

// "ИИ за мой счёт": the sharer pays for a guest's AI turns in one shared
// chat, with the models, turns a day and dollars a month allowed.

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "platform/task_set.h"
#include "state/federation.h"
#include "state/session_face.h"

class AppTextField;
class QVBoxLayout;

namespace sharing {

// 12 for 12.0, 7.25 for 7.25.
QString sponsorAmount(double amount);

class FedSponsorBlock : public QWidget {
  Q_OBJECT
 public:
  FedSponsorBlock(SessionFace session, FedOutShare share, std::function<QCoro::Task<>()> onChanged,
                  QWidget* parent = nullptr);

  // The newest share of the panel's reload; the block keeps its own state.
  void setShare(FedOutShare share);
  QCoro::Task<> open();
  QCoro::Task<> save();
  QCoro::Task<> switchTo(bool on);
  void tick(const QString& modelId, bool ticked);

  bool editor() const { return _share.role != QLatin1String("viewer"); }
  bool isOpen() const { return _open; }
  bool on() const { return _on; }
  bool busy() const { return _busy; }
  const std::optional<FedSponsorHost>& view() const { return _view; }
  const std::optional<QString>& error() const { return _error; }
  AppTextField* turnsField() const { return _turns; }
  AppTextField* usdField() const { return _usd; }

 private:
  void _fill();
  void _rebuild();

  SessionFace _session;
  FedOutShare _share;
  std::function<QCoro::Task<>()> _onChanged;
  bool _open = false, _loading = false, _busy = false, _on = false;
  std::optional<FedSponsorHost> _view;
  std::optional<QString> _error, _saved;
  QSet<QString> _selected;
  AppTextField* _turns = nullptr;
  AppTextField* _usd = nullptr;
  QVBoxLayout* _column = nullptr;
  QWidget* _content = nullptr;
  platform::TaskSet _tasks;  // the block's load; it is aborted with it
};

}  // namespace sharing
