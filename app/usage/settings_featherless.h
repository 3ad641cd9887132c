#pragma once

// The router views: the catalogue search of one router (RouterSearch), where
// the user finds and adds models; the router box (RouterBox) with the key,
// the balance, the low-balance threshold and the added models, shown in the
// router sheet; and the threshold dialog on its own for the usage page.

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>

#include "api/router_api.h"
#include "core/clock.h"
#include "core/json.h"
#include "platform/task_set.h"
#include "state/integrations_face.h"
#include "state/usage_face.h"
#include "usage/featherless.h"

class AppButton;
class AppChip;
class AppSearchField;
class AppTextField;
class KitLabel;
class LinearProgress;
class QVBoxLayout;

namespace router {

// One filter chip: its key and label.
struct SearchFilter {
  const char* key;
  const char* label;
};
const QList<SearchFilter>& searchFilters();
// "1 500 моделей".
QString catalogSizeText(qint64 n);

class RouterSearch : public QWidget {
  Q_OBJECT
 public:
  RouterSearch(UsageFace face, const RouterSpec& spec, std::function<void()> onAdded, QWidget* parent = nullptr,
               core::Clock& clock = core::systemClock());
  ~RouterSearch() override;

  const QList<Json>& results() const { return _results; }
  QStringList only() const;
  bool newest() const { return _newest; }
  bool loading() const { return _loading; }
  const std::optional<QString>& error() const { return _error; }
  qint64 total() const { return _total; }
  qint64 added() const { return _added; }
  std::optional<qint64> catalogSize() const { return _size; }
  bool plans() const { return _plans; }
  const std::optional<Json>& balance() const { return _balance; }
  const QSet<QString>& adding() const { return _adding; }
  AppSearchField* field() const { return _field; }
  // The chips shown, by key.
  QList<AppChip*> chips() const;
  QString statusText() const;
  QString emptyText() const;

  // The debounced change of the search text; Enter; a chip; the order; "Ещё".
  void typed(const QString& text);
  void submit();
  void chip(const QString& key);
  void order();
  void more();
  void add(const Json& record);
  // The app came back to the foreground.
  void resumed();

 private:
  QCoro::Task<> _find(bool more, bool renew);
  QCoro::Task<> _balanceCall(bool fresh);
  QCoro::Task<> _add(Json record);
  void _topUp(const QString& url);
  void _rebuild();
  void _rows();
  QWidget* _row(qsizetype i);

  UsageFace _session;
  RouterSpec _spec;
  std::function<void()> _onAdded;
  core::Clock& _clock;
  QString _text;
  QList<Json> _results;
  QSet<QString> _adding;
  QSet<QString> _only;
  bool _newest = false;
  qint64 _total = 0, _added = 0;
  std::optional<qint64> _size;
  bool _plans = false, _loading = false, _waitingTopUp = false;
  std::optional<QString> _error;
  quint64 _generation = 0, _typedSerial = 0, _shownResults = 0, _resultsVersion = 0;
  std::optional<Json> _balance;

  KitLabel *_sizeLabel, *_headline, *_updated, *_status, *_errorLabel, *_empty;
  QWidget *_strip, *_listHost = nullptr, *_footer;
  AppButton *_topup, *_orderButton, *_moreButton;
  AppSearchField* _field;
  QList<AppChip*> _chips;
  LinearProgress* _progress;
  QVBoxLayout* _list;
  QList<std::function<void()>> _rowSync;
  platform::TaskSet _tasks;
};

// The catalogue search in a 680 x 600 dialog; completes when it is gone.
QCoro::Task<> showRouterSearch(QWidget* context, UsageFace face, const RouterSpec& spec,
                               std::function<void()> onAdded);

class RouterBox : public QWidget {
  Q_OBJECT
 public:
  RouterBox(UsageFace face, const RouterSpec& spec, std::function<void()> onChanged, QWidget* parent = nullptr,
            core::Clock& clock = core::systemClock());
  ~RouterBox() override;

  enum class View { unsupported, loading, unavailable, keyForm, shared, own };
  View view() const;
  const std::optional<Json>& record() const { return _record; }
  const std::optional<QString>& pageError() const { return _pageError; }
  const std::optional<QString>& keyError() const { return _keyError; }
  bool busy() const { return _busy; }
  bool replacing() const { return _replacing; }
  bool refreshing() const { return _refreshing; }
  bool waitingTopUp() const { return _waitingTopUp; }
  AppTextField* keyField() const { return _keyField; }
  // The view is made anew on the next turn of the event loop.
  bool rebuildPending() const { return _rebuildQueued; }
  // Ends when the first load (with its balance call) has.
  platform::Completion* started() const { return _started.get(); }

  QCoro::Task<> load();
  QCoro::Task<> refreshBalance(bool fresh);
  QCoro::Task<> saveKey();
  QCoro::Task<> unlink();
  QCoro::Task<> rename(Json model);
  QCoro::Task<> remove(Json model);
  QCoro::Task<> setLow();
  QCoro::Task<> addModels();
  void replace();
  void cancelReplace();
  void topUp(const QString& url);
  void resumed();

  // The dialogs; the app's unless set (tests).
  std::function<QCoro::Task<bool>(QWidget*, QString title, QString message, QString action)> sure;
  std::function<QCoro::Task<std::optional<QString>>(QWidget*, Json model, QString routerId)> askLabel;
  std::function<QCoro::Task<std::optional<double>>(QWidget*, QString id, QString title, Json current)> askLow;
  std::function<QCoro::Task<>(QWidget*, UsageFace, RouterSpec, std::function<void()>)> search;

 private:
  QCoro::Task<> _apply(std::function<QCoro::Task<Json>()> call, bool keyField);
  QCoro::Task<> _menu();
  RouterApi _api() const;
  void _rebuild();
  QWidget* _content();
  QWidget* _keyForm();
  QWidget* _hero(const Json& balance, bool shared);
  QWidget* _ownView();
  QWidget* _sharedView();
  QWidget* _models();

  UsageFace _session;
  RouterSpec _spec;
  std::function<void()> _onChanged;
  core::Clock& _clock;
  std::optional<Json> _record;
  std::optional<QString> _pageError, _keyError;
  bool _busy = false, _replacing = false, _unsupported = false, _refreshing = false, _waitingTopUp = false;
  bool _rebuildQueued = false;
  QString _keyText;
  std::optional<View> _shownView;
  QVBoxLayout* _column;
  QWidget* _body = nullptr;
  AppTextField* _keyField = nullptr;
  std::shared_ptr<platform::Completion> _started;
  platform::TaskSet _tasks;
};

// The router box in the kit dialog with "Закрыть"; completes when it is gone.
QCoro::Task<> showRouterSheet(QWidget* context, UsageFace face, const RouterSpec& spec,
                              std::function<void()> onChanged);
// The session's router sheets by router id, as the integrations face opens them; nothing for an
// unknown id.
IntegrationsFace::RouterSheet routerSheets(UsageFace face);

// The threshold dialog: the typed number, or none when closed without one.
QCoro::Task<std::optional<double>> askLowUsd(QWidget* context, QString id, QString title, Json current);
// A new label for a router model, or none when cancelled.
QCoro::Task<std::optional<QString>> askModelLabel(QWidget* context, Json model, QString routerId);

// The usage page's threshold: the dialog, then PUT …/balance/low. Completes
// with the new balance (an empty map for an answer that is no map), or none
// when closed; the call's failure reaches the caller.
QCoro::Task<std::optional<Json>> editRouterLow(QWidget* context, UsageFace face, QString id, Json current);

}  // namespace router
