#pragma once

namespace platform {
class MethodChannels;
}

// Serves "kavri/background" for the main window.
void installBackgroundChannel(platform::MethodChannels& channels);
