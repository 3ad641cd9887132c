#pragma once

#include <chrono>
#include <functional>

class QWidget;

// Animation lengths that honour the platform's reduced-motion setting. The setting is held on a
// widget (the app root, from the platform) and covers that widget's descendants, as a media
// query covers what lies below it.
class AppMotion {
 public:
  AppMotion() = delete;

  // True when the nearest widget at or above `w` that carries the setting asks to disable
  // animations; false when none carries it.
  static bool reduce(const QWidget* w);
  // Zero when `reduce` is true, else `duration` unchanged.
  static std::chrono::milliseconds d(const QWidget* w, std::chrono::milliseconds duration);

  // Sets the setting on `w` for its subtree.
  static void setDisableAnimations(QWidget* w, bool disable);
  // Removes the setting from `w`, so the widgets above decide again.
  static void clearDisableAnimations(QWidget* w);
  // The platform's own answer: Qt's general UI-effects flag is off.
  static bool platformDisablesAnimations();

  // Fades `w` out over `duration` (as `d` gives it), then runs `then`; at
  // once when that is zero.
  static void fadeOut(QWidget* w, std::chrono::milliseconds duration, std::function<void()> then);
};
