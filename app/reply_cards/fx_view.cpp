#include "reply_cards/fx.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <algorithm>
#include <cmath>

#include "reply/block_parse_cache.h"
#include "reply/rich_blocks.h"
#include "reply/rich_elements.h"
#include "reply_cards/card_parts.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"

namespace reply_cards {

namespace {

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
  const TextStyle label = rich::shownLabel(), caption = rich::shownCaption();
  const QFont fieldFont = AppText::tnum(AppText::weight(rich::shownBody(), 600)).font();
  // The field and the disc grow with the text: 160 x 38 and 38 at 100 %.
  const qreal scale = AppTextScale::instance().effective();
  const QSizeF fieldSize(std::ceil(160 * scale),
                         std::max<qreal>(38, std::ceil(QFontMetricsF(fieldFont).height()) + 16));
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 8);
  column->add(spreadRow(iconBlock(QStringLiteral("arrow-right-left"), 20, t.accentStrong),
                        std::make_shared<feed::TextBlock>(b.title.value_or(QStringLiteral("Курс ") + b.base),
                                                          rich::shownTitle(), t.text, 2),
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
    field->setFont(fieldFont);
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
    const qreal discSize = std::max<qreal>(38, std::round(38 * scale));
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
        spreadRow(discBlock, middle, std::make_shared<FieldSlot>(field, fieldSize), 10), row));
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
