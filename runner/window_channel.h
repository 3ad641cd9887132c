#pragma once

namespace platform {
class MethodChannels;
}

// Serves "kavri/window" for a child chat window: its title and its close.
void installWindowChannel(platform::MethodChannels& channels);
