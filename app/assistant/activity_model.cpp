#include "assistant/activity_model.h"

#include <QPointer>
#include <stdexcept>

#include "assistant/task_labels.h"
#include "core/failure_kind.h"
#include "core/failures.h"
#include "platform/async.h"

VELMORA_LOG_AREA("velmora.assistant")

namespace assistant {

ActivityModel::ActivityModel(std::shared_ptr<Api> api, QObject* parent) : QObject(parent), _api(std::move(api)) {}

void ActivityModel::load() { platform::quietly(_load()); }

void ActivityModel::choose(int days) {
  if (days == _days) return;
  _days = days;
  load();
}

QCoro::Task<> ActivityModel::_load() {
  QPointer<ActivityModel> self(this);
  const int days = _days;
  _loading = true;
  _error.reset();
  Q_EMIT changed();
  std::optional<Activity> result;
  bool failed = false;
  try {
    if (!_api) throw std::runtime_error("no session");
    result = co_await loadActivity(_api, days);
  } catch (...) {
    logDropped(lcArea(), "loading the journal");
    failed = true;
  }
  if (!self || days != _days) {
    qCInfo(lcArea) << "journal of" << days << "days dropped: the page or its period changed";
    co_return;
  }
  if (failed) {
    _error = failureLine(FailureKind::loadFailed,
                         QStringLiteral("Проверьте связь и попробуйте ещё раз."));
    _loading = false;
    Q_EMIT changed();
  } else {
    show(days, std::move(result));
  }
}

void ActivityModel::show(int days, std::optional<Activity> journal) {
  _days = days;
  _error.reset();
  _journal = std::move(journal);
  _missing = !_journal;
  _loading = false;
  Q_EMIT changed();
}

QString periodHeading(int days) {
  return days == 7 ? QStringLiteral("За неделю") : QStringLiteral("За %1 дней").arg(days);
}

QStringList summaryLines(const ActivitySummary& s) {
  QStringList out{
      QStringLiteral("Поручений: %1 — готово %2, сбоев %3, ждали вас %4")
          .arg(s.tasksTotal())
          .arg(s.tasksDone())
          .arg(s.tasksFailed())
          .arg(s.tasksWaited()),
      QStringLiteral("Подтверждений: спрошено %1, разрешено %2, отклонено %3")
          .arg(s.asked())
          .arg(s.allowed())
          .arg(s.declined()),
      QStringLiteral("Действий инструментами: %1").arg(s.actionsTotal()),
  };
  const double cost = s.costUsd();
  const qint64 tokens = s.tokens();
  if (cost > 0 || tokens > 0) {
    QStringList parts;
    if (const QString usd = usdText(cost); !usd.isEmpty()) parts << usd;
    if (tokens > 0) parts << tokensText(tokens) + QStringLiteral(" токенов");
    out << QStringLiteral("Расход: ") + parts.join(QStringLiteral(", "));
  }
  return out;
}

QString entryTitle(const ActivityEntry& e) {
  if (!e.isTask()) return QStringLiteral("В чате с помощником");
  return e.title.isEmpty() ? QStringLiteral("Поручение") : e.title;
}

QString entryCaption(const ActivityEntry& e) {
  QStringList spend;
  if (const QString usd = usdText(e.costUsd); !usd.isEmpty()) spend << usd;
  if (e.tokens > 0) spend << tokensText(e.tokens) + QStringLiteral(" ток.");
  QStringList parts;
  if (const QString hm = hourMinute(e.at); !hm.isEmpty()) parts << hm;
  if (e.isTask()) parts << taskStatusText(e.status);
  if (!spend.isEmpty()) parts << spend.join(QStringLiteral(" · "));
  return parts.join(QStringLiteral(" · "));
}

QString actionLine(const ActivityAction& a) {
  return a.arg.isEmpty() ? a.tool : a.tool + QStringLiteral(" · ") + a.arg;
}

QString actionStatusLine(const ActivityAction& a) {
  QString label;
  if (a.status == u"done")
    label = QStringLiteral("выполнено");
  else if (a.status == u"failed")
    label = a.error.isEmpty() ? QStringLiteral("ошибка") : QStringLiteral("ошибка: ") + a.error;
  else if (a.status == u"declined")
    label = QStringLiteral("отклонено");
  else if (a.status == u"waiting")
    label = QStringLiteral("ждёт ответа");
  else
    label = QStringLiteral("идёт");
  const QString decision = a.decisionText();
  return decision.isEmpty() ? label : label + QStringLiteral(" · ") + decision;
}

StatusTone actionTone(const QString& status) {
  if (status == u"failed") return StatusTone::red;
  if (status == u"declined") return StatusTone::muted;
  if (status == u"waiting") return StatusTone::amber;
  return StatusTone::secondary;
}

}  // namespace assistant
