#include "assistant/doctor_model.h"

#include <QPointer>

#include "api/api_error.h"
#include "api/assistant_api.h"
#include "assistant/activity_journal.h"
#include "core/failures.h"
#include "platform/async.h"

VELMORA_LOG_AREA("velmora.assistant")

namespace assistant {

DoctorModel::DoctorModel(std::shared_ptr<Api> api, std::function<void()> reload, QObject* parent)
    : QObject(parent), _api(std::move(api)), _reload(std::move(reload)) {}

void DoctorModel::check() { platform::quietly(_check()); }

void DoctorModel::fix(std::optional<QStringList> fixes) { platform::quietly(_fix(std::move(fixes))); }

QCoro::Task<> DoctorModel::_check() {
  QPointer<DoctorModel> self(this);
  _loading = true;
  _error.reset();
  Q_EMIT changed();
  std::exception_ptr failure;
  std::optional<DoctorReport> report;
  try {
    report = co_await AssistantApi(_api).doctor();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) {
    qCInfo(lcArea) << "self-check dropped: the page went";
    co_return;
  }
  if (failure) {
    const auto e = failureAs<ApiError>(failure);
    _missing = e && e->status == 404;
    if (_missing)
      _error.reset();
    else
      _error = QStringLiteral("Не удалось проверить. Проверьте связь и попробуйте ещё раз.");
  } else {
    _report = std::move(report);
  }
  _loading = false;
  Q_EMIT changed();
}

QCoro::Task<> DoctorModel::_fix(std::optional<QStringList> fixes) {
  if (_fixing) co_return;
  QPointer<DoctorModel> self(this);
  _fixing = true;
  _error.reset();
  Q_EMIT changed();
  std::optional<DoctorFixed> fixed;
  std::exception_ptr failure;
  try {
    fixed = co_await AssistantApi(_api).doctorFix(std::move(fixes));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) {
    qCInfo(lcArea) << "repair outcome dropped: the page went";
    co_return;
  }
  _fixing = false;
  if (failure || !fixed) {
    _error = QStringLiteral("Не получилось починить. Попробуйте ещё раз.");
    Q_EMIT changed();
    co_return;
  }
  _report = std::move(fixed->report);
  _done = fixed->done;
  Q_EMIT changed();
  if (_reload) _reload();
}

QString doctorUsageText(const DoctorReport& r) {
  if (r.calls <= 0) return {};
  QString text = QStringLiteral("За 7 дней: обращений к моделям %1, токенов %2").arg(r.calls).arg(r.tokens);
  if (r.costUsd) text += QStringLiteral(", около $") + fixedText(*r.costUsd, 2);
  return text;
}

}  // namespace assistant
