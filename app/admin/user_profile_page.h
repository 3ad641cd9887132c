#pragma once

// One account of the server as its administrator sees it: a header with the
// user's state, five tabs (profile, models, machines, tools, usage) over one
// policy draft with its saved copy, a save bar, the question asked on
// leaving with unsaved changes, and the more menu. Every change other than
// the policy goes to the server at once through _mutate, which reloads the
// policy keeping the draft.

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

#include "admin/admin_rules.h"
#include "core/clock.h"
#include "core/json.h"
#include "state/session_face.h"
#include "settings_kit/tools_common.h"

class AppButton;
class AppIconButton;
class AppSearchField;
class KitLabel;
class QVBoxLayout;
class QScrollArea;

namespace admin {

class ModelList;
class UserUsageSection;

enum class UserProfileTab { account, models, machines, tools, usage };
QString tabLabel(UserProfileTab tab);
QString tabName(UserProfileTab tab);

class UserProfilePage : public settings::SubScreen {
  Q_OBJECT
 public:
  UserProfilePage(SessionFace session, Json user, UserProfileTab initialTab = UserProfileTab::account,
                  QList<Json> resources = {}, QList<Json> grants = {}, QWidget* parent = nullptr);
  ~UserProfilePage() override;

  // The clock of the last-seen line; the system's unless set.
  void setClock(core::Clock& clock) { _clock = &clock; }

  // What the page closed with: none for a plain back press.
  std::shared_ptr<std::optional<bool>> result() const { return _result; }

  QString userId() const;
  bool isAdminUser() const;
  const Json& user() const { return _user; }
  UserProfileTab tab() const { return _tab; }
  bool loading() const { return _loading; }
  bool busy() const { return _busy; }
  bool policySupported() const { return _policySupported; }
  std::optional<QString> error() const { return _error; }
  std::optional<QString> notice() const { return _notice; }
  bool modelsRestricted() const { return _modelsRestricted; }
  const QSet<QString>& allowedModels() const { return _allowedModels; }
  const QSet<QString>& disabledTools() const { return _disabledTools; }
  const QList<Json>& grants() const { return _grants; }
  bool hasUnsavedPolicy() const;

  void setTab(UserProfileTab tab);
  // Shows a policy answer got by other means (a kept copy) as a load would.
  void applyAnswer(const Json& policyAnswer);
  QCoro::Task<> load(bool preserveDraft = false);
  QCoro::Task<bool> savePolicy(QString success = QStringLiteral("Настройки доступа сохранены"));
  QCoro::Task<std::optional<Json>> mutate(QString method, QString path, std::optional<Json> body,
                                          std::optional<QString> success = std::nullopt);
  void resetUnsavedPolicy();
  // The leaving question; true when the page may close.
  QCoro::Task<bool> handleBack();

  // Account actions.
  QCoro::Task<> toggleApp(QString app, bool on);
  QCoro::Task<> toggleAssistant(bool on);
  QCoro::Task<> toggleActive();
  QCoro::Task<> revokeSessions();
  QCoro::Task<> resetPasskeys();
  QCoro::Task<> resetPassword();
  QCoro::Task<> rename();
  QCoro::Task<> markService();
  // Grants.
  QCoro::Task<> giveResource(Json resource);
  QCoro::Task<> revokeGrant(Json grant);
  QCoro::Task<> editMcpTools(Json resource, Json grant);
  // Draft edits.
  void toggleSingleTool(const Json& group, const QString& tool);
  void toggleToolGroup(const Json& group);
  void setModelsRestricted(bool on);
  void toggleModel(const QString& id);
  // Ticks or clears the provider's models the search keeps.
  void setProviderGroup(const QString& provider, bool select);
  void selectAllModels();
  void clearModels();
  void toggleProviderFold(const QString& provider, bool shownFolded);
  void toggleToolGroupFold(const QString& groupId);

  AppSearchField* modelSearch() const { return _modelSearch; }
  AppSearchField* mcpSearch() const { return _mcpSearch; }
  ModelList* modelList() const { return _modelList; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct Parts;
  UserProfilePage(SessionFace session, Json user, UserProfileTab initialTab, QList<Json> resources,
                  QList<Json> grants, Parts parts, QWidget* parent);

  void _applyPolicyResponse(const Json& answer, bool preserveDraft);
  void _mergeUser(const Json& fresh);
  // Redraws what the state shows; `restOnly` redraws only below a search field.
  void _refresh();
  void _refreshTabRest();
  void _buildHeader();
  void _buildTabBar();
  void _buildTab(bool restOnly);
  void _syncSaveBar();
  QCoro::Task<> _moreMenu();
  QCoro::Task<> _close(bool result);

  // Tab contents (one source file each).
  void _buildAccountTab(QVBoxLayout* top);
  void _buildAccessSummary(QVBoxLayout* top);
  void _buildAppSwitches(QVBoxLayout* top);
  void _buildSecurity(QVBoxLayout* top);
  void _buildAssistantSwitch(QVBoxLayout* top);
  void _buildModelsTop(QVBoxLayout* top);
  void _buildModelsRest(QVBoxLayout* rest);
  void _buildToolsTop(QVBoxLayout* top);
  void _buildToolsRest(QVBoxLayout* rest);
  void _buildMachinesTab(QVBoxLayout* top);
  QWidget* _buildOrphans();
  QWidget* _resourceRow(const Json& resource);
  QList<QWidget*> _buildToolGroupRows(const Json& group);
  QList<Json> _mcpResources() const;
  QCoro::Task<std::optional<QStringList>> _pickMcpTools(Json resource, std::optional<QSet<QString>> initial,
                                                        QSet<QString> highlightNew);
  bool _narrowTabs() const;
  int _selectedValidModelCount() const;
  QString _modelQuery() const;
  // Shows the provider sections the search keeps, or the line saying none.
  void _syncModelList();
  // Lays the page out at once, top down, after the list changed its height.
  void _settleModelList();

  SessionFace _session;
  core::Clock* _clock = &core::systemClock();
  Json _user;
  UserProfileTab _tab;
  bool _loading = true;
  bool _busy = false;
  bool _policySupported = false;
  bool _changed = false;
  bool _leaving = false;
  std::optional<QString> _error, _notice;
  bool _modelsRestricted = false, _savedModelsRestricted = false;
  QSet<QString> _allowedModels, _savedAllowedModels, _disabledTools, _savedDisabledTools;
  QList<Json> _models, _providers, _toolGroups, _resources, _grants;
  // What the models tab reads of _models, kept with it.
  QList<ModelFacts> _modelFacts;
  QSet<QString> _modelIds;
  QSet<QString> _collapsedProviders, _expandedToolGroups;
  std::shared_ptr<std::optional<bool>> _result = std::make_shared<std::optional<bool>>();

  // Views that live as long as the page.
  QScrollArea* _scroll;
  QWidget* _content;
  QWidget* _header = nullptr;
  KitLabel* _errorLine = nullptr;
  QWidget* _noticeLine = nullptr;
  KitLabel* _noticeText = nullptr;
  QWidget* _spinner = nullptr;
  QWidget* _tabBar = nullptr;
  QWidget* _orphans = nullptr;
  QWidget* _tabTop = nullptr;
  // Kept while the usage tab is rebuilt, so its period and answer stay.
  QPointer<UserUsageSection> _usageSection;
  QWidget* _tabRest = nullptr;
  AppSearchField* _modelSearch = nullptr;
  AppSearchField* _mcpSearch = nullptr;
  ModelList* _modelList = nullptr;
  QWidget* _noMatch = nullptr;
  QWidget* _adminPart = nullptr;
  QWidget* _bottom;
  AppIconButton* _more;
  AppButton* _saveButton = nullptr;
  AppButton* _discardButton = nullptr;
  bool _tabsNarrow = false;
};

}  // namespace admin
