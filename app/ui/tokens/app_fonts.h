#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <utility>

struct TextStyle;

// The font layer under AppText. Qt 6.4 sets neither variable-font axes nor OpenType features,
// so the build makes static files (tools/make_fonts.py): one per weight class of each family,
// the always-on features baked in, and for Inter a separate family with tabular figures. The
// files carry family names of their own ("Velmora Sans", "Velmora Sans Tnum", "Velmora Serif",
// "Velmora Mono"), so a system copy of the same font never stands in for them. A style is
// served by the file of its weight class; its exact "wght" and "opsz" values are not applied.
class AppFonts {
 public:
  AppFonts() = delete;

  // The folder of the app's font files: "fonts" of the release folder (install_layout.h).
  static QString defaultDir();
  // Registers every font file of `dir` with the application's font database, each file once
  // per process. Returns the families that the app's files provide so far.
  static QStringList load(const QString& dir = defaultDir());
  // Serves the families of `dir` from now on, each family's files registered at its first use
  // (familyOf), so a start registers only what its first view draws: until completeFamilies()
  // only the files of the weights asked for.
  static void use(const QString& dir = defaultDir());
  // As use(), and registers the files of these weights of the files' families ("Velmora
  // Sans", 600) on a thread of its own while the app starts: the first call that needs the
  // fonts waits for the `first` ones, a file the app registers itself for the `then` ones too.
  static void prefetch(const QList<std::pair<QString, int>>& first, const QList<std::pair<QString, int>>& then = {},
                       const QString& dir = defaultDir());
  static QStringList loadedFamilies();
  // Text that sets a weight of its own on a font of the app's `family` (bold runs) asks for
  // that weight's file here first.
  static void serve(const QString& family, int weight);
  // Registers the other weights of the families used so far, and of every family whole at
  // its first use from now on (after the first frame, for the weights Qt's own widgets set).
  static void completeFamilies();

  // The loaded family that serves a style: the tabular one when the style asks for "tnum" and
  // its design has one, else the design's; the style's own family when none is loaded.
  static QString familyOf(const TextStyle& style);
  static QFont font(const TextStyle& style);
  // Point size that draws `px` logical pixels on the primary screen.
  static double pointSizeOf(double px);
};
