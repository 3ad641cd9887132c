#include "background_channel.h"

void installBackgroundChannel(platform::MethodChannels&) {}
