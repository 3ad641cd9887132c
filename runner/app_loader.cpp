#include "app_loader.h"

#include <QDir>

LoadedApp loadApp(const QString& dir) {
  LoadedApp out;
  out.library = std::make_unique<QLibrary>(QDir(dir).filePath(QStringLiteral("velmora-app")));
  if (!out.library->load()) {
    out.error = out.library->errorString();
    return out;
  }
  out.entry = reinterpret_cast<VelmoraAppEntry>(out.library->resolve(VELMORA_APP_ENTRY_SYMBOL));
  if (!out.entry) {
    out.error = out.library->errorString();
    return out;
  }
  out.channels = reinterpret_cast<VelmoraChannelsEntry>(out.library->resolve(VELMORA_CHANNELS_SYMBOL));
  out.windowHost = reinterpret_cast<VelmoraSetWindowHost>(out.library->resolve(VELMORA_WINDOW_HOST_SYMBOL));
  return out;
}
