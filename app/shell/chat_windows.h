#pragma once

// Chats in windows of their own. Each chat window is a process of its own
// started by the window facility with "multi_window", its id and an argument
// naming the server and the chat. The main window's ChatWindows makes them,
// brings an open one to the front, lends them access tokens, keeps their
// unsent messages and adopts them once a window is gone.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>

#include "core/json.h"
#include "platform/window_facility.h"
#include "state/lists_face.h"
#include "state/session_services.h"

namespace platform {
class Prefs;
}
class OutboxFile;

// A child window's start request.
struct WindowAsk {
  QString window;
  // Both empty when the argument is not a chat argument.
  QString server;
  QString chat;

  // The request of start arguments "multi_window", id, argument; none for
  // anything else (the main window).
  static std::optional<WindowAsk> of(const QStringList& args);
  // The chat id of a chat window's argument; none for any other text.
  static std::optional<QString> chatOf(const QString& argument);
  static QString argument(const QString& server, const QString& chat);
};

// The main window's operations on the window facility: the given one, or
// the one its source answers at each call. Failures reach the caller.
class PluginWindows {
 public:
  using Source = std::function<platform::WindowFacility*()>;
  explicit PluginWindows(platform::WindowFacility* facility) : _source([facility] { return facility; }) {}
  explicit PluginWindows(Source source) : _source(std::move(source)) {}

  // A hidden new window with that argument: its id.
  QCoro::Task<QString> create(QString argument);
  QCoro::Task<> show(QString window);
  QCoro::Task<> front();
  // Window id → argument of every window but this one.
  QCoro::Task<std::map<QString, QString>> others();
  // Sets (empty: removes) the handler of "kavri/main".
  void serve(platform::MainHandler handler);
  // A call on another window's own channel.
  QCoro::Task<Json> call(QString window, QString method, Json argument);

  // Throws when there is none.
  platform::WindowFacility& facility() const;

 private:
  Source _source;
};

class ChatWindows final : public QObject, public SessionWindows {
  Q_OBJECT

 public:
  static constexpr int kLimit = 4;

  ChatWindows(ListsFace state, PluginWindows windows);
  ~ChatWindows() override;

  QCoro::Task<> start() override;
  // None when the window was opened, brought up or is being opened; else the
  // message to show.
  QCoro::Task<std::optional<QString>> open(Json row);
  static bool canOpen(const Json& row);
  void takeAll() override;
  QCoro::Task<> stop() override;
  bool opensWindows() const override { return true; }
  bool opensWindow(const Json& row) const override { return canOpen(row); }
  QCoro::Task<> openWindow(Json row) override;

  bool stopped() const { return _stopped; }
  // Window id → its unsent items (JSON text); never "[]".
  const std::map<QString, QString>& waiting() const { return _waiting; }
  const QSet<QString>& opening() const { return _opening; }
  // Ends once the windows' waiting items told so far are on the disk; false
  // when the last write failed (true where they live in the preferences).
  QCoro::Task<bool> waitingOnDisk();

  // One call on "kavri/main" from the window `caller` proved to be.
  QCoro::Task<Json> _handle(QString caller, QString method, Json argument);
  QString _waitingKey() const;
  void _keepWaiting();
  QCoro::Task<> _look();

 private:
  QCoro::Task<Json> _access(Json argument);
  void _pref(const Json& argument);
  void _waitingOf(const QString& caller, const Json& argument);
  QCoro::Task<> _openHere(QString chat);
  // The session's preferences; null once it is gone.
  platform::Prefs* _store() const;
  // The folder of the windows' waiting items (chosen at start); none where
  // the preferences are no file or no account is known.
  std::shared_ptr<OutboxFile> _waitingFile();

  ListsFace _state;
  PluginWindows _windows;
  bool _stopped = false;
  bool _stopping = false;
  QSet<QString> _opening;
  std::map<QString, QString> _waiting;
  std::shared_ptr<OutboxFile> _file;
  bool _fileLoaded = false;
  QMetaObject::Connection _changes;
};
