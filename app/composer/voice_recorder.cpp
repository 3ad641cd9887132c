#include "composer/voice_recorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
#include <QPermission>
#endif

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "composer/mic_input.h"
#include "core/module_entry.h"
#include "platform/async.h"
#include "voice/sounding.h"

namespace {

constexpr qint64 kMaxRecorded = 64LL * 1024 * 1024;
constexpr int kBars = 48;

// Resumes the awaiting coroutine after the current event, never inside the
// signal that set it (the permission request, where Qt has one).
[[maybe_unused]] void setLater(const std::shared_ptr<platform::Latch>& latch) {
  QTimer::singleShot(0, [latch] { latch->set(); });
}

}  // namespace

QString voiceClock(std::chrono::milliseconds elapsed) {
  const qint64 s = std::max<qint64>(0, elapsed.count() / 1000);
  return QString::number(s / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
}

// ---- Levels and bars --------------------------------------------------------------------------

double Voice::levelOf(double dbfs) { return std::isfinite(dbfs) ? dbfs : -160.0; }

std::optional<std::vector<int>> Voice::barsOf(const std::vector<double>& levels) {
  const std::size_t n = levels.size();
  if (n == 0) return std::nullopt;
  std::vector<int> bars(kBars);
  for (std::size_t i = 0; i < std::size_t(kBars); ++i) {
    const std::size_t start = i * n / kBars;
    const std::size_t end = std::min(n, std::max((i + 1) * n / kBars, start + 1));
    double peak = -160;
    for (std::size_t k = start; k < end; ++k)
      if (levels[k] > peak) peak = levels[k];  // NaN never lifts it
    const double share = std::clamp((peak + 50) / 50, 0.0, 1.0);
    bars[i] = int(std::round(share * 31));  // halves away from zero
  }
  return bars;
}

// ---- The folder of a recording ----------------------------------------------------------------

MicTempDir::MicTempDir(QString path) : _path(std::move(path)) {}

MicTempDir::~MicTempDir() { dispose(); }

void MicTempDir::dispose() {
  if (_disposed || _path.isEmpty()) return;
  _disposed = true;
  const QString path = _path;
  QThreadPool::globalInstance()->start([path] { QDir(path).removeRecursively(); });
}

QCoro::Task<std::shared_ptr<MicTempDir>> createMicTempDir() {
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/velmora-voiceXXXXXX"));
  if (!dir.isValid())
    throw std::runtime_error(QStringLiteral("не создана временная папка: %1").arg(dir.errorString()).toStdString());
  dir.setAutoRemove(false);
  co_return std::make_shared<MicTempDir>(dir.path());
}

QCoro::Task<std::optional<QByteArray>> readRecordedAudio(QString path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) co_return std::nullopt;
  if (file.size() > kMaxRecorded)
    throw std::runtime_error(QStringLiteral("запись слишком большая").toStdString());
  QByteArray bytes = file.read(kMaxRecorded);
  if (bytes.isEmpty()) co_return std::nullopt;
  co_return bytes;
}

// ---- The microphone ---------------------------------------------------------------------------

std::unique_ptr<MicInput> openMicInput() {
  static core::ModuleEntry library(QStringLiteral("velmora-mic"), VELMORA_MIC_ENTRY_SYMBOL);
  QString why;
  const auto entry = library.get<VelmoraMicEntry>(QString(), &why);
  if (!entry) throw std::runtime_error(QStringLiteral("запись звука недоступна: %1").arg(why).toStdString());
  return std::unique_ptr<MicInput>(entry());
}

namespace {

// Keeps the input until the recording's Qt objects go.
class InputHolder : public QObject {
 public:
  InputHolder(std::unique_ptr<MicInput> input, QObject* parent) : QObject(parent), input(std::move(input)) {}
  std::unique_ptr<MicInput> input;
};

}  // namespace

VoicePtr micVoice() { return std::make_shared<MicVoice>(false); }
VoicePtr bargeMicVoice() { return std::make_shared<MicVoice>(true); }

MicVoice::MicVoice(bool echoCancel) : _echoCancel(echoCancel) {}

MicVoice::~MicVoice() { dispose(); }

QCoro::Task<bool> MicVoice::_permitted() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0) && QT_CONFIG(permissions)
  QMicrophonePermission permission;
  switch (qApp->checkPermission(permission)) {
    case Qt::PermissionStatus::Granted:
      co_return true;
    case Qt::PermissionStatus::Denied:
      co_return false;
    case Qt::PermissionStatus::Undetermined:
      break;
  }
  auto latch = std::make_shared<platform::Latch>();
  auto granted = std::make_shared<bool>(false);
  qApp->requestPermission(permission, qApp, [latch, granted](const QPermission& p) {
    *granted = p.status() == Qt::PermissionStatus::Granted;
    setLater(latch);
  });
  co_await latch->wait();
  co_return *granted;
#else
  // Desktop Linux asks nobody: the sound server decides per application.
  co_return true;
#endif
}

QCoro::Task<bool> MicVoice::start() {
  const int generation = ++_generation;
  auto asking = _permitted();
  const bool permitted = co_await std::move(asking);
  if (!permitted) co_return false;
  if (generation != _generation) throw std::runtime_error("запись прервана");
  std::unique_ptr<MicInput> input = openMicInput();
  if (!input) throw MicMissing();
  // A start over a running recording drops that one.
  _clean();
  auto making = createMicTempDir();
  std::shared_ptr<MicTempDir> folder = co_await std::move(making);
  if (generation != _generation) {
    folder->dispose();
    throw std::runtime_error("запись прервана");
  }
  _folder = folder;

  QString why;
  _recording = input->record(folder->recordPath(), _echoCancel, why);
  if (!_recording) {
    _clean();
    throw std::runtime_error(why.toStdString());
  }
  _context = std::make_unique<QObject>();
  _source = input.get();
  new InputHolder(std::move(input), _context.get());
  _sourceIo = _source->start();
  if (!_sourceIo) {
    _clean();
    throw std::runtime_error("микрофон не отвечает");
  }
  QObject::connect(_sourceIo, &QIODevice::readyRead, _context.get(), [this] { _read(); });
  _levels.clear();
  _levelTick = new QTimer(_context.get());
  _levelTick->setInterval(100);
  QObject::connect(_levelTick, &QTimer::timeout, _context.get(), [this] {
    _read();
    if (_recording) _levels.push_back(levelOf(20 * std::log10(_recording->takePeak())));
  });
  _levelTick->start();
  co_return true;
}

void MicVoice::_read() {
  if (!_source || !_sourceIo || !_recording) return;
  QByteArray data = _sourceIo->readAll();
  if (data.isEmpty()) return;
  _recording->push(std::move(data), _echoCancel ? voice::sounding() : std::nullopt);
}

void MicVoice::_halt() {
  if (_levelTick) _levelTick->stop();
  if (_source) {
    _read();
    if (_sourceIo) QObject::disconnect(_sourceIo, nullptr, _context.get(), nullptr);
    _source->stop();
  }
  _source = nullptr;
  _sourceIo = nullptr;
}

QCoro::Task<std::optional<QByteArray>> MicVoice::stop() {
  std::optional<QByteArray> bytes;
  std::exception_ptr error;
  const int generation = _generation;
  const std::weak_ptr<int> alive = _alive;
  try {
    _halt();
    if (_recording && _folder) {
      struct Outcome {
        QString why;
        qint64 samples = 0;
      };
      auto latch = std::make_shared<platform::Latch>();
      auto outcome = std::make_shared<Outcome>();
      _recording->finish([latch, outcome](QString why, qint64 samples) {
        outcome->why = std::move(why);
        outcome->samples = samples;
        // From the recording's thread to the UI loop.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [latch] { latch->set(); }, Qt::QueuedConnection);
      });
      const QString path = _folder->recordPath();
      co_await latch->wait();
      if (alive.expired() || generation != _generation) throw std::runtime_error("запись прервана");
      if (!outcome->why.isEmpty())
        throw std::runtime_error((QStringLiteral("запись не сохранилась: ") + outcome->why).toStdString());
      if (outcome->samples > 0) {
        auto reading = readRecordedAudio(path);
        bytes = co_await std::move(reading);
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (!alive.expired() && generation == _generation) _clean();
  if (error) std::rethrow_exception(error);
  co_return bytes;
}

QCoro::Task<> MicVoice::cancel() {
  _halt();
  _clean();
  co_return;
}

void MicVoice::dispose() {
  ++_generation;
  _halt();
  _clean();
}

void MicVoice::_clean() {
  _halt();
  _levelTick = nullptr;
  // Dropped before its folder goes; waits for its thread.
  _recording.reset();
  // Not inside a signal of one of them.
  if (_context) _context.release()->deleteLater();
  if (_folder) {
    auto folder = std::move(_folder);
    _folder.reset();
    folder->dispose();
  }
}

// ---- The gesture ------------------------------------------------------------------------------

void VoiceGesture::down(QPointF point) {
  origin = point;
  rebasePending = false;
  left = 0;
  up = 0;
  phase = VoicePhase::holding;
}

VoiceMove VoiceGesture::move(QPointF point) {
  if (phase != VoicePhase::holding) return VoiceMove::none;
  if (rebasePending) {
    rebasePending = false;
    origin = point + QPointF(left, up);
  }
  left = std::max<qreal>(0, origin.x() - point.x());
  up = std::max<qreal>(0, origin.y() - point.y());
  if (left >= cancelDrag) {
    phase = VoicePhase::idle;
    return VoiceMove::cancel;
  }
  if (up >= lockDrag) {
    phase = VoicePhase::locked;
    return VoiceMove::lock;
  }
  return VoiceMove::none;
}

bool VoiceGesture::rebase() {
  rebasePending = phase == VoicePhase::holding;
  return rebasePending;
}

void VoiceGesture::reset() {
  phase = VoicePhase::idle;
  left = 0;
  up = 0;
  rebasePending = false;
}
