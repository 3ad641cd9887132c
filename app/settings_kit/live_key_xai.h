#pragma once

// The xAI side of the live voice: the box that saves or removes an own API
// key and signs in or out with a subscription through a device code, the
// sign-in box of that code inside a dialog, and the one-row summary that
// opens the box. All of it talks to "/v1/integrations/xai".

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/clock.h"
#include "core/json.h"
#include "platform/task_set.h"
#include "settings_kit/live_key_gemini.h"

class QVBoxLayout;

namespace settings {

// The subscription part of an xAI state; an empty map when it is not one.
Json xaiSub(const Json& state);
// Seconds to the next poll: the interval truncated, 5 when it is absent or not
// a number, held to 3..60.
int xaiPollSeconds(const Json* interval);

class XaiBox final : public QWidget {
  Q_OBJECT
 public:
  // `clock` drives the sign-in's poll (the system's when null).
  explicit XaiBox(ApiSource api, QWidget* parent = nullptr, core::Clock* clock = nullptr);
  ~XaiBox() override;

  const std::optional<Json>& state() const { return _key->model().state; }
  AppTextField* field() const { return _key->field(); }
  bool unsupported() const { return _key->model().absent; }
  bool busy() const { return _key->model().busy; }
  bool editing() const { return _key->model().editing; }
  const std::optional<QString>& loadError() const { return _key->model().error; }
  // Saves the typed key; nothing when it is blank or the box is busy.
  void save();

  // Asks before removing; tests answer for the user.
  std::function<QCoro::Task<bool>(QWidget*, QString message, QString title)> confirm;

 private:
  static QCoro::Task<> _remove(QPointer<XaiBox> self, bool subscription);
  static QCoro::Task<> _login(QPointer<XaiBox> self);
  void _render();
  QWidget* _subscription();

  OwnKey* _key;
  core::Clock* _clock;
  platform::TaskSet _tasks;
};

// The device-code sign-in: starts at once, shows the code, polls at the
// server's interval until connected, expired or declined.
class XaiLoginBox : public QWidget {
  Q_OBJECT
 public:
  XaiLoginBox(ApiSource api, std::function<void(Json state)> done, std::function<void()> close,
              core::Clock* clock = nullptr, QWidget* parent = nullptr);
  ~XaiLoginBox() override;

  const QString& phase() const { return _phase; }
  const Json& started() const { return _started; }
  // Seconds of the poll now waiting; none when none waits.
  std::optional<int> pollSeconds() const { return _waiting; }
  void retry();
  void copyCode();

 private:
  static QCoro::Task<> _start(QPointer<XaiLoginBox> self);
  static QCoro::Task<> _poll(QPointer<XaiLoginBox> self);
  void _schedule(const Json* interval);
  void _render();

  ApiSource _api;
  std::function<void(Json)> _done;
  std::function<void()> _close;
  core::Clock* _clock;
  QString _phase = QStringLiteral("starting");
  Json _started = Json::object();
  QString _errorText;
  quint64 _timerGen = 0;
  std::optional<int> _waiting;
  bool _copied = false;
  QWidget* _body = nullptr;
  QVBoxLayout* _column;
  platform::TaskSet _tasks;
};

class XaiRow final : public OwnKeyRow {
  Q_OBJECT
 public:
  explicit XaiRow(ApiSource api, QWidget* parent = nullptr);
};

// The row as the model access group lists it under "Живой голос" (key "xai-row").
XaiRow* makeXaiRow(ApiSource api);

}  // namespace settings
