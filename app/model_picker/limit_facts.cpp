#include "model_picker/limit_facts.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "api/providers.h"
#include "core/js_text.h"
#include "state/models_face.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace {

const QString kSep = QStringLiteral(" · ");

QString textOf(const Json& j, const char* key) { return jsonString(j, key).value_or(QString()); }

// Fixed decimals with a comma; trailing zeros and a bare comma dropped when asked.
QString fixed(double v, int decimals, bool trim) {
  QString s = QString::number(v, 'f', decimals);
  if (trim && s.contains(QLatin1Char('.'))) {
    while (s.endsWith(QLatin1Char('0'))) s.chop(1);
    if (s.endsWith(QLatin1Char('.'))) s.chop(1);
  }
  return s.replace(QLatin1Char('.'), QLatin1Char(','));
}

bool isSelfPlan(const QString& provider) {
  static const QStringList plans{QStringLiteral("gemini"), QStringLiteral("gemini2"), QStringLiteral("kimi"),
                                 QStringLiteral("qwen"), QStringLiteral("grok")};
  return plans.contains(provider);
}

const Json& factOf(const ModelsFace& state, const QString& key) {
  static const Json none;
  auto it = state.chipFacts().constFind(key);
  return it == state.chipFacts().constEnd() ? none : *it;
}

}  // namespace

std::optional<double> numberOf(const Json* v) {
  if (!v) return std::nullopt;
  double d = 0;
  if (v->is_number()) {
    d = v->get<double>();
  } else if (v->is_string()) {
    bool ok = false;
    d = jsTrim(QString::fromStdString(v->get<std::string>())).toDouble(&ok);
    if (!ok) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

namespace billing {

QString moneyText(const Json& value) {
  if (!value.is_number()) return QStringLiteral("неизвестно");
  const double v = value.get<double>();
  if (!std::isfinite(v)) return QStringLiteral("неизвестно");
  if (v <= 0) return QStringLiteral("$0");
  if (v < 0.0001) return QStringLiteral("<$0,0001");
  if (v >= 1) return QStringLiteral("$") + fixed(v, 2, false);
  return QStringLiteral("$") + fixed(v, 4, true);
}

QString usdText(double value) {
  if (!std::isfinite(value)) return QStringLiteral("неизвестно");
  const QString sign = value < 0 ? QStringLiteral("−") : QString();
  const double a = std::abs(value);
  if (a < 1e12 && a == std::floor(a)) return sign + QStringLiteral("$") + QString::number(qint64(a));
  if (a >= 0.01) return sign + QStringLiteral("$") + fixed(a, 2, false);
  return sign + moneyText(Json(a));
}

QString tokensShort(double n) {
  if (!std::isfinite(n)) return QStringLiteral("—");
  if (n >= 999'500'000) return fixed(n / 1e9, 1, true) + QStringLiteral(" млрд");
  if (n >= 999'500) return fixed(n / 1e6, 1, true) + QStringLiteral(" млн");
  if (n >= 1000) return QString::number(std::llround(std::min(n / 1000, 1e15))) + QStringLiteral(" тыс");
  return QString::number(std::llround(std::max(n, -1e15)));
}

double freshTokens(const Json& row) {
  const auto read = [&](const char* key) { return numberOf(jsonFind(row, key)).value_or(0); };
  const double input = read("input");
  // What of the input is new: within 0 and the input, none for a negative input.
  const double freshIn = input <= 0 ? 0 : std::clamp(input - read("cached"), 0.0, input);
  const double out = freshIn + read("output");
  return std::isfinite(out) ? out : 0;
}

}  // namespace billing

QColor limitColor(const AppTokens& t, double used) {
  if (used >= 90) return t.red;
  if (used >= 70) return t.amber;
  return t.text2;
}

void paintUsageBar(QPainter& p, const QRectF& box, double used, const QColor& fill, const QColor& track) {
  const qreal r = box.height() / 2;
  p.setPen(Qt::NoPen);
  p.setBrush(track);
  p.drawRoundedRect(box, r, r);
  const double share = std::isfinite(used) ? std::clamp(used / 100, 0.0, 1.0) : 0.0;
  if (share <= 0) return;
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(box.left(), box.top(), box.width() * share, box.height()), r, r);
}

ChipFacts chipFactsOf(const ModelsFace& state, const Json& model) {
  ChipFacts f;
  const QString id = textOf(model, "id");
  QString provider = textOf(model, "provider");
  if (!jsonFind(model, "provider") || !jsonFind(model, "provider")->is_string()) provider = providers::providerOfModel(id);
  const std::optional<QString> rawLabel = jsonString(model, "label");
  f.label = providers::bareLabel(rawLabel.value_or(id));
  const QString name = providers::providerName(provider);

  if (const auto window = modelLimit(state.limits(), provider, model)) {
    const auto r = QString::number(std::lround(window->used));
    f.used = window->used;
    f.qualifier = window->shortName;
    f.tip = QStringLiteral("Лимит ") + name + QStringLiteral(": ") + window->label + QStringLiteral(", ") + r +
            QStringLiteral(" %");
    f.fact = r + QStringLiteral(" %");
    return f;
  }

  if (isSelfPlan(provider)) {
    QString plan;
    if (const Json* cards = jsonFind(factOf(state, QStringLiteral("billing")), "cards"); cards && cards->is_array())
      for (const Json& card : *cards) {
        if (!card.is_object() || textOf(card, "provider") != provider) continue;
        const Json* p = jsonFind(card, "plan");
        if (!p || !p->is_object()) continue;
        const QString n = jsTrim(textOf(*p, "name"));
        if (!n.isEmpty()) plan = n;
      }
    std::optional<double> tokens;
    if (const Json* rows = jsonFind(factOf(state, QStringLiteral("usage")), "rows"); rows && rows->is_array()) {
      double sum = 0;
      for (const Json& row : *rows)
        if (row.is_object() && jsonString(row, "model") == id) sum += billing::freshTokens(row);
      tokens = sum;
    }
    QStringList parts;
    if (!plan.isEmpty()) parts << plan;
    if (tokens) parts << billing::tokensShort(*tokens) + QStringLiteral(" ток. за 30 дней");
    f.qualifier = tokens ? QString() : plan;
    f.fact = tokens ? billing::tokensShort(*tokens) + QStringLiteral(" ток.") : QString();
    if (!parts.isEmpty())
      f.tip = name + QStringLiteral(": ") + parts.join(kSep);
    else if (provider == QLatin1String("qwen"))
      f.tip = name + QStringLiteral(": остаток в процентах не сообщается заранее");
    else if (provider == QLatin1String("kimi") || provider == QLatin1String("grok"))
      f.tip = name + QStringLiteral(": данные о лимите пока не получены");
    else
      f.tip = name + QStringLiteral(": лимиты обновляются");
    return f;
  }

  if (const Json& router = factOf(state, QStringLiteral("router:") + provider); router.is_object()) {
    QString routerId = id;
    if (routerId.startsWith(provider + QLatin1Char('/'))) routerId = routerId.mid(provider.size() + 1);
    const Json* entry = nullptr;
    if (const Json* models = jsonFind(router, "models"); models && models->is_array())
      for (const Json& m : *models)
        if (m.is_object() && jsonString(m, "model") == routerId) entry = &m;
    std::optional<QString> spent, balance;
    if (entry)
      if (const Json* usage = jsonFind(*entry, "usage"); usage && usage->is_object()) {
        const Json* cost = jsonFind(*usage, "cost_usd");
        spent = billing::moneyText(cost ? *cost : Json());
      }
    if (const Json* b = jsonFind(router, "balance"); b && b->is_object())
      if (const Json* usd = jsonFind(*b, "usd"); usd && usd->is_number()) balance = billing::moneyText(*usd);
    QStringList parts;
    if (spent) parts << QStringLiteral("Потрачено на модель за всё время: ") + *spent;
    if (balance) parts << QStringLiteral("остаток на счёте ") + name + QStringLiteral(": ") + *balance;
    f.tip = parts.isEmpty() ? name + QStringLiteral(": оплата по токенам")
                            : name + QStringLiteral(". ") + parts.join(QStringLiteral(", "));
    f.fact = spent.value_or(QString());
    return f;
  }

  f.tip = name + QStringLiteral(": ") + rawLabel.value_or(id);
  return f;
}

// ---- LimitStrip ----

namespace {

constexpr qreal kBarW = 34, kBarH = 4, kGap = 6;

TextStyle stripStyle(const QWidget* w, int weight) {
  TextStyle s = styled(AppText::caption(), 11.5, 1.2, weight);
  if (weight > 400) s = AppText::tnum(s);
  return AppTextScale::at(w, s);
}

}  // namespace

LimitStrip::LimitStrip(WindowLimit window, QWidget* parent) : QWidget(parent), _window(std::move(window)) {
  setObjectName(QStringLiteral("model-limit"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString LimitStrip::remainingText() const {
  return QStringLiteral("ост. ") + remainingQuota(_window.used) + QStringLiteral(" %");
}

const LimitStrip::Measures& LimitStrip::_measures() const {
  const qreal scale = AppTextScale::of(this);
  if (_m.scale == scale) return _m;
  const QString head = _window.shortName.isEmpty() ? QString() : _window.shortName + QLatin1Char(' ');
  _m.scale = scale;
  _m.head = textWidth(head, stripStyle(this, 400));
  _m.rest = textWidth(remainingText(), stripStyle(this, 500));
  _m.line = lineHeightOf(stripStyle(this, 500));
  return _m;
}

QSize LimitStrip::sizeHint() const {
  const Measures& m = _measures();
  const qreal w = m.head + m.rest + kGap + kBarW;
  const qreal h = std::max(m.line, kBarH);
  return QSize(int(std::ceil(w)) + 1, int(std::ceil(h)));
}

void LimitStrip::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor tone = limitColor(t, _window.used);
  const QString head = _window.shortName.isEmpty() ? QString() : _window.shortName + QLatin1Char(' ');
  const TextStyle a = stripStyle(this, 400), b = stripStyle(this, 500);
  // Narrower than asked: the bar stays, the texts give way.
  const qreal room = std::max<qreal>(0, width() - kGap - kBarW);
  const qreal headW = std::min(_measures().head, room);
  qreal x = 0;
  _lines.draw(p, head, a, QRectF(x, 0, headW, height()), Qt::AlignLeft, t.text3);
  x += headW;
  const qreal restW = std::min(_measures().rest, room - headW);
  _lines.draw(p, remainingText(), b, QRectF(x, 0, std::max<qreal>(0, restW), height()), Qt::AlignLeft, tone);
  x += std::max<qreal>(0, restW) + kGap;
  paintUsageBar(p, QRectF(x, (height() - kBarH) / 2, kBarW, kBarH), _window.used, tone, t.divider);
}
