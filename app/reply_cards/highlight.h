#pragma once

// Syntax highlighting of code blocks. highlight.js (the bundle built with the
// app, bin/data/highlight.js) runs in a script engine (hl_script.h) on one
// worker thread that starts on the first request; without the engine's
// library every block stays plain. `highlightCode` answers at once: from the
// cache of the last 96 results, else plain while the worker runs, and the
// caller's `ready` is told once a new result is kept, so a rebuild shows it.
//
//   StyledCode runs = highlightCode(code, u"py"_s, false, tokens, [weak] { ... markDirty ... });

#include <QColor>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "ui/tokens/app_tokens.h"

class QThread;

namespace reply_cards {

// A run of the highlighter's tree: its classes from the outermost in.
struct HlRun {
  int start = 0, length = 0;
  QStringList classes;
};
struct HlResult {
  QString language;  // the grammar used or detected
  double relevance = 0;
  std::vector<HlRun> runs;  // covering the code, in order
};

// A styled run of code; an invalid colour keeps the base colour.
struct CodeRun {
  int start = 0, length = 0;
  QColor color{}, background{};
  bool bold = false, italic = false;
  friend bool operator==(const CodeRun&, const CodeRun&) = default;
};
// Empty: the code plain.
using StyledCode = std::vector<CodeRun>;

// The 20 grammar ids, and the candidates of detection (all but "shell").
const QStringList& highlightLanguages();
const QStringList& detectionCandidates();

// The registered id of a fence language (aliases resolved), or none.
std::optional<QString> canonicalLanguage(const std::optional<QString>& word);

// The style of a class name; none: the base style.
struct ClassStyle {
  QColor color, background;
  bool bold = false, italic = false;
};
// The map of the 40 class names for a theme (kept for the last tokens).
const QHash<QString, ClassStyle>& highlightTheme(const AppTokens& tokens);
// The runs of a result in a theme's styles.
StyledCode renderHighlight(const HlResult& result, const AppTokens& tokens);

// The code's styled runs, or plain; see the file comment. With `upTo` only
// the runs that start before that offset (a folded block shows a few lines).
StyledCode highlightCode(const QString& code, const std::optional<QString>& language, bool live,
                         const AppTokens& tokens, std::function<void()> ready = {}, qsizetype upTo = -1);

class HlWorker;

class Highlighter : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxEntries = 96;
  static constexpr qsizetype kMaxChars = 20000, kMaxLiveChars = 6000, kMaxDetectChars = 1500;
  static constexpr double kMinRelevance = 6;

  static Highlighter& instance();
  static QString defaultBundlePath();
  // `libraryPath`: the script engine's library (empty: the one beside the program).
  explicit Highlighter(QString bundlePath, QString libraryPath = {}, QObject* parent = nullptr);
  ~Highlighter() override;

  // The cache key of a language id (empty: none) and a code.
  static QString key(const QString& languageId, const QString& code);
  // A kept result, made the newest; valid until the next change of the cache.
  const HlResult* cached(const QString& key);
  // The kept result's runs in a theme's styles (drawn once per theme), or null.
  const StyledCode* styled(const QString& key, const AppTokens& tokens);
  // Runs the code on the worker (a named grammar, or detection when the id is
  // empty); a result is kept, then every waiter of the key is told.
  void request(const QString& languageId, const QString& code, std::function<void()> done);
  bool pending(const QString& key) const { return _pending.contains(key); }

  // Whether a grammar is known to have failed to load.
  bool grammarFailed(const QString& id) const { return _failed.contains(id); }
  // The worker's grammar report: loaded ids and failed ones with the reason.
  void grammars(std::function<void(QStringList loaded, QHash<QString, QString> failed)> done);

  int cachedEntries() const { return int(_lru.size()); }
  int runs() const { return _runs; }
  void clearCache();
  // Lets the worker's script engine go now when no run waits, else once the
  // last waiting one is done (unless another is asked for first); the next
  // run loads it again. Whether it went now.
  bool releaseEngine();

 private:
  void _ensureWorker();
  void _finished(const QString& key, std::optional<HlResult> result);
  void _keep(const QString& key, HlResult result);

  QString _bundlePath;
  QString _libraryPath;
  QThread* _thread = nullptr;
  HlWorker* _worker = nullptr;
  int _runs = 0;
  std::uint64_t _usedAt = 0;  // the leaving mark of the last run
  bool _releaseOnceIdle = false;
  struct Entry {
    QString key;
    HlResult result;
    const AppTokens* styledFor = nullptr;
    StyledCode styled{};
  };
  std::list<Entry> _lru;  // newest first
  QHash<QString, std::list<Entry>::iterator> _index;
  QHash<QString, std::vector<std::function<void()>>> _pending;
  QHash<QString, QString> _failed;
};

}  // namespace reply_cards
