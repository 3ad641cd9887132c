#pragma once

// The blocks of the settings pages that layers above settings build, reached
// through the session's wiring. A page drawn without the app's wiring (this
// layer's own tests) leaves its block out.

#include <QWidget>
#include <functional>

#include "project/version_info.h"

class SessionUpdater;

namespace settings {

struct PageBlocks {
  static constexpr const char* kName = "settings.blocks";
  // The desktop's background switches on the notifications page.
  std::function<QWidget*()> backgroundSwitches;
  // How the versions block of the updates page reaches the session's updater.
  std::function<project::UpdaterLink(SessionUpdater*)> updaterLink;
  // The block on how links from replies open, on the appearance page.
  std::function<QWidget*()> linkSettings;

  template <class V>
  void slots(V&& v) const {
    v("backgroundSwitches", backgroundSwitches);
    v("updaterLink", updaterLink);
    v("linkSettings", linkSettings);
  }
};

}  // namespace settings
