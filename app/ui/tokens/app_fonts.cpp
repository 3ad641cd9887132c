#include "ui/tokens/app_fonts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QSet>

#include "core/install_layout.h"
#include "ui/tokens/app_text.h"

namespace {

struct Loaded {
  QSet<QString> files;
  QStringList families;
  QString dir;           // the folder families load from at their first use
  QSet<QString> asked;   // the families looked for there
};

Loaded& loaded() {
  static Loaded l;
  return l;
}

// The files' own family for each design family, and the one with tabular figures where the
// default figures are proportional.
struct FileFamily {
  QString design;
  QString family;
  QString tabular;
};

const QList<FileFamily>& fileFamilies() {
  static const QList<FileFamily> list = {
      {AppText::sansFamily(), QStringLiteral("Velmora Sans"), QStringLiteral("Velmora Sans Tnum")},
      {AppText::serifFamily(), QStringLiteral("Velmora Serif"), {}},
      {AppText::monoFamily(), QStringLiteral("Velmora Mono"), {}},
  };
  return list;
}

// Registers the files of `folder` that match `patterns` and are not registered yet.
void registerFiles(Loaded& l, const QDir& folder, const QStringList& patterns) {
  const QStringList files = folder.entryList(patterns, QDir::Files, QDir::Name);
  for (const QString& name : files) {
    const QString path = folder.absoluteFilePath(name);
    if (l.files.contains(path)) continue;
    l.files.insert(path);
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) {
      qWarning("font file not loaded: %s", qPrintable(path));
      continue;
    }
    for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
      if (!l.families.contains(family)) l.families.append(family);
    }
  }
}

// A family's files are named after it ("VelmoraSansTnum-400.ttf" for "Velmora Sans Tnum").
void registerFamily(Loaded& l, const QString& family) {
  if (l.dir.isEmpty() || family.isEmpty() || l.families.contains(family) || l.asked.contains(family)) return;
  l.asked.insert(family);
  const QString stem = QString(family).remove(u' ') + u'-';
  registerFiles(l, QDir(l.dir), {stem + QStringLiteral("*.ttf"), stem + QStringLiteral("*.otf")});
}

}  // namespace

QString AppFonts::defaultDir() { return install_layout::pathOf(install_layout::kFonts); }

QStringList AppFonts::load(const QString& dir) {
  Loaded& l = loaded();
  registerFiles(l, QDir(dir), {QStringLiteral("*.ttf"), QStringLiteral("*.otf")});
  return l.families;
}

void AppFonts::use(const QString& dir) { loaded().dir = dir; }

QStringList AppFonts::loadedFamilies() { return loaded().families; }

QString AppFonts::familyOf(const TextStyle& style) {
  Loaded& l = loaded();
  const QStringList& families = l.families;
  for (const FileFamily& f : fileFamilies()) {
    if (f.design != style.family) continue;
    const bool tnum = style.features.contains(QStringLiteral("tnum"));
    if (tnum && !f.tabular.isEmpty()) {
      registerFamily(l, f.tabular);
      if (families.contains(f.tabular)) return f.tabular;
    }
    registerFamily(l, f.family);
    if (families.contains(f.family)) return f.family;
  }
  return style.family;
}

QFont AppFonts::font(const TextStyle& style) {
  QFont f;
  const QString family = familyOf(style);
  f.setFamilies({family});
  if (style.family == AppText::monoFamily()) {
    f.setStyleHint(QFont::Monospace);
  } else if (style.family == AppText::serifFamily()) {
    f.setStyleHint(QFont::Serif);
  } else {
    f.setStyleHint(QFont::SansSerif);
  }
  f.setPointSizeF(pointSizeOf(style.size));
  f.setWeight(QFont::Weight(style.weight));
  if (style.letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
  return f;
}

double AppFonts::pointSizeOf(double px) {
  double dpi = 96;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      dpi = screen->logicalDotsPerInchY();
    }
  }
  return px * 72 / dpi;
}
