#pragma once

// One runner per login. The first start holds a lock file (flock) in the
// user's runtime folder and listens on a Unix socket beside it, open to this
// user only (mode 0600, the peer's uid checked); a second start finds that
// socket, waits for the first instance's answer, sends one tagged request
// ("activate", or "open:" and a payload) and leaves. A start that gets no
// answer starts as the first and takes the socket over. Plain sockets rather
// than Qt Network: the runner does not load that library at its start.
//
// The first instance answers each connection with the 4 bytes "VELX"; a
// frame is those 4 bytes followed by the request in UTF-8 (at most 4 KiB);
// the sender closes the connection after it.
//
// A first instance that stopped answering for a while (stopped, debugged,
// swapped out) may find, when it goes on, that a later start took the socket
// over: it then hands its window over to that one and stands down
// (`onReplaced`). A start that runs without the lock takes it once the
// instance holding it has ended, and a start that takes a free lock still
// hands its request to a live listener without it.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "instance_frame.h"

class QSocketNotifier;

namespace single_instance {

inline constexpr const char* kTag = instance_frame::kTag.data();
inline constexpr qsizetype kTagSize = qsizetype(instance_frame::kTag.size());
inline constexpr qsizetype kMaxRequest = qsizetype(instance_frame::kMaxRequest);

// Exactly "--background", case and all.
bool isBackgroundFlag(const QString& arg);
// "activate", or "open:" and the first non-empty "--open=" payload or bare
// link.
QString requestOf(const QStringList& args);
// The frame a second start sends; none with "--background", which forwards
// nothing. A request over 4 KiB falls back to "activate".
std::optional<QByteArray> frameOf(const QStringList& args);
// The request of a whole frame; none when it is untagged, too long or not
// UTF-8.
std::optional<QString> requestOfFrame(const QByteArray& frame);

// The folder of the lock and the socket: $XDG_RUNTIME_DIR when it is a
// folder of this user that others cannot write, otherwise a folder of our own
// under the temporary folder. Empty, with `why` set, when neither will do.
QString runtimeFolder(QString* why = nullptr);

struct Options {
  // Where the lock and the socket go; empty: runtimeFolder().
  QString folder{};
  int tries = 50;
  int spacingMs = 100;
  int sendTimeoutMs = 3000;  // for the bytes to go
  // How long a connected first instance may take to answer.
  int answerTimeoutMs = 3000;
  // How long a peer may take to send its frame and close.
  int peerTimeoutMs = 3000;
  // Waits between two tries; unset: sleeps.
  std::function<void(int ms)> pause{};
  // Runs between short waits for an answer; unset: one wait.
  std::function<void()> meanwhile{};
  // How often a first instance checks that the socket is still its own and,
  // without the lock, tries to take it; 0: never.
  int watchMs = 1000;
};

// The outcome of a start.
enum class Start {
  first,     // this process holds the lock (or runs without one) and listens
  forwarded  // a first instance answered and took the request; exit 0
};

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(Options options = {}, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Takes the lock, or hands `args` to the instance that holds it; what it
  // cannot do it logs, and it starts as the first. Needs no application
  // object.
  Start start(const QStringList& args);
  // A first start listens for second starts from then on (with the
  // application object made); false when it cannot.
  bool listen();

  // Where requests go; until set they wait.
  void onRequest(std::function<void(const QString& request)> handler);
  // Called once when another instance answers on the socket this one bound:
  // "activate" went to it, and this one must stop writing and leave. Once
  // set, a process that goes on after a stop and finds that so exits (0)
  // in its SIGCONT handler instead, before any other code of it runs.
  void onReplaced(std::function<void()> handler);
  // Checks the socket and the lock now (also on every watch tick and when
  // the process continues after a stop).
  void check();

  QString socketPath() const;
  QString lockPath() const;
  bool listening() const;
  bool holdsLock() const { return _lockFd >= 0; }
  // Why the single-instance guard is off, when it is.
  QString problem() const { return _problem; }

 private:
  bool _lock();
  bool _listen();
  instance_frame::Reach _forward(const QStringList& args, bool tryHard);
  void _accept();
  void _deliver(const QString& request);
  void _watch();

  class Peer;

  Options _o;
  int _lockFd = -1;
  bool _mayListen = false;
  int _listenFd = -1;
  QSocketNotifier* _listener = nullptr;
  std::function<void(const QString&)> _handler;
  std::function<void()> _replaced;
  bool _standingDown = false;
  // The socket file this instance bound.
  quint64 _socketDev = 0;
  quint64 _socketIno = 0;
  QStringList _waiting;
  QString _problem;
};

}  // namespace single_instance
