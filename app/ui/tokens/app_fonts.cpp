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

}  // namespace

QString AppFonts::defaultDir() { return install_layout::pathOf(install_layout::kFonts); }

QStringList AppFonts::load(const QString& dir) {
  Loaded& l = loaded();
  const QDir folder(dir);
  const QStringList files =
      folder.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDir::Name);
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
  return l.families;
}

QStringList AppFonts::loadedFamilies() { return loaded().families; }

QString AppFonts::familyOf(const TextStyle& style) {
  const QStringList& families = loaded().families;
  for (const FileFamily& f : fileFamilies()) {
    if (f.design != style.family) continue;
    const bool tnum = style.features.contains(QStringLiteral("tnum"));
    if (tnum && !f.tabular.isEmpty() && families.contains(f.tabular)) return f.tabular;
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
