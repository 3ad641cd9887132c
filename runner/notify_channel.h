#pragma once

// "kavri/notify" on the freedesktop notification service
// (org.freedesktop.Notifications on the session bus). Each notification
// replaces the last one; a click on it raises the main window and tells the
// app "open" with what it was about.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace platform {
class MethodChannels;
}

// The text after "--open=" of the first argument that has some, or a bare
// link argument (as a desktop opens a link with the program), whichever comes
// first.
std::optional<QString> findOpenArgument(const QStringList& args);
// At most `limit` UTF-16 units; a cut text ends with "…" inside the limit
// and never splits a character.
QString cutText(const QString& text, int limit);
// "&", "<" and ">" as entities, for a service that renders markup.
QString escapeMarkup(const QString& text);

// Answers "kavri/notify" and follows the service's action signal.
class DesktopNotices : public QObject {
  Q_OBJECT
 public:
  struct State;
  // `openBus` gives the bus at the first call that needs it.
  DesktopNotices(platform::MethodChannels& channels, std::function<QDBusConnection()> openBus,
                 std::optional<QString> startTarget, QObject* parent = nullptr);
  ~DesktopNotices() override;

  // The service's id of the notification on screen; 0 when none.
  uint shownId() const;
  // What a click on it opens; empty for nothing.
  QString clickTarget() const;

 private Q_SLOTS:
  void _actionInvoked(uint id, const QString& action);

 private:
  std::shared_ptr<State> _state;
};

// Serves "kavri/notify" for the main window on the session bus; `args` are
// the runner's command-line arguments (a start target comes as
// "--open=<target>" or as a bare link).
void installNotifyChannel(platform::MethodChannels& channels, const QStringList& args);
// The same on a given bus; the object lives until deleted (or with qApp).
DesktopNotices* installNotifyChannel(platform::MethodChannels& channels, const QStringList& args,
                                     QDBusConnection bus);
