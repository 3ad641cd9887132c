#pragma once

// Sets an environment variable while it lives and then puts back what was
// there, unset when it was unset.
//
//   vtest::KeptEnv cache("XDG_CACHE_HOME", dir.path().toLocal8Bit());

#include <QByteArray>
#include <QtGlobal>

namespace vtest {

class KeptEnv {
 public:
  KeptEnv(const char* name, const QByteArray& value)
      : _name(name), _was(qgetenv(name)), _set(qEnvironmentVariableIsSet(name)) {
    qputenv(name, value);
  }
  ~KeptEnv() {
    if (_set)
      qputenv(_name, _was);
    else
      qunsetenv(_name);
  }
  KeptEnv(const KeptEnv&) = delete;
  KeptEnv& operator=(const KeptEnv&) = delete;

  void set(const QByteArray& value) const { qputenv(_name, value); }

 private:
  const char* _name;
  QByteArray _was;
  bool _set;
};

}  // namespace vtest
