#include "codehost/code_host_labels.h"

#include <QUrl>
#include <algorithm>

#include "codehost/gitlab_api.h"
#include "core/js_text.h"

namespace codehost {

QString githubAgo(const std::optional<QDateTime>& moment, const QDateTime& now) {
  if (!moment) return {};
  const qint64 s = std::max<qint64>(0, moment->secsTo(now));
  if (s < 60) return QStringLiteral("только что");
  if (s < 3600) return QStringLiteral("%1 мин назад").arg(s / 60);
  if (s / 3600 <= 23) return QStringLiteral("%1 ч назад").arg(s / 3600);
  return QStringLiteral("%1 дн назад").arg(s / 86400);
}

std::optional<Label> githubRunLabel(const QString& st) {
  if (st == QLatin1String("success")) return Label{QStringLiteral("Успешно"), GhTone::ok};
  for (const char* bad : {"failure", "timed_out", "action_required", "startup_failure", "stale", "error"})
    if (st == QLatin1String(bad)) return Label{QStringLiteral("Упал"), GhTone::danger};
  if (st == QLatin1String("running")) return Label{QStringLiteral("Идёт"), GhTone::warn};
  if (st == QLatin1String("queued") || st == QLatin1String("pending")) return Label{QStringLiteral("Ожидает"), GhTone::neutral};
  if (st == QLatin1String("cancelled")) return Label{QStringLiteral("Отменён"), GhTone::neutral};
  if (st == QLatin1String("skipped")) return Label{QStringLiteral("Пропущен"), GhTone::neutral};
  if (st == QLatin1String("neutral")) return Label{QStringLiteral("Нейтрально"), GhTone::neutral};
  return std::nullopt;
}

std::optional<Label> githubStateLabel(const GhStatus& s) {
  const QString& st = s.state;
  if (s.kind == QLatin1String("pr")) {
    if (st == QLatin1String("open") && s.details.is_object() && jsonText(s.details, "mergeable_state") == QLatin1String("dirty"))
      return Label{QStringLiteral("Конфликт"), GhTone::danger};
    if (st == QLatin1String("merged")) return Label{QStringLiteral("Влит"), GhTone::ok};
    if (st == QLatin1String("closed")) return Label{QStringLiteral("Закрыт"), GhTone::danger};
    if (st == QLatin1String("draft")) return Label{QStringLiteral("Черновик"), GhTone::neutral};
    return Label{QStringLiteral("Открыт"), GhTone::ok};
  }
  if (s.kind == QLatin1String("issue"))
    return st == QLatin1String("closed") ? Label{QStringLiteral("Закрыта"), GhTone::neutral}
                                         : Label{QStringLiteral("Открыта"), GhTone::ok};
  if (s.kind == QLatin1String("release")) {
    if (st == QLatin1String("draft")) return Label{QStringLiteral("Черновик"), GhTone::neutral};
    if (st == QLatin1String("prerelease")) return Label{QStringLiteral("Пред-выпуск"), GhTone::warn};
    return Label{QStringLiteral("Выпуск"), GhTone::ok};
  }
  if (s.kind == QLatin1String("run")) return githubRunLabel(st);
  if (s.kind == QLatin1String("branch")) {
    const Json* c = jsonFind(s.details, "compare");
    if (!c || !c->is_object()) return std::nullopt;
    const QString status = jsonText(*c, "status");
    const QString base = githubCompareBase(*c);
    if (status == QLatin1String("identical") || status == QLatin1String("behind"))
      return Label{QStringLiteral("В ") + base, GhTone::ok};
    const Json* ahead = jsonFind(*c, "ahead");
    const Json* behind = jsonFind(*c, "behind");
    if (ahead && ahead->is_number() && ahead->get<double>() > 0 && behind && behind->is_number()) {
      if (behind->get<double>() > 0) return Label{QStringLiteral("Отстаёт от ") + base, GhTone::warn};
      return Label{QStringLiteral("Впереди ") + base, GhTone::neutral};
    }
  }
  return std::nullopt;
}

QString githubCompareBase(const Json& compare) {
  const Json* base = jsonFind(compare, "base");
  if (!base || base->is_null()) return QStringLiteral("main");
  const QString name = jsTrim(jsonTextForm(*base));
  return name.isEmpty() ? QStringLiteral("main") : name.left(200);
}

QString githubIcon(const QString& kind) {
  if (kind == QLatin1String("pr") || kind == QLatin1String("branch")) return QStringLiteral("git-branch");
  if (kind == QLatin1String("run")) return QStringLiteral("circle-play");
  if (kind == QLatin1String("issue")) return QStringLiteral("circle-alert");
  if (kind == QLatin1String("release")) return QStringLiteral("tag");
  return QStringLiteral("file-text");
}

bool githubSafeUrl(const QString& text, bool github) {
  const QUrl u(jsTrim(text), QUrl::StrictMode);
  if (!u.isValid() || u.scheme() != QLatin1String("https") || u.host().isEmpty() || !u.userInfo().isEmpty())
    return false;
  if (!github) return true;
  const QString host = u.host().toLower();
  return host == QLatin1String("github.com") || host == QLatin1String("www.github.com");
}

std::optional<Label> gitlabPipelineLabel(const QString& st) {
  if (st == QLatin1String("success")) return Label{QStringLiteral("Успешно"), GhTone::ok};
  if (st == QLatin1String("failed")) return Label{QStringLiteral("Упал"), GhTone::danger};
  if (st == QLatin1String("running")) return Label{QStringLiteral("Идёт"), GhTone::warn};
  for (const char* w : {"pending", "created", "preparing", "waiting_for_resource", "scheduled"})
    if (st == QLatin1String(w)) return Label{QStringLiteral("Ожидает"), GhTone::neutral};
  if (st == QLatin1String("canceled")) return Label{QStringLiteral("Отменён"), GhTone::neutral};
  if (st == QLatin1String("skipped")) return Label{QStringLiteral("Пропущен"), GhTone::neutral};
  if (st == QLatin1String("manual")) return Label{QStringLiteral("Ждёт запуска"), GhTone::warn};
  return std::nullopt;
}

std::optional<Label> gitlabStateLabel(const QString& kind, const QString& st) {
  if (kind == QLatin1String("mr")) {
    if (st == QLatin1String("merged")) return Label{QStringLiteral("Влит"), GhTone::ok};
    if (st == QLatin1String("closed")) return Label{QStringLiteral("Закрыт"), GhTone::danger};
    if (st == QLatin1String("conflict")) return Label{QStringLiteral("Конфликт"), GhTone::danger};
    if (st == QLatin1String("draft")) return Label{QStringLiteral("Черновик"), GhTone::neutral};
    return Label{QStringLiteral("Открыт"), GhTone::neutral};
  }
  if (kind == QLatin1String("issue"))
    return st == QLatin1String("closed") ? Label{QStringLiteral("Закрыта"), GhTone::ok}
                                         : Label{QStringLiteral("Открыта"), GhTone::neutral};
  if (kind == QLatin1String("release")) return Label{QStringLiteral("Выпуск"), GhTone::ok};
  if (kind == QLatin1String("commit") || kind == QLatin1String("branch")) return std::nullopt;
  return gitlabPipelineLabel(st);
}

GhTone gitlabPhaseTone(const QString& phase) {
  for (const char* w : {"released", "done", "ready"})
    if (phase == QLatin1String(w)) return GhTone::ok;
  for (const char* w : {"build", "checks", "releasing", "wait_release"})
    if (phase == QLatin1String(w)) return GhTone::warn;
  for (const char* w : {"failed", "checks_failed", "conflict"})
    if (phase == QLatin1String(w)) return GhTone::danger;
  return GhTone::neutral;
}

std::optional<Label> gitlabStatusLabel(const GlStatus& s) {
  if (s.phaseLabel && !s.phaseLabel->isEmpty()) return Label{*s.phaseLabel, gitlabPhaseTone(s.phase.value_or(QString()))};
  return gitlabStateLabel(s.kind, s.state);
}

QString gitlabIcon(const QString& kind) {
  if (kind == QLatin1String("mr") || kind == QLatin1String("branch")) return QStringLiteral("git-branch");
  if (kind == QLatin1String("pipeline")) return QStringLiteral("circle-play");
  if (kind == QLatin1String("job")) return QStringLiteral("play");
  if (kind == QLatin1String("issue")) return QStringLiteral("circle-alert");
  if (kind == QLatin1String("release")) return QStringLiteral("tag");
  return QStringLiteral("file-text");
}

namespace {
GhRow section(const QString& title) { return GhRow{{}, title, {}, {}, std::nullopt}; }
GhRow note(const QString& title, const QString& caption) {
  return GhRow{QStringLiteral("note"), title, caption, {}, std::nullopt};
}

GhRow prRow(const QString& word, const GhPr& p) {
  GhRow r;
  r.key = QStringLiteral("github-") + word + QStringLiteral("-") + p.repo + QStringLiteral("-%1").arg(p.number);
  r.title = QStringLiteral("#%1 · ").arg(p.number) + p.title;
  QStringList sub{p.repo};
  if (!p.source.isEmpty()) sub << p.source + QStringLiteral(" → ") + p.target;
  if (word == QLatin1String("review") && !p.author.isEmpty()) sub << p.author;
  r.subtitle = sub.join(QStringLiteral(" · "));
  if (p.state != QLatin1String("open")) {
    GhStatus s;
    s.kind = QStringLiteral("pr");
    s.state = p.state;
    if (auto l = githubStateLabel(s)) r.pills.push_back(*l);
  }
  if (p.checks.total != 0) {
    const GhTone tone = p.checks.state == QLatin1String("failure")   ? GhTone::danger
                        : p.checks.state == QLatin1String("running") ? GhTone::warn
                                                                     : GhTone::ok;
    r.pills.push_back({QStringLiteral("Проверки ") + p.checks.summary(), tone});
  }
  if (githubSafeUrl(p.url, true)) r.url = p.url;
  return r;
}

GhRow runRow(const GhRun& run, int index, const QDateTime& now) {
  GhRow r;
  r.key = run.id >= 1 ? QStringLiteral("github-run-%1").arg(run.id) : QStringLiteral("github-run-at-%1").arg(index);
  r.title = run.title.isEmpty() ? run.workflow : run.title;
  QStringList sub;
  if (!run.workflow.isEmpty() && run.workflow != r.title) sub << run.workflow;
  if (run.number) sub << QStringLiteral("#%1").arg(*run.number);
  if (!run.branch.isEmpty()) sub << run.branch;
  if (!run.sha.isEmpty()) sub << run.sha;
  if (const QString ago = githubAgo(run.updatedAt, now); !ago.isEmpty()) sub << ago;
  r.subtitle = sub.join(QStringLiteral(" · "));
  if (auto l = githubRunLabel(run.state)) r.pills.push_back(*l);
  if (githubSafeUrl(run.url, true)) r.url = run.url;
  return r;
}
}  // namespace

std::vector<GhRow> githubScreenRows(const GhOverview& o, const QDateTime& now) {
  std::vector<GhRow> out;
  out.push_back(section(QStringLiteral("Мои PR")));
  for (const auto& p : o.mine) out.push_back(prRow(QStringLiteral("mine"), p));
  if (o.mine.empty())
    out.push_back(note(QStringLiteral("Открытых PR нет"), QStringLiteral("Когда вы откроете pull request, он появится здесь.")));
  out.push_back(section(QStringLiteral("Ждут моего ревью")));
  for (const auto& p : o.review) out.push_back(prRow(QStringLiteral("review"), p));
  if (o.review.empty())
    out.push_back(note(QStringLiteral("Ревью никто не ждёт"),
                       QStringLiteral("Сюда попадают PR, где вас просят посмотреть изменения.")));
  out.push_back(section(QStringLiteral("Запуски Actions")));
  bool any = false;
  for (const auto& repo : o.repos) {
    if (repo.runs.empty()) continue;
    any = true;
    out.push_back(GhRow{QStringLiteral("repo"), repo.repo, {}, {}, std::nullopt});
    for (size_t i = 0; i < repo.runs.size(); ++i) out.push_back(runRow(repo.runs[i], int(i), now));
  }
  if (!any)
    out.push_back(note(QStringLiteral("Запусков нет"), QStringLiteral("Здесь появятся последние запуски Actions ваших репозиториев.")));
  return out;
}

std::vector<GhRow> gitlabScreenRows(const Json& overview, const GlSettings& settings, bool error) {
  std::vector<Json> projects;
  if (const Json* list = jsonFind(overview, "projects"); list && list->is_array())
    for (const Json& p : *list)
      if (p.is_object()) projects.push_back(p);
  auto nonEmpty = [](const Json& p, const char* key) {
    const Json* l = jsonFind(p, key);
    return l && l->is_array() && !l->empty();
  };
  auto opens = [&](const Json& item) -> std::optional<QString> {
    if (auto u = gitlabRowUrl(jsonMemberText(item, "url"), settings)) return u->toString();
    return std::nullopt;
  };
  std::vector<GhRow> out;
  const bool anyMr = std::any_of(projects.begin(), projects.end(), [&](const Json& p) { return nonEmpty(p, "mrs"); });
  const bool anyMain = std::any_of(projects.begin(), projects.end(), [&](const Json& p) { return nonEmpty(p, "main"); });
  if (!error && !anyMr)
    out.push_back({QStringLiteral("note"), QStringLiteral("Открытых MR нет"),
                   QStringLiteral("Когда вы откроете merge request или его назначат вам, он появится здесь."), {}, std::nullopt});
  if (anyMr) {
    out.push_back({{}, QStringLiteral("Мои открытые MR"), {}, {}, std::nullopt});
    for (const Json& p : projects) {
      if (!nonEmpty(p, "mrs")) continue;
      out.push_back({QStringLiteral("project"), jsonMemberText(p, "project"), {}, {}, std::nullopt});
      for (const Json& mr : p["mrs"]) {
        if (!mr.is_object()) continue;
        GhRow r;
        r.key = QStringLiteral("gitlab-mr-") + jsonMemberText(mr, "iid");
        r.title = QStringLiteral("!") + jsonMemberText(mr, "iid") + QStringLiteral(" · ") + jsonMemberText(mr, "title");
        r.subtitle = jsonMemberText(mr, "source") + QStringLiteral(" → ") + jsonMemberText(mr, "target");
        if (auto l = gitlabStateLabel(QStringLiteral("mr"), jsonMemberText(mr, "state"))) r.pills.push_back(*l);
        if (auto pl = GlPipeline::parse(mr.value("pipeline", Json())))
          if (auto l = gitlabPipelineLabel(pl->status))
            r.pills.push_back({QStringLiteral("Конвейер: ") + l->first.toLower(), l->second});
        r.url = opens(mr);
        out.push_back(std::move(r));
      }
    }
  }
  if (anyMain) {
    out.push_back({{}, QStringLiteral("Конвейеры main"), {}, {}, std::nullopt});
    for (const Json& p : projects) {
      if (!nonEmpty(p, "main")) continue;
      out.push_back({QStringLiteral("project"), jsonMemberText(p, "project"), {}, {}, std::nullopt});
      for (const Json& item : p["main"]) {
        if (!item.is_object()) continue;
        const auto pl = GlPipeline::parse(item);
        GhRow r;
        r.key = QStringLiteral("gitlab-main-") + jsonMemberText(item, "id");
        r.title = QStringLiteral("#") + jsonMemberText(item, "id");
        if (pl && !pl->sha.isEmpty()) r.title += QStringLiteral(" · ") + pl->sha;
        if (pl) r.subtitle = pl->summary();
        if (pl)
          if (auto l = gitlabPipelineLabel(pl->status)) r.pills.push_back(*l);
        r.url = opens(item);
        out.push_back(std::move(r));
      }
    }
  }
  return out;
}

GhStatusLine githubStatusLine(const std::optional<GhCheck>& check, bool checking, const GhSettings& settings,
                              const QDateTime& now) {
  if (!check) {
    if (checking) return {GhDot::faint, QStringLiteral("Проверяю токен…"), std::nullopt};
    return {GhDot::faint, QStringLiteral("Токен: запись «") + settings.effectiveVaultName + QStringLiteral("»"), std::nullopt};
  }
  const GhCheck& c = *check;
  if (c.state == QLatin1String("ok")) {
    GhStatusLine l;
    // Less than 14 whole days left (or already past): amber.
    l.dot = c.expiresAt && now.secsTo(*c.expiresAt) / 86400 < 14 ? GhDot::amber : GhDot::green;
    l.title = c.login ? QStringLiteral("Работает · вход как ") + *c.login : QStringLiteral("Работает");
    if (c.expiresAt)
      l.subtitle = QStringLiteral("Токен действует до ") + c.expiresAt->toString(QStringLiteral("dd.MM.yyyy"));
    else if (c.expiry == QLatin1String("none"))
      l.subtitle = QStringLiteral("Токен без срока");
    return l;
  }
  if (c.state == QLatin1String("rejected"))
    return {GhDot::red, QStringLiteral("GitHub не принял токен"),
            c.text.value_or(QStringLiteral("Возможно, он отозван или истёк — вставьте новый"))};
  if (c.state == QLatin1String("off"))
    return {GhDot::red, QStringLiteral("Токен не найден"),
            QStringLiteral("Записи «") + settings.effectiveVaultName + QStringLiteral("» нет в «Ключах и паролях»")};
  return {GhDot::amber, QStringLiteral("Не удалось проверить"), c.text.value_or(QStringLiteral("GitHub не ответил"))};
}

QString githubAccessText(const GhRepoAccess& a) {
  if (!a.found) return QStringLiteral("Нет доступа — добавьте репозиторий в токен на GitHub");
  QStringList seen, missing;
  if (a.pulls) seen << QStringLiteral("PR");
  if (a.actions) seen << QStringLiteral("запуски Actions");
  if (a.statuses) seen << QStringLiteral("статусы коммитов");
  if (a.checks) seen << QStringLiteral("проверки");
  if (!a.pulls) missing << QStringLiteral("PR");
  if (!a.actions) missing << QStringLiteral("Actions");
  if (!a.statuses) missing << QStringLiteral("статусы коммитов");
  QString out = seen.isEmpty() ? QStringLiteral("Ничего не видно") : QStringLiteral("Видны ") + seen.join(QStringLiteral(", "));
  if (!missing.isEmpty()) out += QStringLiteral("; нет доступа: ") + missing.join(QStringLiteral(", "));
  return out;
}

}  // namespace codehost
