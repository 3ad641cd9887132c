#pragma once

// Serves "kavri/notify" for a test in place of the runner and keeps what
// went out: each notification as a watched notifier showed it, and every
// call with its argument. Header-only; one per test at a time.
//
//   RecordingNotify notify(state.notifier.get());
//   ... run the code that notifies ...
//   EXPECT_EQ(notify.shown[0].title, "Готово");

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/method_channel.h"
#include "platform/notifier.h"

class RecordingNotify {
 public:
  struct Call {
    QString method;
    Json argument;
  };

  explicit RecordingNotify(Notifier* watched = nullptr) {
    platform::MethodChannels::instance().serve(
        QStringLiteral("kavri/notify"), [this](QString method, Json argument) {
          return _answer(this, std::move(method), std::move(argument));
        });
    if (watched) watch(*watched);
  }
  ~RecordingNotify() {
    platform::MethodChannels::instance().serve(QStringLiteral("kavri/notify"), {});
    platform::MethodChannels::instance().listen(QStringLiteral("kavri/notify"), {});
  }
  // Keeps in `shown` what the notifier shows from now on, while this lives.
  void watch(Notifier& notifier) {
    notifier.watcher = [this, alive = std::weak_ptr<bool>(_alive)](const ShownNotice& n) {
      if (alive.lock()) shown.append(n);
    };
  }
  RecordingNotify(const RecordingNotify&) = delete;
  RecordingNotify& operator=(const RecordingNotify&) = delete;

  // The arguments of the calls of one method, in order.
  std::vector<Json> argumentsOf(const QString& method) const {
    std::vector<Json> out;
    for (const auto& c : calls)
      if (c.method == method) out.push_back(c.argument);
    return out;
  }
  int count(const QString& method) const { return int(argumentsOf(method).size()); }

  QList<ShownNotice> shown;
  std::vector<Call> calls;
  // False: "show" fails with a platform error of this code.
  bool accept = true;
  QString refusal = QStringLiteral("failed");
  // What "take" hands out, once.
  Json startTarget = nullptr;

 private:
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

  static QCoro::Task<Json> _answer(RecordingNotify* self, QString method, Json argument) {
    self->calls.push_back(Call{method, argument});
    if (method == QLatin1String("show")) {
      if (!self->accept) throw platform::PlatformError(self->refusal, QStringLiteral("refused"));
      co_return Json(true);
    }
    if (method == QLatin1String("permit")) co_return Json(true);
    if (method == QLatin1String("take")) co_return std::exchange(self->startTarget, Json(nullptr));
    if (method == QLatin1String("cancelAll")) co_return Json(nullptr);
    throw platform::NotImplemented(method);
  }
};
