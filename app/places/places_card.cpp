#include "places/places_card.h"

#include <QPainter>
#include <QUrl>

#include "places/places.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_elements.h"
#include "ui/blocks/painted_marks.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace places {

namespace {

struct PlacesCardStyle {
  qreal margin = 8, radius = 18, padX = 16, padY = 14, badge = 22, rowGap = 10, maxWidth = 680;
  static const PlacesCardStyle& of() {
    static const PlacesCardStyle s;
    return s;
  }
};

feed::BlockPtr text(const QString& s, const TextStyle& style, const QColor& color, int maxLines = 1) {
  return std::make_shared<feed::TextBlock>(s, style, color, maxLines);
}

// Children side by side, top aligned, the last one taking the width left.
class Row : public feed::ChildrenBlock {
 public:
  Row(feed::BlockPtr lead, feed::BlockPtr rest, qreal gap) : _gap(gap) {
    addChild(std::move(lead));
    addChild(std::move(rest));
  }

 protected:
  QSizeF layout(qreal width) override {
    const QSizeF a = _children[0]->size(width);
    const QSizeF b = _children[1]->size(std::max<qreal>(0, width - a.width() - _gap));
    _rects = {QRectF(QPointF(0, 0), a), QRectF(QPointF(a.width() + _gap, 0), b)};
    return QSizeF(width, std::max(a.height(), b.height()));
  }

 private:
  qreal _gap;
};

}  // namespace

PlacesCard::PlacesCard(feed::RichBlockContext env, std::shared_ptr<const rich::PlacesBlock> block)
    : _env(std::move(env)), _block(std::move(block)) {
  const AppTokens& t = AppTokens::of(nullptr);
  const PlacesCardStyle& s = PlacesCardStyle::of();
  const QString title = _block->title.value_or(QStringLiteral("Места"));
  QStringList names;
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, s.rowGap);
  column->add(std::make_shared<Row>(feed::lucideMark(QStringLiteral("map"), 18, t.accentText),
                                    text(title, rich::richTitle(), t.text, 2), 8));
  const int count = std::min<int>(kMaxPlaces, int(_block->places.size()));
  for (int i = 0; i < count; ++i) {
    const rich::RichPlace& place = _block->places[std::size_t(i)];
    names << place.name;
    // A round badge of one size for every number, so the names line up.
    const QString digits = QString::number(i + 1);
    const qreal size = s.badge;
    const QColor fill = t.accentTint, ink = t.accentText;
    auto number = std::make_shared<feed::PaintedBlock>(
        [size](qreal) { return QSizeF(size, size); },
        [digits, fill, ink](QPainter& p, const QRectF& rect, const feed::PaintEnv&) {
          p.save();
          p.setRenderHint(QPainter::Antialiasing);
          p.setPen(Qt::NoPen);
          p.setBrush(fill);
          p.drawEllipse(rect);
          p.restore();
          drawLine(p, digits, AppText::tnum(AppText::weight(rich::richCaption(), 600)), rect, Qt::AlignCenter, ink);
        });
    auto lines = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 2);
    lines->add(text(place.name, AppText::weight(rich::richBody(), 600), t.text, 2));
    if (place.address) lines->add(text(*place.address, rich::richCaption(), t.text2, 2));
    if (place.note) lines->add(text(*place.note, rich::richCaption(), t.text3, 3));
    const QString link = linkOf(i);
    auto env = _env;
    column->add(std::make_shared<feed::PressBlock>(
        std::make_shared<Row>(number, lines, 10), QStringLiteral("places-item-%1").arg(i), QStringLiteral("Открыть на карте"),
        [env, link](QPoint, QRect) {
          if (env.openLink) env.openLink(link);
        }));
  }
  _summary = title + QStringLiteral(": ") + names.join(QStringLiteral(", "));
  _content = column;
  adopt(*_content);
}

QString PlacesCard::linkOf(int index) const {
  if (index < 0 || index >= int(_block->places.size())) return {};
  const rich::RichPlace& p = _block->places[std::size_t(index)];
  if (p.url) return *p.url;
  if (p.lat && p.lon) return webMapLink({p.name, *p.lat, *p.lon});
  QString query = p.name;
  if (p.address) query += QStringLiteral(", ") + *p.address;
  return QStringLiteral("https://www.openstreetmap.org/search?query=") +
         QString::fromLatin1(QUrl::toPercentEncoding(query));
}

QSizeF PlacesCard::layout(qreal width) {
  const PlacesCardStyle& s = PlacesCardStyle::of();
  const qreal w = std::min(width, s.maxWidth);
  const QSizeF inner = _content->size(std::max<qreal>(0, w - 2 * s.padX));
  return QSizeF(w, inner.height() + 2 * s.padY + 2 * s.margin);
}

void PlacesCard::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const AppTokens& t = env.tokens ? *env.tokens : AppTokens::of(nullptr);
  const PlacesCardStyle& s = PlacesCardStyle::of();
  const QRectF card(at.x() + 0.5, at.y() + s.margin + 0.5, lastSize().width() - 1, lastSize().height() - 2 * s.margin - 1);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(t.border, 1));
  p.setBrush(t.card);
  p.drawRoundedRect(card, s.radius, s.radius);
  p.restore();
  feed::WrapperBlock::paint(p, at, env);
}

feed::BlockPtr buildPlacesBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  auto model = rich::cachedBlockParse<rich::PlacesBlock>(
      QStringLiteral("places"), body, [](const QString& text) -> std::optional<rich::PlacesBlock> {
        auto parsed = rich::PlacesBlock::parse(text);
        return parsed ? std::optional<rich::PlacesBlock>(*parsed) : std::nullopt;
      });
  if (!model || model->places.empty()) return nullptr;
  return std::make_shared<PlacesCard>(env, model);
}

}  // namespace places
