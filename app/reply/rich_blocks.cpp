#include "reply/rich_blocks.h"

#include <QDateTime>
#include <QEasingCurve>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <cmath>
#include <set>
#include <unordered_map>

#include "api/rich_features.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/text_cut.h"
#include "markdown/md_build.h"
#include "markdown/md_node.h"
#include "platform/heap.h"
#include "reply/markdown_cache.h"
#include "reply/math.h"
#include "reply/reply_registry.h"
#include "reply/rich_block_scope.h"
#include "reply/rich_elements.h"
#include "reply/rich_hash.h"
#include "reply/snapshot_plate.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace rich {

namespace {

// Kinds whose views come with their own features: until then their bodies
// give nothing, so the dispatcher shows the placeholder or the listing.
feed::BlockPtr nothingYet(const md::BuildContext&, const RichBlockContext&, const QString&) { return nullptr; }

feed::BlockPtr mathBlock(const md::BuildContext& context, const RichBlockContext& env, const QString& body) {
  return buildMathBlock(env, body, context.tokens);
}

RichBlockKind kind(const char* icon, const char* text, bool hidden = false,
                   decltype(RichBlockKind::builder) builder = &nothingYet) {
  return RichBlockKind{std::move(builder), hidden, hidden, QString::fromUtf8(icon), QString::fromUtf8(text)};
}

std::vector<std::pair<QString, RichBlockKind>> makeKinds() {
  const RichBlockKind github = kind("git-branch", "Смотрю статус GitHub…");
  const RichBlockKind math = kind("file-text", "Готовлю формулу…", false, &mathBlock);
  const RichBlockKind dot = kind("git-branch", "Рисую схему…");
  const std::pair<const char*, RichBlockKind> table[] = {
      {"velmora-places", kind("map", "Готовлю карту…")},
      {"velmora-gallery", kind("images", "Готовлю подборку…")},
      {"velmora-html", kind("code", "Готовлю виджет…")},
      {"html", kind("code", "Готовлю код…")},
      {"svg", kind("code", "Готовлю код…")},
      {"velmora-route", kind("navigation", "Строю маршрут…")},
      {"velmora-weather", kind("cloud", "Смотрю погоду…")},
      {"velmora-products", kind("tag", "Ищу товары…")},
      {"velmora-reviews", kind("star", "Собираю отзывы…")},
      {"velmora-choice", kind("list", "Готовлю вопросы…")},
      {"velmora-next", kind("arrow-right", "Готовлю подсказки…", true)},
      {"velmora-copy", kind("copy", "Готовлю текст…")},
      {"velmora-ui", kind("sliders-horizontal", "Готовлю расчёт…")},
      {"velmora-recipe", kind("utensils", "Готовлю рецепт…")},
      {"velmora-quiz", kind("graduation-cap", "Готовлю тест…")},
      {"velmora-open", kind("globe", "Готовлю страницу…")},
      {"velmora-consilium", kind("users", "Консилиум совещается…")},
      {"velmora-file", kind("file", "Готовлю файл…")},
      {"velmora-chart", kind("table", "Готовлю график…")},
      {"velmora-stats", kind("table", "Считаю показатели…")},
      {"velmora-gitlab", kind("git-branch", "Смотрю статус GitLab…")},
      {"velmora-github", github},
      {"kavri-github", github},
      {"velmora-media", kind("image", "Готовлю фото…")},
      {"velmora-trip", kind("train-front", "Ищу поезда и рейсы…")},
      {"velmora-itinerary", kind("calendar-days", "Готовлю план по дням…")},
      {"velmora-compare", kind("scale", "Готовлю сравнение…")},
      {"velmora-timeline", kind("milestone", "Готовлю хронологию…")},
      {"velmora-event", kind("calendar-clock", "Готовлю событие…")},
      {"velmora-checklist", kind("list-checks", "Готовлю чек-лист…")},
      {"velmora-fx", kind("arrow-right-left", "Считаю курсы…")},
      {"velmora-company", kind("building-2", "Собираю досье компании…")},
      {"velmora-quote", kind("trending-up", "Готовлю котировку…")},
      {"velmora-video", kind("tv-minimal-play", "Готовлю карточку видео…")},
      {"velmora-podcast", kind("podcast", "Готовлю подкаст…")},
      {"velmora-form", kind("clipboard-list", "Готовлю форму…")},
      {"velmora-contact", kind("contact-round", "Готовлю визитку…")},
      {"velmora-parcel", kind("package", "Проверяю посылку…")},
      {"velmora-view", kind("layout-dashboard", "Собираю сводку…")},
      {"velmora-textdiff", kind("file-diff", "Готовлю правки…")},
      {"velmora-slides", kind("presentation", "Готовлю слайды…")},
      {"latex", math},
      {"math", math},
      {"mermaid", kind("git-branch", "Рисую схему…")},
      {"dot", dot},
      {"graphviz", dot},
  };
  std::vector<std::pair<QString, RichBlockKind>> out;
  for (const auto& [word, k] : table) {
    out.emplace_back(QString::fromUtf8(word), k);
    out.back().second.word = out.back().first;
  }
  return out;
}

// ---- the breathing tick -------------------------------------------------------------------

std::set<feed::Block*>& breathing() {
  static std::set<feed::Block*> all;
  return all;
}

QTimer* pulseTimer() {
  static QTimer* timer = [] {
    auto* t = new QTimer();
    t->setInterval(50);
    QObject::connect(t, &QTimer::timeout, [] {
      for (feed::Block* b : breathing()) b->markDirty(false);
    });
    return t;
  }();
  return timer;
}

struct PlaceholderStyle {
  qreal height = 96, margin = 8, radius = 18, icon = 20, stroke = 1.75, gap = 10;
  static const PlaceholderStyle& of() {
    static const PlaceholderStyle s;
    return s;
  }
};

// What a block's view was built from; a later build may take the view back
// only when nothing of it changed.
bool sameSurroundings(const RichBlockContext& a, const RichBlockContext& b) {
  return !feed::RichBlockScope::differs(a, b) && a.foreign == b.foreign;
}

// The keyed boundaries of rich blocks still on screen somewhere.
std::unordered_map<QString, std::weak_ptr<RepaintBoundary>>& keptBlocks() {
  static std::unordered_map<QString, std::weak_ptr<RepaintBoundary>> kept;
  // A left chat's blocks are gone: their entries go with them, and the
  // boundaries' storage, which each weak pointer holds.
  static const bool hooked = (platform::forgetOnLeaving(nullptr, [](std::uint64_t) {
                                std::erase_if(kept, [](const auto& entry) { return entry.second.expired(); });
                              }),
                              true);
  (void)hooked;
  return kept;
}

void keepBlock(const QString& key, const std::shared_ptr<RepaintBoundary>& boundary) {
  auto& kept = keptBlocks();
  if (kept.size() > 256) std::erase_if(kept, [](const auto& entry) { return entry.second.expired(); });
  kept[key] = boundary;
}

std::optional<md::Built> fallback(const md::BuildContext& context, const md::Node& element,
                                  const RichBlockContext& env) {
  const CodeFallback& code = registryOf(env).codeFallback;
  if (!code) return std::nullopt;  // the ordinary code listing
  if (feed::BlockPtr view = code(context, env, element)) return md::Built::ofBlock(std::move(view));
  return std::nullopt;
}

// The "pre" builder of replies.
class RichPreBuilder : public md::ElementBuilder {
 public:
  explicit RichPreBuilder(RichBlockContext env) : _env(std::move(env)) {}

  std::optional<md::Built> visitElementAfter(const md::BuildContext& context, const md::Node& element,
                                             const TextStyle*, const TextStyle*) override {
    const RichBlockKind* k = richBlockKind(languageOf(element));
    if (!k) return fallback(context, element, _env);
    QString body = element.textContent();
    if (body.endsWith(u'\n')) body.chop(1);
    const QString key = richBlockKey(_env.turnId, body);
    // Once per build: a second fence with the same body gets its own view.
    const bool first = !_taken.contains(key);
    if (first) {
      if (auto kept = _takeBack(key, k, body, context)) return md::Built::ofBlock(std::move(kept));
    }
    if (feed::BlockPtr view = kindBuilder(*k, _env)(context, _env, body)) {
      auto slot = std::make_shared<RichBlockSlot>(k, context, _env, body, std::move(view));
      auto boundary = std::make_shared<RepaintBoundary>(std::move(slot), key);
      if (first) {
        _taken.insert(key);
        keepBlock(key, boundary);
      }
      return md::Built::ofBlock(std::move(boundary));
    }
    if (_env.live) {
      if (k->hideWhileStreaming) return md::Built::ofBlock(std::make_shared<feed::SpaceBlock>(QSizeF(0, 0)));
      return md::Built::ofBlock(
          std::make_shared<RepaintBoundary>(std::make_shared<RichPlaceholder>(k->icon, k->placeholderText)));
    }
    if (k->hideWhenInvalid) return md::Built::ofBlock(std::make_shared<RichHidden>());
    return fallback(context, element, _env);
  }

 private:
  // The boundary an earlier build made for the same key and surroundings.
  std::shared_ptr<RepaintBoundary> _takeBack(const QString& key, const RichBlockKind* kind, const QString& body,
                                             const md::BuildContext& context) {
    auto it = keptBlocks().find(key);
    if (it == keptBlocks().end()) return nullptr;
    auto boundary = it->second.lock();
    auto* slot = boundary ? dynamic_cast<RichBlockSlot*>(boundary->child()) : nullptr;
    // The kind and the body too: the key names neither exactly.
    if (!slot || slot->kind() != kind || slot->body() != body || !sameSurroundings(slot->env(), _env) ||
        slot->context().tokens != context.tokens ||
        slot->context().textScale != context.textScale)
      return nullptr;
    _taken.insert(key);
    return boundary;
  }

  RichBlockContext _env;
  QSet<QString> _taken;
};

}  // namespace

const std::vector<std::pair<QString, RichBlockKind>>& richBlockKinds() {
  static const auto kinds = makeKinds();
  return kinds;
}

const RichBlockKind::Builder& kindBuilder(const RichBlockKind& kind, const RichBlockContext& env) {
  const auto& kinds = registryOf(env).kinds;
  const auto it = kinds.find(kind.word);
  return it != kinds.end() && it->second ? it->second : kind.builder;
}

const ReplyRegistry& registryOf(const core::Wiring* wiring) {
  static const ReplyRegistry none;
  const ReplyRegistry* registry = wiring ? wiring->find<ReplyRegistry>() : nullptr;
  return registry ? *registry : none;
}

const ReplyRegistry& registryOf(const RichBlockContext& env) { return registryOf(env.wiring.get()); }

void ReplyRegistry::setKind(const QString& word, RichBlockKind::Builder builder) {
  if (SOFT_CHECK(richBlockKind(word))) kinds[word] = std::move(builder);
}

const RichBlockKind* richBlockKind(const QString& word) {
  if (word.isEmpty()) return nullptr;
  for (const auto& [w, k] : richBlockKinds())
    if (w == word) return &k;
  return nullptr;
}

QString richBlockKey(const QString& turnId, const QString& body) {
  return QStringLiteral("rich|") + turnId + u'|' + fnv1a32Hex(body);
}

std::shared_ptr<md::ElementBuilder> richPreBuilder(const RichBlockContext& env) {
  return std::make_shared<RichPreBuilder>(env);
}

// ---- the block of a usable body ----------------------------------------------------------

namespace {
constexpr qsizetype kCardNameChars = 200;
}  // namespace

RichBlockSlot::RichBlockSlot(const RichBlockKind* kind, md::BuildContext context, RichBlockContext env, QString body,
                             feed::BlockPtr view)
    : _kind(kind), _context(context), _env(std::move(env)), _body(std::move(body)), _own(std::move(view)) {}

void RichBlockSlot::scopeChanged(const RichBlockContext& env) {
  _show(env);
  markDirty();
}

void RichBlockSlot::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const std::size_t mark = env.accessibleMark();
  WrapperBlock::paint(p, at, env);
  if (!env.accessible || mark > env.accessible->size()) return;
  const std::size_t noted = env.accessible->size() - mark;
  if (noted > 0 && (*env.accessible)[mark].span == int(noted) - 1) return;
  const QString text = jsTrim(plainText());
  if (noted == 0 && text.isEmpty()) return;
  feed::AccessibleNode card;
  card.key = QStringLiteral("card");
  card.role = QAccessible::Grouping;
  // Its first line names it; the message's text reads it whole. A first line that is only its
  // first part's name (a row of pills) would be said twice: such a card goes unnamed.
  card.name = cutWithEllipsis(text.section(u'\n', 0, 0), kCardNameChars);
  if (noted > 0 && jsTrim((*env.accessible)[mark].name) == jsTrim(card.name)) card.name.clear();
  env.noteAccessibleAround(std::move(card), QRectF(QPointF(), lastSize()), mark);
}

QSizeF RichBlockSlot::layout(qreal width) {
  if (!_resolved) {
    _resolved = true;
    const std::shared_ptr<RichScopeDependant> self(shared_from_this(), static_cast<RichScopeDependant*>(this));
    _show(feed::RichBlockScope::of(self, _env));
  }
  return _shown ? _shown->size(width) : QSizeF();
}

void RichBlockSlot::_show(const RichBlockContext& env) {
  if (sameSurroundings(env, _env)) {
    _shown = _own;
  } else {
    // A scope's context that carries no wiring keeps the reply's registry.
    const RichBlockKind::Builder* build = _kind ? &kindBuilder(*_kind, env.wiring ? env : _env) : nullptr;
    _shown = build && *build ? (*build)(_context, env, _body) : nullptr;
    if (!_shown) _shown = std::make_shared<feed::SpaceBlock>(QSizeF(0, 0));
  }
  adopt(*_shown);
}

// ---- placeholder ------------------------------------------------------------------------

Pulse::Pulse(feed::Block* block) : _block(block) {
  breathing().insert(_block);
  if (!pulseTimer()->isActive()) pulseTimer()->start();
}

Pulse::~Pulse() {
  breathing().erase(_block);
  if (breathing().empty()) pulseTimer()->stop();
}

qreal Pulse::opacity(const feed::PaintEnv& env) const {
  if (!env.reducedMotion) _shown = RichPlaceholder::opacityAt(env.clockOrSystem().epochMs());
  return _shown;
}

RichPlaceholder::RichPlaceholder(QString icon, QString text) : _icon(std::move(icon)), _text(std::move(text)) {}

RichPlaceholder::~RichPlaceholder() = default;

int RichPlaceholder::alive() { return int(breathing().size()); }

qreal RichPlaceholder::opacityAt(qint64 ms) {
  static const QEasingCurve ease = [] {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return c;
  }();
  const qint64 half = kPeriodMs / 2;
  const qint64 at = ((ms % kPeriodMs) + kPeriodMs) % kPeriodMs;
  // Forwards for half the period, then back: 1 at the start, 0.55 halfway.
  const qreal value = qreal(at <= half ? at : kPeriodMs - at) / half;
  return 1 - 0.45 * ease.valueForProgress(value);
}

QSizeF RichPlaceholder::layout(qreal width) {
  const auto& s = PlaceholderStyle::of();
  return QSizeF(width, s.height + 2 * s.margin);
}

void RichPlaceholder::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const auto& s = PlaceholderStyle::of();
  const AppTokens& t = env.tokens ? *env.tokens : AppTokens::light();
  p.save();
  p.setOpacity(p.opacity() * _pulse.opacity(env));
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card(at.x(), at.y() + s.margin, lastSize().width(), s.height);
  p.setPen(QPen(t.divider, 1));
  p.setBrush(t.inset());
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), s.radius, s.radius);
  const QFont font = richLabel().font();
  const QFontMetricsF fm(font);
  const qreal textWidth = std::min(fm.horizontalAdvance(_text), card.width() - s.icon - s.gap - 2 * s.radius);
  const qreal rowWidth = s.icon + s.gap + std::max<qreal>(0, textWidth);
  const qreal left = card.center().x() - rowWidth / 2;
  LucideIcon::paint(p, QRectF(left, card.center().y() - s.icon / 2, s.icon, s.icon), LucideIcon::pathOf(_icon),
                    t.text3, s.stroke);
  p.setFont(font);
  p.setPen(t.text2);
  p.drawText(QRectF(left + s.icon + s.gap, card.top(), std::max<qreal>(0, textWidth), card.height()),
             Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, fm.elidedText(_text, Qt::ElideRight, textWidth));
  p.restore();
}

std::optional<QString> cardText(const Json& obj, const char* key, int limit) {
  const Json* v = jsonFind(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  QString t = jsTrim(jsonQString(*v));
  if (t.isEmpty()) return std::nullopt;
  t = cutWithEllipsis(t, limit);
  return t;
}

}  // namespace rich
