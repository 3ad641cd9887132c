#include "ui/tokens/app_fonts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QSet>
#include <QVariant>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "core/early_fonts.h"
#include "core/install_layout.h"
#include "core/start_apart.h"
#include "ui/tokens/app_text.h"

namespace {

// One file of a family in the folder: its weight class from its name ("VelmoraSans-600.ttf").
struct WeightFile {
  int weight = 0;
  QString path;
  bool registered = false;
};

// A family's files in the folder, looked for once, and the weights served from them so far.
struct FamilyFiles {
  QString family;
  std::vector<WeightFile> files;
  bool listed = false;  // `files` holds the folder's files of the family
  quint32 served = 0;  // a bit per weight class asked for (weight / 100)
  bool whole = false;
};

struct Loaded {
  QSet<QString> files;
  QStringList families;
  QString dir;  // the folder families load from at their first use
  QString listed;  // the folder `names` lists
  QStringList names;  // its font files, by name
  std::vector<FamilyFiles> found;  // a handful at most
  bool whole = false;  // families register whole from now on (completeFamilies)
};

// The files a thread of its own registers ahead of the first view (prefetch): the first
// weights, which the first call that reads the fonts waits for, then the rest, which only a
// registration of the main thread's own waits for (so no file registers twice).
struct Ahead {
  std::optional<start_apart::Thread> thread;
  std::mutex lock;
  std::condition_variable firstDone;
  bool hasFirst = false;
  bool tookFirst = false;
  Loaded first;  // after the first weights
  Loaded all;    // after every weight, once the thread has ended
};

Ahead& ahead() {
  static Ahead a;
  return a;
}

Loaded& state() {
  static Loaded l;
  return l;
}

// Takes over what the thread registered after the first weights: `l` has changed since only
// in what registers nothing (the weights served, the families looked for).
void takeRest(Loaded& l, const Loaded& all) {
  for (const QString& file : all.files) l.files.insert(file);
  for (const QString& family : all.families)
    if (!l.families.contains(family)) l.families.append(family);
  for (const FamilyFiles& done : all.found) {
    auto mine = std::find_if(l.found.begin(), l.found.end(), [&](const FamilyFiles& f) { return f.family == done.family; });
    if (mine == l.found.end()) {
      l.found.push_back(done);
      continue;
    }
    mine->served |= done.served;
    if (!mine->listed && done.listed) {
      mine->files = done.files;
      mine->listed = true;
    }
    for (WeightFile& w : mine->files)
      for (const WeightFile& d : done.files)
        if (d.registered && d.path == w.path) w.registered = true;
  }
}

// What the runner registered ahead of the app (core/early_fonts.h), until someone takes it
// over; main thread only.
early_fonts::EarlyFonts* takeEarly() {
  static bool taken = false;
  if (taken) return nullptr;
  taken = true;
  auto* app = QCoreApplication::instance();
  const QVariant at = app ? app->property(early_fonts::kProperty) : QVariant();
  return at.isValid() ? reinterpret_cast<early_fonts::EarlyFonts*>(at.value<quintptr>()) : nullptr;
}

// Takes the runner's registrations into `l`, so that none of those files registers twice.
void adoptEarly(Loaded& l, early_fonts::EarlyFonts* early) {
  if (!early) return;
  for (const auto& [path, id] : early->wait()) {
    if (id < 0) continue;
    l.files.insert(path);
    for (const QString& family : QFontDatabase::applicationFontFamilies(id))
      if (!l.families.contains(family)) l.families.append(family);
  }
}

// The state, once the first weights are in.
Loaded& loaded() {
  Loaded& l = state();
  adoptEarly(l, takeEarly());
  Ahead& a = ahead();
  if (a.thread && !a.tookFirst) {
    std::unique_lock lock(a.lock);
    a.firstDone.wait(lock, [&] { return a.hasFirst; });
    l = std::move(a.first);
    a.tookFirst = true;
  }
  return l;
}

// The state, with every prefetched weight in: before the main thread registers a file.
Loaded& settled() {
  Loaded& l = loaded();
  Ahead& a = ahead();
  if (a.thread) {
    a.thread.reset();  // joins
    takeRest(l, a.all);
    a.all = {};
  }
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

// Registers one file unless it is registered already.
void registerFile(Loaded& l, const QString& path) {
  if (l.files.contains(path)) return;
  l.files.insert(path);
  const int id = QFontDatabase::addApplicationFont(path);
  if (id < 0) {
    qWarning("font file not loaded: %s", qPrintable(path));
    return;
  }
  for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
    if (!l.families.contains(family)) l.families.append(family);
  }
}

// Registers the files of `folder` that match `patterns` and are not registered yet.
void registerFiles(Loaded& l, const QDir& folder, const QStringList& patterns) {
  for (const QString& name : folder.entryList(patterns, QDir::Files, QDir::Name))
    registerFile(l, folder.absoluteFilePath(name));
}

// The font files of the folder, listed once for every family: a listing without a look at
// each file (QDir's filters stat them) ahead of the first view.
const QStringList& fontNames(Loaded& l) {
  if (l.listed == l.dir && !l.listed.isNull()) return l.names;
  l.listed = l.dir;
  l.names.clear();
  std::error_code ec;
  const std::filesystem::path folder(QFile::encodeName(l.dir).toStdString());
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const QString name = QFile::decodeName(QByteArray::fromStdString(it->path().filename().string()));
    std::error_code kind;
    if ((name.endsWith(QLatin1String(".ttf"), Qt::CaseInsensitive) ||
         name.endsWith(QLatin1String(".otf"), Qt::CaseInsensitive)) &&
        it->is_regular_file(kind))
      l.names << name;
  }
  l.names.sort();
  return l.names;
}

// A family's files are named after it and their weight class ("VelmoraSansTnum-400.ttf" for
// "Velmora Sans Tnum").
QString stemOf(const QString& family) { return QString(family).remove(u' ') + u'-'; }

FamilyFiles& filesOf(Loaded& l, const QString& family) {
  for (FamilyFiles& f : l.found)
    if (f.family == family) return f;
  l.found.push_back(FamilyFiles{family, {}});
  return l.found.back();
}

// The family's files in the folder, listed at the first need.
std::vector<WeightFile>& listedFiles(Loaded& l, FamilyFiles& f) {
  if (f.listed) return f.files;
  f.listed = true;
  const QString stem = stemOf(f.family);
  const QDir folder(l.dir);
  for (const QString& name : fontNames(l)) {
    if (!name.startsWith(stem, Qt::CaseInsensitive)) continue;
    bool ok = false;
    const int weight = QStringView(name).mid(stem.size()).chopped(4).toInt(&ok);
    const QString path = folder.absoluteFilePath(name);
    f.files.push_back({ok ? weight : 0, path, l.files.contains(path)});
  }
  return f.files;
}

// Until the first frame a family registers only the files a weight needs: the nearest weight
// classes it has (both on a tie), so Qt picks among them as among all of them. Then the rest.
void registerFamily(Loaded& l, const QString& family, int weight) {
  if (l.dir.isEmpty() || family.isEmpty()) return;
  // Weight classes are kept as served; any other weight looks again (it may fall between).
  const quint32 bit = weight % 100 == 0 ? quint32(1) << std::clamp(weight / 100, 0, 31) : 0;
  const auto done = [&](const FamilyFiles& f) { return f.whole || (!l.whole && (f.served & bit)); };
  if (done(filesOf(l, family))) return;
  // The main thread registers a file of its own: what the prefetch registers comes first.
  if (&l == &state() && ahead().thread) {
    settled();
    if (done(filesOf(l, family))) return;
  }
  FamilyFiles& f = filesOf(l, family);
  f.served |= bit ? bit : 1;
  f.whole = l.whole;
  // A weight class with a file of its own needs no look at the rest of the folder.
  if (bit && !l.whole && !f.listed) {
    const QString own = QDir(l.dir).absoluteFilePath(stemOf(family) + QString::number(weight) + QStringLiteral(".ttf"));
    if (QFileInfo::exists(own)) {
      registerFile(l, own);
      return;
    }
  }
  std::vector<WeightFile>& files = listedFiles(l, f);
  int nearest = std::numeric_limits<int>::max();
  for (const WeightFile& w : files) nearest = std::min(nearest, std::abs(w.weight - weight));
  for (WeightFile& w : files) {
    if (w.registered || !(l.whole || w.weight == 0 || std::abs(w.weight - weight) == nearest)) continue;
    w.registered = true;
    registerFile(l, w.path);
  }
}

}  // namespace

QString AppFonts::defaultDir() { return install_layout::pathOf(install_layout::kFonts); }

QStringList AppFonts::load(const QString& dir) {
  Loaded& l = settled();
  registerFiles(l, QDir(dir), {QStringLiteral("*.ttf"), QStringLiteral("*.otf")});
  return l.families;
}

void AppFonts::use(const QString& dir) { loaded().dir = dir; }

void AppFonts::prefetch(const QList<std::pair<QString, int>>& first, const QList<std::pair<QString, int>>& then,
                        const QString& dir) {
  // The thread takes over what the runner registers, rather than wait for it here.
  early_fonts::EarlyFonts* early = takeEarly();
  Loaded& l = settled();
  l.dir = dir;
  Ahead& a = ahead();
  a.hasFirst = false;
  a.tookFirst = false;
  a.thread.emplace([&a, start = l, first, then, early] {
    Loaded r = start;
    adoptEarly(r, early);
    for (const auto& [family, weight] : first) registerFamily(r, family, weight);
    {
      std::lock_guard lock(a.lock);
      a.first = r;
      a.hasFirst = true;
    }
    a.firstDone.notify_all();
    for (const auto& [family, weight] : then) registerFamily(r, family, weight);
    a.all = std::move(r);
  });
}

QStringList AppFonts::loadedFamilies() { return loaded().families; }

void AppFonts::serve(const QString& family, int weight) {
  Loaded& l = loaded();
  if (l.whole) return;
  for (const FileFamily& f : fileFamilies())
    if (family == f.family || family == f.tabular) registerFamily(l, family, weight);
}

void AppFonts::completeFamilies() {
  Loaded& l = settled();
  l.whole = true;
  for (std::size_t i = 0; i < l.found.size(); ++i) {
    if (l.found[i].served == 0) continue;
    const QString family = l.found[i].family;  // the list may grow below
    registerFamily(l, family, 400);
  }
}

QString AppFonts::familyOf(const TextStyle& style) {
  Loaded& l = loaded();
  const QStringList& families = l.families;
  for (const FileFamily& f : fileFamilies()) {
    if (f.design != style.family) continue;
    const bool tnum = style.features.contains(QStringLiteral("tnum"));
    if (tnum && !f.tabular.isEmpty()) {
      registerFamily(l, f.tabular, style.weight);
      if (families.contains(f.tabular)) return f.tabular;
    }
    registerFamily(l, f.family, style.weight);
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
  f.setItalic(style.italic);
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
