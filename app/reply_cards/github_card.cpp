#include "reply_cards/github_card.h"

#include <QLoggingCategory>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "codehost/code_host_kit.h"
#include "codehost/github_links.h"
#include "core/js_text.h"
#include "core/ru_plural.h"
#include "core/wiring.h"
#include "platform/async.h"
#include "reply/reply_slots.h"
#include "reply/rich_blocks.h"
#include "reply_cards/card_parts.h"
#include "ui/blocks/painted_marks.h"
#include "ui/tokens/app_text.h"

Q_LOGGING_CATEGORY(lcGithubCard, "velmora.kinds.github")

namespace reply_cards {

using codehost::GhItem;
using codehost::GhStatus;
using codehost::GhTone;
using codehost::GithubFail;

using namespace code_parts;

namespace {

// A detail number: any JSON number cut to a whole one, else 0.
qint64 whole(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  if (!v || !v->is_number()) return 0;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return 0;
  return qint64(std::trunc(std::clamp(d, -1e15, 1e15)));
}

QString text(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return v && v->is_string() ? jsonQString(*v).left(400) : QString();
}

QString commits(qint64 n) { return ruCount(n, QStringLiteral("коммит"), QStringLiteral("коммита"), QStringLiteral("коммитов")); }
QString files(qint64 n) { return ruCount(n, QStringLiteral("файл"), QStringLiteral("файла"), QStringLiteral("файлов")); }

feed::BlockPtr githubDot(const QString& state, const AppTokens& t) {
  const auto label = codehost::githubRunLabel(state);
  const bool toned = label && label->second != GhTone::neutral;
  return stateDot(toned ? toneColor(t, label->second) : t.text4, state == QLatin1String("running"));
}

// Cards kept by key, so a rebuilt reply keeps each card's state.
std::map<QString, std::weak_ptr<GithubCard>>& keptCards() {
  static std::map<QString, std::weak_ptr<GithubCard>> kept;
  return kept;
}

std::shared_ptr<GithubCard> cardFor(const feed::RichBlockContext& env, const QString& link, bool placeholder) {
  auto& kept = keptCards();
  std::erase_if(kept, [](const auto& e) { return e.second.expired(); });
  const QString key = (placeholder ? QStringLiteral("block|") : QStringLiteral("below|")) + env.turnId + u'|' +
                      (env.snapshot ? QStringLiteral("s|") : QString()) + link;
  if (auto card = kept[key].lock()) {
    card->update(env, link);
    return card;
  }
  auto card = GithubCard::create(env, link, placeholder);
  kept[key] = card;
  return card;
}

}  // namespace

std::vector<GhLine> githubBranchLines(const Json& detail) {
  std::vector<GhLine> out;
  if (const Json* c = jsonFind(detail, "compare"); c && c->is_object()) {
    const QString base = codehost::githubCompareBase(*c);
    const qint64 ahead = whole(*c, "ahead"), behind = whole(*c, "behind"), fileCount = whole(*c, "files");
    const bool more = jsonTrue(*c, "files_more");
    if (ahead == 0) {
      out.push_back({QStringLiteral("Всё уже в ") + base, GhTone::ok});
    } else {
      QStringList parts{commits(ahead) + QStringLiteral(" сверх ") + base};
      if (fileCount > 0)
        parts << (more ? QStringLiteral("300+ ") + ruPlural(fileCount, QStringLiteral("файл"), QStringLiteral("файла"),
                                                              QStringLiteral("файлов"))
                       : files(fileCount));
      const qint64 add = whole(*c, "additions"), del = whole(*c, "deletions");
      if (add + del > 0)
        parts << QStringLiteral("+%1 \u2212%2").arg(add).arg(del) + (more ? QStringLiteral(" (по первым 300)") : QString());
      out.push_back({parts.join(QStringLiteral(" · ")), std::nullopt});
    }
    if (behind > 0 && ahead > 0) out.push_back({base + QStringLiteral(" ушёл вперёд на ") + commits(behind), GhTone::warn});
  }
  if (jsonTrue(detail, "protected")) out.push_back({QStringLiteral("Защищённая ветка"), std::nullopt});
  if (const Json* last = jsonFind(detail, "last"); last && !last->is_null()) {
    const QString l = jsTrim(jsonTextForm(*last)).left(400);
    if (!l.isEmpty()) {
      const QString sha = text(detail, "sha");
      out.push_back({QStringLiteral("Последний коммит: ") + l + (sha.isEmpty() ? QString() : QStringLiteral(" · ") + sha),
                     std::nullopt});
    }
  }
  return out;
}

std::vector<GhLine> githubDetailLines(const GhStatus& s) {
  const Json& d = s.details;
  if (s.kind == QLatin1String("branch")) return githubBranchLines(d);
  QStringList lines;
  if (s.kind == QLatin1String("pr")) {
    if (const QString src = text(d, "source"); !src.isEmpty()) lines << src + QStringLiteral(" → ") + text(d, "target");
    QStringList counts;
    if (const qint64 n = whole(d, "commits"); n > 0) counts << commits(n);
    if (const qint64 n = whole(d, "changed_files"); n > 0) counts << files(n);
    lines << counts.join(QStringLiteral(" · "));
  } else if (s.kind == QLatin1String("run")) {
    QStringList parts;
    for (const char* key : {"workflow", "event", "branch", "sha"})
      if (const QString v = text(d, key); !v.isEmpty()) parts << v;
    if (const qint64 attempt = whole(d, "attempt"); attempt > 1) parts << QStringLiteral("попытка %1").arg(attempt);
    lines << parts.join(QStringLiteral(" · "));
    if (const Json* job = jsonFind(d, "job"); job && job->is_object())
      lines << QStringLiteral("Задача: ") + text(*job, "name");
  } else if (s.kind == QLatin1String("commit")) {
    lines << text(d, "sha");
  } else if (s.kind == QLatin1String("issue")) {
    QStringList labels;
    if (const Json* l = jsonFind(d, "labels"); l && l->is_array())
      for (const Json& v : *l) {
        if (labels.size() >= 20) break;
        labels << jsonTextForm(v).left(60);
      }
    lines << labels.join(QStringLiteral(", "));
    if (const qint64 n = whole(d, "comments"); n > 0)
      lines << ruCount(n, QStringLiteral("комментарий"), QStringLiteral("комментария"), QStringLiteral("комментариев"));
  } else if (s.kind == QLatin1String("release")) {
    if (const QString tag = text(d, "tag"); !tag.isEmpty()) lines << QStringLiteral("Тег ") + tag;
  }
  std::vector<GhLine> out;
  for (const QString& l : lines)
    if (!l.isEmpty()) out.push_back({l, std::nullopt});
  return out;
}

std::vector<GhItem> githubRanked(const std::vector<GhItem>& items) {
  std::vector<GhItem> out = items;
  std::stable_sort(out.begin(), out.end(), [](const GhItem& a, const GhItem& b) {
    const auto rank = [](const GhItem& i) { return i.failed() ? 0 : i.active() ? 1 : 2; };
    return rank(a) < rank(b);
  });
  return out;
}

// ---- The card ---------------------------------------------------------------------

GithubCard::GithubCard(feed::RichBlockContext env, QString link, bool placeholder)
    : LiveCodeCard(std::move(env), std::move(link), placeholder) {}

GithubCard::~GithubCard() {
  if (_timer) _timer->stop();
}

std::shared_ptr<GithubCard> GithubCard::create(feed::RichBlockContext env, QString link, bool placeholder) {
  std::shared_ptr<GithubCard> card(new GithubCard(std::move(env), std::move(link), placeholder));
  card->_start();
  return card;
}

void GithubCard::_start() {
  _listen();
  _bind();
  _seedOrLoad();
}

void GithubCard::_bind() {
  if (_githubOf == _env.api && (_github || !_env.api)) return;
  if (_github) QObject::disconnect(_github, nullptr, _hooks.get(), nullptr);
  _githubOf = _env.api;
  _github = _env.api ? &codehost::GithubApi::of(_env.api) : nullptr;
  if (_github)
    QObject::connect(_github, &codehost::GithubApi::changed, _hooks.get(), [weak = _weakAs<GithubCard>()] {
      if (auto self = weak.lock()) self->_connectionChanged();
    });
}

void GithubCard::_seedOrLoad() {
  const auto known = _github ? _github->statusIfKnown(_link) : std::nullopt;
  if (!known) {
    _load(false, false);
    return;
  }
  _status = known->status;
  _failure = known->failure;
  _error = nullptr;
  _loading = false;
  _invalidate();
  _schedule();
}

void GithubCard::update(feed::RichBlockContext env, QString link) {
  _followTheme();
  const bool sameApi = env.api == _env.api;
  _env = std::move(env);
  _bind();
  if (sameApi && link == _link) return;
  _link = std::move(link);
  ++_generation;
  _status.reset();
  _failure.reset();
  _error = nullptr;
  _loading = true;
  _polls = 0;
  _invalidate();
  _seedOrLoad();
}

void GithubCard::_load(bool fresh, bool quiet) {
  const quint64 gen = ++_generation;
  if (!quiet && _status && !_loading) {
    _loading = true;
    _invalidate();
  }
  _tasks.start([weak = _weakAs<GithubCard>(), link = _link, fresh, gen] { return _run(weak, link, fresh, gen); });
}

QCoro::Task<> GithubCard::_run(std::weak_ptr<GithubCard> weak, QString link, bool fresh, quint64 generation) {
  std::optional<GhStatus> got;
  std::optional<GithubFail> failure;
  std::exception_ptr error;
  QPointer<codehost::GithubApi> github;
  std::shared_ptr<Api> api;  // the client lives while its companion answers
  if (auto self = weak.lock()) {
    github = self->_github;
    api = self->_githubOf;
  }
  if (!github) {
    error = std::make_exception_ptr(std::runtime_error("no server client"));
  } else {
    try {
      got = co_await github->status(link, fresh);
    } catch (const GithubFail& f) {
      failure = f;
    } catch (const std::exception&) {
      error = std::current_exception();
    }
  }
  auto self = weak.lock();
  if (!self || self->_generation != generation) co_return;
  self->_loading = false;
  if (got) {
    self->_status = std::move(got);
    self->_failure.reset();
    self->_error = nullptr;
  } else if (!self->_status) {
    self->_failure = std::move(failure);
    self->_error = error;
    if (error && !failure) qCDebug(lcGithubCard) << "status of" << link << "not loaded";
  }
  self->_invalidate();
  self->_schedule();
}

bool GithubCard::polling() const { return _timer && _timer->isActive(); }

void GithubCard::_schedule() {
  if (_status && _status->live() && _allowed()) {
    if (!_timer) {
      _timer = new QTimer(_hooks.get());
      _timer->setInterval(kPollSeconds * 1000);
      QObject::connect(_timer, &QTimer::timeout, _hooks.get(), [weak = _weakAs<GithubCard>()] {
        if (auto self = weak.lock()) self->tick();
      });
    }
    if (!_timer->isActive()) _timer->start();
  } else if (_timer) {
    _timer->stop();
  }
}

void GithubCard::tick() {
  if (!_allowed() || !_status || !_status->live()) {
    _schedule();
    return;
  }
  if (_paused || !visible()) return;
  ++_polls;
  _load(true, true);
}

void GithubCard::setActive(bool active) {
  if (!active) {
    _paused = true;
    return;
  }
  const bool was = _paused;
  _paused = false;
  if (was && _status && _status->live() && _allowed()) _load(true, true);
}

void GithubCard::_backOnScreen() {
  if (_loading) return;
  // Only a load that did not get through; the server's own refusals stand.
  if (!_status && !_failure) {
    _failure.reset();
    _error = nullptr;
    _loading = true;
    _invalidate();
    _load(true, false);
    return;
  }
  _schedule();
}

void GithubCard::_connectionChanged() {
  if (!_status) {
    _loading = true;
    _failure.reset();
    _error = nullptr;
    _polls = 0;
    _invalidate();
    _load(true, false);
  } else {
    _load(true, true);
  }
}

void GithubCard::_refresh() {
  _polls = 0;
  _load(true, false);
}

void GithubCard::_open(const QString& url) {
  if (const auto& open = core::faceOf<codehost::CodeHostLinks>(_env.wiring.get()).openOutside) open(url);
}

void GithubCard::_rebuild() {
  const AppTokens& t = AppTokens::of(nullptr);
  const TextStyle caption = AppText::caption();
  const auto button = [&](const QString& icon, const QString& label, const QString& key, std::function<void()> fn) {
    return smallButton(icon, label, key, _act(key, std::move(fn)), t);
  };
  const bool safe = codehost::githubSafeUrl(_link, true);

  if (!_status) {
    if (!_placeholder) {
      _show(std::make_shared<feed::SpaceBlock>(QSizeF(0, 0)), {});
    } else if (_loading) {
      _show(skeleton(), QStringLiteral("github-skeleton"));
    } else {
      QString message;
      QString key = QStringLiteral("github-plain");
      if (_failure && _failure->notConfigured()) {
        message = QStringLiteral("Подключите GitHub в Настройках → Интеграции");
        key = QStringLiteral("github-off");
      } else if (_failure) {
        message = QStringLiteral("GitHub: ") + _failure->message.left(300);
      } else {
        message = QStringLiteral("Статус не загрузился");
      }
      auto texts = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 2);
      texts->add(line(_say(_link), caption, t.text2, 2));
      texts->add(line(_say(message), caption, t.text3, 3));
      std::vector<feed::BlockPtr> buttons;
      if (!_failure)
        buttons.push_back(button(QStringLiteral("refresh-cw"), {}, QStringLiteral("github-retry"), [this] { _refresh(); }));
      buttons.push_back(button({}, QStringLiteral("Открыть"), QStringLiteral("github-open"),
                               safe ? std::function<void()>([this] { _open(_link); }) : std::function<void()>()));
      auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 8);
      column->add(spreadRow(iconBlock(QStringLiteral("git-branch"), 18, t.text3), texts, nullptr, 10, false));
      column->add(indent(rowBlock(std::move(buttons), 8), 28));
      _show(cardBox(column, t.inset(), t), key);
    }
    return;
  }
  const GhStatus& s = *_status;
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 6);
  const auto label = codehost::githubStateLabel(s);
  if (label) _say(label->first);
  auto title = line(_say(s.title.isEmpty() ? s.url.isEmpty() ? _link : s.url : s.title.left(300)),
                    AppText::weight(AppText::desktop().body, 600), t.text, 3);
  column->add(spreadRow(iconBlock(codehost::githubIcon(s.kind), 18, t.text2), title,
                        label ? tonePill(label->first, label->second, t) : nullptr, 10, false));
  QStringList meta;
  if (!s.repo.isEmpty()) meta << s.repo.left(200);
  if (s.number) meta << QStringLiteral("#%1").arg(*s.number);
  if (!s.author.isEmpty()) meta << s.author.left(100);
  if (const QString ago = codehost::githubAgo(s.updatedAt); !ago.isEmpty()) meta << ago;
  if (!meta.isEmpty()) column->add(indent(line(_say(meta.join(QStringLiteral(" · "))), caption, t.text3, 1), 28), 2);
  for (const GhLine& l : githubDetailLines(s)) {
    const bool toned = l.tone && *l.tone != GhTone::neutral;
    const TextStyle style = toned && *l.tone == GhTone::danger ? AppText::weight(caption, 600) : caption;
    column->add(indent(line(_say(l.text), style, toned ? toneColor(t, *l.tone) : t.text2, l.tone ? 2 : 1), 28), 2);
  }
  if (s.checks.total > 0) {
    const QColor c = s.checks.state == QLatin1String("failure")   ? t.red
                     : s.checks.state == QLatin1String("running") ? t.amber
                                                                  : t.text3;
    auto head = line(_say(QStringLiteral("Проверки")), caption, t.text2, 1);
    auto summary = line(_say(s.checks.summary()), caption, c, 1);
    column->add(spreadRow(head, std::make_shared<feed::SpaceBlock>(QSizeF()), summary, 8), 8);
  }
  if (!s.items.empty()) {
    auto rows = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 4);
    const std::vector<GhItem> ranked = githubRanked(s.items);
    std::map<QString, int> seen;
    for (std::size_t i = 0; i < ranked.size() && i < 5; ++i) {
      const GhItem& item = ranked[i];
      const QString name = item.name.left(200);
      const QString key = QStringLiteral("github-item-") + name + u'-' + QString::number(seen[name]++);
      const auto runLabel = codehost::githubRunLabel(item.state);
      auto nameLine = line(_say(name), caption, t.text, 1);
      auto stateLine = runLabel ? line(_say(runLabel->first), caption, t.text3, 1) : nullptr;
      auto row = spreadRow(githubDot(item.state, t), nameLine, stateLine, 8);
      std::function<void()> open;
      if (codehost::githubSafeUrl(item.url)) open = [this, url = item.url] { _open(url); };
      _act(key, open);
      auto press = std::make_shared<feed::PressBlock>(
          row, key, QString(), open ? [open](QPoint, QRect) { open(); } : std::function<void(QPoint, QRect)>(), 6);
      press->setAccessible(QStringLiteral("Проверка ") + name);
      rows->add(press);
    }
    if (ranked.size() > 5) rows->add(line(_say(QStringLiteral("и ещё %1").arg(ranked.size() - 5)), caption, t.text3, 1));
    feed::BoxBlock::Look sunk;
    sunk.fill = t.inset();
    sunk.radius = 10;
    sunk.padding = QMarginsF(10, 8, 10, 8);
    sunk.stretch = true;
    column->add(std::make_shared<feed::BoxBlock>(rows, sunk), 8);
  }
  const bool openOk = codehost::githubSafeUrl(s.url, true);
  auto open = button(QStringLiteral("external-link"), QStringLiteral("Открыть на GitHub"), QStringLiteral("github-open"),
                     openOk ? std::function<void()>([this, url = s.url] { _open(url); }) : std::function<void()>());
  auto refresh = button(QStringLiteral("refresh-cw"), {}, QStringLiteral("github-refresh"),
                        _loading ? std::function<void()>() : std::function<void()>([this] { _refresh(); }));
  column->add(spreadRow(open, std::make_shared<feed::SpaceBlock>(QSizeF()), refresh, 8), 10);
  _show(cardBox(column, t.card, t), QStringLiteral("github-card"));
}

// ---- Builders ----------------------------------------------------------------------

feed::BlockPtr buildGithubBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  const QStringList links = codehost::_blockCards(body);
  if (links.isEmpty()) return nullptr;
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  for (const QString& link : links) column->add(cardFor(env, link, true));
  return column;
}

feed::BlockPtr githubBelowCards(QWidget*, const rich::ReplyInfo& info) {
  if (info.env.live || !codehost::mayHaveGithubLink(info.text)) return nullptr;
  const QStringList links = codehost::githubLinksIn(info.text);
  if (links.isEmpty()) return nullptr;
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  for (const QString& link : links) column->add(cardFor(info.env, link, false));
  return column;
}

}  // namespace reply_cards
