#pragma once

// The state of the activity page: the journal of the chosen period (7 or 30
// days), loaded on start, on retry and on every change of period. A result
// for a period no longer chosen is dropped, and so is any result once the
// model is gone.

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "assistant/activity_journal.h"
#include "assistant/task_labels.h"

class Api;

namespace assistant {

class ActivityModel : public QObject {
  Q_OBJECT
 public:
  explicit ActivityModel(std::shared_ptr<Api> api, QObject* parent = nullptr);

  const std::optional<Activity>& journal() const { return _journal; }
  bool loading() const { return _loading; }
  bool missing() const { return _missing; }
  const std::optional<QString>& error() const { return _error; }
  int days() const { return _days; }

  void load();
  // Shows a journal of `days` days that is already at hand (none: the server keeps none).
  void show(int days, std::optional<Activity> journal);
  // Picks 7 or 30 days; the chosen period does nothing.
  void choose(int days);

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<> _load();

  std::shared_ptr<Api> _api;
  std::optional<Activity> _journal;
  bool _loading = true;
  bool _missing = false;
  std::optional<QString> _error;
  int _days = 7;
};

// "За неделю" or "За 30 дней".
QString periodHeading(int days);
// The summary card's caption lines, the spending line only when there is some.
QStringList summaryLines(const ActivitySummary& s);
// An entry's title and caption (time, task status, spending).
QString entryTitle(const ActivityEntry& e);
QString entryCaption(const ActivityEntry& e);
// An action's first line (tool and argument) and second (status, decision).
QString actionLine(const ActivityAction& a);
QString actionStatusLine(const ActivityAction& a);
StatusTone actionTone(const QString& status);

}  // namespace assistant
