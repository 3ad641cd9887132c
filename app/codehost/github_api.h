#pragma once

// GitHub seen through the server: link statuses with their caches (times
// to live by state, one request per link, four at a time), the user's
// overview, the connection settings and the token check. The token stays
// on the server; the client names vault entries only.
//
// Layers: core, platform (the gates), api (Api and its per-Api companions).

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/json.h"
#include "platform/async.h"

class Api;

namespace codehost {

// An ISO-8601 moment in local time; none when missing or unparsable.
std::optional<QDateTime> momentOf(const Json& j, const char* key);

struct GhChecks {
  qint64 passed = 0, failed = 0, running = 0, total = 0;
  QString state = QStringLiteral("none");
  static GhChecks parse(const Json& j);
  QString summary() const;
};

struct GhItem {
  QString name, state, url;
  static std::optional<GhItem> parse(const Json& j);
  bool active() const;
  bool failed() const;
};

struct GhStatus {
  QString kind, title;
  std::optional<qint64> number;
  QString repo, author, state;
  GhChecks checks;
  std::vector<GhItem> items;
  QString url;
  std::optional<QDateTime> updatedAt;
  Json details = Json::object();
  static std::optional<GhStatus> parse(const Json& j);
  bool live() const;
};

struct GhPr {
  qint64 number = 0;
  QString title, repo, author, url, state, source, target;
  GhChecks checks;
  static std::optional<GhPr> parse(const Json& j);
};

struct GhRun {
  qint64 id = 0;
  std::optional<qint64> number;
  QString title, workflow, state, branch, sha, url;
  std::optional<QDateTime> updatedAt;
  static std::optional<GhRun> parse(const Json& j);
};

struct GhRepo {
  QString repo;
  std::vector<GhRun> runs;
};

struct GhOverview {
  std::vector<GhPr> mine, review;
  std::vector<GhRepo> repos;
  static GhOverview parse(const Json& j);
};

struct GhSettings {
  bool configured = false;
  std::optional<QString> vaultName;
  QString defaultVaultName = QStringLiteral("github_status");
  QString effectiveVaultName = QStringLiteral("github_status");
  bool notify = true;
  static GhSettings parse(const Json& j);
};

struct GhRepoAccess {
  QString repo;
  bool found = false, pulls = false, actions = false, statuses = false, checks = false;
};

struct GhCheck {
  QString state = QStringLiteral("off");
  std::optional<QString> text, login;
  std::optional<QDateTime> expiresAt;
  QString expiry = QStringLiteral("none");
  std::vector<GhRepoAccess> repos;
  static GhCheck parse(const Json& j);
  bool ok() const { return state == QLatin1String("ok"); }
};

class GithubFail : public std::runtime_error {
 public:
  explicit GithubFail(QString message) : std::runtime_error(message.toStdString()), message(std::move(message)) {}
  QString message;
  // The server's own words for a user who has not connected GitHub.
  static constexpr char16_t kNotConfigured[] = u"GitHub не настроен";
  bool notConfigured() const { return message == QStringView(kNotConfigured); }
};

class GithubApi : public QObject {
  Q_OBJECT

 public:
  using Clock = std::chrono::steady_clock;
  explicit GithubApi(std::weak_ptr<Api> api);
  static GithubApi& of(const std::shared_ptr<Api>& api);

  QCoro::Task<GhStatus> status(QString link, bool fresh = false);
  struct Known {
    std::optional<GhStatus> status;
    std::optional<GithubFail> failure;
  };
  std::optional<Known> statusIfKnown(const QString& link) const;
  QCoro::Task<GhOverview> overview();
  QCoro::Task<GhSettings> settings();
  QCoro::Task<GhCheck> check();
  QCoro::Task<QStringList> tokenEntries();
  QCoro::Task<std::pair<GhSettings, GhCheck>> connect(QString token);
  QCoro::Task<GhSettings> useEntry(QString name);
  QCoro::Task<GhSettings> saveNotify(bool on);
  QCoro::Task<GhSettings> forget();

  static std::chrono::seconds _ttlOf(const GhStatus& s);
  static void _check(const Json& answer);

  int changes = 0;
  int running() const { return _gate.inUse(); }
  // The clock of the caches (tests drive it).
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

 Q_SIGNALS:
  void changed();

 private:
  struct Flight {
    std::shared_ptr<platform::Completion> done;
    std::shared_ptr<std::optional<GhStatus>> result;
    std::shared_ptr<std::exception_ptr> error;
  };
  QCoro::Task<> _run(QString link, std::shared_ptr<Flight> f);
  QCoro::Task<GhStatus> _status(QString link);
  QCoro::Task<Json> _call(QString method, QString path, std::optional<Json> body = std::nullopt);
  // A change of the connection: the caches start over whether it went or not.
  QCoro::Task<Json> _change(QString method, QString path, std::optional<Json> body = std::nullopt);
  void _clear();
  void _changed();

  std::weak_ptr<Api> _api;
  std::map<QString, std::pair<Clock::time_point, std::shared_ptr<Flight>>> _inflight;
  std::list<std::pair<QString, std::pair<Clock::time_point, GhStatus>>> _results;  // oldest first
  std::map<QString, std::pair<Clock::time_point, GithubFail>> _failures;
  platform::Slots _gate{4};
};

}  // namespace codehost
