#pragma once

// The share-and-access dialog of a chat or project: users of this server,
// a public link (chats), users of paired servers.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "core/json.h"
#include "platform/task_set.h"
#include "state/sharing_face.h"

class AppSearchField;
class QVBoxLayout;

namespace sharing {

class CollabShareBody : public QWidget {
  Q_OBJECT
 public:
  CollabShareBody(SharingFace sharing, QString kind, QString targetId, QString title, bool owner,
                  int initialTab = 0, QWidget* parent = nullptr);

  // Both lists; a quiet load keeps what is shown while it runs.
  QCoro::Task<> load(bool quiet = false);
  QCoro::Task<> add(Json entry);
  QCoro::Task<> remove(Json share);
  QCoro::Task<> leave(Json share);
  QCoro::Task<> revokeAll();
  QCoro::Task<> refresh();
  void setTab(int tab);
  void setSearch(const QString& text);

  int tab() const { return _tab; }
  bool fedAvailable() const;
  bool loading() const { return _loading; }
  bool busy() const { return _busy; }
  const std::optional<QString>& error() const { return _error; }
  const std::vector<Json>& shares() const { return _shares; }
  // The directory entries that may be added, after the search.
  std::vector<Json> candidates() const;
  // "Общий · 2", "Личный", "Общий".
  QString badgeText() const;
  // Closes the dialog after a leave.
  std::function<void()> onLeft;

 private:
  enum class After;
  QCoro::Task<> _change(QString method, QString path, std::optional<Json> body, After after);
  void _rebuild();
  QWidget* _firstAction() const;
  void _focusFirstAction();
  QWidget* _header();
  QWidget* _usersTab();
  QWidget* _membersList(QWidget* tab);
  QWidget* _offeredList(std::size_t all, QWidget* tab);
  std::size_t _addableCount() const;
  std::vector<Json> _matching(const QString& search) const;
  QWidget* _memberRow(const Json& entry, QWidget* right, bool boldName, QList<QWidget*> badges);
  bool _isOpenTarget() const;
  bool _project() const { return _kind == QLatin1String("project"); }

  SharingFace _sharing;
  QString _kind, _targetId, _title;
  bool _owner;
  int _tab = 0;
  bool _loading = true, _refreshing = false, _busy = false;
  bool _focusPlaced = false;
  std::optional<QString> _error;
  Json _ownerEntry;
  std::vector<Json> _shares, _directory;
  QString _search;
  QVBoxLayout* _column = nullptr;
  QWidget* _content = nullptr;
  AppSearchField* _searchField = nullptr;
  QPointer<QWidget> _linkPanel, _fedPanel, _offeredView;
  platform::TaskSet _tasks;  // the lists' loads; they are aborted with it
};

// Shows the dialog; completes when it closes.
QCoro::Task<> showCollabShareDialog(QPointer<QWidget> context, SharingFace sharing, bool owner,
                                    QString kind, QString targetId, QString title,
                                    int initialTab = 0);

}  // namespace sharing
