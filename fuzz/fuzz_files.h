#pragma once

// A private scratch folder and an event loop for the targets that read
// stored files through the app's own file code.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "fuzz_check.h"

namespace fuzzfiles {

// Made on first use, removed at exit.
inline const QString& scratch() {
  static const QString dir = [] {
    QByteArray pattern = QDir::tempPath().toUtf8() + "/velmora-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    const QString path = QString::fromUtf8(pattern);
    std::atexit([] { QDir(scratch()).removeRecursively(); });
    return path;
  }();
  return dir;
}

inline void app() {
  static int argc = 1;
  static char name[] = "fuzz";
  static char* argv[] = {name, nullptr};
  static auto* instance = new QCoreApplication(argc, argv);
  (void)instance;
}

inline void writeFile(const QString& path, std::string_view bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
  if (f.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())) std::abort();
}

}  // namespace fuzzfiles
