#include "reply_cards/company_card.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QRegularExpression>

#include "reply_cards/card_parts.h"
#include "reply_cards/ics.h"
#include "reply_cards/spark.h"
#include "platform/async.h"
#include "reply/block_parse_cache.h"
#include "ui/blocks/painted_marks.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"

namespace reply_cards {

namespace {

constexpr const char* kYandexMapsHost = "yandex.ru";

struct Tone {
  QColor text, fill;
};

Tone riskTone(const AppTokens& t, const std::optional<QString>& level) {
  if (level == QStringLiteral("green")) return {t.green, t.greenTint};
  if (level == QStringLiteral("yellow")) return {t.amber, t.amberTint};
  if (level == QStringLiteral("red")) return {t.red, t.redTint};
  return {t.text3, t.inset()};
}

Tone statusTone(const AppTokens& t, const QString& status) {
  if (status == QLatin1String("active")) return {t.green, t.greenTint};
  if (status == QLatin1String("liquidating") || status == QLatin1String("reorganizing")) return {t.amber, t.amberTint};
  if (status == QLatin1String("liquidated") || status == QLatin1String("bankrupt")) return {t.red, t.redTint};
  return {t.text3, t.inset()};
}

// A style at the text scale in force, as the reply round the card is.
TextStyle shown(const TextStyle& style) { return AppTextScale::apply(style, AppTextScale::instance().effective()); }

feed::BlockPtr text(const QString& s, const TextStyle& style, const QColor& color, int maxLines = 0) {
  return std::make_shared<feed::TextBlock>(s, shown(style), color, maxLines);
}

std::shared_ptr<feed::BoxBlock> box(feed::BlockPtr child, QColor fill, qreal radius, QMarginsF padding, bool stretch = false) {
  feed::BoxBlock::Look look;
  look.fill = fill;
  look.radius = radius;
  look.padding = padding;
  look.stretch = stretch;
  return std::make_shared<feed::BoxBlock>(std::move(child), look);
}

feed::BlockPtr keyed(feed::BlockPtr child, const QString& key) {
  return std::make_shared<feed::PressBlock>(std::move(child), key, QString(), nullptr, 0);
}

feed::BlockPtr hairline(QColor color) {
  return std::make_shared<feed::PaintedBlock>([](qreal width) { return QSizeF(width, 1); },
                                              [color](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
                                                p.fillRect(r, color);
                                              });
}

}  // namespace

QString isoDateRu(const QString& s) {
  static const QRegularExpression iso(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
  const auto m = iso.match(s);
  if (!m.hasMatch()) return s;
  return m.captured(3) + u'.' + m.captured(2) + u'.' + m.captured(1);
}

QString companyRiskLabel(const std::optional<QString>& level) {
  if (level == QStringLiteral("green")) return QStringLiteral("Низкий риск");
  if (level == QStringLiteral("yellow")) return QStringLiteral("Средний риск");
  if (level == QStringLiteral("red")) return QStringLiteral("Высокий риск");
  return QStringLiteral("Нет данных");
}

QString companyStatusWord(const QString& status) {
  static const std::pair<const char*, const char*> words[] = {
      {"active", "Действует"},       {"liquidating", "Ликвидируется"}, {"reorganizing", "Реорганизация"},
      {"liquidated", "Ликвидирована"}, {"bankrupt", "Банкрот"},          {"unknown", "Статус неизвестен"}};
  for (const auto& [key, word] : words)
    if (status == QLatin1String(key)) return QString::fromUtf8(word);
  return QStringLiteral("Статус неизвестен");
}

QString companyRequisites(const CompanyBlock& c) {
  QStringList lines = {c.name, QStringLiteral("ИНН/КПП ") + c.inn + (c.kpp ? QStringLiteral(" / ") + *c.kpp : QString())};
  if (c.ogrn) lines << (c.individual() ? QStringLiteral("ОГРНИП ") : QStringLiteral("ОГРН ")) + *c.ogrn;
  if (c.address) lines << QStringLiteral("Адрес: ") + *c.address;
  return lines.join(u'\n');
}

CompanyBlockView::CompanyBlockView(feed::RichBlockContext env, std::shared_ptr<const CompanyBlock> block)
    : _env(std::move(env)), _block(std::move(block)) {
  _summary = QStringLiteral("Досье компании ") + _block->name + QStringLiteral(", ИНН ") + _block->inn +
             QStringLiteral(". Риск: ") + companyRiskLabel(_block->risk);
}

bool CompanyBlockView::press(const QString& key) {
  if (_builtFor < 0) size(600);
  const auto it = _actions.find(key);
  if (it == _actions.end()) return false;
  it->second();
  return true;
}

namespace {

// Copies value and says so.
std::function<void()> copyAction(const feed::RichBlockContext& env, QString value) {
  return [env, value] {
    if (QClipboard* cb = QGuiApplication::clipboard()) cb->setText(value);
    if (env.say) env.say(QStringLiteral("Скопировано"), {});
  };
}

std::function<void()> openAction(const feed::RichBlockContext& env, QString link) {
  return [env, link] {
    if (env.openLink) env.openLink(link);
  };
}

// Head, activity, address, staff and capital, one per line: null when none is known.
std::shared_ptr<feed::ColumnBlock> factsList(const CompanyBlock& c, qreal width, const AppTokens& t) {
  const TextStyle caption = AppText::caption(), body = AppText::desktop().body;
  std::vector<std::pair<QString, QString>> facts;
  if (c.headName || c.headPost || c.headSince) {
    QStringList value;
    if (c.headName) value << *c.headName;
    if (c.headSince) value << QStringLiteral("с ") + isoDateRu(*c.headSince);
    facts.emplace_back(c.headPost.value_or(QStringLiteral("Руководитель")), value.join(QStringLiteral(" · ")));
  }
  if (c.okved) facts.emplace_back(QStringLiteral("ОКВЭД"), *c.okved);
  if (c.address) facts.emplace_back(QStringLiteral("Адрес"), *c.address);
  if (c.employees) facts.emplace_back(QStringLiteral("Сотрудников"), ruNumShort(double(*c.employees), true));
  if (c.capital) facts.emplace_back(QStringLiteral("Уставный капитал"), moneyRu(*c.capital));
  if (facts.empty()) return nullptr;
  auto list = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 7);
  for (const auto& [name, value] : facts) {
    if (!list->children().empty()) list->add(hairline(t.border));
    if (width >= 360) {
      feed::BoxBlock::Look labelBox;
      labelBox.maxWidth = 140;
      labelBox.stretch = true;
      labelBox.padding = QMarginsF(0, 0, 12, 0);
      list->add(spreadRow(std::make_shared<feed::BoxBlock>(text(name, caption, t.text3), labelBox), text(value, body, t.text),
                          nullptr, 0, false));
    } else {
      auto row = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 1);
      row->add(text(name, caption, t.text3, 1));
      row->add(text(value, body, t.text));
      list->add(row);
    }
  }
  return list;
}

// Finances: per metric the latest year, and the years' chart.
void addFinances(feed::ColumnBlock& column, const CompanyBlock& c, qreal width, const AppTokens& t) {
  const TextStyle caption = AppText::caption(), label = AppText::label();
  column.add(text(QStringLiteral("Финансы"), AppText::weight(label, 600), t.text2, 1));
  using Metric = std::optional<double> CompanyFin::*;
  const auto has = [&](Metric metric) {
    return std::any_of(c.fin.begin(), c.fin.end(), [&](const CompanyFin& r) { return bool(r.*metric); });
  };
  const bool both = has(&CompanyFin::revenue) && has(&CompanyFin::profit);
  auto tiles = std::make_shared<TilesBlock>(both && width >= 420, 8);
  const int firstYear = c.fin.front().year, lastYear = c.fin.back().year;
  const auto finTile = [&](const char* word, const char* name, Metric metric) {
    const auto latest = std::find_if(c.fin.rbegin(), c.fin.rend(), [&](const CompanyFin& r) { return bool(r.*metric); });
    if (latest == c.fin.rend()) return;
    const double v = *((*latest).*metric);
    auto inner = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 2);
    inner->add(text(QString::fromUtf8(name) + QStringLiteral(" · ") + QString::number(latest->year), caption, t.text3, 1));
    inner->add(text(moneyRu(v), AppText::tnum(AppText::weight(AppText::title(), 650)), v < 0 ? t.red : t.text, 1));
    if (firstYear == lastYear) {
      inner->add(text(QStringLiteral("данные только за один год"), caption, t.text3, 1));
    } else {
      SparkValues values;
      bool negative = false;
      for (int year = firstYear; year <= lastYear; ++year) {
        const auto row = std::find_if(c.fin.begin(), c.fin.end(), [&](const CompanyFin& r) { return r.year == year; });
        values.push_back(row != c.fin.end() ? (*row).*metric : std::nullopt);
        negative = negative || (values.back() && *values.back() < 0);
      }
      inner->add(sparkBlock(std::move(values), v < 0 ? t.red : t.accent, negative, t.border), 6);
      const TextStyle years = AppText::tnum(caption);
      inner->add(spreadRow(text(QString::number(firstYear), years, t.text3, 1), std::make_shared<feed::SpaceBlock>(QSizeF()),
                           text(QString::number(lastYear), years, t.text3, 1), 0),
                 2);
    }
    tiles->add(box(inner, t.inset(), 12, QMarginsF(12, 10, 12, 10)), QStringLiteral("company-fin-") + QLatin1String(word));
  };
  finTile("revenue", "Выручка", &CompanyFin::revenue);
  finTile("profit", "Прибыль", &CompanyFin::profit);
  column.add(tiles, 6);
  for (auto it = c.fin.rbegin(); it != c.fin.rend(); ++it)
    if (it->assets) {
      column.add(text(QStringLiteral("Активы на %1 год: ").arg(it->year) + moneyRu(*it->assets), label, t.text2), 6);
      break;
    }
}

// The court cases' and the debts' tiles, side by side when there is room.
std::shared_ptr<TilesBlock> courtsTiles(const CompanyBlock& c, bool courts, bool debts, qreal width, const AppTokens& t) {
  const TextStyle caption = AppText::caption();
  auto tiles = std::make_shared<TilesBlock>(courts && debts && width >= 420, 8);
  if (courts) {
    QStringList detail;
    if (c.courtsAsDefendant) detail << QStringLiteral("ответчик %1").arg(*c.courtsAsDefendant);
    if (c.courtsAsPlaintiff) detail << QStringLiteral("истец %1").arg(*c.courtsAsPlaintiff);
    if (c.courtsSum) detail << QStringLiteral("на ") + moneyRu(*c.courtsSum);
    auto inner = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 2);
    inner->add(text(QStringLiteral("Арбитражные суды"), caption, t.text3, 1));
    inner->add(text(c.courtsCount ? QString::number(*c.courtsCount) : QStringLiteral("—"),
                    AppText::tnum(AppText::weight(AppText::title(), 650)), t.text, 1));
    if (!detail.isEmpty()) inner->add(text(detail.join(QStringLiteral(" · ")), caption, t.text2));
    tiles->add(box(inner, t.inset(), 12, QMarginsF(12, 10, 12, 10)), QStringLiteral("company-courts"));
  }
  if (debts) {
    const bool bad = (c.fsspCount && *c.fsspCount > 0) || (c.debtsSum && *c.debtsSum > 0);
    auto inner = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 2);
    inner->add(text(QStringLiteral("Долги (ФССП)"), caption, t.text3, 1));
    inner->add(text(QString::number(c.fsspCount.value_or(0)), AppText::tnum(AppText::weight(AppText::title(), 650)),
                    bad ? t.red : t.text, 1));
    if (c.debtsSum) inner->add(text(QStringLiteral("на ") + moneyRu(*c.debtsSum), caption, t.text2));
    tiles->add(box(inner, t.inset(), 12, QMarginsF(12, 10, 12, 10)), QStringLiteral("company-debts"));
  }
  return tiles;
}

}  // namespace

std::function<void()> CompanyBlockView::_act(const QString& key, std::function<void()> fn) {
  _actions[key] = fn;
  return fn;
}

// The row of actions under a live card.
feed::BlockPtr CompanyBlockView::_actionsBlock(bool mayAsk) {
  const CompanyBlock& c = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  const feed::RichBlockContext& ctx = _env;
  const auto copy = [&ctx](QString value) { return copyAction(ctx, value); };
  const auto open = [&ctx](QString link) { return openAction(ctx, link); };
  const TextStyle label = AppText::label();
  auto actions = std::make_shared<feed::WrapBlock>(8, 8);
  const PillLook secondary{.text = t.text, .border = t.border};
  const PillLook tonal{.fill = t.accentTint, .text = t.accentText};
  actions->add(pillBlock(QStringLiteral("copy"), QStringLiteral("Реквизиты"), shown(label), secondary, QStringLiteral("company-copy-all"),
                         _act(QStringLiteral("company-copy-all"), copy(companyRequisites(c)))));
  if (c.address)
    actions->add(pillBlock(QStringLiteral("map-pin"), QStringLiteral("На карте"), shown(label), secondary, QStringLiteral("company-map"),
                           _act(QStringLiteral("company-map"),
                               open(QStringLiteral("https://%1/maps/?text=").arg(QLatin1String(kYandexMapsHost)) +
                                    formComponent(*c.address)))));
  if (c.url)
    actions->add(pillBlock(QStringLiteral("external-link"), QStringLiteral("Источник"), shown(label), secondary,
                           QStringLiteral("company-url"), _act(QStringLiteral("company-url"), open(*c.url))));
  if (mayAsk) {
    const QString request = QStringLiteral("Покажи подробнее суды и долги компании ИНН ") + c.inn;
    actions->add(pillBlock(QStringLiteral("scale"), QStringLiteral("Спросить о судах"), shown(label), tonal, QStringLiteral("company-ask"),
                           _act(QStringLiteral("company-ask"), [env = ctx, request] {
                             platform::quietly([](QCoro::Task<bool> t) -> QCoro::Task<> { co_await std::move(t); }(env.send(request)));
                           })));
  }
  return actions;
}

void CompanyBlockView::_build(qreal width) {
  const CompanyBlock& c = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  const bool snapshot = _env.snapshot;
  const bool mayAsk = !snapshot && bool(_env.send) && _env.last && !_env.live;
  _actions.clear();
  std::weak_ptr<feed::Block> weak = weak_from_this();
  const feed::RichBlockContext& ctx = _env;
  const auto copy = [&ctx](QString value) { return copyAction(ctx, value); };
  const auto open = [&ctx](QString link) { return openAction(ctx, link); };
  const TextStyle caption = AppText::caption(), label = AppText::label(), body = AppText::desktop().body;
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 12);

  // Header and risk signal.
  const Tone risk = riskTone(t, c.risk);
  auto light = keyed(
      rowBlock({feed::dotMark(12, risk.text), text(companyRiskLabel(c.risk), AppText::weight(label, 600), t.text, 1)}, 6),
      QStringLiteral("company-risk"));
  auto names = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 2);
  names->add(keyed(text(c.name, AppText::weight(AppText::title(), 650), t.text, 2), QStringLiteral("company-name")));
  if (c.fullName && *c.fullName != c.name) names->add(text(*c.fullName, caption, t.text3, 2));
  auto tile = box(iconBlock(c.individual() ? QStringLiteral("user") : QStringLiteral("building-2"), 22, t.accentStrong),
                  t.accentTint, 12, QMarginsF(11, 11, 11, 11));
  const bool wide = width >= 380;
  column->add(spreadRow(tile, names, wide ? light : nullptr, 12));

  // Badges.
  auto badges = std::make_shared<feed::WrapBlock>(8, 6);
  const Tone status = statusTone(t, c.status);
  PillLook badge;
  badge.fill = status.fill;
  badge.text = status.text;
  badge.radius = 11;
  badge.padding = QMarginsF(10, 3, 10, 3);
  badges->add(pillBlock({}, c.statusText.value_or(companyStatusWord(c.status)), shown(AppText::weight(caption, 600)), badge));
  if (c.regDate) badges->add(text(QStringLiteral("с ") + isoDateRu(*c.regDate), AppText::tnum(caption), t.text3, 1));
  if (!wide) badges->add(light);
  column->add(badges);

  if (!innChecksumOk(c.inn))
    column->add(box(rowBlock({iconBlock(QStringLiteral("triangle-alert"), 16, t.amber),
                              text(QStringLiteral("Контрольная сумма ИНН не сходится — проверьте"), body, t.text)},
                             8),
                    t.amberTint, 10, QMarginsF(10, 8, 10, 8), true));

  // Requisites.
  auto reqs = std::make_shared<feed::WrapBlock>(8, 8);
  const auto req = [&](const QString& name, const QString& value, const QString& word) {
    auto inner = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 2);
    inner->add(text(name, caption, t.text3, 1));
    inner->add(text(value, AppText::tnum(AppText::weight(label, 600)), t.text, 1));
    std::vector<feed::BlockPtr> parts{inner};
    if (!snapshot) parts.push_back(iconBlock(QStringLiteral("copy"), 14, t.text3));
    auto tileBox = box(rowBlock(std::move(parts), 10), t.inset(), 10, QMarginsF(10, 6, 10, 6));
    const QString key = QStringLiteral("company-req-") + word;
    if (snapshot) return feed::BlockPtr(tileBox);
    return feed::BlockPtr(std::make_shared<feed::PressBlock>(tileBox, key, QStringLiteral("Скопировать ") + name + u' ' + value,
                                                             [fn = _act(key, copy(value))](QPoint, QRect) { fn(); }, 10));
  };
  reqs->add(req(QStringLiteral("ИНН"), c.inn, QStringLiteral("inn")));
  if (c.ogrn) reqs->add(req(c.individual() ? QStringLiteral("ОГРНИП") : QStringLiteral("ОГРН"), *c.ogrn, QStringLiteral("ogrn")));
  if (c.kpp) reqs->add(req(QStringLiteral("КПП"), *c.kpp, QStringLiteral("kpp")));
  column->add(reqs);

  // Facts.
  if (auto list = factsList(c, width, t)) column->add(list, 8);

  if (!c.fin.empty()) addFinances(*column, c, width, t);

  // Courts and debts.
  if (c.courtsCount || c.courtsAsPlaintiff || c.courtsAsDefendant || c.courtsSum || c.fsspCount || c.debtsSum) {
    const bool courts = c.courtsCount || c.courtsAsPlaintiff || c.courtsAsDefendant || c.courtsSum;
    const bool debts = c.fsspCount || c.debtsSum;
    auto tiles = courtsTiles(c, courts, debts, width, t);
    column->add(tiles);
    if (!snapshot && c.courtsUrl) {
      PillLook link;
      link.text = t.accentText;
      column->add(pillBlock(QStringLiteral("external-link"), QStringLiteral("Открыть дела"), shown(label), link,
                            QStringLiteral("company-courts-url"), _act(QStringLiteral("company-courts-url"), open(*c.courtsUrl))),
                  4);
    }
  }

  // Risks: four, unless expanded or a snapshot.
  if (!c.risks.empty()) {
    column->add(text(QStringLiteral("Риски"), AppText::weight(label, 600), t.text2, 1));
    const std::size_t listed = snapshot || _expanded ? c.risks.size() : std::min<std::size_t>(4, c.risks.size());
    for (std::size_t i = 0; i < listed; ++i)
      column->add(rowBlock({feed::dotMark(9, riskTone(t, c.risks[i].first).text), text(c.risks[i].second, body, t.text)}, 10), 6);
    if (!snapshot && c.risks.size() > 4) {
      PillLook link;
      link.text = t.accentText;
      link.padding = QMarginsF(0, 4, 0, 4);
      column->add(pillBlock({}, _expanded ? QStringLiteral("Свернуть") : QStringLiteral("Ещё %1").arg(c.risks.size() - 4), shown(label),
                            link, QStringLiteral("company-risks-more"), _act(QStringLiteral("company-risks-more"), [this, weak] {
                              if (weak.expired()) return;
                              _expanded = !_expanded;
                              _builtFor = -1;
                              markDirty(true);
                            })),
                  4);
    }
  }

  if (!snapshot) column->add(_actionsBlock(mayAsk), 14);
  column->add(text(c.source.value_or(QStringLiteral("источник не указан")) + QStringLiteral(" · ") +
                       (c.date ? isoDateRu(*c.date) : QStringLiteral("дата не указана")),
                   caption, t.text3, 2));
  _content = column;
  adopt(*_content);
}

QSizeF CompanyBlockView::layout(qreal width) {
  const qreal content = std::max<qreal>(0, width - 32);
  if (_builtFor != content) {
    _build(content);
    _builtFor = content;
  }
  return cardSize(width);
}

feed::BlockPtr buildCompanyBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > rich::parse_cache::kMaxBody) return nullptr;
  auto model = rich::cachedBlockParse<CompanyBlock>(QStringLiteral("company"), body, &CompanyBlock::parse);
  if (!model) return nullptr;
  return std::make_shared<CompanyBlockView>(env, model);
}

}  // namespace reply_cards
