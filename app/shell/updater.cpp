#include "shell/updater.h"

#include <QRegularExpression>
#include <cmath>
#include <utility>

#include "api/api.h"
#include "api/device_proof.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "shell/crash_reports.h"

VELMORA_LOG_AREA("velmora.shell")

#ifndef VELMORA_COMMIT
#define VELMORA_COMMIT "unknown"
#endif

namespace buildinfo {
const qint64 kBuild = appinfo::kBuild;
const QString kVersion = QString::fromLatin1(appinfo::kVersion);
const QString kCommit = QStringLiteral(VELMORA_COMMIT);
const QString kPlatform = QStringLiteral("linux");
}  // namespace buildinfo

namespace {

const QString kSigMissing = QStringLiteral(
    "Подпись обновления на сервере отсутствует или недействительна — обновление не установлено.");
const QString kSigBad =
    QStringLiteral("Подпись обновления на сервере недействительна — обновление не установлено.");

std::optional<qint64> offeredBuild(const Json& record) { return jsonInteger(record, "build"); }

}  // namespace

QString storeDisplayName(StoreSource store) {
  return store == StoreSource::appStore ? QStringLiteral("App Store")
                                        : QStringLiteral("Google Play");
}

QString storeKey(StoreSource store) {
  return store == StoreSource::appStore ? QStringLiteral("appstore") : QStringLiteral("play");
}

Updater::Updater(std::shared_ptr<Api> api_, crypto::ReleaseKeyTable keys)
    : api(std::move(api_)), releaseKeys(std::move(keys)) {
  CrashReports::shared().attach(api);
}

Updater::~Updater() { dispose(); }

void Updater::notify() {
  if (!_disposed) Q_EMIT changed();
}

bool Updater::_current(quint64 gen) const { return !_stopped && !_disposed && gen == _gen; }

void Updater::start() {
  if (_disposed || _timer) return;
  _stopped = false;
  _timer = std::make_unique<QTimer>();
  _timer->setInterval(kCheckEverySeconds * 1000);
  QObject::connect(_timer.get(), &QTimer::timeout, this, [this] { platform::quietly(check()); });
  _timer->start();
  platform::quietly(check());
}

QCoro::Task<> Updater::check() {
  if (_stopped || _disposed) co_return;
  if (!_flight) {
    const quint64 id = ++_flightSeq;
    QPointer<Updater> self(this);
    auto run = [](QPointer<Updater> self, quint64 gen, quint64 id) -> QCoro::Task<> {
      auto task = self->_check(gen);
      co_await std::move(task);
      if (self && self->_flightSeq == id) self->_flight.reset();
    };
    auto flight = platform::Completion::start(run(self, _gen, id));
    if (!flight->finished()) _flight = flight;
  }
  auto flight = _flight;
  if (flight) co_await flight->wait();
}

QCoro::Task<> Updater::_check(quint64 gen) {
  if (!_current(gen)) co_return;
  QPointer<Updater> self(this);
  std::shared_ptr<Api> client = api;
  const QString path = QStringLiteral("/v1/app/latest?platform=") + buildinfo::kPlatform +
                       QStringLiteral("&since=") + QString::number(buildinfo::kBuild);
  try {
    auto call = client->call(QStringLiteral("GET"), path);
    const Json answer = co_await std::move(call);
    if (!self || !_current(gen)) co_return;
    if (answer.is_object()) {
      const std::optional<qint64> build = offeredBuild(answer);
      // An offer is replaced only by a newer build.
      if (build && *build > buildinfo::kBuild &&
          (!offer || *build > offeredBuild(*offer).value_or(0))) {
        offer = answer;
      }
    }
    _checked = answer.is_object();
    _failed = false;
  } catch (...) {
    logDropped(lcArea(), "checking for an update");
    if (!self || !_current(gen)) co_return;
    _failed = true;
  }
  notify();
}

UpdateState Updater::state() const {
  if (offer) return UpdateState::available;
  if (_failed) return UpdateState::failed;
  if (_checked) return UpdateState::latest;
  return UpdateState::unknown;
}

void Updater::_to(UpdateStage next, quint64 gen) {
  if (!_current(gen)) return;
  stage = next;
  notify();
}

QCoro::Task<> Updater::install() {
  if (_stopped || _disposed || !offer || stage != UpdateStage::idle) co_return;
  const quint64 gen = _gen;
  stage = UpdateStage::downloading;
  stopping = false;
  _stop = StopSignal();
  progress = 0;
  error.reset();
  notify();
  if (!_current(gen)) {
    stage = UpdateStage::idle;
    co_return;
  }
  QPointer<Updater> self(this);
  DesktopUpdateHooks hooks;
  hooks.download = [self, gen](QString path, QString file) -> QCoro::Task<QString> {
    if (!self) throw DownloadStopped();
    return self->_downloadBuild(std::move(path), std::move(file), gen);
  };
  hooks.isCurrent = [self, gen] { return self && self->_current(gen); };
  hooks.onChecking = [self, gen] {
    if (self) self->_to(UpdateStage::checking, gen);
  };
  hooks.onRestarting = [self, gen] {
    if (self) self->_to(UpdateStage::restarting, gen);
  };
  hooks.onError = [self, gen](QString text) {
    if (self && self->_current(gen)) self->error = std::move(text);
  };
  hooks.onDone = [self] {
    if (!self) return;
    self->stage = UpdateStage::idle;
    self->stopping = false;
    self->progress = 0;
    if (!self->_stopped && !self->_disposed) self->notify();
  };
  hooks.verify = [self](const Json& record, const QString& platform, const QString& sha,
                        qint64 size) {
    if (!self) throw DownloadStopped();
    self->_verifyRelease(record, platform, sha, size);
  };
  auto task = installDesktopUpdate(std::move(hooks), *offer, host);
  co_await std::move(task);
}

Progress Updater::_progressHook(quint64 gen) {
  QPointer<Updater> self(this);
  auto lastPercent = std::make_shared<long>(-1);
  return [self, gen, lastPercent](double value) {
    if (!self || !self->_current(gen)) return;
    self->progress = value;
    const long percent = std::lround(value * 100);
    if (percent == *lastPercent) return;
    *lastPercent = percent;
    self->notify();
  };
}

QCoro::Task<QString> Updater::_downloadBuild(QString path, QString file, quint64 gen) {
  std::shared_ptr<Api> client = api;
  QPointer<Updater> self(this);
  std::function<bool()> stopAsked = [self] { return !self || self->stopping; };
  auto task = client->downloadTo(std::move(path), std::move(file), _progressHook(gen),
                                 std::move(stopAsked), _stop);
  co_return co_await std::move(task);
}

void Updater::_verifyRelease(const Json& record, const QString& platform, const QString& sha256Hex,
                             qint64 actualSize) const {
  if (jsonFind(record, "size")) {
    const std::optional<qint64> size = jsonInteger(record, "size");
    if (!size || *size != actualSize) throw UpdateRefused(update_text::kCorrupt);
  }
  const std::optional<QString> sig = jsonString(record, "sig");
  if (!sig || jsTrim(*sig).isEmpty()) throw UpdateRefused(kSigMissing);
  const std::optional<qint64> build = jsonInteger(record, "build");
  crypto::ReleaseKeyTableOverride keys(releaseKeys);
  if (!build ||
      !crypto::verifyReleaseSignature(*build, platform, sha256Hex, jsTrim(*sig), actualSize)) {
    throw UpdateRefused(kSigBad);
  }
}

void Updater::cancel() {
  if (stage != UpdateStage::downloading || stopping) return;
  stopping = true;
  _stop.say();
  notify();
}

void Updater::stop() {
  _stopped = true;
  ++_gen;
  _stop.say();
  _timer.reset();
  _flight.reset();
}

void Updater::dispose() {
  if (_disposed) return;
  stop();
  _disposed = true;
}

// ---- text routines

std::optional<QString> releaseVersion(const Json& record) {
  static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,4}\\.[0-9]{1,4}\\.[0-9]{1,7}$"));
  const std::optional<QString> version = jsonString(record, "version");
  if (!version) return std::nullopt;
  const QString trimmed = jsTrim(*version);
  if (!pattern.match(trimmed).hasMatch()) return std::nullopt;
  return trimmed;
}

std::optional<QString> releaseNotes(const QString& text) {
  static const QRegularExpression merge(QStringLiteral("^Merge\\b"));
  static const QRegularExpression branch(QStringLiteral("^(?:feature|fix|docs)/(.+)$"),
                                         QRegularExpression::DotMatchesEverythingOption);
  const QString trimmed = jsTrim(text);
  if (trimmed.isEmpty() || merge.match(trimmed).hasMatch()) return std::nullopt;
  if (const auto m = branch.match(trimmed); m.hasMatch()) {
    const QString rest = m.captured(1);
    bool blank = false;
    for (QChar c : rest) blank = blank || c.isSpace() || c == QChar(0xFEFF);
    if (!blank) return std::nullopt;
  }
  return trimmed;
}

QStringList releaseNews(const Json& record, int limit) {
  QStringList out;
  const Json* news = jsonFind(record, "news");
  if (!news || !news->is_array()) return out;
  for (const Json& item : *news) {
    if (!item.is_string()) continue;
    const QString line = jsTrim(QString::fromStdString(item.get<std::string>()));
    if (!line.isEmpty()) out.append(line);
  }
  if (limit < 0) limit = 0;
  if (out.size() > limit) out = out.mid(out.size() - limit);
  return out;
}

QString availableLabel(const Json& record) {
  if (const auto version = releaseVersion(record)) {
    return QStringLiteral("Доступна версия ") + *version;
  }
  if (const auto build = offeredBuild(record); build && *build > 0) {
    return QStringLiteral("Доступна сборка ") + QString::number(*build);
  }
  return QStringLiteral("Доступна новая версия");
}

QString versionLabel() {
  return QStringLiteral("версия ") + buildinfo::kVersion + QStringLiteral(" · ") +
         buildinfo::kCommit;
}

QString serverVersionLabel(const Json& record) {
  const std::optional<QString> commit = jsonNonEmpty(record, "commit");
  const QString tail = commit ? QStringLiteral(" · ") + *commit : QString();
  if (const auto version = jsonNonEmpty(record, "version")) {
    return QStringLiteral("версия ") + *version + tail;
  }
  if (const Json* build = jsonFind(record, "build")) {
    return QStringLiteral("сборка ") + jsonTextForm(*build) + tail;
  }
  if (commit) return *commit;
  return QStringLiteral("…");
}

std::optional<StoreSource> storeOf(const std::optional<Json>& record) {
  if (!record) return std::nullopt;
  const std::optional<QString> key = jsonString(*record, "store");
  if (!key) return std::nullopt;
  for (StoreSource s : {StoreSource::appStore, StoreSource::play}) {
    if (*key == storeKey(s)) return s;
  }
  return std::nullopt;
}

QString offeredBuildLine(const Json& record) {
  const std::optional<qint64> build = offeredBuild(record);
  const bool numbered = build && *build > 0;
  const std::optional<StoreSource> store = storeOf(record);
  if (!store) {
    return numbered ? QStringLiteral("сборка ") + QString::number(*build)
                    : QStringLiteral("новая версия");
  }
  return numbered ? QStringLiteral("сборка ") + QString::number(*build) + QStringLiteral(" · ") +
                        storeDisplayName(*store)
                  : storeDisplayName(*store);
}
