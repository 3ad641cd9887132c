#include "reply_cards/highlight.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "core/install_layout.h"
#include "core/js_text.h"
#include "core/module_entry.h"
#include "platform/heap.h"
#include "reply/script_engines.h"
#include "reply_cards/hl_script.h"

Q_LOGGING_CATEGORY(lcHighlight, "velmora.kinds.highlight")

namespace reply_cards {

namespace {

// Trees deeper than this are flattened into their parent's classes.
constexpr int kMaxDepth = 48;
// Keys the worker answered with nothing, so a rebuild does not ask again.
constexpr int kMaxRefused = 256;

QColor mix(const QColor& a, const QColor& toward, qreal share) {
  return QColor::fromRgbF(a.redF() + (toward.redF() - a.redF()) * share,
                          a.greenF() + (toward.greenF() - a.greenF()) * share,
                          a.blueF() + (toward.blueF() - a.blueF()) * share,
                          a.alphaF() + (toward.alphaF() - a.alphaF()) * share);
}

QHash<QString, ClassStyle> buildTheme(const AppTokens& t) {
  QHash<QString, ClassStyle> map;
  const auto put = [&map](std::initializer_list<const char*> names, ClassStyle style) {
    for (const char* n : names) map.insert(QString::fromLatin1(n), style);
  };
  put({"keyword", "meta-keyword", "doctag", "selector-tag", "template-tag"}, {t.accentText, {}});
  put({"string", "regexp", "meta-string", "template-variable", "subst"}, {mix(t.green, t.text, 0.12), {}});
  put({"number", "literal", "symbol", "bullet", "selector-attr", "selector-pseudo"}, {mix(t.blue, t.text, 0.10), {}});
  put({"comment", "quote", "formula"}, {t.text3, {}, false, true});
  put({"title", "title.class_", "title.class_.inherited__", "title.function_", "built_in", "type"},
      {mix(t.blue, t.text, 0.42), {}});
  put({"section"}, {mix(t.blue, t.text, 0.42), {}, true});
  put({"attr", "attribute", "name", "selector-class", "selector-id"}, {mix(t.accentText, t.text, 0.5), {}});
  put({"variable", "variable.language_"}, {mix(t.blue, t.text, 0.25), {}});
  put({"meta", "operator"}, {t.text2, {}});
  put({"addition"}, {t.green, t.greenTint});
  put({"deletion"}, {t.red, t.redTint});
  put({"strong"}, {{}, {}, true});
  put({"emphasis"}, {{}, {}, false, true});
  return map;
}

void flatten(const QJsonArray& node, QStringList& classes, int depth, int& at, std::vector<HlRun>& out) {
  const QString cls = node.isEmpty() ? QString() : node.at(0).toString();
  const bool pushed = !cls.isEmpty() && depth < kMaxDepth;
  if (pushed) classes.push_back(cls);
  for (qsizetype i = 1; i < node.size(); ++i) {
    const QJsonValue child = node.at(i);
    if (child.isString()) {
      const QString text = child.toString();
      if (text.isEmpty()) continue;
      if (!out.empty() && out.back().classes == classes && out.back().start + out.back().length == at)
        out.back().length += int(text.size());
      else
        out.push_back(HlRun{at, int(text.size()), classes});
      at += int(text.size());
    } else if (child.isArray()) {
      flatten(child.toArray(), classes, depth + 1, at, out);
    }
  }
  if (pushed) classes.pop_back();
}

// A worker answer as a result; none when it is no tree of exactly the code.
std::optional<HlResult> resultOf(const QString& json, const QString& code) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  HlResult r;
  r.language = o.value(QStringLiteral("language")).toString();
  r.relevance = o.value(QStringLiteral("relevance")).toDouble();
  QStringList classes;
  int at = 0;
  flatten(o.value(QStringLiteral("tree")).toArray(), classes, 0, at, r.runs);
  if (at != code.size()) return std::nullopt;
  return r;
}

Highlighter* g_instance = nullptr;
void dropInstance() {
  delete g_instance;
  g_instance = nullptr;
}

}  // namespace

// ---- Worker -----------------------------------------------------------------------

std::unique_ptr<HlScript> openHlScript(const QString& path) {
  static core::ModuleEntry library(QStringLiteral("velmora-highlight"), VELMORA_HL_ENTRY_SYMBOL);
  QString why;
  const auto entry = library.get<VelmoraHlEntry>(path, &why);
  if (!entry) throw std::runtime_error("cannot load velmora-highlight: " + why.toStdString());
  return std::unique_ptr<HlScript>(entry());
}

class HlWorker : public QObject {
 public:
  HlWorker(QString bundlePath, QString libraryPath)
      : _bundlePath(std::move(bundlePath)), _libraryPath(std::move(libraryPath)) {}

  // The JSON answer of one run, or none.
  std::optional<QString> run(const QString& languageId, const QString& code) {
    if (!_ready()) return std::nullopt;
    if (languageId.isEmpty()) {
      const QString candidates =
          QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(detectionCandidates())).toJson());
      return _script->call(kApi, QStringLiteral("detect"), {code, candidates});
    }
    return _script->call(kApi, QStringLiteral("highlight"), {languageId, code});
  }

  ~HlWorker() override { dropScript(); }

  // Whether there was an engine to let go.
  bool dropScript() {
    if (!_script) return false;
    _script.reset();
    rich::scriptEngineGone();
    return true;
  }

  // {"loaded": [...], "failed": {...}} or the reason the bundle did not load.
  QString report() {
    if (!_ready()) return _broken;
    return _script->call(kApi, QStringLiteral("grammars"), {}).value_or(QStringLiteral("the bundle lists no grammars"));
  }

 private:
  static inline const QString kApi = QStringLiteral("velmoraHl");

  bool _ready() {
    if (!_script && _broken.isEmpty()) _load();
    return _script != nullptr;
  }

  void _load() {
    QFile file(_bundlePath);
    if (!file.open(QIODevice::ReadOnly)) {
      _broken = QStringLiteral("cannot read ") + _bundlePath;
      qCWarning(lcHighlight) << _broken;
      return;
    }
    std::unique_ptr<HlScript> script;
    try {
      script = openHlScript(_libraryPath);
    } catch (const std::runtime_error& e) {
      // No engine: every block stays plain.
      _broken = QString::fromUtf8(e.what());
      qCWarning(lcHighlight) << "no highlighting:" << _broken;
      return;
    }
    // The engine throws on Object.getOwnPropertyNames(null) where the
    // library's freezing walk expects nothing to happen.
    script->evaluate(QStringLiteral(
        "(function () { var names = Object.getOwnPropertyNames;"
        " Object.getOwnPropertyNames = function (o) { return o === null || o === undefined ? [] : names(o); }; })();"),
        {});
    const QString failed = script->evaluate(QString::fromUtf8(file.readAll()), _bundlePath);
    if (!failed.isEmpty() || !script->hasObject(kApi)) {
      _broken = !failed.isEmpty() ? failed : QStringLiteral("the bundle defines no velmoraHl");
      qCWarning(lcHighlight) << "highlighter bundle:" << _broken;
      return;
    }
    _script = std::move(script);
    rich::scriptEngineMade();
  }

  QString _bundlePath;
  QString _libraryPath;
  std::unique_ptr<HlScript> _script;
  QString _broken;
};

// ---- Languages and styles ---------------------------------------------------------

const QStringList& highlightLanguages() {
  static const QStringList ids = {"dart", "python", "javascript", "typescript", "json", "yaml", "bash",
                                  "shell", "sql", "xml", "css", "kotlin", "swift", "go", "rust", "java",
                                  "c", "cpp", "markdown", "diff"};
  return ids;
}

const QStringList& detectionCandidates() {
  static const QStringList ids = [] {
    QStringList all = highlightLanguages();
    all.removeAll(QStringLiteral("shell"));
    return all;
  }();
  return ids;
}

std::optional<QString> canonicalLanguage(const std::optional<QString>& word) {
  static const QHash<QString, QString> aliases = [] {
    QHash<QString, QString> map;
    const std::pair<const char*, const char*> table[] = {
        {"js jsx mjs node", "javascript"}, {"ts tsx", "typescript"}, {"py python3", "python"},
        {"sh zsh", "bash"}, {"console terminal", "shell"}, {"yml", "yaml"}, {"jsonc json5", "json"},
        {"html htm xhtml svg plist", "xml"}, {"kt kts", "kotlin"}, {"rs", "rust"}, {"golang", "go"},
        {"c++ cc hpp", "cpp"}, {"h", "c"}, {"md", "markdown"}, {"patch", "diff"},
        {"postgresql mysql sqlite psql", "sql"},
    };
    for (const auto& [words, id] : table)
      for (const QString& w : QString::fromLatin1(words).split(u' ')) map.insert(w, QString::fromLatin1(id));
    return map;
  }();
  QString w = jsTrim(word.value_or(QString())).toLower();
  if (w.isEmpty()) return std::nullopt;
  w = aliases.value(w, w);
  if (!highlightLanguages().contains(w)) return std::nullopt;
  if (g_instance && g_instance->grammarFailed(w)) return std::nullopt;
  return w;
}

const QHash<QString, ClassStyle>& highlightTheme(const AppTokens& tokens) {
  static const AppTokens* last = nullptr;
  static QHash<QString, ClassStyle> map;
  if (last != &tokens || map.isEmpty()) {
    map = buildTheme(tokens);
    last = &tokens;
  }
  return map;
}

StyledCode renderHighlight(const HlResult& result, const AppTokens& tokens) {
  const auto& theme = highlightTheme(tokens);
  StyledCode out;
  out.reserve(result.runs.size());
  for (const HlRun& run : result.runs) {
    CodeRun styled{run.start, run.length, {}, {}, false, false};
    for (const QString& cls : run.classes) {
      const auto it = theme.constFind(cls);
      if (it == theme.constEnd()) continue;
      if (it->color.isValid()) styled.color = it->color;
      if (it->background.isValid()) styled.background = it->background;
      styled.bold = styled.bold || it->bold;
      styled.italic = styled.italic || it->italic;
    }
    // Runs in the base style need no format; touching ones alike become one.
    if (!styled.color.isValid() && !styled.background.isValid() && !styled.bold && !styled.italic) continue;
    if (!out.empty()) {
      CodeRun& last = out.back();
      if (last.start + last.length == styled.start && last.color == styled.color &&
          last.background == styled.background && last.bold == styled.bold && last.italic == styled.italic) {
        last.length += styled.length;
        continue;
      }
    }
    out.push_back(styled);
  }
  return out;
}

StyledCode highlightCode(const QString& code, const std::optional<QString>& language, bool live,
                         const AppTokens& tokens, std::function<void()> ready, qsizetype upTo) {
  if (code.isEmpty() || code.size() > (live ? Highlighter::kMaxLiveChars : Highlighter::kMaxChars)) return {};
  const std::optional<QString> id = canonicalLanguage(language);
  Highlighter& hl = Highlighter::instance();
  const QString key = Highlighter::key(id.value_or(QString()), code);
  if (const StyledCode* hit = hl.styled(key, tokens)) {
    if (upTo < 0) return *hit;
    const auto end = std::lower_bound(hit->begin(), hit->end(), upTo, [](const CodeRun& r, qsizetype at) { return r.start < at; });
    return StyledCode(hit->begin(), end);
  }
  if (!id) {
    // Detection only for finished text without a fence language.
    if (live || !jsTrim(language.value_or(QString())).isEmpty() || code.size() > Highlighter::kMaxDetectChars)
      return {};
  }
  hl.request(id.value_or(QString()), code, std::move(ready));
  return {};
}

// ---- Highlighter --------------------------------------------------------------------

Highlighter& Highlighter::instance() {
  if (!g_instance) {
    g_instance = new Highlighter(defaultBundlePath());
    qAddPostRoutine(dropInstance);
    // A left chat's code needed the engine; the shown one has not run it since.
    platform::forgetOnLeaving(g_instance, [](std::uint64_t mark) {
      if (g_instance->_usedAt < mark) g_instance->releaseEngine();
    });
  }
  return *g_instance;
}

QString Highlighter::defaultBundlePath() {
  return install_layout::pathOf(install_layout::kData, QStringLiteral("highlight.js"));
}

namespace {
// The engine's compiler warns about the bundle's hoisted declarations, which
// are fine; those warnings stay out of the log.
QLoggingCategory::CategoryFilter g_previousFilter = nullptr;
void quietScriptCompiler(QLoggingCategory* category) {
  if (g_previousFilter) g_previousFilter(category);
  if (qstrcmp(category->categoryName(), "qt.qml.compiler") == 0) category->setEnabled(QtWarningMsg, false);
}
}  // namespace

Highlighter::Highlighter(QString bundlePath, QString libraryPath, QObject* parent)
    : QObject(parent), _bundlePath(std::move(bundlePath)), _libraryPath(std::move(libraryPath)) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { g_previousFilter = QLoggingCategory::installFilter(quietScriptCompiler); });
}

Highlighter::~Highlighter() {
  if (!_thread) return;
  HlWorker* worker = _worker;
  QMetaObject::invokeMethod(worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
  _thread->quit();
  _thread->wait();
  delete _thread;
}

QString Highlighter::key(const QString& languageId, const QString& code) {
  return languageId + QChar(u'\0') + code;
}

const HlResult* Highlighter::cached(const QString& key) {
  const auto it = _index.find(key);
  if (it == _index.end()) return nullptr;
  _lru.splice(_lru.begin(), _lru, it.value());
  return &it.value()->result;
}

const StyledCode* Highlighter::styled(const QString& key, const AppTokens& tokens) {
  const auto it = _index.find(key);
  if (it == _index.end()) return nullptr;
  _lru.splice(_lru.begin(), _lru, it.value());
  Entry& e = *it.value();
  if (e.styledFor != &tokens) {
    e.styled = renderHighlight(e.result, tokens);
    e.styledFor = &tokens;
  }
  return &e.styled;
}

void Highlighter::clearCache() {
  _lru.clear();
  _index.clear();
}

bool Highlighter::releaseEngine() {
  _releaseOnceIdle = !_pending.isEmpty();
  if (!_thread || _releaseOnceIdle) return false;
  HlWorker* worker = _worker;
  return rich::dropOnWorker(worker, [worker] { return worker->dropScript(); });
}

void Highlighter::_ensureWorker() {
  if (_thread) return;
  _thread = new QThread;
  _thread->setObjectName(QStringLiteral("highlight"));
  _worker = new HlWorker(_bundlePath, _libraryPath);
  _worker->moveToThread(_thread);
  _thread->start();
  // Grammars that fail to load are left out of canonicalLanguage.
  grammars({});
}

namespace {
QSet<QString>& refused() {
  static QSet<QString> keys;
  return keys;
}
}  // namespace

void Highlighter::request(const QString& languageId, const QString& code, std::function<void()> done) {
  const QString k = key(languageId, code);
  if (refused().contains(k)) return;
  auto pending = _pending.find(k);
  if (pending != _pending.end()) {
    if (done) pending->push_back(std::move(done));
    return;
  }
  auto& waiting = _pending[k];
  if (done) waiting.push_back(std::move(done));
  _ensureWorker();
  ++_runs;
  _usedAt = platform::leavingMark();
  _releaseOnceIdle = false;
  QPointer<Highlighter> self(this);
  HlWorker* worker = _worker;
  QMetaObject::invokeMethod(
      worker,
      [self, worker, k, languageId, code] {
        const std::optional<QString> json = worker->run(languageId, code);
        std::optional<HlResult> result = json ? resultOf(*json, code) : std::nullopt;
        QMetaObject::invokeMethod(
            self.data(),
            [self, k, result = std::move(result)] {
              if (self) self->_finished(k, result);
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

void Highlighter::_finished(const QString& key, std::optional<HlResult> result) {
  std::vector<std::function<void()>> waiting = _pending.take(key);
  // What it freed goes back as at a leaving's give-back.
  if (_releaseOnceIdle && _pending.isEmpty() && releaseEngine()) platform::giveBackFreedHeapSoon();
  const bool detected = key.startsWith(QChar(u'\0'));
  if (result && detected && (result->language.isEmpty() || result->relevance < kMinRelevance)) result.reset();
  if (!result) {
    if (refused().size() >= kMaxRefused) refused().clear();
    refused().insert(key);
    return;
  }
  _keep(key, std::move(*result));
  for (auto& done : waiting) {
    try {
      done();
    } catch (const std::exception& e) {
      qCWarning(lcHighlight) << "a highlight waiter threw:" << e.what();
    }
  }
}

void Highlighter::_keep(const QString& key, HlResult result) {
  if (auto it = _index.find(key); it != _index.end()) {
    _lru.erase(it.value());
    _index.erase(it);
  }
  _lru.push_front(Entry{key, std::move(result)});
  _index.insert(key, _lru.begin());
  while (int(_lru.size()) > kMaxEntries) {
    _index.remove(_lru.back().key);
    _lru.pop_back();
  }
}

void Highlighter::grammars(std::function<void(QStringList, QHash<QString, QString>)> done) {
  _ensureWorker();
  QPointer<Highlighter> self(this);
  HlWorker* worker = _worker;
  QMetaObject::invokeMethod(
      worker,
      [self, worker, done = std::move(done)] {
        const QString report = worker->report();
        QMetaObject::invokeMethod(
            self.data(),
            [self, report, done] {
              if (!self) return;
              const QJsonObject o = QJsonDocument::fromJson(report.toUtf8()).object();
              QStringList loaded;
              for (const QJsonValue& v : o.value(QStringLiteral("loaded")).toArray()) loaded << v.toString();
              QHash<QString, QString> failed;
              const QJsonObject f = o.value(QStringLiteral("failed")).toObject();
              for (auto it = f.begin(); it != f.end(); ++it) failed.insert(it.key(), it.value().toString());
              if (o.isEmpty())
                for (const QString& id : highlightLanguages()) failed.insert(id, report);
              self->_failed = failed;
              if (done) done(loaded, failed);
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

}  // namespace reply_cards
