#include "model_picker/provider_summary.h"

#include <QDateTime>
#include <QEnterEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "api/providers.h"
#include "core/js_text.h"
#include "model_picker/limit_facts.h"
#include "model_picker/model_sheet.h"
#include "state/models_face.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace {

const QString kNotConnected = QStringLiteral("not_connected");

bool selfReporting(const QString& provider) {
  return provider == QLatin1String("kimi") || provider == QLatin1String("qwen") || provider == QLatin1String("grok");
}

bool isRouter(const QString& provider) {
  static const QStringList routers{QStringLiteral("featherless"), QStringLiteral("orcarouter"),
                                   QStringLiteral("openrouter"), QStringLiteral("daduda")};
  return routers.contains(provider);
}

QString textOf(const Json* j, const char* key) { return j ? jsonString(*j, key).value_or(QString()) : QString(); }
bool trueOf(const Json* j, const char* key) { return j && jsonTrue(*j, key); }
const Json* objectOf(const Json* j, const char* key) {
  const Json* v = j ? jsonFind(*j, key) : nullptr;
  return v && v->is_object() ? v : nullptr;
}
const Json* listOf(const Json* j, const char* key) {
  const Json* v = j ? jsonFind(*j, key) : nullptr;
  return v && v->is_array() ? v : nullptr;
}

const Json* cardOf(const ModelsFace& state, const QString& provider) {
  auto it = state.chipFacts().constFind(QStringLiteral("billing"));
  if (it == state.chipFacts().constEnd()) return nullptr;
  const Json* cards = listOf(&*it, "cards");
  if (!cards) return nullptr;
  for (const Json& c : *cards)
    if (c.is_object() && jsonString(c, "provider") == provider) return &c;
  return nullptr;
}

std::vector<const Json*> poolCards(const ModelsFace& state, const QString& provider) {
  std::vector<const Json*> out;
  for (const QString& p : providers::providerPoolMembers(provider))
    if (const Json* c = cardOf(state, p)) out.push_back(c);
  return out;
}

bool freshActive(const Json* card) {
  const QString status = textOf(card, "status");
  return status != kNotConnected && status != QLatin1String("node_down") &&
         textOf(card, "quota_state") != QLatin1String("stale");
}

bool noFresh(const std::vector<const Json*>& pool) {
  return !pool.empty() && std::none_of(pool.begin(), pool.end(), freshActive);
}

const Json* quotaReport(const ModelsFace& state, const QString& provider, const Json* card) {
  const Json* report = objectOf(&state.limits(), provider.toStdString().c_str());
  if (!report) return card;
  if (!selfReporting(provider) || !card || !listOf(card, "windows")) return report;
  std::optional<double> cardAt = numberOf(jsonFind(*card, "updated_at"));
  if (!cardAt)
    if (const Json* source = objectOf(card, "source")) cardAt = numberOf(jsonFind(*source, "at"));
  const std::optional<double> reportAt = numberOf(jsonFind(*report, "at"));
  if (reportAt && !cardAt) return report;
  if (cardAt && !reportAt) return card;
  if (cardAt && reportAt && *cardAt != *reportAt) return *reportAt < *cardAt ? card : report;
  const Json* windows = listOf(report, "windows");
  return windows && !windows->empty() ? report : card;
}

const Json* firstPoolCard(const std::vector<const Json*>& pool, bool needWindows) {
  for (const Json* c : pool)
    if (textOf(c, "status") != kNotConnected && (!needWindows || listOf(c, "windows"))) return c;
  return nullptr;
}

}  // namespace

Json pickerLimits(const ModelsFace& state, const QString& provider, double now) {
  const std::vector<const Json*> pool = poolCards(state, provider);
  if (!pool.empty() && std::all_of(pool.begin(), pool.end(),
                                   [](const Json* c) { return textOf(c, "status") == kNotConnected; }))
    return Json::object();
  const Json* card = cardOf(state, provider);
  if (!card) card = firstPoolCard(pool, true);
  if (!card && !pool.empty()) card = pool.front();
  const Json* report = quotaReport(state, provider, card);
  if (!report || trueOf(report, "auth_invalid")) return Json::object();
  const bool self = selfReporting(provider);
  if (!self && (noFresh(pool) || textOf(report, "state") == QLatin1String("stale"))) return Json::object();
  const Json* windows = listOf(report, "windows");
  if (!windows) return Json::object();
  Json kept = Json::array();
  int seen = 0;
  for (const Json& w : *windows) {
    if (++seen > kMaxLimitWindows) break;
    if (!w.is_object()) continue;
    const std::optional<double> resets = numberOf(jsonFind(w, "resets_at"));
    if (resets && *resets <= now) {
      if (self) continue;
      const Json* used = jsonFind(w, "used_percent");
      if (!used) used = jsonFind(w, "used");
      if (numberOf(used) != 0.0) continue;
    }
    kept.push_back(w);
  }
  return Json::object({{provider.toStdString(), Json::object({{"windows", std::move(kept)}})}});
}

Json pickerLimits(const ModelsFace& state, const QString& provider) {
  return pickerLimits(state, provider, double(state.now().toMSecsSinceEpoch()) / 1000.0);
}

ProviderSummary providerSummary(const ModelsFace& state, const QString& provider) {
  ProviderSummary s;
  const QString name = providers::providerName(provider);
  const std::vector<const Json*> pool = poolCards(state, provider);
  const Json* card = cardOf(state, provider);
  if (!card) card = firstPoolCard(pool, false);
  if (!card && !pool.empty()) card = pool.front();
  const Json* balance = objectOf(card, "balance");
  const QString status = textOf(card, "status");
  if (balance) {
    if (const std::optional<double> usd = numberOf(jsonFind(*balance, "usd"))) {
      s.stale = trueOf(balance, "stale") || state.pickerBillingError();
      const QString amount = billing::usdText(*usd);
      const QString line = QStringLiteral("Баланс ") + amount;
      const std::optional<double> low = numberOf(jsonFind(*balance, "low_usd"));
      if (*usd <= 0 || status == QLatin1String("limited"))
        s.tone = LimitTone::danger;
      else if (status == QLatin1String("low") || (low && *usd <= *low))
        s.tone = LimitTone::warn;
      s.kind = ProviderSummaryKind::balance;
      s.text = line + (s.stale ? QStringLiteral(" · ранее") : QString());
      s.description = name + QStringLiteral(". ") + line +
                      (s.stale ? QStringLiteral(". Последние данные: не удалось обновить") : QString());
      s.label = QStringLiteral("Баланс");
      s.value = amount;
      return s;
    }
  }
  const std::optional<WindowLimit> window = modelLimit(pickerLimits(state, provider), provider);
  if (!window) {
    if (trueOf(balance, "none")) {
      s.kind = ProviderSummaryKind::subscription;
      s.text = QStringLiteral("По подписке");
      s.description = name + QStringLiteral(" не сообщает денежный баланс этого плана");
    } else if (provider == QLatin1String("qwen") && card && status == QLatin1String("active") &&
               textOf(card, "quota_state") != QLatin1String("stale") && !state.pickerBillingError() &&
               !state.limitsFailed()) {
      const QString plan = jsTrim(textOf(objectOf(card, "plan"), "name"));
      s.kind = ProviderSummaryKind::subscription;
      s.text = plan.isEmpty() ? QStringLiteral("Без % лимита") : plan + QStringLiteral(" · без %");
      s.description = name + QStringLiteral(" (") + (plan.isEmpty() ? QStringLiteral("подписка") : plan) +
                      QStringLiteral("): остаток в процентах не сообщается заранее — при достижении лимита "
                                     "появится время сброса");
    } else {
      const bool money = balance || isRouter(provider);
      s.kind = ProviderSummaryKind::unavailable;
      s.text = money ? QStringLiteral("Баланс —") : QStringLiteral("Лимиты —");
      s.description = name + QStringLiteral(": ") + (money ? QStringLiteral("баланс") : QStringLiteral("лимиты")) +
                      QStringLiteral(" пока недоступны");
    }
    s.value = s.text;
    return s;
  }
  const Json* report = quotaReport(state, provider, card);
  s.stale = state.limitsFailed() || state.pickerBillingError() || noFresh(pool) ||
            textOf(report, "state") == QLatin1String("stale");
  const QString left = remainingQuota(window->used);
  const QString word = limitWord(*window);
  s.kind = ProviderSummaryKind::quota;
  s.text = QStringLiteral("Осталось ") + left + QStringLiteral(" % · ") + word +
           (s.stale ? QStringLiteral(" · ранее") : QString());
  s.description = name + QStringLiteral(". ") + window->label + QStringLiteral(": осталось ") + left +
                  QStringLiteral(" %, использовано ") + QString::number(std::lround(window->used)) +
                  QStringLiteral(" %") +
                  (s.stale ? QStringLiteral(". Последние данные: не удалось обновить") : QString());
  s.usedPercent = window->used;
  s.label = word;
  s.value = QStringLiteral("ост. ") + left + QStringLiteral(" %");
  s.tone = window->used >= 90 ? LimitTone::danger : window->used >= 70 ? LimitTone::warn : LimitTone::calm;
  return s;
}

// ---- ProviderTile ----

ProviderTile::ProviderTile(QString provider, qreal size, QWidget* parent)
    : QWidget(parent), _provider(std::move(provider)), _size(size) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(sizeHint());
}

namespace {

struct TileLook {
  QColor colour;
  const char* initial;
};

// The providers' tile colours and initials.
const QHash<QString, TileLook>& tileLooks() {
  static const QHash<QString, TileLook> looks{
      {QStringLiteral("claude"), {QColor(0xC9, 0x64, 0x42), "C"}},
      {QStringLiteral("claude2"), {QColor(0xC9, 0x64, 0x42), "C2"}},
      {QStringLiteral("chatgpt"), {QColor(0x14, 0x14, 0x13), "G"}},
      {QStringLiteral("zai"), {QColor(0x3A, 0x68, 0xA8), "Z"}},
      {QStringLiteral("gemini"), {QColor(0x1A, 0x73, 0xE8), "E"}},
      {QStringLiteral("gemini2"), {QColor(0x1A, 0x73, 0xE8), "E2"}},
      {QStringLiteral("kimi"), {QColor(0x24, 0x24, 0x24), "K"}},
      {QStringLiteral("qwen"), {QColor(0x61, 0x5C, 0xED), "Q"}},
      {QStringLiteral("grok"), {QColor(0x2B, 0x34, 0x40), "X"}},
      {QStringLiteral("featherless"), {QColor(0x6E, 0x56, 0xCF), "F"}},
      {QStringLiteral("brenvik"), {QColor(0x46, 0x66, 0xA5), "B"}},
      {QStringLiteral("daduda"), {QColor(0x46, 0x66, 0xA5), "B"}},
      {QStringLiteral("orcarouter"), {QColor(0x2F, 0x7D, 0x6D), "O"}},
      {QStringLiteral("openrouter"), {QColor(0x64, 0x67, 0xF2), "R"}},
  };
  return looks;
}

}  // namespace

QColor ProviderTile::brandColor(const QString& provider) {
  const auto it = tileLooks().find(provider);
  return it == tileLooks().end() ? QColor() : it->colour;
}

QString ProviderTile::initial(const QString& provider) {
  const auto it = tileLooks().find(provider);
  if (it != tileLooks().end()) return QString::fromLatin1(it->initial);
  return provider.isEmpty() ? QStringLiteral("?") : provider.left(1).toUpper();
}

QSize ProviderTile::sizeHint() const { return QSize(int(std::ceil(_size)), int(std::ceil(_size))); }

void ProviderTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppTokens& t = AppTokens::of(this);
  const QRectF box(0, 0, _size, _size);
  const qreal r = _size >= 30 ? 10 : 8;
  const QColor brand = brandColor(_provider);
  p.fillPath(roundedRect(box, r), brand.isValid() ? brand : t.fill);
  if (t.brightness == Brightness::dark) {
    p.setPen(QPen(t.divider, 1));
    p.drawPath(roundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), r));
  }
  drawLine(p, initial(_provider), styled(AppText::body(), _size * 0.46, 1, 650), box, Qt::AlignCenter,
           brand.isValid() ? QColor(Qt::white) : t.text2);
}

// ---- ModelProviderHeader ----

namespace {

constexpr qreal kPadX = 10, kPadY = 7, kTile = 20, kSlot = 124, kChevron = 15, kMinH = 44;

TextStyle nameStyle(const QWidget* w) { return AppTextScale::at(w, styled(AppText::desktop().body, 13.5, 19.0 / 13.5, 600)); }
TextStyle smallStyle(const QWidget* w, int weight = 400, bool tnum = false) {
  TextStyle s = styled(AppText::caption(), 12, 16.0 / 12, weight);
  return AppTextScale::at(w, tnum ? AppText::tnum(s) : s);
}
TextStyle countStyle(const QWidget* w) { return AppTextScale::at(w, AppText::tnum(styled(AppText::caption(), 12, 1, 550))); }

}  // namespace

ModelProviderHeader::ModelProviderHeader(QString provider, int count, bool open, bool holdsCurrent,
                                         ProviderSummary summary, std::function<void()> onTap, QWidget* parent)
    : Pressable(parent), _provider(std::move(provider)), _count(count), _open(open), _holdsCurrent(holdsCurrent),
      _summary(std::move(summary)) {
  setObjectName(QStringLiteral("model-provider-") + _provider);
  setOnTap(std::move(onTap));
  setRadius(8);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setToolTip(_summary.description);
  setAttribute(Qt::WA_Hover);
  setSelected(_holdsCurrent ? std::optional<bool>(true) : std::nullopt);
  _turn = new QVariantAnimation(this);
  _turn->setStartValue(0.0);
  _turn->setEndValue(1.0);
  _turn->setEasingCurve(curves::easeOutQuint());
  connect(_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
  const auto d = AppMotion::d(this, std::chrono::milliseconds(150));
  _turn->setDuration(int(d.count()));
  if (_open && d.count() > 0) _turn->start();
  auto* box = new QWidget(this);
  box->setObjectName(QStringLiteral("provider-summary-") + _provider);
  box->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ModelProviderHeader::setShape(int count, bool open) {
  if (count == _count && open == _open) return;
  const bool opens = open && !_open;
  const bool pill = count != _count || (_holdsCurrent && open != _open);
  _count = count;
  _open = open;
  // Only the count's pill changes width.
  if (pill && _m.scale >= 0)
    _m.count = textWidth(QString::number(_count), countStyle(this)) + 12 + ((_holdsCurrent && !_open) ? 9 : 0);
  _turn->stop();
  if (opens) {
    // Reduced motion is read at the turn: it may have changed since the header was made.
    const auto d = AppMotion::d(this, std::chrono::milliseconds(150));
    _turn->setDuration(int(d.count()));
    if (d.count() > 0) _turn->start();
  }
  updateGeometry();
  update();
}

const ModelProviderHeader::Measures& ModelProviderHeader::_measures() const {
  const qreal scale = AppTextScale::of(this);
  if (_m.scale == scale) return _m;
  Measures m;
  m.scale = scale;
  const TextStyle small = smallStyle(this), strong = smallStyle(this, 600, true);
  m.name = textWidth(providers::providerName(_provider), nameStyle(this));
  m.count = textWidth(QString::number(_count), countStyle(this)) + 12 + ((_holdsCurrent && !_open) ? 9 : 0);
  m.line = std::max<qreal>(kTile, lineHeightOf(nameStyle(this)));
  m.small = lineHeightOf(small);
  switch (_summary.kind) {
    case ProviderSummaryKind::quota:
    case ProviderSummaryKind::balance:
      m.label = textWidth(_summary.label, small);
      m.value = textWidth(_summary.value, strong);
      m.box = m.label + 6 + m.value + (_summary.kind == ProviderSummaryKind::balance ? 18 : 0);
      break;
    default: m.box = textWidth(_summary.text, small);
  }
  const bool figures = _summary.kind == ProviderSummaryKind::quota || _summary.kind == ProviderSummaryKind::balance;
  m.boxHeight = m.small + (figures ? 8 : 0) + (figures && _summary.stale ? 2 + m.small : 0);
  _m = m;
  return _m;
}

qreal ModelProviderHeader::_nameWidth() const { return _measures().name; }

qreal ModelProviderHeader::_countWidth() const { return _measures().count; }

qreal ModelProviderHeader::boxWidth() const { return _measures().box; }

bool ModelProviderHeader::wrapsAt(int w) const {
  if (boxWidth() > kSlot) return true;
  const qreal inner = w - 2 * kPadX;
  return 28 + _nameWidth() + 5 + _countWidth() + 6 + kSlot + 6 + kChevron > inner;
}

int ModelProviderHeader::heightForWidth(int w) const {
  const qreal line = _measures().line;
  qreal h = line + 2 * kPadY;
  if (wrapsAt(w))
    h += 6 + _boxHeight();
  else
    h = std::max(h, _boxHeight() + 2 * kPadY);
  return int(std::ceil(std::max(h, kMinH)));
}

qreal ModelProviderHeader::_boxHeight() const { return _measures().boxHeight; }

void ModelProviderHeader::resizeEvent(QResizeEvent* event) {
  Pressable::resizeEvent(event);
  if (auto* box = findChild<QWidget*>(QStringLiteral("provider-summary-") + _provider, Qt::FindDirectChildrenOnly))
    box->setGeometry(statusRect().toAlignedRect());
}

QSize ModelProviderHeader::sizeHint() const { return QSize(360, heightForWidth(360)); }
QSize ModelProviderHeader::minimumSizeHint() const { return QSize(120, heightForWidth(120)); }

KitSemantics ModelProviderHeader::semantics() const {
  KitSemantics s = Pressable::semantics();
  s.name = providers::providerName(_provider) + QStringLiteral(", моделей: ") + QString::number(_count) +
           QStringLiteral(". ") + _summary.description;
  s.checked = _open;
  if (_holdsCurrent) s.selected = true;
  return s;
}

QRectF ModelProviderHeader::statusRect() const {
  const QRectF r = QRectF(rect()).adjusted(kPadX, kPadY, -kPadX, -kPadY);
  const qreal line = _measures().line;
  if (wrapped()) return QRectF(r.left() + 28, r.top() + line + 6, std::max<qreal>(0, r.width() - 28 - 21), r.bottom() - (r.top() + line + 6));
  return QRectF(r.right() - kChevron - 6 - kSlot, r.top(), kSlot, std::max(line, _boxHeight()));
}

void ModelProviderHeader::enterEvent(QEnterEvent* event) {
  _hover = true;
  update();
  Pressable::enterEvent(event);
}

void ModelProviderHeader::leaveEvent(QEvent* event) {
  _hover = false;
  update();
  Pressable::leaveEvent(event);
}

void ModelProviderHeader::paintContent(QPainter& p) {
  const AppTokens& t = AppTokens::of(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (_hover || pressed()) p.fillPath(roundedRect(QRectF(rect()), 8), pressed() ? t.pressed : t.hover);
  const QRectF r = QRectF(rect()).adjusted(kPadX, kPadY, -kPadX, -kPadY);
  const qreal line = _measures().line;
  const bool wrap = wrapped();
  // Tile.
  const QRectF tile(r.left(), r.top() + (line - kTile) / 2, kTile, kTile);
  p.fillPath(roundedRect(tile, 6), ProviderTile::brandColor(_provider));
  if (t.brightness == Brightness::dark) {
    p.setPen(QPen(t.divider, 1));
    p.drawPath(roundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), 6));
    p.setPen(Qt::NoPen);
  }
  _lines.draw(p, providers::providerName(_provider).left(1).toUpper(), styled(AppText::caption(), 11, 1, 650), tile,
           Qt::AlignCenter, Qt::white);
  // Name and count, then the status slot and the chevron.
  const qreal end = wrap ? r.right() - kChevron - 6 : statusRect().left() - 6;
  const qreal countW = _countWidth();
  const qreal nameW = std::max<qreal>(0, std::min(_nameWidth(), end - (r.left() + 28) - 5 - countW));
  _lines.draw(p, providers::providerName(_provider), nameStyle(this), QRectF(r.left() + 28, r.top(), nameW, line),
           Qt::AlignLeft, t.text);
  const bool lit = _holdsCurrent && !_open;
  const QRectF pill(r.left() + 28 + nameW + 5, r.top() + (line - 17) / 2, countW, 17);
  p.fillPath(roundedRect(pill, 8.5), lit ? t.accentTint : t.inset());
  QRectF countBox = pill.adjusted(6, 0, -6, 0);
  if (lit) {
    p.setPen(Qt::NoPen);
    p.setBrush(t.accent);
    p.drawEllipse(QPointF(countBox.left() + 2.5, pill.center().y()), 2.5, 2.5);
    countBox.setLeft(countBox.left() + 9);
  }
  _lines.draw(p, QString::number(_count), countStyle(this), countBox, Qt::AlignLeft, lit ? t.accentText : t.text3);
  _paintStatus(p, statusRect(), wrap);
  // Chevron, a quarter turn while open.
  const qreal turn = _open ? (_turn->state() == QAbstractAnimation::Running ? _turn->currentValue().toReal() : 1.0) : 0.0;
  const QRectF chev(r.right() - kChevron, r.top() + (line - kChevron) / 2, kChevron, kChevron);
  p.save();
  p.translate(chev.center());
  p.rotate(90 * turn);
  p.translate(-chev.center());
  LucideIcon::paint(p, chev, LucideIcon::pathOf(QStringLiteral("chevron-right")), t.text3, 1.75);
  p.restore();
}

void ModelProviderHeader::_paintStatus(QPainter& p, const QRectF& box, bool wrappedLine) {
  const AppTokens& t = AppTokens::of(this);
  const ProviderSummary& s = _summary;
  const TextStyle small = smallStyle(this);
  const TextStyle strong = smallStyle(this, 600, true);
  const qreal lh = _measures().small;
  const auto toneColor = [&](const QColor& calm) {
    if (s.stale) return t.text3;
    return s.tone == LimitTone::danger ? t.red : s.tone == LimitTone::warn ? t.amber : calm;
  };
  // Label and value: on one line when both fit, else the value under the label.
  const auto pair = [&](const QRectF& at, const QColor& labelColor, const QColor& valueColor) -> qreal {
    const qreal lw = _measures().label, vw = _measures().value;
    if (lw + 6 + vw <= at.width()) {
      _lines.draw(p, s.label, small, QRectF(at.left(), at.top(), at.width() - vw - 6, lh), Qt::AlignLeft, labelColor);
      _lines.draw(p, s.value, strong, QRectF(at.right() - vw, at.top(), vw, lh), Qt::AlignRight, valueColor);
      return lh;
    }
    _lines.draw(p, s.label, small, QRectF(at.left(), at.top(), at.width(), lh), Qt::AlignLeft, labelColor);
    _lines.draw(p, s.value, strong, QRectF(at.left(), at.top() + lh + 2, at.width(), lh), Qt::AlignRight, valueColor);
    return 2 * lh + 2;
  };
  qreal used = 0;
  if (s.kind == ProviderSummaryKind::quota) {
    used = pair(QRectF(box.left(), box.top(), box.width(), lh), t.text3, toneColor(t.text));
    const QRectF bar(box.left(), box.top() + used + 4, box.width(), 4);
    p.setPen(Qt::NoPen);
    p.setBrush(t.divider);
    p.drawRoundedRect(bar, 2, 2);
    const double u = s.usedPercent.value_or(0);
    if (u > 0) {
      p.setBrush(s.stale ? t.text4 : toneColor(t.text2));
      p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * std::min(1.0, std::max(u / 100, 0.04)), 4), 2, 2);
    }
    used += 8;
  } else if (s.kind == ProviderSummaryKind::balance) {
    QColor fill = t.inset(), border = t.divider, value = t.text, label = t.text3;
    if (s.stale) {
      value = t.text2;
    } else if (s.tone != LimitTone::calm) {
      const bool danger = s.tone == LimitTone::danger;
      const QColor c = danger ? t.red : t.amber;
      fill = danger ? t.redTint : t.amberTint;
      border = c;
      border.setAlphaF(0.28);
      value = label = c;
    }
    const qreal w = std::min(box.width(), boxWidth());
    const QRectF pill(wrappedLine ? box.left() : box.right() - w, box.top() + (wrappedLine ? 0 : (box.height() - lh - 8) / 2), w, lh + 8);
    p.fillPath(roundedRect(pill, 8), fill);
    p.setPen(QPen(border, 1));
    p.drawPath(roundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), 8));
    pair(pill.adjusted(8, 4, -8, -4), label, value);
    used = pill.bottom() - box.top();
  } else {
    _lines.draw(p, s.text, small, QRectF(box.left(), box.top(), box.width(), wrappedLine ? lh : box.height()),
             wrappedLine ? Qt::AlignLeft : Qt::AlignRight, t.text3);
    return;
  }
  if (s.stale)
    _lines.draw(p, QStringLiteral("ранее"), small, QRectF(box.left(), box.top() + used + 2, box.width(), lh),
             Qt::AlignRight, t.text3);
}
