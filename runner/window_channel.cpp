#include "window_channel.h"

void installWindowChannel(platform::MethodChannels&) {}
