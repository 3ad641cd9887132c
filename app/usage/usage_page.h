#pragma once

// The usage tab of «Модели»: today's line with the time of the data, one card
// per provider (subscriptions, then routers by API key), the next charges,
// the live voice models and the 30-day tokens by model. It loads and caches
// the billing answer, asks the server to refresh it, polls it every 30 s
// while it exists and keeps the user's folds in the preferences.

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <optional>

#include "api/billing_api.h"
#include "usage/usage_cards.h"
#include "core/clock.h"
#include "core/json.h"
#include "platform/task_set.h"
#include "state/usage_face.h"

class QVBoxLayout;

namespace usage {

class FedSponsorUsageSection;

class UsagePage : public QWidget {
  Q_OBJECT
 public:
  UsagePage(UsageFace face, QWidget* parent = nullptr, core::Clock& clock = core::systemClock());
  ~UsagePage() override;

  // The last view this sign-in showed, and when it was taken.
  static std::optional<BillingView> lastView(const UsageFace& face);
  static std::optional<QDateTime> lastAt(const UsageFace& face);

  const std::optional<BillingView>& view() const { return _view; }
  bool loading() const { return _loading; }
  bool refreshing() const { return _manual; }
  bool quietRefreshing() const { return _quiet; }
  const std::optional<QString>& error() const { return _error; }
  const QSet<QString>& folded() const { return _folded; }
  bool modelsFolded() const { return _modelsFolded; }
  // Ends when the first load and the first-refresh check have.
  platform::Completion* started() const { return _started.get(); }

  QCoro::Task<> load(bool first = false, bool silent = false);
  // Shows a billing answer as a load would; throws FormatError for one of
  // the wrong shape.
  void take(const Json& answer);
  // Shows the usage-share and 30-day usage answers.
  void takeExtras(Json share, Json used);
  QCoro::Task<> refresh();
  QCoro::Task<> refreshQuiet();
  QCoro::Task<> reset(Json card);
  void toggleCard(const QString& provider);
  void toggleAll();
  void toggleModels();
  // The reset dialog; the app's unless set (tests).
  std::function<QCoro::Task<bool>(QWidget*, QString title, QString message)> confirm;

  static QString resetMessage(const Json& card);
  QString refreshedLine(const QDateTime& now) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QCoro::Task<> _start();
  QCoro::Task<> _edit(Json card);
  void _routerActions(CardInputs& in, const QString& provider);
  QCoro::Task<> _low(QString provider);
  QCoro::Task<> _openRouter(QString provider);
  QCoro::Task<> _refresh(bool manual);
  QCoro::Task<> _loadExtras(bool silent);
  QCoro::Task<BillingView> _legacy(std::shared_ptr<Api> api);
  void _take(const Json& answer);
  void _setUsage(Json used);
  void _dropLists();
  std::optional<Json> _card(const QString& provider) const;
  void _loadFolded();
  void _saveFolded();
  void _poll();
  void _rebuild();
  CardInputs _cardInputs(const Json& card, const QDateTime& now, bool wide, QList<ModelUsage> models);
  void _header(const QDateTime& now);
  void _noView();
  void _modelSections(const QList<ModelUsage>& models);
  bool _outsideShown() const;
  bool _admin() const;
  QString _name(const QString& id) const;
  std::optional<QString> _providerId(const QString& id) const;
  const Json* _model(const QString& id, bool canonicalFallback) const;

  UsageFace _session;
  core::Clock& _clock;
  std::optional<BillingView> _view;
  Json _shares = Json::object();
  Json _usage;
  QList<ModelUsage> _models;
  bool _usageChanged = true;
  QPointer<ModelTokens> _allList, _voiceList;
  QPointer<FedSponsorUsageSection> _fed;
  Json _raw;
  bool _loading = true, _manual = false, _quiet = false, _resetting = false;
  std::optional<QString> _error;
  std::optional<QDateTime> _extrasAt;
  quint64 _generation = 0;
  QSet<QString> _folded;
  bool _modelsFolded = false, _cardsTouched = false, _modelsTouched = false, _modelsTurn = false;
  QVBoxLayout* _column = nullptr;
  int _bands = -1;
  QWidget* _content = nullptr;
  std::shared_ptr<platform::Completion> _started;
  platform::TaskSet _tasks;
};

}  // namespace usage
