#pragma once

// The built agent program, installed in a home of its own against a device
// link and linked there, as a machine's owner would run it; uninstalled
// with everything it kept when the object goes. The link's thread must be
// the caller's: every wait here runs its event loop.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

#include <chrono>
#include <string>

namespace vtest {

class FakeDeviceLink;

class LinkedAgent {
 public:
  struct Ran {
    int code = -1;
    QString out, err;
  };
  // Enrols as machine `machine` with a one-time token the link is told of.
  LinkedAgent(FakeDeviceLink& link, QString program, std::string machine);
  ~LinkedAgent();
  LinkedAgent(const LinkedAgent&) = delete;
  LinkedAgent& operator=(const LinkedAgent&) = delete;

  // Installs and waits until the agent has linked; false with the reason in `why`.
  bool start(QString* why);
  // One command of the program against the agent's home.
  Ran run(const QStringList& args, const QByteArray& input = {},
          std::chrono::seconds limit = std::chrono::seconds(90));
  // Ends the running agent and removes what it kept.
  void stop();
  // The agent's state folder (grants.json, status.json).
  QString stateDir() const;
  // Before start: every command runs as user `uid` (needs root and setpriv),
  // its home handed to that user. False when it cannot.
  bool runAs(uid_t uid, gid_t gid);
  // Before start: a variable of the agent's environment (DISPLAY, say).
  void setEnv(const QString& name, const QString& value) { _env.insert(name, value); }

 private:
  FakeDeviceLink& _link;
  QString _program;
  std::string _machine;
  QTemporaryDir _home;
  QProcessEnvironment _env;
  bool _installed = false;
  QStringList _as;  // setpriv's arguments before the program; empty: as this process
};

}  // namespace vtest
