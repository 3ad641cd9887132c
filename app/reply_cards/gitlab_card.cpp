#include "reply_cards/gitlab_card.h"

#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <map>

#include "codehost/code_host_kit.h"
#include "codehost/github_links.h"
#include "core/wiring.h"
#include "reply/reply_slots.h"
#include "reply_cards/card_parts.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"

namespace reply_cards {

using codehost::GhTone;
using codehost::GlPipeline;
using codehost::GlStage;
using codehost::GlStatus;
using namespace code_parts;

namespace {

QColor gitlabDotColor(const QString& status, const AppTokens& t) {
  if (status == QLatin1String("success")) return t.green;
  if (status == QLatin1String("failed")) return t.red;
  if (status == QLatin1String("running")) return t.blue;
  if (status == QLatin1String("manual")) return t.amber;
  return t.text4;
}

feed::BlockPtr gitlabDot(const QString& status, const AppTokens& t) {
  return stateDot(gitlabDotColor(status, t), status == QLatin1String("running"));
}

std::map<QString, std::weak_ptr<GitlabCard>>& keptCards() {
  static std::map<QString, std::weak_ptr<GitlabCard>> kept;
  return kept;
}
std::map<QString, std::weak_ptr<GitlabLinks>>& keptLinks() {
  static std::map<QString, std::weak_ptr<GitlabLinks>> kept;
  return kept;
}

QString keyOf(const feed::RichBlockContext& env, const QString& what) {
  return env.turnId + u'|' + (env.snapshot ? QStringLiteral("s|") : QString()) + what;
}

std::shared_ptr<GitlabCard> cardFor(const feed::RichBlockContext& env, const QString& link, bool placeholder) {
  auto& kept = keptCards();
  std::erase_if(kept, [](const auto& e) { return e.second.expired(); });
  const QString key = (placeholder ? QStringLiteral("block|") : QStringLiteral("below|")) + keyOf(env, link);
  if (auto card = kept[key].lock()) {
    card->update(env, link);
    return card;
  }
  auto card = GitlabCard::create(env, link, placeholder);
  kept[key] = card;
  return card;
}

}  // namespace

QStringList gitlabBlockLinks(const QString& body) {
  if (body.size() > 4000) return {};
  QStringList out;
  for (const QString& c : codehost::blockLinkTexts(body)) {
    if (out.size() >= 3) break;
    if (!c.startsWith(QLatin1String("https://")) || c.size() > 600 || out.contains(c)) continue;
    const QUrl u(c, QUrl::StrictMode);
    if (u.isValid() && !u.host().isEmpty()) out << c;
  }
  return out;
}

QStringList gitlabDetailLines(const GlStatus& s) {
  QStringList out;
  if (s.mr) {
    if (!s.mr->source.isEmpty()) out << s.mr->source.left(200) + QStringLiteral(" → ") + s.mr->target.left(200);
    if (s.mr->required > 0) out << QStringLiteral("Одобрено %1 из %2").arg(s.mr->given).arg(s.mr->required);
    if (s.mr->diverged > 0) out << QStringLiteral("отстаёт на %1").arg(s.mr->diverged);
  }
  if (s.kind == QLatin1String("branch") && s.details)
    if (const Json* last = jsonFind(*s.details, "last"); last && !last->is_null())
      out << jsonTextForm(*last).left(400);
  return out;
}

// ---- The card ---------------------------------------------------------------------

GitlabCard::GitlabCard(feed::RichBlockContext env, QString link, bool placeholder)
    : LiveCodeCard(std::move(env), std::move(link), placeholder) {}

GitlabCard::~GitlabCard() {
  if (_timer) _timer->stop();
}

std::shared_ptr<GitlabCard> GitlabCard::create(feed::RichBlockContext env, QString link, bool placeholder) {
  std::shared_ptr<GitlabCard> card(new GitlabCard(std::move(env), std::move(link), placeholder));
  card->_listen();
  card->_seedAndLoad();
  return card;
}

void GitlabCard::update(feed::RichBlockContext env, QString link) {
  _followTheme();
  const bool same = env.api == _env.api && link == _link;
  _env = std::move(env);
  if (same) return;
  _link = std::move(link);
  _status.reset();
  _error.reset();
  _loading = true;
  _followed = false;
  _invalidate();
  _seedAndLoad();
}

void GitlabCard::_seedAndLoad() {
  ++_generation;
  const auto known = _env.api ? codehost::GitlabCache::of(_env.api).statusIfKnown(_link) : std::nullopt;
  if (!known) {
    _load(false);
    return;
  }
  _status = known->status;
  _error = known->error;
  _loading = false;
  _invalidate();
  _schedule();
  if (_status && !_followed && _live()) {
    _followed = true;
    _load(true);
  }
}

void GitlabCard::_load(bool fresh) {
  const quint64 gen = ++_generation;
  _tasks.start([weak = _weakAs<GitlabCard>(), api = _env.api, link = _link, fresh, gen] {
    return _run(weak, api, link, fresh, gen);
  });
}

QCoro::Task<> GitlabCard::_run(std::weak_ptr<GitlabCard> weak, std::shared_ptr<Api> api, QString link, bool fresh,
                               quint64 generation) {
  codehost::GlResult r;
  if (api)
    r = co_await codehost::GitlabCache::of(api).status(api, link, fresh);
  else
    r.error = QStringLiteral("GitLab не отвечает");
  auto self = weak.lock();
  if (!self || self->_generation != generation) co_return;
  const bool follow = r.status && r.cached && !self->_followed && (r.status->live || (r.status->pipeline && r.status->pipeline->active));
  self->_loading = false;
  if (r.status) {
    self->_status = std::move(r.status);
    self->_error.reset();
  } else if (!self->_status) {
    self->_error = r.error;
  }
  self->_invalidate();
  self->_schedule();
  if (follow) {
    self->_followed = true;
    self->_load(true);
  }
}

void GitlabCard::_backOnScreen() {
  if (_loading) return;
  if (!_status) {
    // The server's own errors are still known for a while; one that did not
    // get through is asked again.
    _loading = true;
    _invalidate();
    _load(false);
    return;
  }
  _schedule();
}

bool GitlabCard::_live() const {
  if (!_status) return false;
  return (_status->pipeline && _status->pipeline->active) || _status->live;
}

int GitlabCard::period() const { return _timer && _timer->isActive() ? _period : 0; }

void GitlabCard::_schedule() {
  int want = 0;
  if (_status && _status->pipeline && _status->pipeline->active)
    want = kFastSeconds;
  else if (_live())
    want = kSlowSeconds;
  if (_timer && want != _period) _timer->stop();
  _period = want;
  if (!want) return;
  if (!_timer) {
    _timer = new QTimer(_hooks.get());
    QObject::connect(_timer, &QTimer::timeout, _hooks.get(), [weak = _weakAs<GitlabCard>()] {
      if (auto self = weak.lock()) self->tick();
    });
  }
  if (!_timer->isActive()) {
    _timer->setInterval(want * 1000);
    _timer->start();
  }
}

void GitlabCard::tick() {
  if (_paused || !visible()) return;
  _load(true);
}

void GitlabCard::setActive(bool active) {
  if (!active) {
    _paused = true;
    return;
  }
  const bool was = _paused;
  _paused = false;
  if (!was) return;
  if (_live()) {
    _load(true);
    return;
  }
  if (!_status) return;
  const QString phase = _status->phase.value_or(QString());
  if (phase != QLatin1String("released") && phase != QLatin1String("done") && phase != QLatin1String("closed") &&
      _status->kind != QLatin1String("release"))
    _load(true);
}

void GitlabCard::_open(const QString& url) {
  if (const auto& open = core::faceOf<codehost::CodeHostLinks>(_env.wiring.get()).openOutside) open(url);
}

void GitlabCard::_tapStage(const QString& name) {
  if (_stage == name)
    _stage.reset();
  else
    _stage = name;
  _invalidate();
}

void GitlabCard::_rebuild() {
  const AppTokens& t = AppTokens::of(nullptr);
  const TextStyle caption = AppText::caption();
  // Only https links with a host and no user part open; the control is disabled otherwise.
  const auto opener = [this](const QString& url) {
    return codehost::githubSafeUrl(url) ? std::function<void()>([this, url] { _open(url); }) : std::function<void()>();
  };
  if (!_status) {
    if (!_placeholder) {
      _show(std::make_shared<feed::SpaceBlock>(QSizeF(0, 0)), {});
    } else if (_loading) {
      _show(skeleton(), QStringLiteral("gitlab-skeleton"));
    } else {
      auto texts = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 2);
      texts->add(line(_say(_link), caption, t.text2, 2));
      if (_error) texts->add(line(_say(_error->left(300)), caption, t.text3, 3));
      auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 8);
      column->add(spreadRow(iconBlock(QStringLiteral("git-branch"), 18, t.text3), texts, nullptr, 10, false));
      column->add(indent(smallButton({}, QStringLiteral("Открыть"), QStringLiteral("gitlab-open"),
                                     _act(QStringLiteral("gitlab-open"), opener(_link)), t),
                         28));
      _show(cardBox(column, t.inset(), t), QStringLiteral("gitlab-plain"));
    }
    return;
  }
  const GlStatus& s = *_status;
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 6);
  const auto label = codehost::gitlabStatusLabel(s);
  if (label) _say(label->first);
  QStringList head;
  if (const QString ref = s.ref(); !ref.isEmpty()) head << ref.left(100);
  if (!s.title.isEmpty()) head << s.title.left(300);
  auto title = line(_say(head.isEmpty() ? s.url.left(600) : head.join(QStringLiteral(" · "))),
                    AppText::weight(AppText::desktop().body, 600), t.text, 2);
  column->add(spreadRow(iconBlock(codehost::gitlabIcon(s.kind), 18, t.text2), title,
                        label ? statusPill(label->first, label->second) : nullptr, 10, false));
  QStringList meta;
  if (!s.project.isEmpty()) meta << s.project.left(200);
  if (!s.author.isEmpty()) meta << s.author.left(100);
  if (const QString ago = codehost::githubAgo(s.updatedAt); !ago.isEmpty()) meta << ago;
  if (!meta.isEmpty()) column->add(indent(line(_say(meta.join(QStringLiteral(" · "))), caption, t.text3, 1), 28), 2);
  for (const QString& l : gitlabDetailLines(s)) column->add(indent(line(_say(l), caption, t.text2, 1), 28), 2);

  if (s.pipeline) {
    const GlPipeline& p = *s.pipeline;
    const bool showLabel = s.kind != QLatin1String("pipeline") && s.kind != QLatin1String("job");
    const bool showRef = s.pipelineKind == QStringLiteral("target") && !p.ref.isEmpty();
    std::vector<feed::BlockPtr> headParts;
    headParts.push_back(line(_say(showRef ? QStringLiteral("Конвейер ") + p.ref.left(100) + QStringLiteral(" #%1").arg(p.id)
                                          : QStringLiteral("Конвейер #%1").arg(p.id)),
                             caption, t.text2, 1));
    if (showLabel)
      if (const auto pl = codehost::gitlabPipelineLabel(p.status)) {
        _say(pl->first);
        headParts.push_back(statusPill(pl->first, pl->second));
      }
    const QString summary = p.summary();
    auto summaryLine = summary.isEmpty() ? nullptr : line(_say(summary), caption, t.text3, 1);
    column->add(spreadRow(rowBlock(std::move(headParts), 8), std::make_shared<feed::SpaceBlock>(QSizeF()), summaryLine, 8), 8);
    if (!p.stages.empty()) {
      auto chips = std::make_shared<feed::WrapBlock>(6, 6);
      for (const GlStage& stage : p.stages) {
        const QString name = stage.name.left(100);
        const QString key = QStringLiteral("gitlab-stage-") + name;
        auto label = std::make_shared<feed::TextBlock>(
            _say(name), AppTextScale::apply(caption, AppTextScale::instance().effective()), t.text2, 1);
        label->setSingleLine(true);
        feed::BoxBlock::Look nameBox;
        nameBox.maxWidth = 140;
        feed::BoxBlock::Look chip;
        chip.fill = _stage == stage.name ? t.accentTint : t.inset();
        chip.radius = 13;
        chip.padding = QMarginsF(9, 3, 10, 3);
        auto body = std::make_shared<feed::BoxBlock>(
            rowBlock({gitlabDot(stage.status, t), std::make_shared<feed::BoxBlock>(label, nameBox)}, 6), chip);
        const auto tap = _act(key, [this, n = stage.name] { _tapStage(n); });
        auto press = std::make_shared<feed::PressBlock>(body, key, QString(), [tap](QPoint, QRect) { tap(); }, 13);
        press->setAccessible(QStringLiteral("Этап ") + name);
        chips->add(press);
      }
      column->add(chips, 6);
      if (_stage) {
        const auto it = std::find_if(p.stages.begin(), p.stages.end(), [&](const GlStage& st) { return st.name == *_stage; });
        if (it != p.stages.end() && !it->jobs.empty()) {
          auto rows = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 4);
          for (std::size_t i = 0; i < it->jobs.size() && i < 100; ++i) {
            const codehost::GlJob& job = it->jobs[i];
            const QString name = job.name.left(200);
            const QString key = QStringLiteral("gitlab-job-") + name;
            auto nameLine = line(_say(name), caption, t.text, 1);
            auto time = job.duration && *job.duration > 0
                            ? line(_say(codehost::gitlabDuration(*job.duration)), caption, t.text3, 1)
                            : nullptr;
            const auto open = _act(key, opener(job.url));
            auto press = std::make_shared<feed::PressBlock>(
                spreadRow(gitlabDot(job.status, t), nameLine, time, 8), key, QString(),
                open ? [open](QPoint, QRect) { open(); } : std::function<void(QPoint, QRect)>(), 6);
            press->setAccessible(QStringLiteral("Задача ") + name);
            rows->add(press);
          }
          feed::BoxBlock::Look sunk;
          sunk.fill = t.inset();
          sunk.radius = 10;
          sunk.padding = QMarginsF(10, 8, 10, 8);
          sunk.stretch = true;
          column->add(std::make_shared<feed::BoxBlock>(rows, sunk), 6);
        }
      }
    }
  }
  column->add(smallButton(QStringLiteral("external-link"), QStringLiteral("Открыть в GitLab"), QStringLiteral("gitlab-open"),
                          _act(QStringLiteral("gitlab-open"), opener(s.url)), t),
              10, feed::Cross::start);
  _show(cardBox(column, t.card, t), QStringLiteral("gitlab-card"));
}

// ---- Links below a reply -------------------------------------------------------------

std::shared_ptr<GitlabLinks> GitlabLinks::create(feed::RichBlockContext env, QString text) {
  std::shared_ptr<GitlabLinks> view(new GitlabLinks(std::move(env), std::move(text)));
  view->_syncOrFind();
  return view;
}

std::weak_ptr<GitlabLinks> GitlabLinks::_weak() const {
  return std::static_pointer_cast<GitlabLinks>(std::const_pointer_cast<Block>(shared_from_this()));
}

void GitlabLinks::update(feed::RichBlockContext env, QString text) {
  const bool same = env.api == _env.api && text == _text;
  _env = std::move(env);
  if (same) {
    // The kept cards are handed the context again: they follow a switch of theme.
    for (const QString& link : _links) cardFor(_env, link, false);
    return;
  }
  _text = std::move(text);
  _syncOrFind();
}

namespace {
QStringList linksFor(const QString& text, const codehost::GlSettings& settings) {
  const auto host = settings.host();
  if (!settings.configured || !host) return {};
  return codehost::gitlabLinksIn(text, *host);
}
}  // namespace

void GitlabLinks::_syncOrFind() {
  if (!_env.api) return _set({});
  if (const auto known = codehost::GitlabCache::of(_env.api).settingsIfKnown()) return _set(linksFor(_text, *known));
  _set({});
  _tasks.start([weak = _weak(), api = _env.api] { return _find(weak, api); });
}

QCoro::Task<> GitlabLinks::_find(std::weak_ptr<GitlabLinks> weak, std::shared_ptr<Api> api) {
  const codehost::GlSettings settings = co_await codehost::GitlabCache::of(api).settings(api);
  auto self = weak.lock();
  if (!self) co_return;
  QStringList links = linksFor(self->_text, settings);
  if (links.isEmpty() && self->_links.isEmpty()) co_return;
  self->_set(std::move(links));
}

void GitlabLinks::_set(QStringList links) {
  if (links == _links && _column) return;
  _links = std::move(links);
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  for (const QString& link : _links) column->add(cardFor(_env, link, false));
  _column = column;
  adopt(*_column);
  markDirty(true);
}

QSizeF GitlabLinks::layout(qreal width) { return _column ? _column->size(width) : QSizeF(0, 0); }

// ---- Builders --------------------------------------------------------------------------

feed::BlockPtr buildGitlabBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  const QStringList links = gitlabBlockLinks(body);
  if (links.isEmpty()) return nullptr;
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  for (const QString& link : links) column->add(cardFor(env, link, true));
  return column;
}

feed::BlockPtr gitlabBelowCards(QWidget*, const rich::ReplyInfo& info) {
  if (info.env.live || !codehost::mayHaveGitlabLink(info.text)) return nullptr;
  auto& kept = keptLinks();
  std::erase_if(kept, [](const auto& e) { return e.second.expired(); });
  const QString key = keyOf(info.env, QStringLiteral("gl-links"));
  if (auto view = kept[key].lock()) {
    view->update(info.env, info.text);
    return view;
  }
  auto view = GitlabLinks::create(info.env, info.text);
  kept[key] = view;
  return view;
}

}  // namespace reply_cards
