#pragma once

// The desktop's standard alert sound and the haptic pulse of timers that run
// out. Linux plays the sound theme's "complete" event through libcanberra
// (loaded when first needed; a bell when it is missing); desktops have no
// haptics, so a pulse does nothing there.

namespace platform {

class AlertSound {
 public:
  virtual ~AlertSound() = default;
  virtual void play() = 0;
  virtual void pulse() = 0;
};

// The system's, made on first use.
AlertSound& systemAlertSound();

}  // namespace platform
