#pragma once

// The files of the open chat's folders on the server: one folder at a time,
// with its path bar, going into sub-folders, downloading a file to a place
// the user picks, deleting after a confirmation, uploading and restarting
// the sandbox.
//
//   co_await filesDialog(this, state);  // completes when the dialog closes

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include "api/files_api.h"
#include "core/json.h"
#include <functional>
#include <optional>

#include "platform/task_set.h"
#include "state/lists_face.h"

class Api;
class AppButton;
class AppSegmented;
class KitLabel;
class QScrollArea;

// Shows a project file (its folder-qualified path) for the chat: the caller's viewer.
using ShowProjectFile = std::function<void(const QString& path, const std::optional<QString>& chatId)>;

// The files of the open chat's folders; completes when the dialog closes. A
// file's row shows it with `show` (the dialog closes) and saves it with its
// download button; without `show` the row saves it too.
QCoro::Task<> filesDialog(QWidget* context, ListsFace state, ShowProjectFile show = {});

// One row of a folder listing.
struct FileEntry {
  QString name;                       // as the server wrote it; never empty
  bool dir = false;
  std::optional<qint64> bytes{};  // files only
  bool operator==(const FileEntry&) const = default;
};

// The entries of a listing answer in the server's order; rows without a
// text name are left out, and a size that is not a number of bytes up to
// 2^53 gives none. Throws FormatError when the answer is not a map with an
// "entries" list.
std::vector<FileEntry> fileEntriesOf(const Json& answer);
// The name as a row shows it: control characters made U+FFFD, a long name cut.
QString shownFileName(const QString& name);
// Whether the name can stand as one step inside a folder: no "/", NUL, "."
// or "..".
bool fileNameFitsPath(const QString& name);

// The dialog's body: folder switch, path bar with the actions, the listing
// and the error line. It lays its parts out itself and reports its natural
// height for a width.
class FilesDialogView : public QWidget {
  Q_OBJECT
 public:
  static constexpr qint64 kUploadLimit = 20'000'000;  // bytes
  static constexpr int kShownRows = 1000;

  FilesDialogView(ListsFace state, QWidget* parent = nullptr, ShowProjectFile show = {});
  ~FilesDialogView() override;

  bool perChat() const { return _perChat; }
  const std::vector<ChatFolder>& folders() const { return _folders; }
  const ChatFolder& folder() const { return _folders[_folder]; }
  const QString& path() const { return _path; }
  // None while the first listing of a folder loads.
  const std::optional<std::vector<FileEntry>>& entries() const { return _entries; }
  const std::optional<QString>& error() const { return _error; }
  // Listing answers that came back, the dropped ones too.
  int answered() const { return _answered; }

  // Lists the current path.
  void load();
  // Shows the folder with that root from its top.
  void pickFolder(const QString& root);
  // Makes the path (names joined by "/", "." for the top) current and lists it.
  void goTo(const QString& path);
  // A folder is gone into, a file downloaded to a place the user picks.
  void open(const FileEntry& entry);
  // Saves a file to a place the user picks.
  void download(const FileEntry& entry);
  // Deletes after the user confirmed.
  void remove(const FileEntry& entry);
  void upload();
  void restart();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return QSize(0, 0); }

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The path of a name in the current folder: none for a name that cannot
  // stand in a path (the error is then set).
  std::optional<QString> _pathOf(const QString& name);
  std::optional<QString> _route(const QString& operation, const QString& path) const;
  std::shared_ptr<Api> _api() const;
  void _fail(const QString& text);
  // Brings the parts up to date; `list` rebuilds the listing too.
  void _sync(bool list);
  void _syncPath();
  void _syncList();
  int _lay(int width, int height, bool apply) const;

  // With `keepError` a good answer leaves the error shown (after uploads).
  static QCoro::Task<> _list(QPointer<FilesDialogView> self, bool keepError);
  static QCoro::Task<> _download(QPointer<FilesDialogView> self, FileEntry entry);
  static QCoro::Task<> _remove(QPointer<FilesDialogView> self, FileEntry entry);
  static QCoro::Task<> _upload(QPointer<FilesDialogView> self);
  static QCoro::Task<> _restart(QPointer<FilesDialogView> self);

  ListsFace _state;
  ShowProjectFile _show;
  QString _project;
  std::optional<QString> _chat;
  std::vector<ChatFolder> _folders;
  bool _perChat = false;
  std::size_t _folder = 0;
  QString _path = QStringLiteral(".");
  std::optional<std::vector<FileEntry>> _entries;
  std::optional<QString> _error;
  int _gen = 0;
  int _answered = 0;
  bool _uploading = false;

  AppSegmented* _switch = nullptr;
  QWidget* _hint = nullptr;
  KitLabel* _hintLabel = nullptr;
  QWidget* _bar = nullptr;
  QWidget* _crumbs = nullptr;
  QWidget* _actions = nullptr;
  AppButton* _uploadButton = nullptr;
  AppButton* _restartButton = nullptr;
  QWidget* _progress = nullptr;
  QScrollArea* _scroll = nullptr;
  KitLabel* _errorLabel = nullptr;
  platform::TaskSet _tasks;  // its listings; they are aborted with it
};
