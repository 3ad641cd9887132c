#include "usage/usage_cards.h"

#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "api/billing_api.h"
#include "api/providers.h"
#include "core/js_text.h"
#include "model_picker/limit_facts.h"
#include "model_picker/model_sheet.h"
#include "model_picker/provider_summary.h"
#include "platform/hand_out.h"
#include "settings_kit/tools_common.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "usage/billing_texts.h"

namespace usage {

namespace {

constexpr const char16_t* kPrepositionalMonths[] = {u"январе", u"феврале", u"марте",    u"апреле",
                                                    u"мае",    u"июне",    u"июле",     u"августе",
                                                    u"сентябре", u"октябре", u"ноябре", u"декабре"};
// The provider's own usage page, linked from the tokens of a Claude card.
const QString kClaudeUsage = QStringLiteral("claude.ai/settings/usage");

// Card paddings and gaps.
struct CardStyle {
  int side = 14, top = 12, bottom = 14, gap = 8, tile = 30, barHeight = 6;
  static const CardStyle& of() {
    static const CardStyle s;
    return s;
  }
};

QString providerText(const Json& card) { return jsonMemberText(card, "provider"); }

KitLabel* label(const QString& text, const TextStyle& style, const QColor& color, int lines, QWidget* parent) {
  return new KitLabel(text, style, color, lines, parent);
}

KitLabel* muted(const QString& text, QWidget* parent) {
  return label(text, AppText::caption(), AppTokens::of(parent).text3, 0, parent);
}

QList<Json> mapsIn(const Json& record, const char* key) {
  QList<Json> out;
  if (jsonIsList(record, key))
    for (const Json& v : record[key])
      if (v.is_object()) out << v;
  return out;
}

double numberAt(const Json& record, const char* key) {
  const Json* v = jsonFind(record, key);
  return v && v->is_number() && std::isfinite(v->get<double>()) ? v->get<double>() : 0;
}

bool hasNumber(const Json& record, const char* key) {
  const Json* v = jsonFind(record, key);
  return v && v->is_number() && std::isfinite(v->get<double>());
}

// A 6 px bar with a track and a filled share.
class Bar : public QWidget {
 public:
  Bar(double share, QColor fill, QWidget* parent) : QWidget(parent), _share(share), _fill(std::move(fill)) {
    setFixedHeight(CardStyle::of().barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void set(double share, const QColor& fill) {
    if (share == _share && fill == _fill) return;
    _share = share;
    _fill = fill;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal r = height() / 2.0;
    p.setBrush(AppTokens::of(this).fill);
    p.drawRoundedRect(QRectF(rect()), r, r);
    const qreal w = width() * std::clamp(_share, 0.0, 1.0);
    if (w <= 0) return;
    p.setBrush(_fill);
    p.drawRoundedRect(QRectF(0, 0, w, height()), r, r);
  }

 private:
  double _share;
  QColor _fill;
};

// A 1 px divider, 12 above and 4 below.
QWidget* divider(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* lay = new QVBoxLayout(box);
  lay->setContentsMargins(CardStyle::of().side, 12, CardStyle::of().side, 4);
  auto* line = new QWidget(box);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, AppTokens::of(parent).divider);
  line->setPalette(pal);
  lay->addWidget(line);
  return box;
}

// A label at the left and a value at the right.
QWidget* keyValue(const QString& key, const QString& value, QWidget* parent, int vertical = 8) {
  const AppTokens& t = AppTokens::of(parent);
  auto* row = new QWidget(parent);
  auto* lay = new QHBoxLayout(row);
  lay->setContentsMargins(CardStyle::of().side, vertical, CardStyle::of().side, vertical);
  lay->setSpacing(12);
  lay->addWidget(label(key, AppText::body(), t.text3, 1, row), 1);
  auto* v = label(value, AppText::tnum(AppText::weight(AppText::body(), 600)), t.text, 2, row);
  v->setAlignment(Qt::AlignRight | Qt::AlignTop);
  v->setMaximumWidth(170);
  lay->addWidget(v, 0, Qt::AlignTop);
  row->setMinimumHeight(32);
  return row;
}

settings::Tone statusTone(const QString& status) {
  if (status == QLatin1String("active")) return settings::Tone::ok;
  if (status == QLatin1String("low")) return settings::Tone::warn;
  if (status == QLatin1String("limited") || status == QLatin1String("expired") ||
      status == QLatin1String("unsupported") || status == QLatin1String("node_down"))
    return settings::Tone::danger;
  return settings::Tone::neutral;
}

QColor toneColor(const AppTokens& t, LimitTone tone) {
  switch (tone) {
    case LimitTone::danger: return t.red;
    case LimitTone::warn: return t.amber;
    case LimitTone::calm: break;
  }
  return t.text2;
}

QString callsWord(double calls) { return callsText(calls); }

// A card around `inner` that takes the height its texts need at its width
// (the kit's group keeps to its size hint, made at the natural width).
QWidget* group(QWidget* inner, QWidget* parent) {
  auto* g = new AppGroup({inner}, QMargins(0, 0, 0, 0), false, 14, parent);
  g->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  return g;
}

}  // namespace

// ---- models ----

namespace {

QString voiceCost(const ModelUsage& m) {
  if (m.costUsd <= 0) return QStringLiteral("подписка");
  return u'$' + QString::number(m.costUsd, 'f', m.costUsd < 0.01 ? 4 : 2);
}

QString zeroTokenLabel(const ModelUsage& m) {
  const QString kind = m.kind.value_or(QString());
  if (kind == QLatin1String("search")) return QStringLiteral("поиск · без токенов");
  if (kind == QLatin1String("vision")) return QStringLiteral("зрение · без токенов");
  if (kind == QLatin1String("route")) return QStringLiteral("маршрутизация · без токенов");
  return QStringLiteral("медиа · без токенов");
}

bool isVoice(const ModelUsage& m) { return m.kind == QStringLiteral("voice"); }

}  // namespace

QString modelDetail(const ModelUsage& m, const std::optional<QString>& provider) {
  QStringList parts;
  if (provider && !provider->isEmpty()) parts << *provider;
  if (isVoice(m)) {
    parts << QStringLiteral("голос");
    if (m.fresh > 0 || m.freshInput > 0 || m.output > 0) {
      parts << QStringLiteral("вход ") + billing::tokensShort(m.freshInput);
      parts << QStringLiteral("выход ") + billing::tokensShort(m.output);
    }
    if (m.calls > 0 || m.fresh > 0) parts << callsWord(m.calls);
    parts << voiceCost(m);
  } else if (isMediaOnly(m)) {
    parts << zeroTokenLabel(m);
  } else {
    parts << QStringLiteral("вход ") + billing::tokensShort(m.freshInput)
          << QStringLiteral("выход ") + billing::tokensShort(m.output) << callsWord(m.calls);
  }
  return parts.join(QStringLiteral(" · "));
}

QString modelValue(const ModelUsage& m) {
  if (isVoice(m)) {
    if (m.fresh > 0) return billing::tokensShort(m.fresh);
    if (m.calls > 0) return callsWord(m.calls);
    return voiceCost(m);
  }
  if (isMediaOnly(m)) return callsWord(m.calls);
  return billing::tokensShort(m.fresh);
}

// ---- windows and texts ----

QList<Json> sortWindows(const QList<Json>& windows) {
  QList<std::pair<Json, int>> paired;
  for (int i = 0; i < windows.size(); ++i) paired.push_back({windows[i], i});
  std::stable_sort(paired.begin(), paired.end(), [](const auto& a, const auto& b) {
    const double sa = numberAt(a.first, "seconds"), sb = numberAt(b.first, "seconds");
    if (sa != sb && sa > 0 && sb > 0) return sa < sb;
    const bool ma = windowModel(a.first).has_value(), mb = windowModel(b.first).has_value();
    if (ma != mb) return !ma;
    return a.second < b.second;
  });
  QList<Json> out;
  for (const auto& p : paired) out << p.first;
  return out;
}

QString tokensCaption(const Json& tokens, bool admin) {
  QStringList parts;
  const bool hasCalls = hasNumber(tokens, "calls_30d");
  const qint64 calls = hasCalls ? std::llround(std::clamp(numberAt(tokens, "calls_30d"), -1e15, 1e15)) : 0;
  if (hasNumber(tokens, "input_30d")) parts << QStringLiteral("из них вход ") + billing::tokensShort(numberAt(tokens, "input_30d"));
  if (hasNumber(tokens, "output_30d") && hasCalls && calls > 0)
    parts << QStringLiteral("выход ") + billing::tokensShort(numberAt(tokens, "output_30d"));
  if (numberAt(tokens, "cached_30d") > 0)
    parts << QStringLiteral("из кэша ещё ") + billing::tokensShort(numberAt(tokens, "cached_30d"));
  if (calls > 0) parts << callsWord(double(calls));
  const bool account = hasNumber(tokens, "account_30d");
  if (hasNumber(tokens, "share_percent")) {
    const double share = numberAt(tokens, "share_percent");
    if (account) parts << QStringLiteral("доля Velmora ") + QString::number(std::llround(share)) + QStringLiteral(" %");
    else if (share < 100)
      parts << QStringLiteral("ваша доля в Velmora ") + QString::number(std::llround(share)) + QStringLiteral(" %");
  }
  if (admin && !account && hasNumber(tokens, "velmora_30d") &&
      numberAt(tokens, "velmora_30d") != numberAt(tokens, "mine_30d"))
    parts << QStringLiteral("весь Velmora ") + billing::tokensShort(numberAt(tokens, "velmora_30d"));
  return parts.join(QStringLiteral(" · "));
}

QString routerCaption(const Json& card, const QDateTime& now, bool admin) {
  const Json balance = jsonIsMap(card, "balance") ? card["balance"] : Json::object();
  QString price;
  if (admin && jsonIsMap(card, "price")) {
    const Json& p = card["price"];
    price = moneyMinor(p.value("amount_minor", Json()), p.value("currency", Json()));
  }
  const QString next = admin ? dayText(card.value("next_charge_on", Json())) : QString();
  const QString spent = usdText(balance.value("spent_usd", Json()));
  const QString month = spent.isEmpty() ? usdText(balance.value("spent_30d_usd", Json())) : QString();
  QStringList parts;
  if (!price.isEmpty()) parts << QStringLiteral("Пополнение ") + price;
  else if (!next.isEmpty()) parts << QStringLiteral("Следующее списание");
  if (!next.isEmpty()) parts << next;
  if (!spent.isEmpty())
    parts << QStringLiteral("в ") + QString::fromUtf16(kPrepositionalMonths[now.toLocalTime().date().month() - 1]) +
                 QStringLiteral(" списано ") + spent;
  else if (!month.isEmpty())
    parts << QStringLiteral("за 30 дн. списано ") + month;
  QString out = parts.join(QStringLiteral(" · "));
  const QString joined = QStringLiteral("Следующее списание · ");
  if (const qsizetype at = out.indexOf(joined); at >= 0) out.replace(at, joined.size(), QStringLiteral("Следующее списание "));
  return out;
}

// ---- LimitBar ----

LimitBar::LimitBar(const Json& window, const QDateTime& now, const QString& shareText, bool shortReset, QWidget* parent)
    : QWidget(parent) {
  const AppTokens& t = AppTokens::of(this);
  const CardStyle& st = CardStyle::of();
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(st.side, 10, st.side, 0);
  col->setSpacing(6);
  auto* head = new QHBoxLayout;
  _title = label(QString(), AppText::label(), t.text, 1, this);
  _percentLabel = label(QString(), AppText::tnum(AppText::weight(AppText::label(), 600)), t.text, 1, this);
  head->addWidget(_title, 1);
  head->addWidget(_percentLabel);
  col->addLayout(head);
  _bar = new Bar(0, t.fill, this);
  col->addWidget(_bar);
  _captionLabel = muted(QString(), this);
  _shareLabel = label(QString(), AppText::caption(), t.text2, 0, this);
  col->addWidget(_captionLabel);
  col->addWidget(_shareLabel);
  set(window, now, shareText, shortReset);
}

void LimitBar::set(const Json& window, const QDateTime& now, const QString& shareText, bool shortReset) {
  _percent = windowPercent(window);
  _fill = toneColor(AppTokens::of(this), limitTone(_percent));
  const QString title = usage::windowTitle(window);
  const QString absolute = windowAbsolute(window);
  std::optional<qint64> resetsAt;
  if (const Json* r = jsonFind(window, "resets_at"); r && r->is_number()) resetsAt = jsonWhole(*r);
  const QString reset = resetText(resetsAt, now, shortReset || !absolute.isEmpty());
  QStringList captionParts;
  if (windowOver(window)) captionParts << QStringLiteral("лимит исчерпан");
  if (!absolute.isEmpty()) captionParts << absolute;
  if (!reset.isEmpty()) captionParts << reset;
  _caption = captionParts.join(QStringLiteral(" · "));
  QStringList spoken;
  if (!absolute.isEmpty()) spoken << absolute;
  if (!reset.isEmpty()) spoken << reset;
  _spoken = title + QStringLiteral(": ") + QString::number(std::llround(_percent)) + u'%' +
            (spoken.isEmpty() ? QString() : QStringLiteral(", ") + spoken.join(QStringLiteral(" · ")));
  setAccessibleName(_spoken);
  auto put = [](KitLabel* l, const QString& text) {
    if (l->text() != text) l->setText(text);
    l->setVisible(!text.isEmpty());
  };
  put(_title, title);
  put(_percentLabel, percentText(_percent));
  static_cast<Bar*>(_bar)->set(_percent / 100, _fill);
  put(_captionLabel, _caption);
  put(_shareLabel, shareText);
}

namespace {

// The extra resets of a ChatGPT card, with "Использовать сброс".
QWidget* resetsBlock(const CardInputs& in, QWidget* parent) {
  const AppTokens& t = AppTokens::of(parent);
  const CardStyle& st = CardStyle::of();
  const Json& card = in.card;
    const Json& r = card["resets"];
    const qint64 count = jsonWhole(r, "count").value_or(0);
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("card-resets"));
    auto* bl = new QVBoxLayout(box);
    bl->setContentsMargins(st.side, 10, st.side, 4);
    auto* head = new QHBoxLayout;
    head->addWidget(label(QStringLiteral("Доп. сбросы"), AppText::weight(AppText::label(), 600), t.text, 1, box), 1);
    head->addWidget(new settings::StatusPill(QStringLiteral("доступно ") + QString::number(count), settings::Tone::neutral,
                                             false, box));
    bl->addLayout(head);
    for (const Json& item : mapsIn(r, "items")) {
      auto* line = new QHBoxLayout;
      line->addWidget(new LucideIcon(QStringLiteral("rotate-ccw"), 14, box));
      const Json* title = jsonFind(item, "title");
      line->addWidget(label(title && !title->is_null() ? jsonTextForm(*title) : QStringLiteral("Сброс лимита"),
                            AppText::caption(), t.text2, 1, box),
                      1);
      if (const QString until = epochDayText(item.value("expires_at", Json())); !until.isEmpty())
        line->addWidget(label(QStringLiteral("до ") + until, AppText::caption(), t.text3, 1, box));
      bl->addLayout(line);
    }
    if (count > 0 && in.onReset) {
      auto* use = new AppButton(QStringLiteral("Использовать сброс"), in.resetting ? std::function<void()>() : in.onReset,
                                AppButtonKind::secondary, AppButtonSize::sm, box);
      use->setObjectName(QStringLiteral("card-reset"));
      use->setIcon(QStringLiteral("rotate-ccw"));
      use->setExpand(true);
      use->setBusy(in.resetting);
      bl->addWidget(use);
    }
  return box;
}

// A router's balance: the amount, the forecast, the caption and its buttons.
QWidget* balanceBlock(const CardInputs& in, QWidget* parent) {
  const AppTokens& t = AppTokens::of(parent);
  const CardStyle& st = CardStyle::of();
  const Json& card = in.card;
  const bool admin = in.admin;
    const Json& b = card["balance"];
    const bool shared = jsonTrue(card, "shared");
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("card-balance"));
    auto* bl = new QVBoxLayout(box);
    bl->setContentsMargins(st.side, 10, st.side, 4);
    bl->setSpacing(4);
    QString heading = shared ? QStringLiteral("Общий баланс") : QStringLiteral("Баланс");
    if (jsonTrue(b, "stale")) heading += QStringLiteral(" (последние данные)");
    bl->addWidget(muted(heading, box));
    const Json* usd = jsonFind(b, "usd");
    const QString amount = usd ? usdText(*usd) : QString();
    if (!amount.isEmpty()) {
      auto* a = label(amount, AppText::tnum(AppText::weight(AppText::display(), 500)), t.text, 1, box);
      a->setAccessibleName(QStringLiteral("Баланс ") + amount);
      bl->addWidget(a);
    } else if (jsonTrue(b, "none")) {
      bl->addWidget(label(QStringLiteral("без баланса"), AppText::weight(AppText::body(), 600), t.text, 1, box));
    }
    if (const QString f = forecastText(card); !f.isEmpty())
      bl->addWidget(new settings::StatusPill(f, settings::Tone::warn, false, box), 0, Qt::AlignLeft);
    if (const QString c = routerCaption(card, in.now, admin); !c.isEmpty()) bl->addWidget(muted(c, box));
    const std::optional<QString> topup = topupUrl(b);
    if ((topup && !shared) || in.onLowBalance || in.onOpenRouter) {
      auto* buttons = new QHBoxLayout;
      if (topup && !shared) {
        const QString url = *topup;
        auto* top = new AppButton(QStringLiteral("Пополнить"), [url] { openUrl(url); }, AppButtonKind::primary,
                                  AppButtonSize::md, box);
        top->setObjectName(QStringLiteral("card-topup"));
        top->setExpand(true);
        buttons->addWidget(top, 1);
      }
      if (in.onLowBalance) {
        auto* low = new AppButton(QStringLiteral("Изменить порог"), in.onLowBalance, AppButtonKind::secondary,
                                  AppButtonSize::md, box);
        low->setObjectName(QStringLiteral("card-low"));
        low->setExpand(true);
        buttons->addWidget(low, 1);
      }
      if (in.onOpenRouter) {
        auto* open = new AppButton(QStringLiteral("Ключ и модели"), in.onOpenRouter, AppButtonKind::secondary,
                                   AppButtonSize::md, box);
        open->setObjectName(QStringLiteral("card-router"));
        open->setExpand(true);
        buttons->addWidget(open, 1);
      }
      bl->addLayout(buttons);
    }
  return box;
}

// The 30-day counters with their caption, and the provider's usage page for Claude.
QWidget* tokensBlock(const Json& tokens, bool fromModels, bool admin, const QString& provider, QWidget* parent) {
  const AppTokens& t = AppTokens::of(parent);
  const CardStyle& st = CardStyle::of();
    auto* box = new QWidget(parent);
    box->setObjectName(fromModels ? QStringLiteral("api-usage") : QStringLiteral("card-tokens"));
    auto* bl = new QVBoxLayout(box);
    bl->setContentsMargins(st.side, 8, st.side, 0);
    bl->setSpacing(4);
    if (hasNumber(tokens, "mine_30d")) {
      auto* line = new QHBoxLayout;
      line->addWidget(label(QStringLiteral("Токены за 30 дней"), AppText::body(), t.text3, 1, box), 1);
      line->addWidget(label(billing::tokensShort(numberAt(tokens, "mine_30d")),
                            AppText::tnum(AppText::weight(AppText::body(), 600)), t.text, 1, box));
      bl->addLayout(line);
    }
    if (const QString c = tokensCaption(tokens, admin); !c.isEmpty()) bl->addWidget(muted(c, box));
    if (providers::isClaudeProvider(provider)) {
      const QString text = QStringLiteral("Открыть ") + kClaudeUsage;
      auto* link = new settings::AccentLink(text, [] { openUrl(QStringLiteral("https://") + kClaudeUsage); }, box);
      bl->addWidget(link, 0, Qt::AlignLeft);
    }
  return box;
}

// "По моделям (N)": the provider's models, closed at first and made when
// first opened.
QWidget* modelsFold(const CardInputs& in, QWidget* parent) {
  const CardStyle& st = CardStyle::of();
  const QString provider = providerText(in.card);
  auto* fold = new QWidget(parent);
  auto* fl = new QVBoxLayout(fold);
  fl->setContentsMargins(st.side, 10, st.side, 0);
  fl->setSpacing(4);
  const QString count = QString::number(in.models.size());
  const QString name = providers::providerName(provider);
  auto* toggle = new FoldToggle(QStringLiteral("По моделям (") + count + u')', false, {}, true, fold);
  toggle->setObjectName(QStringLiteral("card-models-toggle-") + provider);
  const auto spoken = [name, count](bool open) {
    return (open ? QStringLiteral("Свернуть") : QStringLiteral("Развернуть")) + QStringLiteral(" модели ") + name +
           QStringLiteral(" (") + count + u')';
  };
  toggle->setSemanticLabel(spoken(false));
  fl->addWidget(toggle, 0, Qt::AlignLeft);
  QPointer<QWidget> box(fold);
  QPointer<FoldToggle> turn(toggle);
  // Shared: the kit calls a copy of the action.
  auto shown = std::make_shared<QPointer<QWidget>>();
  core::Clock* clock = in.clock ? in.clock : &core::systemClock();
  toggle->setOnTap([box, turn, shown, spoken, clock, models = in.models, nameOf = in.modelName] {
    if (!box || !turn) return;
    if (QWidget* list = *shown) {
      list->setVisible(!list->isVisible());
      turn->setOpen(list->isVisible(), clock);
      turn->setSemanticLabel(spoken(list->isVisible()));
      return;
    }
    const AppTokens& t = AppTokens::of(box);
    auto* list = new QWidget(box);
    auto* ll = new QVBoxLayout(list);
    ll->setContentsMargins(0, 0, 0, 0);
    for (const ModelUsage& m : models) {
      auto* line = new QHBoxLayout;
      line->addWidget(label(nameOf ? nameOf(m.model) : m.model, AppText::weight(AppText::body(), 500), t.text, 1, list),
                      1);
      line->addWidget(label(modelValue(m), AppText::tnum(AppText::weight(AppText::body(), 600)), t.text, 1, list));
      ll->addLayout(line);
      ll->addWidget(muted(modelDetail(m), list));
    }
    static_cast<QVBoxLayout*>(box->layout())->addWidget(list);
    list->show();
    *shown = list;
    turn->setOpen(true, clock);
    turn->setSemanticLabel(spoken(true));
  });
  return fold;
}

}  // namespace

// ---- FoldToggle ----

namespace {

struct FoldStyle {
  qreal chevron = 16;
  int side = 10, height = 30, gap = 4, radius = 10, bare = 32;
  std::chrono::milliseconds turn{200};
  static const FoldStyle& of() {
    static const FoldStyle s;
    return s;
  }
};

}  // namespace

FoldToggle::FoldToggle(const QString& label, bool open, std::function<void()> onTap, bool filled, QWidget* parent)
    : Pressable(parent), _label(label), _open(open), _filled(filled), _angle(open ? 180 : 0) {
  setRadius(FoldStyle::of().radius);
  setOnTap(std::move(onTap));
}

void FoldToggle::setOpen(bool open, core::Clock* clock) {
  _open = open;
  const qreal target = open ? 180 : 0;
  const qint64 length = clock ? AppMotion::d(this, FoldStyle::of().turn).count() : 0;
  if (length <= 0 || _angle == target) {
    _turn.reset();
    _angle = target;
    update();
    return;
  }
  const bool running = _turn.has_value();
  _turn = Turn{clock, clock->monotonicMs(), length, _angle};
  if (!running) _step();
}

void FoldToggle::_step() {
  if (!_turn) return;
  const Turn& t = *_turn;
  const qreal target = _open ? 180 : 0;
  const double k = std::clamp(double(t.clock->monotonicMs() - t.start) / double(t.length), 0.0, 1.0);
  const double eased = 1 - std::pow(1 - k, 3);
  _angle = t.from + (target - t.from) * eased;
  update();
  if (k >= 1) {
    _turn.reset();
    return;
  }
  t.clock->later(16, this, [this] { _step(); });
}

QSize FoldToggle::contentSize() const {
  const FoldStyle& st = FoldStyle::of();
  if (_label.isEmpty()) return QSize(st.bare, st.bare);
  const QFontMetrics fm(AppText::weight(AppText::caption(), 550).font());
  return QSize(st.side * 2 + fm.horizontalAdvance(_label) + st.gap + int(st.chevron), st.height);
}

void FoldToggle::paintContent(QPainter& p) {
  const AppTokens& t = AppTokens::of(this);
  const FoldStyle& st = FoldStyle::of();
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = contentRect();
  if (_filled) {
    p.setPen(Qt::NoPen);
    p.setBrush(t.fill);
    p.drawRoundedRect(r, st.radius, st.radius);
  }
  QRectF icon(0, 0, st.chevron, st.chevron);
  if (_label.isEmpty()) {
    icon.moveCenter(r.center());
  } else {
    const TextStyle text = AppText::weight(AppText::caption(), 550);
    p.setFont(text.font());
    p.setPen(t.text2);
    const QRectF textBox = r.adjusted(st.side, 0, -(st.side + st.gap + st.chevron), 0);
    p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, _label);
    icon.moveCenter(QPointF(r.right() - st.side - st.chevron / 2, r.center().y()));
  }
  p.save();
  p.translate(icon.center());
  p.rotate(_angle);
  p.translate(-icon.center());
  LucideIcon::paint(p, icon, LucideIcon::pathOf(QStringLiteral("chevron-down")), t.text3, 1.75);
  p.restore();
}

// ---- BillingCard ----

namespace {

// The share line of the provider's record for this window.
QString shareFor(const CardInputs& in, const Json& window) {
  const std::string provider = jsonKey(providerText(in.card));
  if (!jsonIsList(in.shares, provider.c_str())) return {};
  const QString name = jsonMemberText(window, "name");
  for (const Json& s : mapsIn(in.shares, provider.c_str()))
    if (jsonMemberText(s, "name") == name) return shareLine(&s);
  return {};
}

}  // namespace

namespace {

// Everything a card shows but its windows' figures and the moment: cards of
// one shape take a new answer in place.
Json shapeOf(const CardInputs& in) {
  Json card = in.card;
  if (auto it = card.is_object() ? card.find("windows") : card.end(); it != card.end() && it->is_array())
    for (Json& w : *it)
      if (w.is_object())
        for (const char* key : {"used_percent", "used", "limit", "resets_at", "over_limit"}) w.erase(key);
  const std::string provider = jsonKey(providerText(in.card));
  Json models = Json::array();
  for (const ModelUsage& m : in.models)
    models.push_back({m.model.toStdString(), m.fresh, m.freshInput, m.output, m.cached, m.calls, m.costUsd});
  return Json{{"card", card},
              {"shares", in.shares.is_object() ? in.shares.value(provider, Json()) : Json()},
              {"flags", {in.admin, in.resetting, in.wide, in.folded, bool(in.onEdit), bool(in.onReset),
                         bool(in.onLowBalance), bool(in.onOpenRouter)}},
              {"models", models},
              {"router", jsonIsMap(in.card, "balance") ? routerCaption(in.card, in.now, in.admin).toStdString()
                                                       : std::string()}};
}

}  // namespace

BillingCard::BillingCard(CardInputs in, QWidget* parent) : QWidget(parent), _in(std::move(in)) {
  _shape = shapeOf(_in);
  setObjectName(QStringLiteral("card-") + providerText(_in.card));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* inner = new QWidget;
  auto* col = new QVBoxLayout(inner);
  col->setContentsMargins(0, 0, 0, CardStyle::of().bottom);
  col->setSpacing(0);
  _head(col);
  if (!_in.folded) _body(col);
  outer->addWidget(group(inner, this));
}

bool BillingCard::update(CardInputs in) {
  Json shape = shapeOf(in);
  if (shape != _shape) return false;
  QString summary;
  if (in.folded) {
    double fresh = 0;
    for (const ModelUsage& m : in.models) fresh += m.fresh;
    summary = cardFoldSummary(in.card, fresh);
    if (summary.isEmpty() != !_summary) return false;
  }
  _in = std::move(in);
  if (_summary && _summary->text() != summary) _summary->setText(summary);
  if (_bars.isEmpty()) return true;
  const QList<Json> windows = sortWindows(mapsIn(_in.card, "windows"));
  const bool shortReset = !providers::isClaudeProvider(providerText(_in.card));
  for (qsizetype i = 0; i < windows.size() && i < _bars.size(); ++i)
    _bars[i]->set(windows[i], _in.now, shareFor(_in, windows[i]), shortReset);
  return true;
}

void BillingCard::animateFrom(int from, core::Clock& clock) {
  const qint64 length = AppMotion::d(this, std::chrono::milliseconds(200)).count();
  if (length <= 0 || from <= 0) return;
  _animation = Animation{&clock, clock.monotonicMs(), length, from};
  setFixedHeight(from);
  _step();
}

void BillingCard::turnFrom(bool wasFolded, core::Clock& clock) {
  if (!_chevron || wasFolded == _in.folded) return;
  _chevron->setOpen(!wasFolded, nullptr);
  _chevron->setOpen(!_in.folded, &clock);
}

void BillingCard::_step() {
  if (!_animation) return;
  const Animation& a = *_animation;
  const double t = std::clamp(double(a.clock->monotonicMs() - a.start) / double(a.length), 0.0, 1.0);
  if (t >= 1) {
    _animation.reset();
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    return;
  }
  QLayout* lay = layout();
  const int target = lay->hasHeightForWidth() ? lay->totalHeightForWidth(width()) : lay->totalSizeHint().height();
  const double eased = 1 - std::pow(1 - t, 5);
  setFixedHeight(int(std::lround(a.from + (target - a.from) * eased)));
  a.clock->later(16, this, [this] { _step(); });
}

QStringList BillingCard::texts() const {
  QStringList out;
  for (const KitLabel* l : findChildren<KitLabel*>())
    if (!l->text().isEmpty()) out << l->text();
  for (const LimitBar* b : findChildren<LimitBar*>()) out << b->caption();
  return out;
}

void BillingCard::_head(QVBoxLayout* col) {
  const AppTokens& t = AppTokens::of(this);
  const CardStyle& st = CardStyle::of();
  const Json& card = _in.card;
  const QString provider = providerText(card);
  const QString name = providers::providerName(provider);
  const bool router = isRouterCard(card);
  const bool shared = jsonTrue(card, "shared");
  const Json plan = jsonIsMap(card, "plan") ? card["plan"] : Json::object();
  const QString planName = jsonText(plan, "name");
  const QString planText = !planName.isEmpty() ? planName
                           : router           ? QStringLiteral("по факту")
                           : _in.admin        ? QStringLiteral("не указан")
                                              : QString();

  auto* row = new QWidget(this);
  auto* lay = new QHBoxLayout(row);
  lay->setContentsMargins(st.side, st.top, st.side - 4, 4);
  lay->setSpacing(10);
  auto* tap = new Pressable(row);
  tap->setObjectName(QStringLiteral("card-fold-") + provider);
  tap->setSemanticLabel((_in.folded ? QStringLiteral("Развернуть ") : QStringLiteral("Свернуть ")) + name);
  tap->setOnTap(_in.onToggleFold);
  auto* tl = new QHBoxLayout(tap);
  tl->setContentsMargins(0, 0, 0, 0);
  tl->setSpacing(10);
  tl->addWidget(new ProviderTile(provider, st.tile, tap), 0, Qt::AlignTop);
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  auto* top = new QHBoxLayout;
  top->addWidget(label(name, AppText::weight(AppText::bodyL(), 600), t.text, 1, tap), 1);
  const QString status = statusText(card);
  auto* pill = new settings::StatusPill(status.isEmpty() ? QStringLiteral("Нет данных") : status,
                                        statusTone(jsonText(card, "status")), true, tap);
  pill->setObjectName(QStringLiteral("card-status"));
  pill->setMaximumWidth(160);
  top->addWidget(pill, 0, Qt::AlignTop);
  names->addLayout(top);
  if (!planText.isEmpty()) {
    QString line = QStringLiteral("Тариф: ") + planText;
    if (_in.admin && !planName.isEmpty()) {
      const QString source = jsonText(plan, "source");
      if (source == QLatin1String("manual")) line += QStringLiteral(" · вручную");
      else if (source == QLatin1String("auto")) line += QStringLiteral(" · авто");
    }
    if (_in.admin && jsonTrue(card, "auto_renew")) line += QStringLiteral(" · автопродление");
    names->addWidget(label(line, AppText::caption(), t.text2, 2, tap));
  }
  if (!_in.folded) {
    QStringList who;
    if (router && shared) who << QStringLiteral("Общее подключение");
    else if (shared) who << QStringLiteral("Общий аккаунт · лимит общий для всех пользователей");
    if (_in.admin)
      if (const QString email = jsTrim(jsonText(card, "email")); !email.isEmpty()) who << email;
    if (!who.isEmpty()) names->addWidget(label(who.join(QStringLiteral(" · ")), AppText::caption(), t.text3, 2, tap));
  } else {
    double fresh = 0;
    for (const ModelUsage& m : _in.models) fresh += m.fresh;
    const QString summary = cardFoldSummary(card, fresh);
    if (!summary.isEmpty()) {
      auto* s = label(summary, AppText::tnum(AppText::caption()), t.text2, 1, tap);
      s->setObjectName(QStringLiteral("card-summary"));
      _summary = s;
      names->addWidget(s);
    }
  }
  tl->addLayout(names, 1);
  lay->addWidget(tap, 1);
  if (_in.admin && _in.onEdit) {
    auto* edit = new AppIconButton(QStringLiteral("pencil"), _in.onEdit, QStringLiteral("Изменить подписку ") + name, row);
    edit->setObjectName(QStringLiteral("card-edit-") + provider);
    lay->addWidget(edit, 0, Qt::AlignTop);
  }
  _chevron = new FoldToggle(QString(), !_in.folded, _in.onToggleFold, false, row);
  _chevron->setObjectName(QStringLiteral("card-chevron"));
  _chevron->setFocusPolicy(Qt::NoFocus);
  lay->addWidget(_chevron, 0, Qt::AlignTop);
  col->addWidget(row);
}

namespace {

// The tokens of the last 30 days summed over a provider's models.
Json modelTotals(const QList<ModelUsage>& models) {
  double fresh = 0, in = 0, out = 0, cached = 0, calls = 0;
  for (const ModelUsage& m : models) {
    fresh += m.fresh;
    in += m.freshInput;
    out += m.output;
    cached += m.cached;
    calls += m.calls;
  }
  return Json{{"mine_30d", fresh}, {"input_30d", in}, {"output_30d", out}, {"cached_30d", cached},
              {"calls_30d", std::llround(calls)}};
}

// What a card with nothing to show says instead.
QString emptyHint(const QString& provider, const QString& status) {
  if (status == QLatin1String("unsupported") && providers::isGeminiProvider(provider))
    return QStringLiteral("Google не обслуживает этот вход в Antigravity CLI: проверьте, что в плане Google AI Pro или "
                          "Ultra есть Antigravity. Другой аккаунт — Настройки → Модели → Google Gemini.");
  if (status == QLatin1String("unsupported"))
    return providers::providerName(provider) + QStringLiteral(" больше не обслуживает этот вход");
  if (provider == QLatin1String("gemini") || provider == QLatin1String("gemini2"))
    return QStringLiteral("Лимиты подписки появятся после опроса CLI.");
  if (provider == QLatin1String("kimi")) return QStringLiteral("Лимиты Kimi пока не получены. Нажмите «Обновить».");
  if (provider == QLatin1String("qwen"))
    return QStringLiteral("Лимиты и тариф Qwen обновляются при опросе CLI — нажмите «Обновить».");
  if (provider == QLatin1String("grok"))
    return QStringLiteral("Лимиты подписки Grok обновляются при опросе CLI — нажмите «Обновить».");
  return QStringLiteral("Лимиты появятся после первого ответа.");
}

}  // namespace

void BillingCard::_body(QVBoxLayout* col) {
  const AppTokens& t = AppTokens::of(this);
  const CardStyle& st = CardStyle::of();
  const Json& card = _in.card;
  const QString provider = providerText(card);
  const QString name = providers::providerName(provider);
  const bool router = isRouterCard(card);
  const bool admin = _in.admin;
  const Json plan = jsonIsMap(card, "plan") ? card["plan"] : Json::object();
  const QString status = jsonText(card, "status");
  const bool stale = jsonText(card, "quota_state") == QLatin1String("stale");
  const bool gemini = providers::isGeminiProvider(provider);
  const bool hasBalance = jsonIsMap(card, "balance");
  const QList<Json> windows = sortWindows(mapsIn(card, "windows"));
  auto note = [&](const QString& text, const QColor& color) {
    auto* l = label(text, AppText::caption(), color, 0, this);
    l->setContentsMargins(st.side, 8, st.side, 0);
    col->addWidget(l);
    return l;
  };

  if (admin)
    if (const QString manual = jsonText(plan, "manual"); !manual.isEmpty())
      note(QStringLiteral("Введено вручную: ") + manual, t.amber);
  if (admin && !router) {
    QStringList dates;
    if (const QString r = renewalText(card); !r.isEmpty()) dates << r;
    if (const QString p = paidText(card); !p.isEmpty()) dates << p;
    QString line = dates.join(QStringLiteral(" · "));
    if (!line.isEmpty() && jsonIsMap(card, "subscription") &&
        jsonText(card["subscription"], "renews_source") == QLatin1String("calc"))
      line += QStringLiteral(" · расчётная дата");
    if (!line.isEmpty()) note(line, t.text3);
  }

  // The windows, two a row when wide.
  const bool shortReset = !providers::isClaudeProvider(provider);
  auto bar = [&](const Json& w) {
    auto* b = new LimitBar(w, _in.now, shareFor(_in, w), shortReset, this);
    _bars << b;
    return b;
  };
  if (_in.wide && windows.size() >= 2) {
    for (int i = 0; i < windows.size(); i += 2) {
      auto* pair = new QHBoxLayout;
      pair->setSpacing(0);
      pair->addWidget(bar(windows[i]), 1);
      if (i + 1 < windows.size())
        pair->addWidget(bar(windows[i + 1]), 1);
      else
        pair->addStretch(1);
      col->addLayout(pair);
    }
  } else {
    for (const Json& w : windows) col->addWidget(bar(w));
  }

  QString credits;
  if (jsonIsMap(card, "credits")) {
    const Json& c = card["credits"];
    if (jsonTrue(c, "unlimited")) credits = QStringLiteral("Без лимита");
    else if (const Json* b = jsonFind(c, "balance"); b && !b->is_null() && jsonTrue(c, "has"))
      credits = jsonTextForm(*b);
  }
  const bool chatgpt = provider == QLatin1String("chatgpt");
  const bool resets = jsonIsMap(card, "resets");
  if (!windows.isEmpty() && chatgpt && (!credits.isEmpty() || (admin && resets))) col->addWidget(divider(this));
  if (chatgpt && !credits.isEmpty()) col->addWidget(keyValue(QStringLiteral("Кредиты"), credits, this));
  if ((provider == QLatin1String("kimi") || provider == QLatin1String("qwen") || provider == QLatin1String("grok")) && stale)
    note(QStringLiteral("Последние данные ") + name + QStringLiteral(". Сейчас обновить лимиты не удалось."), t.text3);

  // Tokens to show: the record's, else the models' totals.
  const bool fromModels = !jsonIsMap(card, "tokens") && !_in.models.isEmpty();
  const Json tokens = jsonIsMap(card, "tokens") ? card["tokens"] : fromModels ? modelTotals(_in.models) : Json();
  const bool geminiNote = gemini && windows.isEmpty() && status != QLatin1String("unsupported");
  if (geminiNote)
    note(tokens.is_null() ? QStringLiteral("Окна квоты (5 часов и неделя) и токены появятся после подключения CLI.")
                          : QStringLiteral("Окна квоты (5 часов и неделя) появятся после «Обновить» — ниже токены, "
                                           "потраченные через Velmora."),
         t.text3);
  const bool qwenNote = provider == QLatin1String("qwen") && windows.isEmpty() && status == QLatin1String("active") && !stale;
  if (qwenNote)
    note(QStringLiteral("Qwen не сообщает процент остатка заранее — при достижении лимита здесь появится время сброса."),
         t.text3);

  // The extra resets of ChatGPT.
  const bool resetsShown = admin && resets && chatgpt;
  if (resetsShown) col->addWidget(resetsBlock(_in, this));

  // A router's balance.
  if (hasBalance) col->addWidget(balanceBlock(_in, this));

  if (!tokens.is_null()) {
    if (!windows.isEmpty() || hasBalance || resetsShown) col->addWidget(divider(this));
    col->addWidget(tokensBlock(tokens, fromModels, admin, provider, this));
  }
  // This provider's models, folded.
  if (!_in.models.isEmpty()) col->addWidget(modelsFold(_in, this));

  if (windows.isEmpty() && !hasBalance && tokens.is_null() && !geminiNote && !qwenNote && _in.models.isEmpty()) {
    note(emptyHint(provider, status), t.text3)->setObjectName(QStringLiteral("card-empty"));
  }

  if (admin && !router && jsonIsMap(card, "price") && jsonFind(card["price"], "amount_minor")) {
    const Json& p = card["price"];
    const QString cost = moneyMinor(p["amount_minor"], p.value("currency", Json()));
    if (!cost.isEmpty())
      col->addWidget(keyValue(QStringLiteral("Стоимость"),
                              cost + (jsonText(p, "period") == QLatin1String("year") ? QStringLiteral("/год")
                                                                                      : QStringLiteral("/мес")),
                              this, 9));
  }
  if (admin)
    if (const QString notes = jsonText(card, "notes"); !notes.isEmpty()) note(notes, t.text3);
}

// ---- UpcomingCard ----

UpcomingCard::UpcomingCard(const QList<Json>& items, const QDateTime& now, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("usage-upcoming"));
  const AppTokens& t = AppTokens::of(this);
  auto* inner = new QWidget;
  auto* col = new QVBoxLayout(inner);
  col->setContentsMargins(14, 12, 14, 12);
  col->setSpacing(10);
  auto* head = new QHBoxLayout;
  head->addWidget(new LucideIcon(QStringLiteral("calendar"), 16, inner));
  head->addWidget(label(QStringLiteral("Ближайшие списания"), AppText::caption(), t.text3, 1, inner), 1);
  col->addLayout(head);
  auto* row = new QHBoxLayout;
  row->setSpacing(28);
  for (const Json& item : items) {
    auto* entry = new QVBoxLayout;
    entry->setSpacing(2);
    const Json* plan = jsonFind(item, "plan");
    const QString title = plan && !plan->is_null() ? jsonTextForm(*plan)
                                                    : providers::providerName(jsonMemberText(item, "provider"));
    QStringList parts;
    if (const QString d = upcomingDay(item.value("date", Json()), now); !d.isEmpty()) parts << d;
    if (const QString m = moneyMinor(item.value("amount_minor", Json()), item.value("currency", Json())); !m.isEmpty())
      parts << m;
    // Each entry as wide as its texts, one line each.
    for (KitLabel* l : {label(title, AppText::weight(AppText::body(), 600), t.text, 1, inner),
                        label(parts.join(QStringLiteral(" · ")), AppText::caption(), t.text3, 1, inner)}) {
      l->setFixedSize(l->sizeHint().width() + 2, l->heightForWidth(l->sizeHint().width() + 2));
      entry->addWidget(l);
    }
    entry->addStretch(1);
    row->addLayout(entry);
  }
  row->addStretch(1);
  col->addLayout(row);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(group(inner, this));
}

// ---- model list ----

ModelTokens::ModelTokens(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ModelTokens::setItems(const QList<ModelUsage>& items, const std::function<QString(const QString&)>& nameOf,
                           const std::function<std::optional<QString>(const QString&)>& providerOf,
                           const QString& keyPrefix) {
  _rows.clear();
  _rows.reserve(items.size());
  for (const ModelUsage& m : items)
    _rows.push_back({keyPrefix + m.model, nameOf ? nameOf(m.model) : m.model,
                     modelDetail(m, providerOf ? providerOf(m.model) : std::nullopt), modelValue(m)});
  setFixedHeight(int(_rows.size()) * kRowHeight);
  update();
}

QStringList ModelTokens::keys() const {
  QStringList out;
  for (const Row& r : _rows) out << r.key;
  return out;
}

QString ModelTokens::rowText(qsizetype i) const {
  if (i < 0 || i >= _rows.size()) return {};
  const Row& r = _rows[i];
  return r.title + QStringLiteral(", ") + r.subtitle + QStringLiteral(", ") + r.value;
}

QSize ModelTokens::sizeHint() const { return QSize(400, int(_rows.size()) * kRowHeight); }

void ModelTokens::paintEvent(QPaintEvent* event) {
  if (_rows.isEmpty()) return;
  const AppGroupStyle group = AppGroupStyle::of(this);
  const AppRowStyle row = AppRowStyle::of(this, false, false);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card(rect());
  paintShadows(p, card, group.radius, group.shadow);
  p.fillPath(roundedRect(card, group.radius), group.card);
  p.setRenderHint(QPainter::Antialiasing, false);
  // Only the rows in the dirty part are drawn.
  const int first = std::max(0, event->rect().top() / kRowHeight);
  const int last = std::min(int(_rows.size()) - 1, event->rect().bottom() / kRowHeight);
  const QFont titleFont = row.titleText.font(), subtitleFont = row.subtitleText.font(), valueFont = row.valueText.font();
  const QFontMetrics titleMetrics(titleFont), subtitleMetrics(subtitleFont), valueMetrics(valueFont);
  const int side = row.sidePadding;
  for (int i = first; i <= last; ++i) {
    const Row& r = _rows[i];
    const int y = i * kRowHeight;
    if (i > 0) p.fillRect(QRectF(side, y, width() - side, group.hairline), group.divider);
    const int valueWidth = std::min(valueMetrics.horizontalAdvance(r.value) + 2, row.valueMax);
    const int textWidth = std::max(0, width() - 2 * side - (valueWidth > 0 ? valueWidth + row.valueGap : 0));
    const int top = y + (kRowHeight - titleMetrics.height() - row.subtitleGap - subtitleMetrics.height()) / 2;
    p.setFont(titleFont);
    p.setPen(row.title);
    p.drawText(QRect(side, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(r.title, Qt::ElideRight, textWidth));
    p.setFont(subtitleFont);
    p.setPen(row.subtitle);
    p.drawText(QRect(side, top + titleMetrics.height() + row.subtitleGap, textWidth, subtitleMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter, subtitleMetrics.elidedText(r.subtitle, Qt::ElideRight, textWidth));
    p.setFont(valueFont);
    p.setPen(row.value);
    p.drawText(QRect(width() - side - valueWidth, y, valueWidth, kRowHeight), Qt::AlignRight | Qt::AlignVCenter,
               valueMetrics.elidedText(r.value, Qt::ElideRight, valueWidth));
  }
}

// ---- SkeletonCard ----

SkeletonCard::SkeletonCard(int rows, QWidget* parent) : QWidget(parent), _rows(std::max(rows, 0)) {
  setObjectName(QStringLiteral("skeleton-card"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SkeletonCard::sizeHint() const { return QSize(400, 44 * _rows); }

void SkeletonCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppTokens& t = AppTokens::of(this);
  p.setPen(Qt::NoPen);
  p.setBrush(t.card);
  p.drawRoundedRect(QRectF(rect()), 14, 14);
  p.setBrush(t.fill);
  for (int i = 0; i < _rows; ++i) {
    const qreal y = 44 * i;
    const qreal square = i == 0 ? 32 : 22;
    p.drawRoundedRect(QRectF(16, y + (44 - square) / 2, square, square), 8, 8);
    const qreal x = 16 + square + 14;
    p.drawRoundedRect(QRectF(x, y + 16, 90 + 24 * i, 12), 6, 6);
    p.drawRoundedRect(QRectF(width() - 16 - 56, y + 16, 56, 12), 6, 6);
  }
}

}  // namespace usage
