#pragma once

// Where content shared into the app from outside goes: the sheet "Куда
// отправить" offers a new chat, a new chat in a project or an existing chat,
// and the hand-off acts on the pick. On the desktop nothing is ever shared
// in (ShareIn gives nothing), so the hand-off returns at once there.

#include <QCoroTask>
#include <QHash>
#include <QMetaType>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "platform/hand_out.h"

class AppState;
class AppSearchField;
class QVBoxLayout;

struct IncomingSharePick {
  enum class Kind { newChat, newChatInProject, existingChat };
  Kind kind = Kind::newChat;
  Json record;  // the project or the chat; null for a plain new chat
};
Q_DECLARE_METATYPE(IncomingSharePick)

// What the sheet offers for a search text: projects by activity, then at
// most 12 chats, newest first.
struct IncomingShareCandidates {
  std::vector<Json> projects;
  std::vector<Json> chats;
  QHash<QString, QString> projectTitles;  // of the candidate projects
};
IncomingShareCandidates incomingShareCandidates(const AppState& state, const QString& search);

// The sheet's body; rebuilt as the search text changes.
class IncomingShareBody : public QWidget {
  Q_OBJECT
 public:
  IncomingShareBody(AppState& state, Shared shared, std::function<void(IncomingSharePick)> onPick,
                    QWidget* parent = nullptr);

  AppSearchField* searchField() const { return _search; }

 private:
  void _rebuild(const QString& text);

  QPointer<AppState> _state;
  Shared _shared;
  std::function<void(IncomingSharePick)> _onPick;
  AppSearchField* _search = nullptr;
  QWidget* _list = nullptr;
};

// Opens the sheet over the context's window; none when it is dismissed.
QCoro::Task<std::optional<IncomingSharePick>> showIncomingShareSheet(QWidget* context, AppState& state,
                                                                     Shared shared);

// The home shell's hand-off of shared content: takes what waits, asks
// where it goes, opens or prepares that chat, shows the chat pane and hands
// the content on. One runs at a time; a second call meanwhile returns.
class IncomingShareHandOff {
 public:
  struct Hooks {
    std::function<std::optional<Shared>()> take = &ShareIn::take;
    // Null: the sheet over `context`.
    std::function<QCoro::Task<std::optional<IncomingSharePick>>(Shared)> pick{};
    std::function<void(const QString& projectId)> expand{};  // unfolds the project in the sidebar
    std::function<void()> showChat{};
    // Null: the text goes into the composer and the files are attached.
    std::function<QCoro::Task<>(Shared)> deliver{};
  };

  IncomingShareHandOff(AppState* state, QWidget* context, Hooks hooks);
  ~IncomingShareHandOff() { *_alive = false; }
  IncomingShareHandOff(const IncomingShareHandOff&) = delete;
  IncomingShareHandOff& operator=(const IncomingShareHandOff&) = delete;

  QCoro::Task<> run();
  bool sharing() const { return _sharing; }

 private:
  QCoro::Task<> _run(std::shared_ptr<bool> alive);

  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  QPointer<AppState> _state;
  QPointer<QWidget> _context;
  Hooks _hooks;
  bool _sharing = false;
};
