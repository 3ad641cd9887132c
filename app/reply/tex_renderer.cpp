#include "reply/tex_renderer.h"

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>

#include <exception>
#include <mutex>
#include <stdexcept>

#include "core/failures.h"
#include "core/install_layout.h"
#include "core/module_entry.h"
#include "platform/heap.h"
#include "reply/script_engines.h"
#include "reply/tex_script.h"

Q_LOGGING_CATEGORY(lcTex, "velmora.tex")

namespace rich {

// What the worker and the watchdog share: the engine and the formula it runs.
struct TexShared {
  std::mutex mutex;
  TexScript* engine = nullptr;  // the worker's; set and cleared under the mutex
  quint64 running = 0;          // the job in the engine, 0: none
  bool closing = false;
};

namespace {

constexpr qsizetype kMaxSvgChars = 4 * 1024 * 1024;
// Deeper groups than this are refused before the engine sees them: the parser
// recurses per group, and thousands of them run for seconds before failing.
constexpr int kMaxGroupDepth = 100;

int groupDepth(const QString& tex) {
  int depth = 0, deepest = 0;
  for (qsizetype i = 0; i < tex.size(); ++i) {
    const QChar c = tex.at(i);
    if (c == u'\\') {
      ++i;
    } else if (c == u'{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == u'}') {
      depth = std::max(0, depth - 1);
    }
  }
  return deepest;
}

TexResult failure(QString why) {
  TexResult r;
  r.error = why.isEmpty() ? QStringLiteral("error") : std::move(why);
  return r;
}

std::optional<QRectF> viewBoxOf(const QString& svg) {
  static const QRegularExpression box(QStringLiteral(
      R"(^<svg\b[^>]*?\sviewBox="\s*([-+0-9.eE]+)[\s,]+([-+0-9.eE]+)[\s,]+([-+0-9.eE]+)[\s,]+([-+0-9.eE]+)\s*")"));
  const auto m = box.match(svg);
  if (!m.hasMatch()) return std::nullopt;
  bool ok[4];
  const QRectF r(m.captured(1).toDouble(&ok[0]), m.captured(2).toDouble(&ok[1]), m.captured(3).toDouble(&ok[2]),
                 m.captured(4).toDouble(&ok[3]));
  if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || !(r.width() > 0) || !(r.height() > 0)) return std::nullopt;
  return r;
}

}  // namespace

QString texSvgColored(const QString& svg, const QColor& color) {
  QString out = svg;
  out.replace(QStringLiteral("currentColor"), color.name(QColor::HexRgb));
  return out;
}

// ---- Worker -----------------------------------------------------------------------

std::unique_ptr<TexScript> openTexScript() {
  static core::ModuleEntry library(QStringLiteral("velmora-tex"), VELMORA_TEX_ENTRY_SYMBOL);
  QString why;
  const auto entry = library.get<VelmoraTexEntry>(QString(), &why);
  if (!entry) throw std::runtime_error("cannot load velmora-tex: " + why.toStdString());
  return std::unique_ptr<TexScript>(entry());
}

class TexWorker : public QObject {
 public:
  TexWorker(std::shared_ptr<TexShared> shared, QString bundlePath, int maxMacros)
      : _shared(std::move(shared)), _bundlePath(std::move(bundlePath)), _maxMacros(maxMacros) {}
  ~TexWorker() override { _dropEngine(); }

  // Whether there was an engine to let go.
  bool dropEngine() {
    const bool had = _engine != nullptr;
    _dropEngine();
    return had;
  }

  // Runs one formula; `started` once the engine is ready and the formula begins.
  TexResult run(quint64 job, const QString& tex, bool display, qreal em, const std::function<void()>& started) {
    {
      std::lock_guard lock(_shared->mutex);
      if (_shared->closing) return failure(QStringLiteral("closing"));
    }
    if (groupDepth(tex) > kMaxGroupDepth) return failure(QStringLiteral("nested too deeply"));
    if (!_engine && _broken.isEmpty()) _load();
    if (!_engine) return failure(_broken);
    {
      std::lock_guard lock(_shared->mutex);
      _engine->setInterrupted(false);
      _shared->running = job;
    }
    started();
    const TexScript::Out out = _engine->render(tex, display, double(em));
    bool interrupted = false;
    {
      std::lock_guard lock(_shared->mutex);
      _shared->running = 0;
      interrupted = _engine->isInterrupted();
      _engine->setInterrupted(false);
    }
    if (interrupted) {
      // The library may be left mid-way: the next formula gets a fresh engine.
      _dropEngine();
      return failure(QStringLiteral("time limit"));
    }
    if (out.kind == TexScript::Out::Kind::error) return failure(out.value);
    if (out.kind != TexScript::Out::Kind::text) return failure(QStringLiteral("no output"));
    TexResult r;
    const QString& svg = out.value;
    if (svg.size() > kMaxSvgChars) return failure(QStringLiteral("output too large"));
    const auto box = viewBoxOf(svg);
    if (!box) return failure(QStringLiteral("no size"));
    r.svg = svg;
    r.viewBox = *box;
    return r;
  }

 private:
  void _load() {
    QFile file(_bundlePath);
    if (!file.open(QIODevice::ReadOnly)) {
      _broken = QStringLiteral("cannot read ") + _bundlePath;
      qCWarning(lcTex) << _broken;
      return;
    }
    const QString code = QString::fromUtf8(file.readAll());
    std::unique_ptr<TexScript> engine;
    QString why;
    try {
      engine = openTexScript();
      why = engine->load(code, _bundlePath, _maxMacros);
    } catch (const std::runtime_error& e) {
      why = QString::fromUtf8(e.what());
    }
    if (!why.isEmpty()) {
      _broken = why;
      qCWarning(lcTex) << "MathJax bundle:" << why;
      return;
    }
    std::lock_guard lock(_shared->mutex);
    _engine = std::move(engine);
    _shared->engine = _engine.get();
    scriptEngineMade();
  }

  void _dropEngine() {
    if (!_engine) return;
    {
      std::lock_guard lock(_shared->mutex);
      _shared->engine = nullptr;
    }
    _engine.reset();
    scriptEngineGone();
  }

  std::shared_ptr<TexShared> _shared;
  QString _bundlePath;
  int _maxMacros;
  std::unique_ptr<TexScript> _engine;
  QString _broken;  // the bundle cannot load: every formula fails with this
};

// ---- Renderer ---------------------------------------------------------------------

namespace {
TexRenderer* g_instance = nullptr;

// The engine's compiler warns about the bundle's hoisted declarations, which are
// fine; those warnings are kept out of the log.
QLoggingCategory::CategoryFilter g_previousFilter = nullptr;
void quietScriptCompiler(QLoggingCategory* category) {
  if (g_previousFilter) g_previousFilter(category);
  if (qstrcmp(category->categoryName(), "qt.qml.compiler") == 0) category->setEnabled(QtWarningMsg, false);
}

void dropInstance() {
  delete g_instance;
  g_instance = nullptr;
}
}  // namespace

TexRenderer& TexRenderer::instance() {
  if (!g_instance) {
    g_instance = new TexRenderer(Options{});
    qAddPostRoutine(dropInstance);
    // A left chat's formulas needed the engine; the shown one has sent none since.
    platform::forgetOnLeaving(g_instance, [](std::uint64_t mark) {
      if (g_instance->_usedAt < mark) g_instance->releaseEngine();
    });
  }
  return *g_instance;
}

QString TexRenderer::defaultBundlePath() {
  return install_layout::pathOf(install_layout::kMathJax, QStringLiteral("tex_svg.js"));
}

TexRenderer::TexRenderer(Options options, QObject* parent)
    : QObject(parent), _options(std::move(options)), _shared(std::make_shared<TexShared>()) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { g_previousFilter = QLoggingCategory::installFilter(quietScriptCompiler); });
  if (_options.bundlePath.isEmpty()) _options.bundlePath = defaultBundlePath();
  if (!_options.clock) {
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    _options.clock = [timer] { return timer->elapsed(); };
  }
  _watchdog.setInterval(std::max(1, _options.watchdogTickMs));
  connect(&_watchdog, &QTimer::timeout, this, &TexRenderer::tickWatchdog);
}

TexRenderer::~TexRenderer() {
  _watchdog.stop();
  if (!_thread) return;
  {
    std::lock_guard lock(_shared->mutex);
    _shared->closing = true;
    if (_shared->engine) _shared->engine->setInterrupted(true);
  }
  // Queued formulas fail at once; the worker and its engine go on their own thread.
  TexWorker* worker = _worker;
  QMetaObject::invokeMethod(worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
  _thread->quit();
  _thread->wait();
  delete _thread;
}

qint64 TexRenderer::_now() const { return _options.clock(); }

QString TexRenderer::_key(const QString& tex, bool display, qreal em) {
  return (display ? QStringLiteral("d") : QStringLiteral("i")) + QString::number(em, 'g', 6) + QChar(u'\n') + tex;
}

bool TexRenderer::releaseEngine() {
  _releaseOnceIdle = !_pending.isEmpty();
  if (!_thread || _releaseOnceIdle) return false;
  TexWorker* worker = _worker;
  return dropOnWorker(worker, [worker] { return worker->dropEngine(); });
}

void TexRenderer::_ensureWorker() {
  if (_thread) return;
  _thread = new QThread;
  _thread->setObjectName(QStringLiteral("tex"));
  _worker = new TexWorker(_shared, _options.bundlePath, _options.maxMacros);
  _worker->moveToThread(_thread);
  _thread->start();
}

std::optional<TexResult> TexRenderer::cached(const QString& tex, bool display, qreal em) {
  const auto it = _index.find(_key(tex, display, em));
  if (it == _index.end()) return std::nullopt;
  _lru.splice(_lru.begin(), _lru, it.value());
  return it.value()->result;
}

void TexRenderer::render(const QString& tex, bool display, qreal em, std::function<void(const TexResult&)> done) {
  const QString key = _key(tex, display, em);
  if (auto hit = cached(tex, display, em)) {
    QMetaObject::invokeMethod(
        this,
        [done = std::move(done), r = *hit] {
          try {
            if (done) done(r);
          } catch (...) {
            qCWarning(lcTex) << "a formula's callback threw";
          }
        },
        Qt::QueuedConnection);
    return;
  }
  auto pending = _pending.find(key);
  if (pending != _pending.end()) {
    pending->waiting.push_back(std::move(done));
    return;
  }
  _pending[key].waiting.push_back(std::move(done));
  _ensureWorker();
  _usedAt = platform::leavingMark();
  _releaseOnceIdle = false;
  if (_options.watchdogTickMs > 0 && !_watchdog.isActive()) _watchdog.start();
  const quint64 job = _nextJob++;
  QPointer<TexRenderer> self(this);
  TexWorker* worker = _worker;
  QMetaObject::invokeMethod(
      worker,
      [self, worker, job, key, tex, display, em] {
        const auto started = [self, job] {
          QMetaObject::invokeMethod(
              self.data(), [self, job] { if (self) self->_started(job); }, Qt::QueuedConnection);
        };
        TexResult r;
        try {
          r = worker->run(job, tex, display, em, started);
        } catch (...) {
          logDropped(lcTex(), "rendering a formula");
          r = failure(QStringLiteral("renderer error"));
        }
        QMetaObject::invokeMethod(
            self.data(), [self, job, key, r] { if (self) self->_finished(job, key, r); }, Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

void TexRenderer::_started(quint64 job) {
  if (job != _seenJob) {
    _seenJob = job;
    _seenAt = _now();
  }
  Q_EMIT started(job);
}

void TexRenderer::tickWatchdog() {
  std::lock_guard lock(_shared->mutex);
  const quint64 running = _shared->running;
  if (running != _seenJob) {
    _seenJob = running;
    _seenAt = _now();
    return;
  }
  if (running != 0 && _now() - _seenAt >= _options.timeLimitMs && _shared->engine) {
    _shared->engine->setInterrupted(true);
  }
}

void TexRenderer::_finished(quint64 job, const QString& key, const TexResult& result) {
  (void)job;
  ++_runs;
  _keep(key, result);
  const auto it = _pending.find(key);
  if (it == _pending.end()) return;
  const auto waiting = std::move(it->waiting);
  _pending.erase(it);
  if (_pending.isEmpty()) _watchdog.stop();
  // What it freed goes back as at a leaving's give-back.
  if (_releaseOnceIdle && _pending.isEmpty() && releaseEngine()) platform::giveBackFreedHeapSoon();
  for (const auto& done : waiting) {
    try {
      if (done) done(result);
    } catch (...) {
      qCWarning(lcTex) << "a formula's callback threw";
    }
  }
}

void TexRenderer::_keep(const QString& key, const TexResult& result) {
  if (const auto old = _index.find(key); old != _index.end()) {
    _bytes -= old.value()->bytes;
    _lru.erase(old.value());
    _index.erase(old);
  }
  const qint64 bytes = 2 * qint64(key.size() + result.svg.size() + result.error.size()) + 64;
  _lru.push_front(Entry{key, result, bytes});
  _index.insert(key, _lru.begin());
  _bytes += bytes;
  while (_lru.size() > 1 && (int(_lru.size()) > _options.maxEntries || _bytes > _options.maxBytes)) {
    _bytes -= _lru.back().bytes;
    _index.remove(_lru.back().key);
    _lru.pop_back();
  }
}

void TexRenderer::clearCache() {
  _lru.clear();
  _index.clear();
  _bytes = 0;
}

}  // namespace rich
