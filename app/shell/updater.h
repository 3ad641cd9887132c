#pragma once

// The session's updater: asks the server hourly for a newer build, keeps the
// newest offer, and on request downloads it, checks size, SHA-256 and release
// signature and hands it to the platform installer. Observable: `changed`
// fires on every change a view shows; a disposed updater notifies nobody.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>

#include "api/transfer_types.h"
#include "core/json.h"
#include "crypto/release_signature.h"
#include "state/session_services.h"
#include "platform/async.h"
#include "shell/update_installer.h"

class Api;

namespace buildinfo {
// This build's number and version, as the request headers send them.
extern const qint64 kBuild;
extern const QString kVersion;
// The short commit id of the build ("unknown" without git).
extern const QString kCommit;
// The platform name of releases for this build.
extern const QString kPlatform;
}  // namespace buildinfo

enum class UpdateState { available, failed, latest, unknown };
enum class UpdateStage { idle, checking, downloading, ready, restarting };
enum class StoreSource { appStore, play };

QString storeDisplayName(StoreSource store);
QString storeKey(StoreSource store);

class Updater : public QObject, public SessionUpdater {
  Q_OBJECT

 public:
  static constexpr int kCheckEverySeconds = 3600;

  explicit Updater(std::shared_ptr<Api> api,
                   crypto::ReleaseKeyTable keys = crypto::releaseKeyTable());
  ~Updater() override;

  void start() override;
  QCoro::Task<> check();
  UpdateState state() const;
  QCoro::Task<> install();
  void cancel();
  void openStore() {}
  void stop() override;
  void dispose();

  std::shared_ptr<Api> api;
  DesktopUpdateHost host;
  quint64 _gen = 0;
  bool _stopped = false;
  bool _disposed = false;
  std::shared_ptr<platform::Completion> _flight;
  std::optional<Json> offer;
  bool _checked = false;
  bool _failed = false;
  UpdateStage stage = UpdateStage::idle;
  double progress = 0;
  bool stopping = false;
  StopSignal _stop;
  std::optional<QString> error;
  std::unique_ptr<QTimer> _timer;
  crypto::ReleaseKeyTable releaseKeys;

  bool _current(quint64 gen) const;
  void _to(UpdateStage next, quint64 gen);
  QCoro::Task<> _check(quint64 gen);
  QCoro::Task<QString> _downloadBuild(QString path, QString file, quint64 gen);
  // The download's progress callback: notifies once per whole percent.
  Progress _progressHook(quint64 gen);
  // Throws UpdateRefused with the Russian text when the build fails a check.
  void _verifyRelease(const Json& record, const QString& platform, const QString& sha256Hex,
                      qint64 actualSize) const;

 Q_SIGNALS:
  void changed();

 private:
  void notify();
  quint64 _flightSeq = 0;
};

// Text routines of the versions block and the update banner.
std::optional<QString> releaseVersion(const Json& record);
std::optional<QString> releaseNotes(const QString& text);
QStringList releaseNews(const Json& record, int limit = 3);
QString availableLabel(const Json& record);
QString versionLabel();
QString serverVersionLabel(const Json& record);
std::optional<StoreSource> storeOf(const std::optional<Json>& record);
QString offeredBuildLine(const Json& record);
