#pragma once

// The app's only direct contact with the agent program on this computer:
// finds the installed or the shipped agent, runs its `status` and `install`
// commands as child processes, registers this computer before an install
// and, when the app ships no agent, downloads one named in the server's
// signed manifest and checks it before it runs. No screens.

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "machines/link_clock.h"
#include "platform/async.h"

class Api;

namespace machines {

// Splits decoded output into lines at LF, CR LF or CR. Lines longer than
// kMaxLine keep their start and end in "…".
class LineSplitter {
 public:
  static constexpr qsizetype kMaxLine = 4096;
  // The complete lines of the next piece of bytes.
  QStringList feed(QByteArrayView bytes);
  // What is left once the stream has ended.
  QStringList finish();

 private:
  void _add(QStringView text, QStringList& out);
  void _emit(QStringList& out);
  QByteArray _pending;
  QString _line;
  bool _cut = false;
  bool _afterCr = false;
};

// One started agent command: its merged output lines and its exit code.
class AgentRun : public QObject {
  Q_OBJECT
 public:
  explicit AgentRun(QObject* parent = nullptr);
  ~AgentRun() override;

  // The lines so far are handed over at once, later ones as they come.
  // One listener only.
  void listen(std::function<void(const QString&)> onLine);
  bool linesClosed() const { return _linesClosed.isSet(); }
  std::optional<int> exitCode() const { return _exitCode; }
  // The exit code; a StateError when the program did not start or took no input.
  QCoro::Task<int> waitExit();
  // Waits for the line stream's end, at most `limit` on `clock`.
  QCoro::Task<> waitLines(LinkClock& clock, std::chrono::milliseconds limit);

  // Used by the host that starts the process.
  void _start(const QString& program, const QStringList& args, const QByteArray& input);

 Q_SIGNALS:
  void line(const QString& text);
  void linesEnded();

 private:
  void _take(QProcess::ProcessChannel channel);
  void _streamEnded(int which);
  void _push(const QStringList& lines);

  QProcess* _process = nullptr;
  LineSplitter _split[2];
  bool _ended[2] = {false, false};
  QStringList _buffered;
  std::function<void(const QString&)> _listener;
  std::optional<int> _exitCode;
  std::optional<QString> _failed;
  platform::Latch _exited;
  platform::Latch _linesClosed;
};

class SystemAgentHost {
 public:
  struct Options {
    // The home folder; HOME when empty.
    QString home;
    // The app's own executable; the running one when empty.
    QString executable;
    std::shared_ptr<LinkClock> clock;
    std::chrono::milliseconds statusLimit{15000};
    std::chrono::milliseconds lastLinesWait{2000};
  };
  SystemAgentHost();
  explicit SystemAgentHost(Options options);
  virtual ~SystemAgentHost() = default;

  static QString programName();
  // The installed program's path, or none when HOME is unknown.
  std::optional<QString> installedProgram() const;
  QStringList installedProgramCandidates() const;
  // The status answer; none when no installed program exists.
  virtual QCoro::Task<std::optional<Json>> status();
  // Starts the program; the run is owned by the caller.
  std::shared_ptr<AgentRun> run(const QString& program, const QStringList& args,
                                const QString& input);
  static QString bundledProgramFor(const QString& executable);
  std::optional<QString> bundledProgram() const;
  // Downloads `file` into a new temporary folder and checks it; the folder
  // goes again on any failure.
  QCoro::Task<QString> fetch(Api& api, QString file, QString sha256, qint64 size);
  static QString computerName(const QString& hostName);
  QString defaultName() const;
  static QStringList installArgs(const QStringList& grants, const QString& name,
                                 const QString& server, bool elevated);

  LinkClock& clock() const { return *_o.clock; }
  const Options& options() const { return _o; }
  // The status runs killed at the time limit so far.
  int statusKills() const { return _statusKills; }

 private:
  Options _o;
  int _statusKills = 0;
};

// The shared host, made on first use.
SystemAgentHost& agentHost();

// The manifest's file name of this platform's agent and the platform word
// this computer registers with.
QString agentFileName();
QString agentPlatform();

// The lower-case hex SHA-256 of a file read as a stream; empty when it cannot
// be read.
QByteArray sha256OfFile(const QString& file);
// Completes when the file's SHA-256 equals `sha256` (hex, any case); the
// hashing runs on the disk worker.
QCoro::Task<> verifySha256(QString file, QString sha256);

// Registers this computer, finds or downloads the agent and runs its
// install; completes with the exit code.
QCoro::Task<int> installLocalAgent(Api& api, SystemAgentHost& host, QString name,
                                   QStringList grants, std::optional<QString> device,
                                   std::function<void(const QString&)> onLine);

// The agent program from the signed manifest, downloaded and checked.
QCoro::Task<QString> downloadAgent(Api& api, SystemAgentHost& host);

}  // namespace machines
