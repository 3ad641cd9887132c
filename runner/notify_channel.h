#pragma once

#include <QStringList>

namespace platform {
class MethodChannels;
}

// Serves "kavri/notify" for the main window; `args` are the runner's
// command-line arguments (a start target comes as "--open=<target>").
void installNotifyChannel(platform::MethodChannels& channels, const QStringList& args);
