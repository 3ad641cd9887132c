#pragma once

// The Apple calendar's parts of its service page: the Apple ID form and
// the list of calendars the server found.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"

class AppButton;
class AppIconButton;
class AppTextField;
class KitLabel;

namespace integrations {

inline constexpr char kAppleIdExample[] = "name@icloud.com";
inline constexpr char kAppleIdSite[] = "appleid.apple.com";

class AppleConnectForm : public QWidget {
  Q_OBJECT
 public:
  using Connect = std::function<QCoro::Task<bool>(QString appleId, QString password)>;
  AppleConnectForm(bool busy, const QString& knownAppleId, bool reconnect, Connect connect, QWidget* parent = nullptr);
  // A reload's state: the known Apple ID fills only an empty field.
  void update(bool busy, const QString& knownAppleId, bool reconnect);
  void submit();

  AppTextField* appleIdField() const { return _appleId; }
  AppTextField* passwordField() const { return _password; }
  const std::optional<QString>& localError() const { return _error; }
  AppButton* connectButton() const { return _button; }

 private:
  void _sync();
  bool _busy;
  bool _hidden = true;
  Connect _connect;
  std::optional<QString> _error;
  AppTextField* _appleId;
  AppTextField* _password;
  AppIconButton* _toggle;
  KitLabel* _errorLabel;
  AppButton* _button;
  platform::TaskSet _tasks;
};

// Nothing with no error and no calendars; else the title, the error and the rows.
class AppleCalendarsSection : public QWidget {
  Q_OBJECT
 public:
  AppleCalendarsSection(const Json& calendars, const std::optional<QString>& error, QWidget* parent = nullptr);
};

}  // namespace integrations
