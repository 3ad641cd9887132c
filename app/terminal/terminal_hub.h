#pragma once

// The app's one set of terminal tabs (at most four), shown by the side panel
// and the full-screen page alike. Tabs belong to the sign-in that opened
// them: when it ends, every tab shuts down while its token still holds.

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "state/live_face.h"
#include "terminal/terminal_session.h"

class Api;

namespace terminal {

class TerminalHub : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxTabs = 4;

  std::vector<std::shared_ptr<TerminalSession>> tabs;
  int index = 0;
  bool panelOpen = false;
  bool picking = false;
  std::optional<QString> opening;
  std::optional<QString> error;
  double panelFraction = 0.45;
  double hostWidth = 0;
  double fontSize = 13;

  // Makes the client of an opening that is given none (tests replace it).
  std::function<std::shared_ptr<TerminalApi>(std::shared_ptr<Api>)> makeClient;
  // The clock of new sessions.
  std::shared_ptr<machines::LinkClock> clock = machines::LinkClock::system();

  TerminalHub();

  QCoro::Task<bool> open(LiveFace state, TerminalTarget target,
                         std::shared_ptr<TerminalApi> client = nullptr);
  QCoro::Task<bool> openSandbox(LiveFace state);
  static TerminalTarget sandboxOf(const LiveFace& state);
  void select(int i);
  void pick();
  void openPanel();
  void closePanel();
  void zoom(double delta);
  void resize(double fraction);
  TerminalSession* active() const;
  QCoro::Task<> closeTab(int i);
  QCoro::Task<> reopen(LiveFace state, int i, std::shared_ptr<TerminalApi> client = nullptr);
  int indexOf(const TerminalSession* s) const;

  // The sign-in of `api` ends: its tabs leave and shut down (DELETE on the
  // server); completes when all have.
  QCoro::Task<> endSignIn(std::shared_ptr<Api> api);

 Q_SIGNALS:
  void changed();

 private:
  void _notify() { Q_EMIT changed(); }
};

// The one hub of the app.
TerminalHub& terminalHub();

// Selected output prepared for the composer.
QString terminalAskText(const QString& text);

}  // namespace terminal
