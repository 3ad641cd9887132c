#include "core/install_layout.h"

#include <QCoreApplication>

namespace install_layout {

const std::vector<Part>& parts() {
  static const std::vector<Part> list = {
      {kProgram, Kind::program},      // the runner; it loads libvelmora-app.so beside it
      {kData, Kind::folder},          // data the build ships
      {kFonts, Kind::folder},         // AppFonts
      {kMathJax, Kind::folder},       // TexRenderer's bundle
      {kLibraries, Kind::libraries},  // the app library and the libraries it brings
      {kStaging, Kind::staging},      // the updater's staging folders and probe
  };
  return list;
}

const Part* partOf(const QString& name) {
  for (const Part& part : parts()) {
    switch (part.kind) {
      case Kind::program:
      case Kind::folder:
        if (name == part.name) return &part;
        break;
      case Kind::libraries:
        if (name.endsWith(part.name) || name.contains(part.name + u'.')) return &part;
        break;
      case Kind::staging:
        if (name.startsWith(part.name)) return &part;
        break;
    }
  }
  return nullptr;
}

QString programDir() { return QCoreApplication::applicationDirPath(); }

QString pathOf(const QString& part, const QString& inside) {
  QString path = programDir() + u'/' + part;
  if (!inside.isEmpty()) path += u'/' + inside;
  return path;
}

}  // namespace install_layout
