#pragma once

// The state of the self-check page: the server's report, a check on start
// and on request, repairs of one fix or of everything safe. A 404 means the
// server has no self-check. Outcomes after the model is gone are dropped.

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "api/assistant_records.h"

class Api;

namespace assistant {

class DoctorModel : public QObject {
  Q_OBJECT
 public:
  // `reload` runs after a successful repair (the hub's load), not awaited.
  DoctorModel(std::shared_ptr<Api> api, std::function<void()> reload, QObject* parent = nullptr);

  const std::optional<DoctorReport>& report() const { return _report; }
  bool loading() const { return _loading; }
  bool fixing() const { return _fixing; }
  bool missing() const { return _missing; }
  const std::optional<QString>& error() const { return _error; }
  const QStringList& done() const { return _done; }

  void check();
  // No list repairs everything safe; a list names the fixes.
  void fix(std::optional<QStringList> fixes = std::nullopt);

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<> _check();
  QCoro::Task<> _fix(std::optional<QStringList> fixes);

  std::shared_ptr<Api> _api;
  std::function<void()> _reload;
  std::optional<DoctorReport> _report;
  bool _loading = true;
  bool _fixing = false;
  bool _missing = false;
  std::optional<QString> _error;
  QStringList _done;
};

// "За 7 дней: обращений к моделям N, токенов M[, около $X]"; empty without calls.
QString doctorUsageText(const DoctorReport& r);

}  // namespace assistant
