#pragma once

// What shows the hub: the pane (tab chips, buttons, the picker or the
// selected tab with its status line and selection actions), the full-screen
// page, the side-panel host around the chat area and the app's one entry,
// openTerminal.

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "terminal/terminal_hub.h"

class QHBoxLayout;
class QVBoxLayout;

namespace core {
class Wiring;
}

namespace terminal {

class TerminalView;

// The status line of a session: its text (empty: no line), button label
// (empty: none), whether it has the error look, and what the button does.
struct StripLine {
  enum class Action { none, retry, reopen };
  QString text, button;
  bool error = false;
  bool progress = false;
  Action action = Action::none;
};
StripLine stripOf(const TerminalSession& s);

class TerminalPane : public QWidget {
  Q_OBJECT

 public:
  TerminalPane(LiveFace state, TerminalHub& hub, bool inPanel, std::function<void()> onClose,
               std::function<void()> onSwap, std::function<void()> onAsk,
               QWidget* parent = nullptr);
  ~TerminalPane() override;
  std::shared_ptr<TerminalApi> api();
  TerminalView* viewOf(TerminalSession* s) const;
  void rebuild();

 private:
  void _header();
  void _body();
  QWidget* _picker();
  QWidget* _session(TerminalSession* s);
  void _forget();

  LiveFace _state;
  TerminalHub& _hub;
  bool _inPanel;
  std::function<void()> _onClose, _onSwap, _onAsk;
  std::shared_ptr<TerminalApi> _api;
  std::map<TerminalSession*, QPointer<TerminalView>> _views;
  QVBoxLayout* _column = nullptr;
  QWidget* _headerBox = nullptr;
  QWidget* _bodyBox = nullptr;
};

// The side panel's width within a host W wide (the width rules).
struct PanelBounds {
  bool shown = false;
  double width = 0, upper = 0;
};
PanelBounds panelBounds(double hostWidth, double fraction, bool otherInUse);

// The other side panels beside the chat (the document and browser panels of
// a window), reached through the session's wiring.
struct OtherPanels {
  static constexpr const char* kName = "terminal.other_panels";
  // Whether another side panel of host's window shows something for the open chat.
  std::function<bool(const QWidget* host, const LiveFace&)> inUse;
  // Closes the other side panels of host's window.
  std::function<void(const QWidget* host)> close;
  // Calls `relayout` in `host` whenever another side panel of its window
  // opens, closes or changes its share.
  std::function<void(QWidget* host, std::function<void()> relayout)> watch;

  template <class V>
  void slots(V&& v) const {
    v("inUse", inUse);
    v("close", close);
    v("watch", watch);
  }
};

// Wraps the chat area: the terminal panel at its right while it is wanted.
class TerminalPanelHost : public QWidget {
  Q_OBJECT

 public:
  TerminalPanelHost(LiveFace state, QWidget* child, QWidget* parent = nullptr);

 protected:
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject*, QEvent*) override;

 private:
  void _layout();
  LiveFace _state;
  QPointer<QWidget> _child;
  QPointer<QWidget> _border;
  QPointer<TerminalPane> _pane;
  // Who had the focus in the chat when the panel came; it gets it back when the panel goes.
  QPointer<QWidget> _returnFocus;
  double _dragFrom = -1, _dragWidth = 0;
};

void openPanelFor(TerminalHub& hub, const QWidget* context, const LiveFace& state);
QCoro::Task<> openTerminalScreen(QWidget* context, LiveFace state, TerminalHub& hub);
QCoro::Task<> openTerminal(QWidget* context, LiveFace state, bool sandbox);

// Sets the chat's terminal entry of `wiring` to openTerminal.
void registerTerminal(core::Wiring& wiring);

}  // namespace terminal
