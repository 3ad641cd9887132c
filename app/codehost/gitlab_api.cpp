#include "codehost/gitlab_api.h"

#include <QRegularExpression>
#include <QUrl>

#include "api/api.h"
#include "api/api_error.h"
#include "api/per_api.h"
#include "codehost/github_api.h"
#include "codehost/links_cache.h"
#include "core/errors.h"
#include "core/failures.h"
#include "platform/task_scope.h"

VELMORA_LOG_AREA("velmora.codehost")

namespace codehost {

namespace {
const QString kNoAnswer = QStringLiteral("GitLab не отвечает");
}  // namespace

std::optional<GlPipeline> GlPipeline::parse(const Json& j) {
  const auto id = jsonWhole(j, "id");
  if (!id) return std::nullopt;
  GlPipeline p;
  p.id = *id;
  p.status = jsonMemberText(j, "status");
  p.ref = jsonMemberText(j, "ref");
  p.sha = jsonMemberText(j, "sha");
  p.active = jsonTrue(j, "active");
  if (const Json* stages = jsonFind(j, "stages"); stages && stages->is_array())
    for (const Json& s : *stages) {
      if (!s.is_object()) continue;
      GlStage stage{jsonMemberText(s, "name"), jsonMemberText(s, "status"), {}};
      if (const Json* jobs = jsonFind(s, "jobs"); jobs && jobs->is_array())
        for (const Json& job : *jobs)
          if (job.is_object())
            stage.jobs.push_back({jsonMemberText(job, "name"), jsonMemberText(job, "status"), jsonMemberText(job, "url"), jsonWhole(job, "duration")});
      p.stages.push_back(std::move(stage));
    }
  p.done = jsonWhole(j, "done").value_or(0);
  p.total = jsonWhole(j, "total").value_or(0);
  p.duration = jsonWhole(j, "duration");
  return p;
}

QString GlPipeline::summary() const {
  QStringList parts;
  if (total > 0) parts << QStringLiteral("%1 из %2").arg(done).arg(total);
  if (duration && *duration > 0) parts << gitlabDuration(*duration);
  return parts.join(QStringLiteral(" · "));
}

std::optional<GlMr> GlMr::parse(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  GlMr m;
  m.iid = jsonWhole(j, "iid");
  m.source = jsonMemberText(j, "source");
  m.target = jsonMemberText(j, "target");
  const Json approvals = jsonIsMap(j, "approvals") ? j["approvals"] : Json::object();
  m.required = jsonWhole(approvals, "required").value_or(0);
  m.given = jsonWhole(approvals, "given").value_or(0);
  m.diverged = jsonWhole(j, "diverged").value_or(0);
  return m;
}

std::optional<GlStatus> GlStatus::parse(const Json& j) {
  if (!j.is_object() || jsonPresent(j, "error")) return std::nullopt;
  const auto kind = jsonString(j, "kind");
  if (!kind) return std::nullopt;
  GlStatus s;
  s.kind = *kind;
  s.title = jsonMemberText(j, "title");
  s.state = jsonMemberText(j, "state");
  s.url = jsonMemberText(j, "url");
  s.project = jsonMemberText(j, "project");
  s.author = jsonMemberText(j, "author");
  s.updatedAt = momentOf(j, "updated_at");
  s.pipeline = GlPipeline::parse(j.value("pipeline", Json()));
  s.mr = GlMr::parse(j.value("mr", Json()));
  if (const Json* d = jsonFind(j, kind->toStdString().c_str()); d && d->is_object()) s.details = *d;
  s.phase = jsonString(j, "phase");
  s.phaseLabel = jsonNonEmpty(j, "phase_label");
  s.live = jsonTrue(j, "live");
  s.pipelineKind = jsonString(j, "pipeline_kind");
  return s;
}

QString GlStatus::ref() const {
  auto key = [&](const char* k) -> QString {
    if (!details || !jsonPresent(*details, k)) return {};
    return jsonMemberText(*details, k);
  };
  if (kind == QLatin1String("mr")) return mr && mr->iid ? QStringLiteral("!%1").arg(*mr->iid) : QString();
  if (kind == QLatin1String("issue")) return key("iid").isEmpty() ? QString() : QStringLiteral("#") + key("iid");
  if (kind == QLatin1String("pipeline")) return pipeline ? QStringLiteral("#%1").arg(pipeline->id) : QString();
  if (kind == QLatin1String("job")) return key("id").isEmpty() ? QString() : QStringLiteral("#") + key("id");
  if (kind == QLatin1String("commit")) return key("sha");
  if (kind == QLatin1String("release")) return key("tag");
  return {};
}

GlSettings GlSettings::parse(const Json& j) {
  GlSettings s;
  s.configured = jsonTrue(j, "configured");
  if (jsonPresent(j, "base_url")) s.baseUrl = jsonMemberText(j, "base_url");
  if (jsonPresent(j, "vault_name")) s.vaultName = jsonMemberText(j, "vault_name");
  if (jsonPresent(j, "default_url")) s.defaultUrl = jsonMemberText(j, "default_url");
  return s;
}

std::optional<QString> GlSettings::host() const {
  if (!baseUrl) return std::nullopt;
  const QUrl u(*baseUrl, QUrl::StrictMode);
  if (!u.isValid() || u.host().isEmpty()) return std::nullopt;
  return u.host();
}

QCoro::Task<GlResult> gitlabStatus(std::shared_ptr<Api> api, QString link) {
  const QString path = QStringLiteral("/v1/gitlab/status?url=") + QString::fromLatin1(QUrl::toPercentEncoding(link));
  const Json a = co_await api->call(QStringLiteral("GET"), path);
  GlResult r;
  if (a.is_object() && jsonPresent(a, "error")) {
    r.error = jsonMemberText(a, "error");
    co_return r;
  }
  r.status = GlStatus::parse(a);
  if (!r.status) r.error = kNoAnswer;
  co_return r;
}

QCoro::Task<GlSettings> gitlabSettings(std::shared_ptr<Api> api) {
  co_return GlSettings::parse(co_await api->call(QStringLiteral("GET"), QStringLiteral("/v1/gitlab/settings")));
}

QCoro::Task<GlSettings> gitlabSave(std::shared_ptr<Api> api, QString baseUrl, QString vaultName) {
  Json body{{"base_url", baseUrl.toStdString()}, {"vault_name", vaultName.toStdString()}};
  co_return GlSettings::parse(
      co_await api->call(QStringLiteral("PUT"), QStringLiteral("/v1/gitlab/settings"), std::move(body)));
}

QCoro::Task<> gitlabForget(std::shared_ptr<Api> api) {
  co_await api->call(QStringLiteral("DELETE"), QStringLiteral("/v1/gitlab/settings"));
}

QCoro::Task<Json> gitlabOverview(std::shared_ptr<Api> api) {
  const Json a = co_await api->call(QStringLiteral("GET"), QStringLiteral("/v1/gitlab/overview"));
  if (!a.is_object()) throw FormatError("gitlab overview");
  co_return a;
}

GitlabCache::GitlabCache(std::weak_ptr<Api>) {}

GitlabCache& GitlabCache::of(const std::shared_ptr<Api>& api) { return perApi<GitlabCache>(api); }

std::chrono::seconds GitlabCache::_ttlOf(const GlResult& r) {
  using std::chrono::seconds;
  if (!r.status) return seconds(30);
  const GlStatus& s = *r.status;
  if (s.live) return seconds(8);
  if (s.pipeline && s.pipeline->active) return seconds(8);
  if (s.kind == QLatin1String("commit") || s.kind == QLatin1String("release")) return seconds(600);
  if ((s.phase && (*s.phase == QLatin1String("released") || *s.phase == QLatin1String("done") ||
                   *s.phase == QLatin1String("closed"))) ||
      s.state == QLatin1String("merged") || s.state == QLatin1String("closed"))
    return seconds(600);
  return seconds(60);
}

std::optional<GlResult> GitlabCache::statusIfKnown(const QString& link) const {
  for (const auto& [key, entry] : _results)
    if (key == link && now() - entry.first < _ttlOf(entry.second)) {
      GlResult r = entry.second;
      r.cached = true;
      return r;
    }
  return std::nullopt;
}

QCoro::Task<> GitlabCache::_fetch(std::shared_ptr<Api> api, QString link, QString key, std::shared_ptr<Flight> f) {
  auto alive = _alive;
  co_await _gate.take();
  GlResult r;
  try {
    r = co_await gitlabStatus(api, link);
  } catch (...) {
    logDropped(lcArea(), "a GitLab status");
    r = GlResult{std::nullopt, kNoAnswer, false};
  }
  if (!*alive) co_return;
  if (r.status || r.error != kNoAnswer) {
    _results.remove_if([&](const auto& e) { return e.first == link; });
    _results.push_back({link, {now(), r}});
    while (_results.size() > 300) _results.pop_front();
  }
  _gate.release();
  *f->result = r;
  if (auto it = _inflight.find(key); it != _inflight.end() && it->second == f) _inflight.erase(it);
}

QCoro::Task<GlResult> GitlabCache::status(std::shared_ptr<Api> api, QString link, bool fresh) {
  if (!fresh)
    if (auto known = statusIfKnown(link)) co_return *known;
  const QString key = fresh ? link + QStringLiteral("|fresh") : link;
  std::shared_ptr<Flight> f;
  if (auto it = _inflight.find(key); it != _inflight.end()) {
    f = it->second;
  } else {
    f = std::make_shared<Flight>();
    f->result = std::make_shared<GlResult>();
    _inflight[key] = f;
    // Shared by every card of the link: it runs under the cache, not the card.
    f->done = _loads.startCompletion([&] { return _fetch(api, link, key, f); });
  }
  auto result = f->result;
  co_await f->done->settle();
  co_return GlResult(*result);
}

std::optional<GlSettings> GitlabCache::settingsIfKnown() const {
  if (_settings && now() - _settingsAt < std::chrono::seconds(300)) return _settings;
  return std::nullopt;
}

QCoro::Task<> GitlabCache::_loadSettings(std::shared_ptr<Api> api, std::shared_ptr<GlSettings> out) {
  auto alive = _alive;
  GlSettings s;
  try {
    s = co_await gitlabSettings(api);
  } catch (...) {
    logDropped(lcArea(), "the GitLab settings");
    s = GlSettings{};
  }
  *out = s;
  if (!*alive) co_return;
  _settings = s;
  _settingsAt = now();
  _settingsLoad.reset();
}

QCoro::Task<GlSettings> GitlabCache::settings(std::shared_ptr<Api> api, bool fresh) {
  if (!fresh)
    if (auto known = settingsIfKnown()) co_return *known;
  if (!_settingsLoad) {
    _settingsLoading = std::make_shared<GlSettings>();
    _settingsLoad = _loads.startCompletion([&] { return _loadSettings(api, _settingsLoading); });
  }
  auto load = _settingsLoad;
  auto out = _settingsLoading;
  co_await load->settle();
  co_return GlSettings(*out);
}

void GitlabCache::forget() {
  _settings.reset();
  _results.clear();
}

namespace {
const QRegularExpression& glLink() {
  static const QString path = QStringLiteral("[^\\s<>()\"'`\\[\\]]");
  static const QRegularExpression re(QStringLiteral("https://[A-Za-z0-9.\\-]+(?::\\d+)?/") + path +
                                     QStringLiteral("*?/-/(?:merge_requests|pipelines|issues|jobs|commit|releases|tree)/") +
                                     path + QStringLiteral("*"));
  return re;
}

LinksCache& linksCache() {
  static LinksCache c;
  return c;
}
}  // namespace

bool mayHaveGitlabLink(const QString& text) {
  return text.contains(QLatin1String("/-/")) && glLink().match(text).hasMatch();
}

QStringList gitlabLinksIn(const QString& text, const QString& host) {
  const QString key = host.toLower() + QStringLiteral("|3|") + text;
  const bool cacheable = text.size() <= 200000;
  if (cacheable)
    if (const QStringList* hit = linksCache().touch(key)) return *hit;
  // Blocks of the app's own GitLab fence are blanked out.
  QString t = text;
  static const QString fence = QStringLiteral("```velmora-gitlab");
  for (qsizetype at = t.indexOf(fence); at >= 0; at = t.indexOf(fence, at + 1)) {
    const qsizetype end = t.indexOf(QLatin1String("```"), at + fence.size());
    t.replace(at, end < 0 ? t.size() - at : end + 3 - at, QStringLiteral(" "));
  }
  QStringList out;
  const QString want = host.toLower();
  static const QString trailing = QStringLiteral(".,;:!?»”");
  for (auto it = glLink().globalMatch(t); it.hasNext() && out.size() < 3;) {
    QString link = it.next().captured(0);
    while (!link.isEmpty() && trailing.contains(link.back())) link.chop(1);
    const QUrl u(link);
    if (!u.isValid() || u.host().toLower() != want) continue;
    const qsizetype hash = link.indexOf(u'#');
    if (hash >= 0) link.truncate(hash);
    if (!out.contains(link)) out << link;
  }
  if (cacheable) linksCache().put(key, out);
  return out;
}

QString gitlabDuration(qint64 s) {
  if (s < 60) return QStringLiteral("%1 с").arg(s);
  const qint64 m = s / 60;
  if (m < 60) return QStringLiteral("%1 мин").arg(m);
  const qint64 h = s / 3600, r = m % 60;
  return r == 0 ? QStringLiteral("%1 ч").arg(h) : QStringLiteral("%1 ч %2 мин").arg(h).arg(r);
}

std::optional<QUrl> gitlabRowUrl(const QString& url, const GlSettings& settings) {
  const auto host = settings.host();
  if (!host) return std::nullopt;
  const QUrl u(url, QUrl::StrictMode);
  if (!u.isValid() || u.scheme() != QLatin1String("https") || !u.userInfo().isEmpty() ||
      u.host().compare(*host, Qt::CaseInsensitive) != 0)
    return std::nullopt;
  return u;
}

}  // namespace codehost
