#pragma once

// GitLab seen through the server: the calls under "/v1/gitlab", a cache per
// Api (settings for 300 s, link statuses by their times to live, one
// request per link, four at a time) and the finding of links to the
// configured GitLab server in a reply's text.

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QStringList>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "platform/async.h"
#include "platform/task_set.h"

class Api;

namespace codehost {

// Used when the server names no default.
inline constexpr char kDefaultGitlabUrl[] = "https://gitlab.com";

struct GlJob {
  QString name, status, url;
  std::optional<qint64> duration;
};

struct GlStage {
  QString name, status;
  std::vector<GlJob> jobs;
};

struct GlPipeline {
  qint64 id = 0;
  QString status, ref, sha;
  bool active = false;
  std::vector<GlStage> stages;
  qint64 done = 0, total = 0;
  std::optional<qint64> duration;
  static std::optional<GlPipeline> parse(const Json& j);
  QString summary() const;
};

struct GlMr {
  std::optional<qint64> iid;
  QString source, target;
  qint64 required = 0, given = 0, diverged = 0;
  static std::optional<GlMr> parse(const Json& j);
};

struct GlStatus {
  QString kind, title, state, url, project, author;
  std::optional<QDateTime> updatedAt;
  std::optional<GlPipeline> pipeline;
  std::optional<GlMr> mr;
  std::optional<Json> details;
  std::optional<QString> phase, phaseLabel;
  bool live = false;
  std::optional<QString> pipelineKind;
  static std::optional<GlStatus> parse(const Json& j);
  QString ref() const;
};

struct GlResult {
  std::optional<GlStatus> status;
  std::optional<QString> error;
  bool cached = false;
};

struct GlSettings {
  bool configured = false;
  std::optional<QString> baseUrl, vaultName;
  QString defaultUrl = QString::fromLatin1(kDefaultGitlabUrl);
  static GlSettings parse(const Json& j);
  std::optional<QString> host() const;
};

// The operations of the server's GitLab calls.
QCoro::Task<GlResult> gitlabStatus(std::shared_ptr<Api> api, QString link);
QCoro::Task<GlSettings> gitlabSettings(std::shared_ptr<Api> api);
QCoro::Task<GlSettings> gitlabSave(std::shared_ptr<Api> api, QString baseUrl, QString vaultName);
QCoro::Task<> gitlabForget(std::shared_ptr<Api> api);
QCoro::Task<Json> gitlabOverview(std::shared_ptr<Api> api);

class GitlabCache {
 public:
  using Clock = std::chrono::steady_clock;
  explicit GitlabCache(std::weak_ptr<Api> api);
  static GitlabCache& of(const std::shared_ptr<Api>& api);

  QCoro::Task<GlResult> status(std::shared_ptr<Api> api, QString link, bool fresh = false);
  std::optional<GlResult> statusIfKnown(const QString& link) const;
  QCoro::Task<GlSettings> settings(std::shared_ptr<Api> api, bool fresh = false);
  std::optional<GlSettings> settingsIfKnown() const;
  void forget();

  static std::chrono::seconds _ttlOf(const GlResult& r);
  int running() const { return _gate.inUse(); }
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

 private:
  struct Flight {
    std::shared_ptr<platform::Completion> done;
    std::shared_ptr<GlResult> result;
  };
  QCoro::Task<> _fetch(std::shared_ptr<Api> api, QString link, QString key, std::shared_ptr<Flight> f);
  QCoro::Task<> _loadSettings(std::shared_ptr<Api> api, std::shared_ptr<GlSettings> out);

  std::optional<GlSettings> _settings;
  Clock::time_point _settingsAt{};
  std::shared_ptr<platform::Completion> _settingsLoad;
  std::shared_ptr<GlSettings> _settingsLoading;
  std::list<std::pair<QString, std::pair<Clock::time_point, GlResult>>> _results;
  std::map<QString, std::shared_ptr<Flight>> _inflight;
  platform::Slots _gate{4};
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  // Owns the shared loads: no one caller's going aborts them, the cache's
  // does. Last, so they are aborted before the rest goes.
  platform::TaskSet _loads;

 public:
  ~GitlabCache() { *_alive = false; }
};

// At most 3 distinct links to `host` in the text, in order.
QStringList gitlabLinksIn(const QString& text, const QString& host);
bool mayHaveGitlabLink(const QString& text);
QString gitlabDuration(qint64 seconds);
// The address a GitLab row opens: only an https url without a user part on
// the configured host; none otherwise.
std::optional<QUrl> gitlabRowUrl(const QString& url, const GlSettings& settings);

}  // namespace codehost
