#include "notify_channel.h"

void installNotifyChannel(platform::MethodChannels&, const QStringList&) {}
