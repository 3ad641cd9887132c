#pragma once

// The release folder: what it holds and where the app finds each part. The
// program's folder holds the runner and, beside it, only the parts listed
// here. The loaders take their paths from this table and the updater's
// folder check accepts exactly its names, so the two cannot drift apart.

#include <QString>
#include <vector>

namespace install_layout {

enum class Kind {
  program,    // the runner, a plain file under exactly this name
  folder,     // a folder of the app's own files (not a link)
  libraries,  // shared libraries: names ending in ".so" or holding ".so."
  staging,    // the updater's staging entries: names beginning with it
};

struct Part {
  QString name;
  Kind kind;
};

inline const QString kProgram = QStringLiteral("Velmora");
inline const QString kData = QStringLiteral("data");
inline const QString kFonts = QStringLiteral("fonts");
inline const QString kMathJax = QStringLiteral("mathjax");
inline const QString kLibraries = QStringLiteral(".so");
inline const QString kStaging = QStringLiteral(".kavri-update-");

// Every part a release folder may hold, the program first.
const std::vector<Part>& parts();

// The part that an entry of the program folder named `name` belongs to, or
// null when a release holds no such entry.
const Part* partOf(const QString& name);

// The running program's folder.
QString programDir();
// A path inside the running program's folder: the part, and below it `inside`.
QString pathOf(const QString& part, const QString& inside = {});

}  // namespace install_layout
