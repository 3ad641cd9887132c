#pragma once

#include <QLibrary>
#include <QString>
#include <memory>

#include "platform/method_channel.h"
#include "platform/app_entry.h"

// Finds velmora-app beside the runner and resolves its entry.
struct LoadedApp {
  std::unique_ptr<QLibrary> library;
  VelmoraAppEntry entry = nullptr;
  VelmoraChannelsEntry channels = nullptr;  // the app's method channels
  VelmoraSetWindowHost windowHost = nullptr;  // hands the app the runner's hold on its main window
  QString error;  // set when the library or its entry could not be had
};

LoadedApp loadApp(const QString& dir);
