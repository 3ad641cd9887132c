#pragma once

// «Служебные задачи»: the server's background tasks (summaries, titles,
// reviews and the like), each with its chain of models, when it last ran,
// who stood in for whom and whether it keeps failing; the user picks one
// model for a task or leaves it on the automatic chain.

#include <QCoroTask>
#include <QDateTime>
#include <QSet>
#include <QWidget>
#include <optional>

#include "core/clock.h"
#include "core/json.h"
#include "platform/task_set.h"
#include "state/usage_face.h"

class QVBoxLayout;

namespace models {

// A short Russian age of `at` (seconds since the epoch) against `now`: "только
// что", "5 мин назад", "3 ч назад" on the same day, else dayTime. Empty for
// a value that is not a number.
QString serviceWhen(const Json& at, const QDateTime& now);
// Since when, to follow a verb: "с 14:20", "с 22:00 вчера", "с 3 марта, 09:15"; empty for no time.
QString serviceSince(const Json& at, const QDateTime& now);

class ServiceModelsPage : public QWidget {
  Q_OBJECT
 public:
  ServiceModelsPage(UsageFace face, QWidget* parent = nullptr, core::Clock& clock = core::systemClock());
  ~ServiceModelsPage() override;

  const std::optional<Json>& roles() const { return _roles; }
  bool loading() const { return _loading; }
  const std::optional<QString>& error() const { return _error; }
  const QSet<QString>& busy() const { return _busy; }

  // Takes the height of the page it is pushed in.
  QSize sizeHint() const override { return QSize(640, QWIDGETSIZE_MAX / 4); }

  QCoro::Task<> load();
  // Opens the picker for the role and saves what was picked.
  QCoro::Task<> choose(Json role);
  // The label the cards give a model id.
  QString modelLabel(const QString& id) const;
  // The picker; the app's sheet unless set (tests).
  std::function<QCoro::Task<std::optional<QString>>(QWidget*, QString title, QString current,
                                                    QList<std::pair<QString, QString>> options)>
      pick;

 private:
  QCoro::Task<> _save(QString key, QString model);
  void _rebuild();
  QWidget* _card(const Json& role, const QDateTime& now);
  QString _tried(const Json& failed) const;

  UsageFace _session;
  core::Clock& _clock;
  std::optional<Json> _roles;
  bool _loading = true;
  std::optional<QString> _error;
  QSet<QString> _busy;
  QVBoxLayout* _column;
  QWidget* _body = nullptr;
  platform::TaskSet _tasks;
};

// The page as a pushed full page with its back button.
QWidget* makeServiceModelsScreen(UsageFace face);

}  // namespace models
