#pragma once

// The body a settings section's page is built into, and what a page learns
// from it: that it sits inside the settings window (its side padding) and
// whether its section is the one on screen.
//
//   if (settings::SettingsScope::of(this)) ...   // the window shows our title
//   settings::SettingsActive::watch(this, [this](bool on) { on ? reload() : stopPolling(); });

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QScrollArea;

namespace settings {

// How the body holds its page: `fills` pages bring their own scrolling,
// `scrolls` pages get a vertical scroll view, the rest are placed as they are.
struct BodyFlags {
  bool scrolls = true;
  bool fills = false;
};

class SettingsBody : public QWidget {
  Q_OBJECT
 public:
  // `name` is the section's name (view keys); `side` the side padding: 28 in
  // the two-pane window, 16 on narrow pages.
  SettingsBody(const QString& name, int side, BodyFlags flags, QWidget* parent = nullptr);

  // Where the page is built: its parent.
  QWidget* pageParent() const { return _holder; }
  void setPage(QWidget* page);
  QWidget* page() const { return _page; }
  QScrollArea* scroll() const { return _scroll; }

  int side() const { return _side; }
  bool active() const { return _active; }
  void setActive(bool active);

 Q_SIGNALS:
  void activeChanged(bool active);

 private:
  int _side;
  bool _active = true;
  QWidget* _holder = nullptr;
  QWidget* _page = nullptr;
  QScrollArea* _scroll = nullptr;
};

// The nearest body at or above w, or none.
SettingsBody* bodyOf(const QWidget* w);

struct SettingsScope {
  int side = 0;
  // Present only inside the settings window.
  static std::optional<SettingsScope> of(const QWidget* w);
};

struct SettingsActive {
  // True when no body is above (narrow pages, pages elsewhere).
  static bool of(const QWidget* w);
  // Calls `changed` each time the section of w is shown or hidden, while w
  // lives. False when w is in no body (then nothing ever flips).
  static bool watch(QWidget* w, std::function<void(bool active)> changed);
};

}  // namespace settings
