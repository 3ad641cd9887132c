#pragma once

// The computer's camera behind a small interface. Qt Multimedia lives in the
// library velmora-camera beside the app, loaded at the first shot, so a start
// never pays for it.

#include <QString>
#include <functional>
#include <optional>

namespace gallery {

// One photo: the rear camera when there is one, at most 3000 px wide, saved
// as JPEG at quality 90. `done` runs once, on the UI thread: the file, or none
// and the reason.
class CameraShot {
 public:
  virtual ~CameraShot() = default;
  virtual void start(std::function<void(std::optional<QString> file, QString why)> done) = 0;
};

}  // namespace gallery

#define VELMORA_CAMERA_ENTRY_SYMBOL "velmora_camera_open"
using VelmoraCameraEntry = gallery::CameraShot* (*)();
