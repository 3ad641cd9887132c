#include "codehost/github_api.h"

#include <QPointer>
#include <QUrl>
#include <algorithm>

#include "api/api.h"
#include "api/api_error.h"
#include "api/per_api.h"
#include "core/failures.h"
#include "platform/task_scope.h"

namespace codehost {

std::optional<QDateTime> momentOf(const Json& j, const char* key) {
  const auto s = jsonString(j, key);
  if (!s) return std::nullopt;
  QDateTime d = QDateTime::fromString(*s, Qt::ISODateWithMs);
  if (!d.isValid()) d = QDateTime::fromString(*s, Qt::ISODate);
  if (!d.isValid()) return std::nullopt;
  return d.toLocalTime();
}

namespace {
qint64 countOf(const Json& j, const char* key) { return jsonWhole(j, key).value_or(0); }
}  // namespace

GhChecks GhChecks::parse(const Json& j) {
  GhChecks c;
  if (!j.is_object()) return c;
  c.passed = countOf(j, "passed");
  c.failed = countOf(j, "failed");
  c.running = countOf(j, "running");
  c.total = countOf(j, "total");
  if (jsonPresent(j, "state")) c.state = jsonMemberText(j, "state");
  return c;
}

QString GhChecks::summary() const {
  QStringList parts;
  if (passed > 0) parts << QStringLiteral("✓ %1").arg(passed);
  if (failed > 0) parts << QStringLiteral("✗ %1").arg(failed);
  if (running > 0) parts << QStringLiteral("⏳ %1").arg(running);
  return parts.join(QStringLiteral(" · "));
}

std::optional<GhItem> GhItem::parse(const Json& j) {
  if (!jsonPresent(j, "name")) return std::nullopt;
  return GhItem{jsonMemberText(j, "name"), jsonMemberText(j, "state"), jsonMemberText(j, "url")};
}

bool GhItem::active() const {
  return state == QLatin1String("running") || state == QLatin1String("queued") || state == QLatin1String("pending");
}

bool GhItem::failed() const {
  static const QStringList bad{"failure", "cancelled", "timed_out", "action_required", "startup_failure", "stale",
                               "error"};
  return bad.contains(state);
}

std::optional<GhStatus> GhStatus::parse(const Json& j) {
  const auto kind = jsonString(j, "kind");
  if (!kind) return std::nullopt;
  GhStatus s;
  s.kind = *kind;
  s.title = jsonMemberText(j, "title");
  s.number = jsonWhole(j, "number");
  s.repo = jsonMemberText(j, "repo");
  s.author = jsonMemberText(j, "author");
  s.state = jsonMemberText(j, "state");
  s.checks = GhChecks::parse(j.value("checks", Json()));
  if (const Json* items = jsonFind(j, "items"); items && items->is_array())
    for (const Json& i : *items)
      if (auto item = GhItem::parse(i)) s.items.push_back(*item);
  s.url = jsonMemberText(j, "url");
  s.updatedAt = momentOf(j, "updated_at");
  if (const Json* d = jsonFind(j, kind->toStdString().c_str()); d && d->is_object()) s.details = *d;
  return s;
}

bool GhStatus::live() const {
  return state == QLatin1String("running") || state == QLatin1String("queued") ||
         checks.state == QLatin1String("running") || checks.running >= 1;
}

std::optional<GhPr> GhPr::parse(const Json& j) {
  const auto number = jsonWhole(j, "number");
  if (!number) return std::nullopt;
  GhPr p;
  p.number = *number;
  p.title = jsonMemberText(j, "title");
  p.repo = jsonMemberText(j, "repo");
  p.author = jsonMemberText(j, "author");
  p.url = jsonMemberText(j, "url");
  p.state = jsonPresent(j, "state") ? jsonMemberText(j, "state") : QStringLiteral("open");
  p.source = jsonMemberText(j, "source");
  p.target = jsonMemberText(j, "target");
  p.checks = GhChecks::parse(j.value("checks", Json()));
  return p;
}

std::optional<GhRun> GhRun::parse(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  GhRun r;
  r.id = jsonWhole(j, "id").value_or(0);
  r.number = jsonWhole(j, "number");
  r.title = jsonMemberText(j, "title");
  r.workflow = jsonMemberText(j, "workflow");
  r.state = jsonMemberText(j, "state");
  r.branch = jsonMemberText(j, "branch");
  r.sha = jsonMemberText(j, "sha");
  r.url = jsonMemberText(j, "url");
  r.updatedAt = momentOf(j, "updated_at");
  return r;
}

GhOverview GhOverview::parse(const Json& j) {
  GhOverview o;
  auto prs = [&](const char* key, std::vector<GhPr>& out) {
    if (const Json* l = jsonFind(j, key); l && l->is_array())
      for (const Json& e : *l)
        if (auto p = GhPr::parse(e)) out.push_back(*p);
  };
  prs("mine", o.mine);
  prs("review", o.review);
  if (const Json* l = jsonFind(j, "repos"); l && l->is_array())
    for (const Json& e : *l) {
      if (!e.is_object()) continue;
      GhRepo repo{jsonMemberText(e, "repo"), {}};
      if (const Json* runs = jsonFind(e, "runs"); runs && runs->is_array())
        for (const Json& r : *runs)
          if (auto run = GhRun::parse(r)) repo.runs.push_back(*run);
      o.repos.push_back(std::move(repo));
    }
  return o;
}

GhSettings GhSettings::parse(const Json& j) {
  GhSettings s;
  s.configured = jsonTrue(j, "configured");
  s.vaultName = jsonString(j, "vault_name");
  if (jsonPresent(j, "default_vault_name")) s.defaultVaultName = jsonMemberText(j, "default_vault_name");
  s.effectiveVaultName = jsonPresent(j, "effective_vault_name") ? jsonMemberText(j, "effective_vault_name")
                         : jsonPresent(j, "vault_name")          ? jsonMemberText(j, "vault_name")
                                                                 : s.defaultVaultName;
  const Json* notify = jsonFind(j, "notify");
  s.notify = !(notify && notify->is_boolean() && !notify->get<bool>());
  return s;
}

GhCheck GhCheck::parse(const Json& j) {
  GhCheck c;
  if (auto s = jsonNonEmpty(j, "state"))
    c.state = *s;
  else if (jsonPresent(j, "error"))
    c.state = QStringLiteral("down");
  if (auto t = jsonNonEmpty(j, "text"))
    c.text = t;
  else if (auto e = jsonNonEmpty(j, "error"))
    c.text = e;
  c.login = jsonNonEmpty(j, "login");
  c.expiresAt = momentOf(j, "expires_at");
  if (auto e = jsonNonEmpty(j, "expiry"))
    c.expiry = *e;
  else if (jsonPresent(j, "expires_at"))
    c.expiry = QStringLiteral("date");
  if (const Json* l = jsonFind(j, "repos"); l && l->is_array())
    for (const Json& e : *l) {
      const auto repo = jsonString(e, "repo");
      if (!repo) continue;
      c.repos.push_back({*repo, jsonTrue(e, "found"), jsonTrue(e, "pulls"), jsonTrue(e, "actions"),
                         jsonTrue(e, "statuses"), jsonTrue(e, "checks")});
    }
  return c;
}

GithubApi::GithubApi(std::weak_ptr<Api> api) : _api(std::move(api)) {}

GithubApi& GithubApi::of(const std::shared_ptr<Api>& api) { return perApi<GithubApi>(api); }

void GithubApi::_check(const Json& answer) {
  if (jsonPresent(answer, "error")) throw GithubFail(jsonMemberText(answer, "error"));
}

std::chrono::seconds GithubApi::_ttlOf(const GhStatus& s) {
  using std::chrono::seconds;
  if (s.live()) return seconds(10);
  if (s.kind == QLatin1String("commit") || s.kind == QLatin1String("release")) return seconds(600);
  if (s.state == QLatin1String("merged") || s.state == QLatin1String("closed")) return seconds(600);
  if (s.kind == QLatin1String("run")) return seconds(600);
  return seconds(60);
}

std::optional<GithubApi::Known> GithubApi::statusIfKnown(const QString& link) const {
  const auto t = now();
  for (const auto& [key, entry] : _results)
    if (key == link && t - entry.first < _ttlOf(entry.second)) return Known{entry.second, std::nullopt};
  if (auto it = _failures.find(link); it != _failures.end() && t - it->second.first < std::chrono::seconds(60))
    return Known{std::nullopt, it->second.second};
  return std::nullopt;
}

QCoro::Task<Json> GithubApi::_call(QString method, QString path, std::optional<Json> body) {
  std::shared_ptr<Api> api = _api.lock();
  if (!api) throw ApiError(401, QStringLiteral("session_closed"));
  auto call = api->call(std::move(method), std::move(path), std::move(body));
  co_return co_await std::move(call);
}

QCoro::Task<GhStatus> GithubApi::_status(QString link) {
  const QString path =
      QStringLiteral("/v1/github/status?url=") + QString::fromLatin1(QUrl::toPercentEncoding(link));
  const Json answer = co_await _call(QStringLiteral("GET"), path);
  _check(answer);
  auto s = GhStatus::parse(answer);
  if (!s) throw GithubFail(QStringLiteral("у этой страницы GitHub нет статуса"));
  co_return *s;
}

QCoro::Task<> GithubApi::_run(QString link, std::shared_ptr<Flight> f) {
  QPointer<GithubApi> self(this);
  co_await _gate.take();
  try {
    if (!self) throw GithubFail(QStringLiteral("GitHub недоступен"));
    *f->result = co_await _status(link);
  } catch (...) {
    *f->error = std::current_exception();
  }
  if (!self) co_return;
  _gate.release();
  if (auto it = _inflight.find(link); it != _inflight.end() && it->second.second == f) _inflight.erase(it);
  if (*f->result) {
    _failures.erase(link);
    _results.remove_if([&](const auto& e) { return e.first == link; });
    _results.push_back({link, {now(), **f->result}});
    while (_results.size() > 300) _results.pop_front();
  } else if (auto fail = failureAs<GithubFail>(*f->error); fail && fail->notConfigured()) {
    // Only "not configured" is remembered; other failures are asked again.
    _failures.insert_or_assign(link, std::pair{now(), *fail});
  }
}

QCoro::Task<GhStatus> GithubApi::status(QString link, bool fresh) {
  if (!fresh) {
    if (auto known = statusIfKnown(link)) {
      if (known->status) co_return *known->status;
      throw *known->failure;
    }
  }
  std::shared_ptr<Flight> f;
  if (auto it = _inflight.find(link);
      !fresh && it != _inflight.end() && now() - it->second.first < std::chrono::seconds(10)) {
    f = it->second.second;
  } else {
    f = std::make_shared<Flight>();
    f->result = std::make_shared<std::optional<GhStatus>>();
    f->error = std::make_shared<std::exception_ptr>();
    _inflight.insert_or_assign(link, std::pair{now(), f});
    // Shared by every card of the link: no one card's going may abort it.
    platform::TaskScope shared(nullptr);
    f->done = platform::Completion::start(_run(link, f));
  }
  auto result = f->result;
  auto error = f->error;
  co_await f->done->settle();
  if (*result) co_return GhStatus(**result);
  if (*error) std::rethrow_exception(*error);
  throw GithubFail(QStringLiteral("у этой страницы GitHub нет статуса"));
}

QCoro::Task<GhOverview> GithubApi::overview() {
  const Json a = co_await _call(QStringLiteral("GET"), QStringLiteral("/v1/github/overview"));
  _check(a);
  co_return GhOverview::parse(a);
}

QCoro::Task<GhSettings> GithubApi::settings() {
  const Json a = co_await _call(QStringLiteral("GET"), QStringLiteral("/v1/github/settings"));
  _check(a);
  co_return GhSettings::parse(a);
}

QCoro::Task<GhCheck> GithubApi::check() {
  const Json a = co_await _call(QStringLiteral("GET"), QStringLiteral("/v1/github/check"));
  co_return GhCheck::parse(a);
}

QCoro::Task<QStringList> GithubApi::tokenEntries() {
  const Json a = co_await _call(QStringLiteral("GET"), QStringLiteral("/v1/vault"));
  QStringList names;
  if (!a.is_array()) co_return names;
  for (const Json& e : a)
    if (jsonText(e, "kind") == QLatin1String("token"))
      if (auto n = jsonString(e, "name")) names << *n;
  co_return names;
}

void GithubApi::_clear() {
  _inflight.clear();
  _results.clear();
  _failures.clear();
}

void GithubApi::_changed() {
  _clear();
  ++changes;
  Q_EMIT changed();
}

QCoro::Task<Json> GithubApi::_change(QString method, QString path, std::optional<Json> body) {
  _clear();
  QPointer<GithubApi> self(this);
  try {
    auto call = _call(std::move(method), std::move(path), std::move(body));
    Json a = co_await std::move(call);
    _check(a);
    if (self) _changed();
    co_return a;
  } catch (...) {
    if (self) _changed();
    throw;
  }
}

QCoro::Task<std::pair<GhSettings, GhCheck>> GithubApi::connect(QString token) {
  auto change = _change(QStringLiteral("POST"), QStringLiteral("/v1/github/token"), Json{{"token", token.toStdString()}});
  Json a = co_await std::move(change);
  if (!a.is_object()) a = Json::object();
  co_return std::pair{GhSettings::parse(a.value("settings", Json())), GhCheck::parse(a.value("check", Json()))};
}

QCoro::Task<GhSettings> GithubApi::useEntry(QString name) {
  auto change = _change(QStringLiteral("PUT"), QStringLiteral("/v1/github/settings"), Json{{"vault_name", name.toStdString()}});
  co_return GhSettings::parse(co_await std::move(change));
}

QCoro::Task<GhSettings> GithubApi::saveNotify(bool on) {
  auto change = _change(QStringLiteral("PUT"), QStringLiteral("/v1/github/settings"), Json{{"notify", on}});
  co_return GhSettings::parse(co_await std::move(change));
}

QCoro::Task<GhSettings> GithubApi::forget() {
  auto change = _change(QStringLiteral("DELETE"), QStringLiteral("/v1/github/settings"));
  co_return GhSettings::parse(co_await std::move(change));
}

}  // namespace codehost
