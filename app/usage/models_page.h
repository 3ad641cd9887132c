#pragma once

// The settings section «Модели»: two tabs, the model catalogue (one provider
// group per provider: which models the picker offers, new versions by
// themselves, hiding superseded models, router keys, the service tasks) and
// the usage page. The catalogue shows what the page cache holds at once and
// loads afresh behind it; loads are numbered and only the newest is shown
// and kept.

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <map>
#include <optional>

#include "api/models_api.h"
#include "core/json.h"
#include "platform/task_set.h"
#include "state/usage_face.h"

class AppIconButton;
class AppMark;
class AppSearchField;
class AppSegmented;
class QStackedWidget;
class QVBoxLayout;

namespace usage {
class UsagePage;
}

namespace models {

class ProviderGroup;

class ModelsPage : public QWidget {
  Q_OBJECT
 public:
  enum class Tab { models, usage };

  explicit ModelsPage(UsageFace face, QWidget* parent = nullptr);
  ~ModelsPage() override;

  static QString managePath();

  Tab tab() const { return _tab; }
  void setTab(Tab tab);
  const std::optional<Json>& data() const { return _data; }
  bool loading() const { return _loading; }
  bool refreshing() const { return _refreshing; }
  bool unavailable() const { return _unavailable; }
  const std::optional<QString>& error() const { return _error; }
  const QSet<QString>& busy() const { return _busy; }
  bool seenTold() const { return _seenTold; }
  const QString& query() const { return _query; }
  void setQuery(const QString& query);
  AppSearchField* searchField() const { return _search; }
  // The groups on screen, in order.
  QList<ProviderGroup*> groups() const;
  ProviderGroup* group(const QString& id) const;
  usage::UsagePage* usagePage() const { return _usage; }
  // Ends when the start's loads have.
  platform::Completion* started() const { return _started.get(); }

  QCoro::Task<> load(bool background = false, bool refresh = false);
  // Shows a management answer as a load would.
  void take(Json answer);
  QCoro::Task<> tick(Json model, QString provider, bool value);
  QCoro::Task<> hideOld(Json group);
  QCoro::Task<> setAutoNew(QString provider, bool value);

  // The hide question; the app's dialog unless set (tests).
  std::function<QCoro::Task<bool>(QWidget*, QString title, QString message)> confirm;

 private:
  QCoro::Task<> _start();
  QCoro::Task<> _loadPlans();
  QCoro::Task<> _manageCall(QString provider, std::function<QCoro::Task<Json>()> call);
  QCoro::Task<> _key(QString provider);
  QCoro::Task<> _add(QString provider);
  void _tellSeen();
  void _syncModel(const QString& id, const Json& value);
  void _reactivated(bool active);
  void _loadModels();
  std::function<void()> _loginOf(const Json& group);
  std::function<QWidget*()> _liveVoiceKeyRow();
  void _rebuild();
  void _rebuildHeader();
  void _rebuildList();
  void _showSkeleton();
  void _makeList();
  void _placeGroups();
  void _message(const QString& title, const QString& caption, bool retry);
  bool _admin() const;

  UsageFace _session;
  Tab _tab = Tab::models;
  std::optional<Json> _data;
  // modelGroups of the data and their search texts, until the data change.
  struct Sorted {
    explicit Sorted(Json all) : groups(std::move(all)), filter(groups) {}
    Json groups;
    models_api::ModelGroupsFilter filter;
  };
  std::unique_ptr<Sorted> _sorted;
  bool _loading = true, _refreshing = false, _unavailable = false;
  std::optional<QString> _error;
  QString _query;
  QSet<QString> _busy;
  QHash<QString, QString> _plans, _balances;
  bool _seenTold = false, _lastActive = true;
  quint64 _loadGen = 0;

  AppSegmented* _tabs;
  AppSearchField* _search;
  AppIconButton* _refresh;
  AppMark* _spinner;
  QStackedWidget* _stack;
  QWidget* _modelsTab;
  QVBoxLayout* _modelsColumn;
  QWidget* _content = nullptr;
  QVBoxLayout* _list = nullptr;
  QWidget* _nothing = nullptr;
  std::map<QString, QPointer<ProviderGroup>> _groups;
  QList<QPointer<ProviderGroup>> _order;
  usage::UsagePage* _usage = nullptr;
  std::shared_ptr<platform::Completion> _started;
  platform::TaskSet _tasks;
};

}  // namespace models
