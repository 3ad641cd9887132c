#pragma once

// The background mode of the main window (closing hides the app in the tray,
// the app starts with the user's session), applied through the runner's
// "kavri/background"; and the desktop quick actions, which do nothing here.

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "core/json.h"

namespace platform {
class Prefs;
}

struct BackgroundPrefs {
  static constexpr const char* kBackgroundKey = "kavri.desktop.background";
  static constexpr const char* kAutostartKey = "kavri.desktop.autostart";

  bool background = true;
  bool autostart = true;

  // Each key reads as true when absent.
  static BackgroundPrefs load(const platform::Prefs& prefs);
  void save(platform::Prefs& prefs) const;
  BackgroundPrefs copyWith(std::optional<bool> background = std::nullopt,
                           std::optional<bool> autostart = std::nullopt) const;
  // {"background", "autostart"} as the runner takes it.
  Json toNative() const;

  friend bool operator==(const BackgroundPrefs&, const BackgroundPrefs&) = default;
};

// The wiring makes the process's one (shell::DesktopFace).
class DesktopBackground : public QObject {
  Q_OBJECT
 public:
  // The store the choices are kept in, asked at each use.
  using Store = std::function<platform::Prefs&()>;
  explicit DesktopBackground(Store prefs, QObject* parent = nullptr);

  bool available() const { return true; }
  const BackgroundPrefs& prefs() const { return _prefs; }
  bool started() const { return _started; }
  // The user wants autostart and the runner could not set it up.
  bool autostartRefused() const { return _autostartRefused; }

  // Once: loads the prefs and applies them.
  QCoro::Task<> start();
  // Takes, saves and applies the prefs; notifies before and after applying.
  QCoro::Task<> setPrefs(BackgroundPrefs prefs);
  QCoro::Task<> _apply(BackgroundPrefs prefs);

 Q_SIGNALS:
  void changed();

 private:
  Store _store;
  BackgroundPrefs _prefs;
  bool _started = false;
  bool _autostartRefused = false;
};

// A finished reply shown among the quick actions (never on this platform).
struct DoneNote {
  QString threadId;
  QString title;
};

class DesktopQuick : public QObject {
  Q_OBJECT
 public:
  static DesktopQuick& instance();

  const QList<DoneNote>& notes() const { return _notes; }
  QCoro::Task<> start() { co_return; }
  // The screen action of the composer's "+" menu.
  QCoro::Task<> screenAction() { co_return; }

 Q_SIGNALS:
  void changed();

 private:
  QList<DoneNote> _notes;
};
