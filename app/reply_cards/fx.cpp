#include "reply_cards/fx.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <cmath>

#include "core/js_text.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_blocks.h"
#include "reply/rich_elements.h"
#include "reply_cards/card_parts.h"
#include "ui/tokens/app_text.h"

namespace reply_cards {

namespace {

std::optional<double> fin(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

const QChar kThin(0x2009);
const QString kMinus = QStringLiteral("\u2212");

// Digits grouped by three from the right with thin spaces.
QString group(const QString& digits) {
  QString out;
  const qsizetype n = digits.size();
  for (qsizetype i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += kThin;
    out += digits[i];
  }
  return out;
}

QString stripZeros(QString s) {
  if (!s.contains(u'.')) return s;
  while (s.endsWith(u'0')) s.chop(1);
  if (s.endsWith(u'.')) s.chop(1);
  return s;
}

QString joinParts(const QString& s) {
  const qsizetype dot = s.indexOf(u'.');
  if (dot < 0) return group(s);
  return group(s.left(dot)) + u',' + s.mid(dot + 1);
}

int decimalsBelowOne(double a, int lo, int hi) { return std::clamp(3 - int(std::floor(std::log10(a))), lo, hi); }

const std::map<QString, QString>& names() {
  static const std::map<QString, QString> table = [] {
    std::map<QString, QString> m;
    const char* rows[][2] = {
        {"RUB", "Рубль"}, {"CNY", "Юань"}, {"USD", "Доллар США"}, {"EUR", "Евро"}, {"HKD", "Гонконгский доллар"},
        {"GBP", "Фунт стерлингов"}, {"JPY", "Иена"}, {"KZT", "Тенге"}, {"KRW", "Вона"}, {"INR", "Рупия"},
        {"TRY", "Турецкая лира"}, {"UAH", "Гривна"}, {"THB", "Бат"}, {"ILS", "Шекель"}, {"VND", "Донг"},
        {"PLN", "Злотый"}, {"CAD", "Канадский доллар"}, {"AUD", "Австралийский доллар"}, {"SGD", "Сингапурский доллар"},
        {"TWD", "Тайваньский доллар"}, {"BRL", "Реал"}, {"GEL", "Лари"}, {"NZD", "Новозеландский доллар"},
        {"MXN", "Мексиканское песо"}, {"BYN", "Белорусский рубль"}, {"CZK", "Чешская крона"}, {"CHF", "Швейцарский франк"},
        {"AED", "Дирхам ОАЭ"}, {"AMD", "Драм"}, {"UZS", "Сум"}, {"MYR", "Ринггит"}, {"IDR", "Индонезийская рупия"},
        {"SEK", "Шведская крона"}, {"NOK", "Норвежская крона"}, {"DKK", "Датская крона"}, {"ZAR", "Рэнд"},
        {"SAR", "Риял"}, {"EGP", "Египетский фунт"}, {"AZN", "Манат"}, {"KGS", "Сом"}, {"RSD", "Динар"},
        {"HUF", "Форинт"}, {"PHP", "Филиппинское песо"}, {"MOP", "Патака"}};
    for (const auto& r : rows) m[QString::fromLatin1(r[0])] = QString::fromUtf8(r[1]);
    return m;
  }();
  return table;
}

const std::map<QString, QString>& symbols() {
  static const std::map<QString, QString> table = [] {
    std::map<QString, QString> m;
    const char* rows[][2] = {{"RUB", "₽"},  {"CNY", "¥"},   {"JPY", "¥"},   {"USD", "$"},   {"EUR", "€"},   {"HKD", "HK$"},
                             {"GBP", "£"},  {"KZT", "₸"},   {"KRW", "₩"},   {"INR", "₹"},   {"TRY", "₺"},   {"UAH", "₴"},
                             {"THB", "฿"},  {"ILS", "₪"},   {"VND", "₫"},   {"PLN", "zł"},  {"CAD", "C$"},  {"AUD", "A$"},
                             {"SGD", "S$"}, {"TWD", "NT$"}, {"BRL", "R$"},  {"GEL", "₾"},   {"NZD", "NZ$"}, {"MXN", "MX$"},
                             {"BYN", "Br"}, {"CZK", "Kč"}};
    for (const auto& r : rows) m[QString::fromLatin1(r[0])] = QString::fromUtf8(r[1]);
    return m;
  }();
  return table;
}

QString isoDate(const QString& s) {
  static const QRegularExpression iso(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
  const auto m = iso.match(s);
  return m.hasMatch() ? m.captured(3) + u'.' + m.captured(2) + u'.' + m.captured(1) : s;
}

// The history line: `values` in a box, joined by one 1.6 px stroke.
feed::BlockPtr sparkBlock(std::vector<double> values, QColor color) {
  constexpr qreal kW = 40, kH = 16, kStroke = 1.6;
  return std::make_shared<feed::PaintedBlock>(
      [](qreal) { return QSizeF(kW, kH); },
      [values = std::move(values), color](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
        if (values.size() < 2) return;
        const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
        const qreal w = r.width(), h = r.height();
        QPainterPath path;
        for (std::size_t i = 0; i < values.size(); ++i) {
          const qreal x = qreal(i) * w / qreal(values.size() - 1);
          const qreal y = *hi == *lo ? h / 2 : h - 2 - (values[i] - *lo) * (h - 4) / (*hi - *lo);
          if (i == 0)
            path.moveTo(r.topLeft() + QPointF(x, y));
          else
            path.lineTo(r.topLeft() + QPointF(x, y));
        }
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color, kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.restore();
      });
}

// A live field on the viewport while the block is on screen.
class FieldSlot : public feed::Block {
 public:
  FieldSlot(QLineEdit* field, QSizeF size) : _field(field), _fixed(size) {}
  void paint(QPainter&, QPointF, const feed::PaintEnv& env) const override {
    if (!_field) return;
    feed::AccessibleNode node;
    node.key = _field->objectName();
    node.role = QAccessible::EditableText;
    node.name = _field->accessibleName();
    node.widget = _field;
    env.noteAccessible(std::move(node), QRectF(QPointF(), lastSize()));
  }
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override {
    if (!_field) return;
    if (!rect) {
      if (!_field->hasFocus()) _field->hide();
      return;
    }
    if (_field->parentWidget() != viewport) _field->setParent(viewport);
    _field->setGeometry(rect->toAlignedRect());
    if (!_field->isVisible()) _field->show();
  }

 protected:
  QSizeF layout(qreal) override { return _fixed; }

 private:
  QPointer<QLineEdit> _field;
  QSizeF _fixed;
};

// Calls back when a field loses the focus.
class FocusWatch : public QObject {
 public:
  FocusWatch(QObject* parent, std::function<void(QObject*)> out) : QObject(parent), _out(std::move(out)) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::FocusOut) _out(o);
    return false;
  }

 private:
  std::function<void(QObject*)> _out;
};

}  // namespace

std::optional<QString> fxCode(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const QString code = jsTrim(jsonQString(v)).toUpper();
  static const QRegularExpression codeRe(QStringLiteral("^[A-Z]{3}$"));
  return codeRe.match(code).hasMatch() ? std::optional<QString>(code) : std::nullopt;
}

std::optional<FxBlock> FxBlock::parse(const QString& body) {
  const Json j = jsonParseOrDiscarded(body);
  if (!j.is_object()) return std::nullopt;
  FxBlock b;
  const Json* base = jsonFind(j, "base");
  const auto code = base ? fxCode(*base) : std::nullopt;
  if (!code) return std::nullopt;
  b.base = *code;
  const Json* rates = jsonFind(j, "rates");
  if (!rates || !rates->is_object()) return std::nullopt;
  for (const auto& [name, value] : rates->items()) {
    if (b.rates.size() >= 12) break;
    const auto c = fxCode(Json(name));
    const auto rate = fin(&value);
    if (!c || *c == b.base || !rate || *rate <= 0) continue;
    if (std::any_of(b.rates.begin(), b.rates.end(), [&](const auto& r) { return r.first == *c; })) continue;
    b.rates.emplace_back(*c, *rate);
  }
  if (b.rates.empty()) return std::nullopt;
  if (const auto amount = fin(jsonFind(j, "amount")); amount && *amount > 0) b.amount = *amount;
  if (const Json* history = jsonFind(j, "history"); history && history->is_object())
    for (const auto& [name, value] : history->items()) {
      const auto c = fxCode(Json(name));
      if (!c || b.history.count(*c) || !value.is_array()) continue;
      std::vector<double> kept;
      for (const Json& v : value) {
        if (kept.size() >= 60) break;
        if (const auto d = fin(&v); d && *d > 0) kept.push_back(*d);
      }
      if (kept.size() >= 3) b.history[*c] = std::move(kept);
    }
  b.title = rich::cardText(j, "title", 120);
  b.date = rich::cardText(j, "date", 40);
  b.source = rich::cardText(j, "source", 80);
  return b;
}

std::optional<double> fxParse(const QString& text) {
  QString s;
  s.reserve(text.size());
  for (QChar c : text)
    if (!c.isSpace() && c != QChar(0xA0) && c != QChar(0x2009) && c != QChar(0x202F)) s += c == u',' ? QChar(u'.') : c;
  if (s.isEmpty()) return std::nullopt;
  static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
  if (!number.match(s).hasMatch()) return std::nullopt;
  bool ok = false;
  const double d = s.toDouble(&ok);
  return ok && std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

QString fxFormat(double value) {
  if (!std::isfinite(value)) return {};
  const double a = std::abs(value);
  if (a == 0) return QStringLiteral("0");
  QString s;
  if (a >= 1) {
    s = QString::number(a, 'f', 2);
  } else {
    const QString full = QString::number(a, 'f', decimalsBelowOne(a, 2, 10));
    s = stripZeros(full);
    if (s == QLatin1String("0")) s = full;
  }
  return (value < 0 ? kMinus : QString()) + joinParts(s);
}

QString fxRateText(double v) {
  if (!std::isfinite(v)) return {};
  if (v >= 100) return fxFormat(v);
  const int d = v >= 1 ? 4 : decimalsBelowOne(v, 4, 10);
  QString s = stripZeros(QString::number(v, 'f', d));
  const qsizetype dot = s.indexOf(u'.');
  if (dot >= 0 && s.size() - dot - 1 == 1) s = QString::number(v, 'f', 2);
  return joinParts(s);
}

QString fxName(const QString& code) {
  const auto it = names().find(code);
  return it == names().end() ? code : it->second;
}

QString fxSymbol(const QString& code) {
  const auto it = symbols().find(code);
  return it == symbols().end() ? code : it->second;
}

QString fxChangeText(const std::vector<double>& values) {
  if (values.size() < 2) return {};
  const double change = values.back() / values.front() - 1;
  return (change >= 0 ? QStringLiteral("+") : kMinus) + QString::number(std::abs(change) * 100, 'f', 1).replace(u'.', u',') +
         u'%';
}

// ---- The card ----------------------------------------------------------------------

FxBlockView::FxBlockView(std::shared_ptr<const FxBlock> block) : _block(std::move(block)), _hooks(std::make_unique<QObject>()) {
  _setup();
}

FxBlockView::~FxBlockView() {
  for (auto& [code, field] : _fields)
    if (field) field->deleteLater();
}

QLineEdit* FxBlockView::field(const QString& code) const {
  const auto it = _fields.find(code);
  return it == _fields.end() ? nullptr : it->second.data();
}

QString FxBlockView::plainText() const { return QStringLiteral("Конвертер валют ") + _block->base; }

void FxBlockView::_setup() {
  const FxBlock& b = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  _codes = {b.base};
  _rate = {{b.base, 1.0}};
  for (const auto& [code, rate] : b.rates) {
    _codes.push_back(code);
    _rate[code] = rate;
  }
  auto* watch = new FocusWatch(_hooks.get(), [this](QObject* o) {
    for (const auto& [code, field] : _fields)
      if (field == o) _onFocus(code);
  });
  static const QRegularExpression allowed(QStringLiteral("[0-9\\s.,\u00A0\u2009\u202F]*"));
  const QString style = QStringLiteral(
                            "QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 10px; "
                            "padding: 0 10px; font-weight: 600; }"
                            "QLineEdit:focus { border: 1.5px solid %4; }")
                            .arg(t.card.name(QColor::HexArgb), t.text.name(), t.border.name(QColor::HexArgb), t.accent.name());
  const TextStyle label = rich::richLabel(), caption = rich::richCaption();
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 8);
  column->add(spreadRow(iconBlock(QStringLiteral("arrow-right-left"), 20, t.accentStrong),
                        std::make_shared<feed::TextBlock>(b.title.value_or(QStringLiteral("Курс ") + b.base),
                                                          rich::richTitle(), t.text, 2),
                        nullptr, 10));
  for (const QString& code : _codes) {
    auto* field = new QLineEdit();
    field->setObjectName(QStringLiteral("fx-field-") + code);
    field->setAccessibleName(fxName(code));
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field->setPlaceholderText(QStringLiteral("0"));
    field->setValidator(new QRegularExpressionValidator(allowed, field));
    field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    field->setStyleSheet(style);
    field->setFont(AppText::tnum(AppText::weight(rich::richBody(), 600)).font());
    field->installEventFilter(watch);
    field->hide();
    QObject::connect(field, &QLineEdit::textEdited, _hooks.get(), [this, code](const QString& text) { _fill(code, fxParse(text)); });
    _fields[code] = field;

    PillLook disc;
    disc.fill = t.accentTint;
    disc.text = t.accentStrong;
    disc.radius = 19;
    disc.padding = QMarginsF(0, 0, 0, 0);
    auto symbol = std::make_shared<feed::TextBlock>(fxSymbol(code), AppText::weight(label, 650), t.accentStrong, 1);
    symbol->setSingleLine(true);
    const qreal discSize = 38;
    auto discBlock = std::make_shared<feed::PaintedBlock>(
        [discSize](qreal) { return QSizeF(discSize, discSize); },
        [symbol, fill = t.accentTint, discSize](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
          p.save();
          p.setRenderHint(QPainter::Antialiasing);
          p.setPen(Qt::NoPen);
          p.setBrush(fill);
          p.drawEllipse(r);
          const QSizeF s = symbol->size(discSize);
          const qreal scale = s.width() > discSize - 8 ? (discSize - 8) / s.width() : 1;
          p.translate(r.center());
          p.scale(scale, scale);
          symbol->paint(p, QPointF(-s.width() / 2, -s.height() / 2), env);
          p.restore();
        });
    auto middle = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 2);
    middle->add(std::make_shared<feed::TextBlock>(fxName(code), AppText::weight(label, 600), t.text, 1));
    auto under = std::make_shared<feed::WrapBlock>(8, 2, Qt::AlignLeft, false);
    under->add(std::make_shared<feed::TextBlock>(code, AppText::tnum(caption), t.text3, 1));
    if (const auto h = b.history.find(code); h != b.history.end()) {
      const double change = h->second.back() / h->second.front() - 1;
      under->add(sparkBlock(h->second, t.accent));
      under->add(std::make_shared<feed::TextBlock>(fxChangeText(h->second), AppText::tnum(AppText::weight(caption, 600)),
                                                   change >= 0 ? t.green : t.red, 1));
    }
    middle->add(under);
    feed::BoxBlock::Look row;
    row.fill = t.inset();
    row.radius = 12;
    row.padding = QMarginsF(10, 8, 10, 8);
    row.stretch = true;
    column->add(std::make_shared<feed::BoxBlock>(
        spreadRow(discBlock, middle, std::make_shared<FieldSlot>(field, QSizeF(160, 38)), 10), row));
  }
  const QString first = _codes.size() > 1 ? _codes[1] : b.base;
  column->add(std::make_shared<feed::TextBlock>(QStringLiteral("1 ") + b.base + QStringLiteral(" = ") +
                                                    fxRateText(_rate[first]) + u' ' + first,
                                                AppText::tnum(label), t.text2, 0),
              10);
  QStringList foot;
  if (b.source) foot << *b.source;
  if (b.date) foot << isoDate(*b.date);
  if (!foot.isEmpty())
    column->add(std::make_shared<feed::TextBlock>(foot.join(QStringLiteral(" · ")), caption, t.text3, 2), 4);
  feed::BoxBlock::Look card;
  card.fill = t.card;
  card.border = t.border;
  card.radius = 18;
  card.padding = QMarginsF(16, 14, 16, 14);
  card.stretch = true;
  feed::BoxBlock::Look outer;
  outer.padding = QMarginsF(0, 8, 0, 8);
  outer.stretch = true;
  _content = std::make_shared<feed::BoxBlock>(std::make_shared<feed::BoxBlock>(column, card), outer);
  adopt(*_content);
  _fill(b.base, b.amount, true);
}

void FxBlockView::_fill(const QString& code, std::optional<double> amount, bool all) {
  const auto rate = _rate.find(code);
  if (rate == _rate.end()) return;
  std::optional<double> inBase;
  if (amount) inBase = *amount / rate->second;
  for (const QString& c : _codes) {
    if (c == code && !all) continue;
    if (QLineEdit* f = field(c)) f->setText(inBase ? fxFormat(*inBase * _rate[c]) : QString());
  }
}

void FxBlockView::_onFocus(const QString& code) {
  QLineEdit* f = field(code);
  if (!f || f->hasFocus()) return;
  if (const auto amount = fxParse(f->text())) f->setText(fxFormat(*amount));
}

QSizeF FxBlockView::layout(qreal width) { return _content->size(width); }

feed::BlockPtr buildFxBlock(const md::BuildContext&, const feed::RichBlockContext&, const QString& body) {
  if (body.size() > rich::parse_cache::kMaxBody) return nullptr;
  auto model = rich::cachedBlockParse<FxBlock>(QStringLiteral("fx"), body, &FxBlock::parse);
  if (!model) return nullptr;
  return std::make_shared<FxBlockView>(model);
}

}  // namespace reply_cards
