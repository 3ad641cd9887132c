#pragma once

// TeX formulas to SVG, off the UI thread. The MathJax bundle built with the
// app (bin/mathjax/tex_svg.js) runs in a QJSEngine on one worker thread that
// starts on the first request. Results come back on the renderer's thread and
// are kept per (formula, display, size), bounded in entries and in bytes.
// A formula that runs past the time limit is interrupted and fails.
//
//   auto& r = rich::TexRenderer::instance();
//   if (auto done = r.cached(tex, true, 17)) use(*done);
//   else r.render(tex, true, 17, [](const rich::TexResult& res) { ... });

#include <QHash>
#include <QObject>
#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

class QThread;

namespace rich {

struct TexResult {
  QString svg;      // the SVG text (fill "currentColor"); empty on failure
  QRectF viewBox;   // in thousandths of an em
  QString error;    // why it failed; empty on success
  bool ok() const { return !svg.isEmpty(); }
  // The formula's size in pixels for an em of `em` pixels.
  QSizeF sizeFor(qreal em) const { return QSizeF(viewBox.width() * em / 1000, viewBox.height() * em / 1000); }
};

// The SVG text with its colour set (for QSvgRenderer).
QString texSvgColored(const QString& svg, const QColor& color);

class TexWorker;
struct TexShared;

class TexRenderer : public QObject {
  Q_OBJECT
 public:
  struct Options {
    int timeLimitMs = 2000;             // per formula
    int maxEntries = 1000;              // results kept
    qint64 maxBytes = 16 * 1024 * 1024; // SVG bytes kept
    int maxMacros = 10000;              // TeX macro expansions per formula; negative: no bound
    QString bundlePath;                 // empty: mathjax/tex_svg.js of the release folder
    std::function<qint64()> clock;      // milliseconds; empty: a steady clock
    int watchdogTickMs = 100;           // 0: only tickWatchdog() drives it
  };

  // The process-wide renderer (the UI thread's).
  static TexRenderer& instance();
  static QString defaultBundlePath();

  explicit TexRenderer(Options options, QObject* parent = nullptr);
  ~TexRenderer() override;

  const Options& options() const { return _options; }

  // A kept result, or none.
  std::optional<TexResult> cached(const QString& tex, bool display, qreal em);
  // Typesets on the worker; `done` runs later on this object's thread (also for
  // a kept result). Requests for the same formula in flight share one run.
  void render(const QString& tex, bool display, qreal em, std::function<void(const TexResult&)> done);

  // One watchdog step: interrupts the running formula once it has run past the limit.
  void tickWatchdog();
  // Kept results and their bytes.
  int cachedEntries() const { return int(_lru.size()); }
  qint64 cachedBytes() const { return _bytes; }
  // Formulas the engine has run (tests).
  int runs() const { return _runs; }
  // Drops the kept results.
  void clearCache();
  // Lets the worker's script engine go now when no formula waits, else once
  // the last waiting one is done (unless another is sent first); the next one
  // loads it again. Whether it went now.
  bool releaseEngine();

 Q_SIGNALS:
  // The worker began a formula (tests wait for it).
  void started(quint64 job);

 private:
  struct Entry {
    QString key;
    TexResult result;
    qint64 bytes = 0;
  };
  struct Pending {
    std::vector<std::function<void(const TexResult&)>> waiting;
  };
  static QString _key(const QString& tex, bool display, qreal em);
  void _ensureWorker();
  void _started(quint64 job);
  void _finished(quint64 job, const QString& key, const TexResult& result);
  void _keep(const QString& key, const TexResult& result);
  qint64 _now() const;

  Options _options;
  QThread* _thread = nullptr;
  TexWorker* _worker = nullptr;
  std::shared_ptr<TexShared> _shared;
  quint64 _nextJob = 1;
  int _runs = 0;
  std::uint64_t _usedAt = 0;  // the leaving mark of the last formula sent
  bool _releaseOnceIdle = false;

  std::list<Entry> _lru;  // newest first
  QHash<QString, std::list<Entry>::iterator> _index;
  qint64 _bytes = 0;
  QHash<QString, Pending> _pending;

  QTimer _watchdog;
  quint64 _seenJob = 0;
  qint64 _seenAt = 0;
};

}  // namespace rich
