#pragma once

// The connection of the user's own Eleven Music account, through which the
// server makes songs and instrumentals: the full page that shows its state,
// takes a new API key and the upper price of a minute, saves them (the
// server checks the key) and removes the connection; and the settings row
// that shows the state and opens the page. Both call
// "/v1/media/connections/elevenlabs"; a successful change refreshes the
// media composer's catalogue.
//
//   co_await MusicConnectionPage::open(view, api);   // then refresh the composer

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"

class Api;
class AppButton;
class AppRow;
class AppTextField;
class KitLabel;
class QVBoxLayout;

class MusicConnectionPage : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kPath = "/v1/media/connections/elevenlabs";
  static constexpr double kMinTariff = 0.0001;
  static constexpr double kMaxTariff = 1000;
  static constexpr int kMaxKey = 200;

  // `close` backs out of the page (the top bar's back button); none hides it.
  explicit MusicConnectionPage(std::shared_ptr<Api> api, std::function<void()> close = {},
                               QWidget* parent = nullptr);
  ~MusicConnectionPage() override;

  // Shows the page over context's window until it is closed.
  static QCoro::Task<> open(QWidget* context, std::shared_ptr<Api> api);
  // The typed tariff as sent: none unless a finite number in [0.0001, 1000].
  static std::optional<double> tariffOf(const QString& text);

  const Json& connection() const { return _connection; }
  bool connected() const;
  bool busy() const { return _busy; }
  const std::optional<QString>& errorText() const { return _error; }
  AppTextField* keyField() const { return _key; }
  AppTextField* tariffField() const { return _tariff; }

  QCoro::Task<> load();
  QCoro::Task<> save();
  QCoro::Task<> remove();

 private:
  void _show();

  std::shared_ptr<Api> _api;
  Json _connection;  // null until read
  std::optional<QString> _error;
  bool _busy = false;
  KitLabel* _state = nullptr;
  AppTextField* _key = nullptr;
  AppTextField* _tariff = nullptr;
  KitLabel* _errorLine = nullptr;
  AppButton* _connect = nullptr;
  AppButton* _disconnect = nullptr;
  AppButton* _reload = nullptr;
  platform::TaskSet _tasks;
};

// The settings row of the connection: its state in the subtitle; a tap opens
// the page, and after it the row and the composer's catalogue reload.
class MusicConnectionRow : public QWidget {
  Q_OBJECT
 public:
  // `closed` runs after the page it opened closed and the catalogue was refreshed.
  explicit MusicConnectionRow(std::shared_ptr<Api> api, QWidget* parent = nullptr,
                              std::function<void()> closed = {});

  const QString& subtitle() const { return _subtitle; }
  AppRow* row() const { return _row; }
  QCoro::Task<> load();

 private:
  QCoro::Task<> _open();
  void _build();

  std::shared_ptr<Api> _api;
  std::function<void()> _closed;
  QString _subtitle;
  AppRow* _row = nullptr;
  QVBoxLayout* _box = nullptr;
  platform::TaskSet _tasks;
};
