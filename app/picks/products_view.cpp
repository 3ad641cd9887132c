#include "picks/products_view.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>
#include <deque>
#include <map>

#include "picks/parts.h"
#include "platform/async.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_elements.h"
#include "reply/web_image.h"
#include "reply_cards/card_parts.h"
#include "ui/blocks/block_pane.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "core/text_cut.h"

namespace picks {

using reply_cards::PillLook;
using reply_cards::pillBlock;
using reply_cards::rowBlock;

const ProductsStyle& ProductsStyle::of() {
  static const ProductsStyle style;
  return style;
}

void WatchSet::add(int i) {
  if (_sent.insert(i).second) Q_EMIT changed();
}

namespace {

const AppTokens& tokens() { return AppTokens::of(nullptr); }

QWidget* contextAt(QPoint global) {
  QWidget* w = QApplication::widgetAt(global);
  return w ? w : QApplication::activeWindow();
}

feed::BlockPtr text(const QString& s, const TextStyle& style, QColor color, int lines = 0) {
  return std::make_shared<feed::TextBlock>(s, style, color, lines);
}

feed::BlockPtr line(const QString& s, const TextStyle& style, QColor color) {
  auto t = std::make_shared<feed::TextBlock>(s, style, color, 1);
  t->setSingleLine(true);
  return t;
}

TextStyle priceStyle() { return AppText::tnum(AppText::weight(AppText::desktop().bodyL, 700)); }

// Paints a text block with a line through it.
class StruckText : public feed::WrapperBlock {
 public:
  explicit StruckText(std::shared_ptr<feed::TextBlock> text) : _text(std::move(text)) { adopt(*_text); }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    feed::WrapperBlock::paint(p, at, env);
    const QSizeF s = lastSize();
    p.save();
    p.setPen(QPen(_text->style().color.isValid() ? _text->style().color : tokens().text3, 1));
    const qreal y = at.y() + s.height() / 2 + 0.5;
    p.drawLine(QPointF(at.x(), y), QPointF(at.x() + std::min(s.width(), _text->naturalWidth()), y));
    p.restore();
  }

 protected:
  QSizeF layout(qreal width) override { return _text->size(width); }
  Block* inner() const override { return _text.get(); }

 private:
  std::shared_ptr<feed::TextBlock> _text;
};

feed::BlockPtr oldPrice(const QString& s, const TextStyle& style) {
  TextStyle st = style;
  st.color = tokens().text3;
  auto t = std::make_shared<feed::TextBlock>(s, st, tokens().text3, 1);
  t->setSingleLine(true);
  return std::make_shared<StruckText>(t);
}

feed::BlockPtr pill(const QString& s, const TextStyle& style, QColor fill, QColor ink, qreal radius = 8) {
  PillLook look;
  look.fill = fill;
  look.text = ink;
  look.radius = radius;
  look.padding = QMarginsF(7, 2, 7, 2);
  return pillBlock({}, s, style, look);
}

feed::BlockPtr platformPill(const QString& platform) {
  const QString label = platformLabel(platform);
  if (label.isEmpty()) return nullptr;
  return pill(label, rich::richCaption(), tokens().inset(), tokens().text2);
}

feed::BlockPtr ratingLine(double rating, const TextStyle& style) {
  return rowBlock({shopIcon(QStringLiteral("star"), 13, tokens().amber, 1.75),
                   line(ratingText(rating), AppText::tnum(style), tokens().text2)},
                  3);
}

// The product's picture, or the package placeholder on the inset surface.
feed::BlockPtr picture(const feed::RichBlockContext& env, const std::optional<QString>& image, qreal w, qreal h,
                       qreal radius, rich::WebImageFit fit, const QString& label, std::function<void()> tap) {
  if (image) {
    rich::WebImageOptions o;
    o.width = w;
    o.height = h;
    o.compact = true;
    o.radius = radius;
    o.fit = fit;
    o.description = label;
    if (tap) o.open = [tap](QWidget*, QByteArray) { tap(); };
    return rich::WebImage::create(env, *image, o);
  }
  const qreal icon = std::clamp(0.3 * w, 18.0, 56.0);
  auto mark = shopIcon(QStringLiteral("package"), icon, tokens().text4, 1.5);
  return std::make_shared<feed::PaintedBlock>(
      [w, h](qreal) { return QSizeF(w, h); },
      [mark, radius, icon](QPainter& p, const QRectF& r, const feed::PaintEnv& e) {
        const AppTokens& t = e.tokens ? *e.tokens : tokens();
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(t.inset());
        p.drawRoundedRect(r, radius, radius);
        p.restore();
        mark->size(icon);
        const QPointF at(r.center().x() - icon / 2, r.center().y() - icon / 2);
        mark->paint(p, at, e.shifted(at));
      },
      [tap](QPointF, QSizeF s) -> std::optional<feed::Hit> {
        if (!tap) return std::nullopt;
        feed::Hit h;
        h.key = QStringLiteral("product-picture");
        h.rect = QRectF(QPointF(), s);
        h.press = [tap](QPoint, QRect) { tap(); };
        return h;
      });
}

// Children at rectangles the layout function sets.
class Placed : public feed::ChildrenBlock {
 public:
  using Lay = std::function<QSizeF(qreal width, std::vector<feed::BlockPtr>&, std::vector<QRectF>&)>;
  Placed(std::vector<feed::BlockPtr> children, Lay lay) : _lay(std::move(lay)) {
    for (auto& c : children) addChild(std::move(c));
  }

 protected:
  QSizeF layout(qreal width) override {
    _rects.assign(_children.size(), QRectF());
    return _lay(width, _children, _rects);
  }

 private:
  Lay _lay;
};

// Cards in rows of `columns`, each row as high as its tallest card.
feed::BlockPtr gridOf(std::vector<std::shared_ptr<ProductCard>> cards, int columns, qreal gap) {
  std::vector<feed::BlockPtr> children(cards.begin(), cards.end());
  return std::make_shared<Placed>(children, [cards, columns, gap](qreal w, auto&, std::vector<QRectF>& rects) {
    const qreal cell = (w - gap * (columns - 1)) / columns;
    qreal y = 0;
    for (std::size_t row = 0; row < cards.size(); row += std::size_t(columns)) {
      const std::size_t end = std::min(cards.size(), row + std::size_t(columns));
      qreal h = 0;
      for (std::size_t i = row; i < end; ++i) {
        cards[i]->setRowHeight(0);
        h = std::max(h, cards[i]->size(cell).height());
      }
      for (std::size_t i = row; i < end; ++i) {
        cards[i]->setRowHeight(h);
        cards[i]->size(cell);
        rects[i] = QRectF((cell + gap) * qreal(i - row), y, cell, h);
      }
      y += h + gap;
    }
    return QSizeF(w, std::max<qreal>(0, y - gap));
  });
}

// Cards side by side at a fixed width, all as high as the tallest.
feed::BlockPtr ribbonOf(std::vector<std::shared_ptr<ProductCard>> cards, qreal cardWidth, qreal gap) {
  std::vector<feed::BlockPtr> children(cards.begin(), cards.end());
  return std::make_shared<Placed>(children, [cards, cardWidth, gap](qreal, auto&, std::vector<QRectF>& rects) {
    qreal h = 0;
    for (auto& c : cards) {
      c->setRowHeight(0);
      h = std::max(h, c->size(cardWidth).height());
    }
    qreal x = 0;
    for (std::size_t i = 0; i < cards.size(); ++i) {
      cards[i]->setRowHeight(h);
      cards[i]->size(cardWidth);
      rects[i] = QRectF(x, 0, cardWidth, h);
      x += cardWidth + gap;
    }
    return QSizeF(std::max<qreal>(0, x - gap), h);
  });
}

// The shop name, cut to the room the platform pill leaves, then the pill.
feed::BlockPtr shopLine(feed::BlockPtr shop, feed::BlockPtr platform) {
  std::vector<feed::BlockPtr> parts;
  if (shop) parts.push_back(shop);
  if (platform) parts.push_back(platform);
  const bool both = shop && platform;
  return std::make_shared<Placed>(parts, [shop, platform, both](qreal w, auto&, std::vector<QRectF>& rects) {
    const QSizeF pill = platform ? platform->size(w) : QSizeF();
    const qreal room = std::max<qreal>(0, w - pill.width() - (both ? 6 : 0));
    const QSizeF name = shop ? shop->size(room) : QSizeF();
    const qreal h = std::max(pill.height(), name.height());
    std::size_t i = 0;
    if (shop) rects[i++] = QRectF(0, (h - name.height()) / 2, name.width(), name.height());
    if (platform) rects[i] = QRectF(shop ? name.width() + 6 : 0, (h - pill.height()) / 2, pill.width(), pill.height());
    return QSizeF(w, h);
  });
}

// Strokes a path on the 24-unit grid; repainted only when path, colour or width differ.
struct ShapePainter {
  const QPainterPath* path = nullptr;
  QColor color;
  qreal stroke = 1.75;
  bool shouldRepaint(const ShapePainter& old) const {
    return old.path != path || old.color != color || old.stroke != stroke;
  }
  void paint(QPainter& p, const QRectF& box) const {
    if (!path) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    p.scale(box.width() / 24, box.width() / 24);
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(*path);
    p.restore();
  }
};

const QPainterPath* shapePath(const QString& name) {
  static std::map<QString, const QPainterPath*> shapePaths;
  const auto it = shapePaths.find(name);
  if (it != shapePaths.end()) return it->second;
  const QPainterPath* path = &LucideIcon::pathOf(name);
  shapePaths.emplace(name, path);
  return path;
}

}  // namespace

feed::BlockPtr shopIcon(const QString& name, qreal size, QColor color, qreal stroke) {
  if (name != QLatin1String("package") && name != QLatin1String("thumbs-up") && name != QLatin1String("thumbs-down"))
    return std::make_shared<rich::RichIcon>(name, size, color, stroke);
  const ShapePainter shape{shapePath(name), color, stroke};
  return std::make_shared<feed::PaintedBlock>([size](qreal) { return QSizeF(size, size); },
                                              [shape](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
                                                shape.paint(p, r);
                                              });
}

// ---- Card ------------------------------------------------------------------------

ProductCard::ProductCard(feed::RichBlockContext env, const Product& product, int index, std::function<void()> tap)
    : _env(std::move(env)), _product(product), _key(QStringLiteral("product-card-%1").arg(index)), _tap(std::move(tap)) {
  const AppTokens& t = tokens();
  const TextStyle caption = rich::richCaption();
  _name = text(_product.name, rich::richLabel(), t.text, 2);
  auto bottom = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 4);
  if (_product.price) {
    auto prices = std::make_shared<feed::WrapBlock>(6, 2);
    prices->add(line(*_product.price, priceStyle(), t.text));
    if (_product.oldPrice) prices->add(oldPrice(*_product.oldPrice, AppText::tnum(caption)));
    bottom->add(prices);
  }
  const feed::BlockPtr platform = platformPill(_product.platform);
  if (_product.shop || platform) {
    bottom->add(shopLine(_product.shop ? line(*_product.shop, caption, t.text3) : nullptr, platform));
  }
  if (_product.rating || _product.sales) {
    auto meta = std::make_shared<feed::WrapBlock>(8, 2, Qt::AlignLeft, false);
    if (_product.rating) meta->add(ratingLine(*_product.rating, caption));
    if (_product.sales) meta->add(line(salesText(*_product.sales), caption, t.text3));
    bottom->add(meta);
  }
  _bottom = bottom;
  if (!_product.badges.empty()) {
    QColor fill = t.card;
    fill.setAlphaF(0.94);
    _badge = pill(_product.badges.front(), caption, fill, t.text, 8);
  }
  addChild(_name);
  addChild(_bottom);
  if (_badge) addChild(_badge);
}

void ProductCard::setRowHeight(qreal h) {
  if (_rowHeight == h) return;
  _rowHeight = h;
  markDirty();
}

QString ProductCard::accessibleName() const {
  return _product.price ? _product.name + QStringLiteral(", ") + *_product.price : _product.name;
}

QSizeF ProductCard::layout(qreal w) {
  const ProductsStyle& st = ProductsStyle::of();
  const qreal side = std::max<qreal>(1, w - 2);
  if (!_pictureFor || *_pictureFor != side) {
    // The picture is made for the card's width.
    _picture = picture(_env, _product.image, side, side, 0, rich::WebImageFit::cover, _product.name, _tap);
    adopt(*_picture);
    _pictureFor = side;
  }
  _picture->size(side);
  const qreal inner = std::max<qreal>(0, w - 2 * st.sidePad);
  const qreal nameH = _name->size(inner).height();
  const qreal bottomH = _bottom->size(inner).height();
  const qreal natural = 1 + side + 8 + nameH + 8 + bottomH + 10;
  const qreal h = std::max(natural, _rowHeight);
  _rects.assign(_children.size(), QRectF());
  _rects[0] = QRectF(st.sidePad, 1 + side + 8, inner, nameH);
  _rects[1] = QRectF(st.sidePad, h - 10 - bottomH, inner, bottomH);
  if (_badge) {
    const QSizeF b = _badge->size(std::max<qreal>(0, w - 16));
    _rects[2] = QRectF(8, 8, b.width(), b.height());
  }
  return QSizeF(w, h);
}

void ProductCard::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const ProductsStyle& st = ProductsStyle::of();
  const AppTokens& t = env.tokens ? *env.tokens : tokens();
  const QRectF r(at, lastSize());
  QPainterPath clip;
  clip.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), st.cardRadius, st.cardRadius);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(clip, t.card);
  p.setClipPath(clip, Qt::IntersectClip);
  const QPointF pic = at + QPointF(1, 1);
  _picture->paint(p, pic, env.shifted(QPointF(1, 1)));
  if (env.hoverKey == _key) p.fillPath(clip, t.hover);
  p.restore();
  feed::ChildrenBlock::paint(p, at, env);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(t.border, 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(clip);
  p.restore();
  feed::AccessibleNode node;
  node.key = _key;
  node.name = accessibleName();
  node.press = _tap;
  env.noteAccessible(std::move(node), QRectF(QPointF(), lastSize()));
}

std::optional<feed::Hit> ProductCard::hitTest(QPointF point) const {
  if (!QRectF(QPointF(), lastSize()).contains(point)) return std::nullopt;
  const qreal side = std::max<qreal>(1, lastSize().width() - 2);
  if (QRectF(1, 1, side, side).contains(point))
    if (auto h = _picture->hitTest(point - QPointF(1, 1)); h && h->key != QLatin1String(rich::WebImage::kOpenKey)) {
      h->rect.translate(1, 1);
      return h;
    }
  feed::Hit h;
  h.key = _key;
  h.tooltip = _product.name;
  h.rect = QRectF(QPointF(), lastSize());
  const auto tap = _tap;
  h.press = [tap](QPoint, QRect) {
    if (tap) tap();
  };
  return h;
}

// ---- Block view --------------------------------------------------------------------

std::shared_ptr<WatchSet> WatchSet::of(const feed::RichBlockContext& env, const ProductsBlock& block) {
  // The feed draws a reply's cards anew (when the reply stops being the last,
  // say): the sent watches of a reply's card stay for the run.
  const QString id = env.messageId.value_or(env.turnId);
  if (id.isEmpty()) return std::make_shared<WatchSet>();
  QString key = id;
  for (const Product& p : block.items) key += u'\n' + p.name;
  static std::map<QString, std::shared_ptr<WatchSet>> sets;
  static std::deque<QString> order;
  std::shared_ptr<WatchSet>& set = sets[key];
  if (!set) {
    set = std::make_shared<WatchSet>();
    order.push_back(key);
    if (order.size() > 256) {
      sets.erase(order.front());
      order.pop_front();
    }
  }
  return set;
}

ProductsBlockView::ProductsBlockView(feed::RichBlockContext env, std::shared_ptr<const ProductsBlock> block)
    : _env(std::move(env)), _block(std::move(block)), _sent(WatchSet::of(_env, *_block)) {}

QString ProductsBlockView::plainText() const {
  QStringList names;
  for (const Product& p : _block->items) names << (p.price ? p.name + QStringLiteral(" — ") + *p.price : p.name);
  QString head = _block->title ? *_block->title + QLatin1Char('\n') : QString();
  return head + names.join(QLatin1Char('\n'));
}

QSizeF ProductsBlockView::layout(qreal width) {
  if (_builtFor != width) {
    _builtFor = width;
    _build(width);
  }
  return _content->size(width);
}

void ProductsBlockView::_build(qreal width) {
  const ProductsStyle& st = ProductsStyle::of();
  const AppTokens& t = tokens();
  const ProductsBlock& b = *_block;
  _keys = {QStringLiteral("products-block")};
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  const bool compare = b.canCompare();
  if (b.title || compare) {
    feed::BlockPtr title = b.title ? text(*b.title, rich::richTitle(), t.text, 2)
                                   : feed::BlockPtr(std::make_shared<feed::SpaceBlock>(QSizeF(0, 0)));
    feed::BlockPtr button;
    if (compare) {
      _keys << QStringLiteral("products-compare");
      std::weak_ptr<feed::Block> weak = weak_from_this();
      PillLook look;
      look.fill = t.accentTint;
      look.text = t.accentText;
      look.radius = 9;
      look.padding = QMarginsF(10, 5, 12, 5);
      auto face = pillBlock(QStringLiteral("table"), QStringLiteral("Сравнить"), rich::richLabel(), look);
      auto press = std::make_shared<feed::PressBlock>(
          face, QStringLiteral("products-compare"), QStringLiteral("Сравнить товары"),
          [weak](QPoint global, QRect) {
            if (auto self = std::static_pointer_cast<ProductsBlockView>(weak.lock()))
              self->_compare(contextAt(global));
          },
          9);
      press->setAccessible(QStringLiteral("Сравнить товары"));
      button = press;
    }
    column->add(trailingRow(title, button, 8));
    column->add(std::make_shared<feed::SpaceBlock>(QSizeF(0, 10)));
  }
  _columns = productColumns(width);
  std::vector<std::shared_ptr<ProductCard>> cards;
  std::weak_ptr<feed::Block> weak = weak_from_this();
  for (int i = 0; i < int(b.items.size()); ++i) {
    const QString key = QStringLiteral("product-card-%1").arg(i);
    _keys << key;
    cards.push_back(std::make_shared<ProductCard>(_env, b.items[std::size_t(i)], i, [weak, i] {
      if (auto self = std::static_pointer_cast<ProductsBlockView>(weak.lock()))
        self->_open(i, contextAt(QCursor::pos()));
    }));
  }
  if (_columns > 0) {
    _keys << QStringLiteral("products-grid");
    column->add(gridOf(std::move(cards), _columns, st.gap));
  } else {
    _keys << QStringLiteral("products-ribbon");
    column->add(std::make_shared<rich::FadeScroll>(ribbonOf(std::move(cards), st.ribbonCard, st.gap),
                                                   QString(), t.bg));
  }
  feed::BoxBlock::Look outer;
  outer.padding = QMarginsF(0, 8, 0, 8);
  outer.stretch = true;
  _content = std::make_shared<feed::BoxBlock>(column, outer);
  adopt(*_content);
}

bool ProductsBlockView::press(const QString& key, QWidget* context) {
  if (!context) context = QApplication::activeWindow();
  if (key == QLatin1String("products-compare")) {
    if (!_block->canCompare()) return false;
    _compare(context);
    return true;
  }
  static const QString prefix = QStringLiteral("product-card-");
  if (key.startsWith(prefix)) {
    bool ok = false;
    const int i = key.mid(prefix.size()).toInt(&ok);
    if (!ok || i < 0 || i >= int(_block->items.size())) return false;
    _open(i, context);
    return true;
  }
  return false;
}

void ProductsBlockView::_open(int index, QWidget* context) {
  if (!context) return;
  platform::outliving([&] { return showProductDetail(context, _env, _block->items[std::size_t(index)], index, _sent); });
}

void ProductsBlockView::_compare(QWidget* context) {
  if (!context) return;
  platform::outliving([&] { return showProductCompare(context, _env, _block->items); });
}

feed::BlockPtr buildProductsBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > rich::parse_cache::kMaxBody) return nullptr;
  auto model = rich::cachedBlockParse<ProductsBlock>(QStringLiteral("products"), body, &ProductsBlock::parse);
  if (!model) return nullptr;
  return std::make_shared<ProductsBlockView>(env, model);
}

// ---- Dialog frame ----------------------------------------------------------------------

namespace {

// The frame both product dialogs share: a raised rounded box at most
// `maxWidth` wide and 88 % of the window high, an optional serif title, the
// content scrolling under it, and a close button at the top right.
class Panel : public QWidget {
 public:
  Panel(AppModalHost* host, QWidget* content, int maxWidth, std::optional<QString> title)
      : QWidget(host), _maxWidth(maxWidth) {
    const AppTokens& t = AppTokens::of(host);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget();
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (title) {
      TextStyle serif = AppText::title();
      serif.size = 19;
      serif.height = 25.0 / 19;
      serif = AppText::weight(serif, 500);
      auto* label = new feed::BlockPane(text(*title, serif, t.text, 0), body);
      label->setContentsMargins(0, 0, 0, 0);
      column->addSpacing(14 + 4);
      auto* row = new QHBoxLayout();
      row->setContentsMargins(20, 0, 56, 4);
      row->addWidget(label);
      column->addLayout(row);
    }
    column->addWidget(content);
    column->addStretch(1);
    scroll->setWidget(body);
    _scroll = scroll;
    _body = body;
    QPointer<AppModalHost> h(host);
    _close = new AppIconButton(QStringLiteral("x"), [h] {
      if (h && !h->closing()) h->dismiss();
    }, QStringLiteral("Закрыть"), this);
    _close->setObjectName(QStringLiteral("product-panel-close"));
    _close->setTapSize(48, 48);
    _close->setFilled(!title);
    setObjectName(QStringLiteral("product-panel"));
  }
  QSize sizeHint() const override { return QSize(_maxWidth, heightForWidth(_maxWidth)); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override {
    const int want = _body->layout()->hasHeightForWidth() ? _body->layout()->totalHeightForWidth(w)
                                                          : _body->sizeHint().height();
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    const int cap = window ? int(0.88 * window->height()) : want;
    return std::min(want, cap);
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    _scroll->setGeometry(rect());
    _close->adjustSize();
    _close->move(width() - _close->width() - 6, 6);
    _close->raise();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTokens& t = AppTokens::of(this);
    paintDialogCard(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), t);
    p.setPen(QPen(t.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
  }

 private:
  int _maxWidth;
  QScrollArea* _scroll;
  QWidget* _body;
  AppIconButton* _close;
};

QCoro::Task<> showPanel(QWidget* context, std::function<QWidget*()> content, int maxWidth,
                        std::optional<QString> title, QString route) {
  AppModalBuilder build = [content, maxWidth, title](AppModalHost* host) -> QWidget* {
    return new Panel(host, content(), maxWidth, title);
  };
  auto shown = showAppDialog<bool>(context, std::move(build), true, std::move(route));
  co_await std::move(shown);
}

}  // namespace

QCoro::Task<> showProductDetail(QWidget* context, feed::RichBlockContext env, Product product, int index,
                                std::shared_ptr<WatchSet> sent) {
  const int width = ProductsStyle::of().detailWidth;
  std::function<QWidget*()> content = [env, product, index, sent] { return new ProductDetail(env, product, index, sent); };
  auto shown = showPanel(context, std::move(content), width, std::nullopt, QStringLiteral("product-detail"));
  co_await std::move(shown);
}

QCoro::Task<> showProductCompare(QWidget* context, feed::RichBlockContext env, std::vector<Product> items) {
  const int width = ProductsStyle::of().compareWidth;
  std::function<QWidget*()> content = [env, items] { return new ProductCompare(env, items); };
  auto shown = showPanel(context, std::move(content), width, QStringLiteral("Сравнение"), QStringLiteral("product-compare"));
  co_await std::move(shown);
}

// ---- Detail ------------------------------------------------------------------------------

namespace {

// Rows of the specs: name (4 parts) and value (6 parts), odd rows tinted.
feed::BlockPtr specsTable(const std::vector<std::pair<QString, QString>>& specs) {
  const AppTokens& t = tokens();
  TextStyle small = AppText::weight(AppText::desktop().body, 400);
  small.size = 13;
  std::vector<feed::BlockPtr> cells;
  for (const auto& [k, v] : specs) {
    cells.push_back(text(k, small, t.text3));
    cells.push_back(text(v, small, t.text));
  }
  const std::size_t n = specs.size();
  auto rowsAt = std::make_shared<std::vector<QRectF>>();
  auto table = std::make_shared<Placed>(cells, [n, rowsAt](qreal w, auto& children, std::vector<QRectF>& rects) {
    const qreal inner = std::max<qreal>(0, w - 24 - 10);
    const qreal nameW = inner * 0.4, valueW = inner * 0.6;
    rowsAt->clear();
    qreal y = 0;
    for (std::size_t r = 0; r < n; ++r) {
      const QSizeF a = children[2 * r]->size(nameW), b = children[2 * r + 1]->size(valueW);
      const qreal h = std::max(a.height(), b.height()) + 16;
      rects[2 * r] = QRectF(12, y + 8, nameW, a.height());
      rects[2 * r + 1] = QRectF(12 + nameW + 10, y + 8, valueW, b.height());
      rowsAt->push_back(QRectF(0, y, w, h));
      y += h;
    }
    return QSizeF(w, y);
  });
  return std::make_shared<feed::PaintedBlock>(
      [table](qreal w) { return table->size(w); },
      [table, rowsAt](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
        const AppTokens& tk = env.tokens ? *env.tokens : tokens();
        QPainterPath clip;
        clip.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setClipPath(clip, Qt::IntersectClip);
        QColor odd = tk.inset();
        odd.setAlphaF(odd.alphaF() * 0.5);
        for (std::size_t i = 0; i < rowsAt->size(); ++i) {
          const QRectF row = (*rowsAt)[i].translated(r.topLeft());
          if (i % 2 == 1) p.fillRect(row, odd);
          if (i > 0) p.fillRect(QRectF(row.left(), row.top(), row.width(), 1), tk.border);
        }
        table->paint(p, r.topLeft(), env.shifted(r.topLeft()));
        p.restore();
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(tk.border, 1));
        p.drawPath(clip);
        p.restore();
      },
      feed::PaintedBlock::HitFn(), QString());
}

}  // namespace

ProductDetail::ProductDetail(feed::RichBlockContext env, Product product, int index, std::shared_ptr<WatchSet> sent,
                             QWidget* parent)
    : QWidget(parent), _env(std::move(env)), _product(std::move(product)), _index(index), _sent(std::move(sent)) {
  setObjectName(QStringLiteral("product-detail"));
  const AppTokens& t = tokens();
  const Product& p = _product;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(0);
  auto blocks = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 0);
  const qreal pictureW = ProductsStyle::of().detailWidth - 40;
  blocks->add(picture(_env, p.image, pictureW, ProductsStyle::of().detailPicture, 12, rich::WebImageFit::contain,
                      p.name, nullptr),
              {}, feed::Cross::centre);
  blocks->add(std::make_shared<feed::SpaceBlock>(QSizeF(0, 16)));
  if (!p.badges.empty()) {
    auto badges = std::make_shared<feed::WrapBlock>(6, 6);
    TextStyle small = AppText::desktop().caption;
    small.size = 12;
    for (const QString& b : p.badges) badges->add(pill(b, small, t.accentTint, t.accentText, 9));
    blocks->add(badges);
    blocks->add(std::make_shared<feed::SpaceBlock>(QSizeF(0, 10)));
  }
  blocks->add(text(p.name, rich::richTitle(), t.text), {}, feed::Cross::stretch);
  if (p.price) {
    TextStyle heading = AppText::title();
    heading.size = 24;
    auto prices = std::make_shared<feed::WrapBlock>(8, 4);
    prices->add(line(*p.price, heading, t.text));
    if (p.oldPrice) prices->add(oldPrice(*p.oldPrice, AppText::tnum(rich::richBody())));
    blocks->add(prices, 8);
  }
  auto meta = std::make_shared<feed::WrapBlock>(10, 6, Qt::AlignLeft, false);
  if (p.shop) meta->add(line(*p.shop, rich::richLabel(), t.text2));
  if (auto pillBlock = platformPill(p.platform)) meta->add(pillBlock);
  if (p.rating) meta->add(ratingLine(*p.rating, rich::richLabel()));
  if (p.sales) meta->add(line(salesText(*p.sales), rich::richLabel(), t.text3));
  if (!meta->children().empty()) blocks->add(meta, 10);
  if (!p.specs.empty()) {
    blocks->add(std::make_shared<feed::SpaceBlock>(QSizeF(0, 16)));
    blocks->add(specsTable(p.specs), {}, feed::Cross::stretch);
  }
  auto* pane = new feed::BlockPane(blocks, this);
  pane->setObjectName(QStringLiteral("product-detail-content"));
  column->addWidget(pane);
  if (p.url || p.price) column->addSpacing(18);
  if (p.url) {
    const QString label = platformLabel(p.platform);
    const auto open = _env.openLink;
    const QString url = *p.url;
    _open = new AppButton(label.isEmpty() ? QStringLiteral("Открыть в магазине") : QStringLiteral("Открыть в ") + label,
                          [open, url] {
                            if (open) open(url);
                          },
                          AppButtonKind::primary, AppButtonSize::lg, this);
    _open->setIcon(QStringLiteral("external-link"));
    _open->setExpand(true);
    _open->setObjectName(QStringLiteral("product-open"));
    column->addWidget(_open);
  }
  if (p.price) {
    _watch = new AppButton(QString(), {}, AppButtonKind::secondary, AppButtonSize::lg, this);
    _watch->setExpand(true);
    _watch->setObjectName(QStringLiteral("product-watch"));
    if (_open) column->addSpacing(8);
    column->addWidget(_watch);
    connect(_sent.get(), &WatchSet::changed, this, [this] { _sync(); });
    _sync();
  }
}

bool ProductDetail::watchShown() const {
  if (!_product.price) return false;
  // A card whose own watch request made its reply an older one still offers the others.
  return _sent->has(_index) || (_env.send && !_env.live && (_env.last || !_sent->all().empty()));
}

void ProductDetail::_sync() {
  if (!_watch) return;
  _watch->setVisible(watchShown());
  if (_sent->has(_index)) {
    _watch->setLabel(QStringLiteral("Отправлено"));
    _watch->setIcon(QStringLiteral("check"));
    _watch->setOnPressed({});
    return;
  }
  _watch->setLabel(QStringLiteral("Следить за ценой"));
  _watch->setIcon(QStringLiteral("bell"));
  QPointer<ProductDetail> self(this);
  _watch->setOnPressed([self] {
    if (self) platform::outliving([&] { return self->_sendWatch(); });
  });
}

QCoro::Task<> ProductDetail::_sendWatch() {
  if (!_env.send) co_return;
  const auto send = _env.send;
  const std::shared_ptr<WatchSet> sent = _sent;
  const int index = _index;
  auto sending = send(watchText(_product));
  const bool ok = co_await std::move(sending);
  // The set outlives a closed sheet: a late answer still marks the card.
  if (ok) sent->add(index);
}

// ---- Comparison -----------------------------------------------------------------------------

namespace {

struct Cell {
  feed::BlockPtr content;
  QColor fill;  // invalid: none
  QString key, spoken;
};

// A grid of cells: a fixed label column, product columns, rows as high as
// their tallest cell, a hairline above every row.
class CompareTable : public feed::ChildrenBlock {
 public:
  CompareTable(std::vector<std::vector<Cell>> rows, qreal first, qreal column)
      : _rows(std::move(rows)), _first(first), _column(column) {
    for (auto& row : _rows)
      for (auto& c : row) addChild(c.content);
  }
  QStringList keys() const {
    QStringList out;
    for (const auto& row : _rows)
      for (const Cell& c : row)
        if (!c.key.isEmpty()) out << c.key;
    return out;
  }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    const AppTokens& t = env.tokens ? *env.tokens : tokens();
    std::size_t i = 0;
    for (std::size_t r = 0; r < _rows.size(); ++r) {
      for (std::size_t c = 0; c < _rows[r].size(); ++c, ++i) {
        const QRectF cell = _cells[i].translated(at);
        if (_rows[r][c].fill.isValid()) p.fillRect(cell, _rows[r][c].fill);
        if (r > 0) p.fillRect(QRectF(cell.left(), cell.top(), cell.width(), 1), t.border);
        if (!_rows[r][c].spoken.isEmpty()) {
          feed::AccessibleNode node;
          node.key = _rows[r][c].key;
          node.role = QAccessible::Cell;
          node.name = _rows[r][c].spoken;
          env.noteAccessible(std::move(node), _cells[i]);
        }
      }
    }
    feed::ChildrenBlock::paint(p, at, env);
  }

 protected:
  QSizeF layout(qreal) override {
    _rects.assign(_children.size(), QRectF());
    _cells.assign(_children.size(), QRectF());
    qreal y = 0;
    std::size_t i = 0;
    for (std::size_t r = 0; r < _rows.size(); ++r) {
      const bool head = r == 0;
      const QMarginsF pad = head ? QMarginsF(10, 10, 10, 8) : QMarginsF(10, 9, 10, 9);
      qreal h = 0;
      for (std::size_t c = 0; c < _rows[r].size(); ++c) {
        const qreal w = (c == 0 ? _first : _column) - pad.left() - pad.right();
        h = std::max(h, _rows[r][c].content->size(w).height());
      }
      h += pad.top() + pad.bottom();
      qreal x = 0;
      for (std::size_t c = 0; c < _rows[r].size(); ++c, ++i) {
        const qreal w = c == 0 ? _first : _column;
        const QSizeF s = _rows[r][c].content->lastSize();
        _cells[i] = QRectF(x, y, w, h);
        _rects[i] = QRectF(x + pad.left(), y + pad.top(), s.width(), s.height());
        x += w;
      }
      y += h;
    }
    const qreal width = _first + _column * qreal(_rows.empty() ? 0 : _rows.front().size() - 1);
    return QSizeF(width, y);
  }

 private:
  std::vector<std::vector<Cell>> _rows;
  std::vector<QRectF> _cells;
  qreal _first, _column;
};

// A product chip of the picker: a round mark and the (cut) name.
feed::BlockPtr pickChip(const QString& name, bool picked, bool enabled, const QString& key, std::function<void()> tap) {
  const AppTokens& t = tokens();
  const QString shown = cutWithEllipsis(name, 26);
  auto label = line(shown, rich::richCaption(), picked ? t.accentText : t.text2);
  const QColor accent = t.accent, ring = t.border;
  auto mark = std::make_shared<feed::PaintedBlock>(
      [](qreal) { return QSizeF(16, 16); },
      [picked, accent, ring](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(picked ? accent : ring, 1.2));
        p.setBrush(picked ? QBrush(accent) : Qt::NoBrush);
        p.drawEllipse(r.adjusted(0.6, 0.6, -0.6, -0.6));
        if (picked) LucideIcon::paint(p, QRectF(r.center() - QPointF(5.5, 5.5), QSizeF(11, 11)),
                                      LucideIcon::pathOf(QStringLiteral("check")), Qt::white, 2.4);
        p.restore();
      });
  feed::BoxBlock::Look look;
  look.padding = QMarginsF(10, 6, 10, 6);
  look.maxWidth = 260;
  look.fill = picked ? t.accentTint : t.bg;
  look.border = picked ? t.accent : t.border;
  look.radius = 999;
  look.opacity = !enabled && !picked ? 0.5 : 1;
  auto box = std::make_shared<feed::BoxBlock>(rowBlock({mark, label}, 7), look);
  look.radius = (box->size(260).height()) / 2;
  box->setLook(look);
  if (!enabled) return box;
  auto press = std::make_shared<feed::PressBlock>(box, key, name, [tap](QPoint, QRect) { tap(); }, look.radius);
  press->setAccessible(picked ? QStringLiteral("Выбрано") : QStringLiteral("Не выбрано"));
  return press;
}

}  // namespace

ProductCompare::ProductCompare(feed::RichBlockContext env, std::vector<Product> items, QWidget* parent)
    : QWidget(parent), _env(std::move(env)), _items(std::move(items)) {
  setObjectName(QStringLiteral("product-compare"));
  _picked = initialPicks(_items);
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(20, 4, 20, 20);
  _column->setSpacing(0);
  _rebuild();
}

void ProductCompare::toggle(int i) {
  if (togglePick(_picked, i)) _rebuild();
}

QStringList ProductCompare::keys() const {
  const auto* table = dynamic_cast<const CompareTable*>(_table.get());
  return table ? table->keys() : QStringList();
}

void ProductCompare::_rebuild() {
  const AppTokens& t = tokens();
  const ProductsStyle& st = ProductsStyle::of();
  while (QLayoutItem* item = _column->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  if (_items.size() > 2) {
    auto picker = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 8);
    picker->add(text(QStringLiteral("Отмечено %1 из 4").arg(_picked.size()), rich::richCaption(), t.text3, 1));
    auto chips = std::make_shared<feed::WrapBlock>(6, 6);
    QPointer<ProductCompare> self(this);
    for (int i = 0; i < int(_items.size()); ++i) {
      const bool picked = std::find(_picked.begin(), _picked.end(), i) != _picked.end();
      const bool enabled = picked ? _picked.size() > 2 : _picked.size() < 4;
      chips->add(pickChip(_items[std::size_t(i)].name, picked, enabled, QStringLiteral("compare-pick-%1").arg(i),
                          [self, i] {
                            // Rebuilt later: the chip pressed is still running.
                            QMetaObject::invokeMethod(self, [self, i] {
                              if (self) self->toggle(i);
                            }, Qt::QueuedConnection);
                          }));
    }
    picker->add(chips);
    _picker = picker;
    _pickerPane = new feed::BlockPane(picker, this);
    _pickerPane->setObjectName(QStringLiteral("compare-picker"));
    _column->addWidget(_pickerPane);
    _column->addSpacing(14);
  }
  std::vector<const Product*> shown;
  for (int i : _picked) shown.push_back(&_items[std::size_t(i)]);
  const BestOf best = bestOf(shown);
  std::vector<std::vector<Cell>> rows;
  std::vector<Cell> head{{std::make_shared<feed::SpaceBlock>(QSizeF(0, 0)), {}, {}, {}}};
  TextStyle name = AppText::weight(AppText::desktop().body, 500);
  name.size = 13;
  name.height = 17.0 / 13;
  for (const Product* p : shown) {
    auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 8);
    col->add(picture(_env, p->image, 64, 64, 8, rich::WebImageFit::cover, p->name, [] {}));
    col->add(text(p->name, name, t.text, 3));
    head.push_back({col, {}, {}, {}});
  }
  rows.push_back(std::move(head));
  const TextStyle label = AppText::weight(rich::richLabel(), 400);
  for (const CompareLine& l : compareLines(shown)) {
    std::vector<Cell> row{{text(l.label, label, t.text3), {}, {}, {}}};
    for (int c = 0; c < int(l.values.size()); ++c) {
      const std::optional<QString>& v = l.values[std::size_t(c)];
      const bool isBest = v && ((l.mark == CompareLine::Mark::price && best.price.count(c)) ||
                                (l.mark == CompareLine::Mark::rating && best.rating.count(c)));
      if (!v) {
        row.push_back({text(QStringLiteral("—"), label, t.text4), {}, {}, {}});
      } else if (isBest) {
        const bool price = l.mark == CompareLine::Mark::price;
        auto value = text(*v, AppText::weight(label, 600), t.green);
        row.push_back({rowBlock({shopIcon(QStringLiteral("check"), 14, t.green, 1.75), value}, 4), t.greenTint,
                       (price ? QStringLiteral("best-price-%1") : QStringLiteral("best-rating-%1")).arg(c),
                       price ? QStringLiteral("Лучшая цена") : QStringLiteral("Лучший рейтинг")});
      } else {
        row.push_back({text(*v, label, t.text), {}, {}, {}});
      }
    }
    rows.push_back(std::move(row));
  }
  // The label column is as wide as its longest word, so no label breaks inside a word.
  qreal labelWidth = st.compareLabel;
  static const QRegularExpression space(QStringLiteral("\\s+"));
  for (const CompareLine& l : compareLines(shown))
    for (const QString& word : l.label.split(space, Qt::SkipEmptyParts))
      labelWidth = std::max(labelWidth, std::ceil(textWidth(word, label)) + 20 + 1);
  labelWidth = std::min(labelWidth, st.compareColumn);
  auto table = std::make_shared<CompareTable>(std::move(rows), labelWidth, st.compareColumn);
  _table = table;
  const QSizeF size = table->size(0);
  auto framed = std::make_shared<feed::PaintedBlock>(
      [size](qreal) { return size; },
      [table](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
        const AppTokens& tk = env.tokens ? *env.tokens : tokens();
        QPainterPath clip;
        clip.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setClipPath(clip, Qt::IntersectClip);
        table->paint(p, r.topLeft(), env.shifted(r.topLeft()));
        p.restore();
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(tk.border, 1));
        p.drawPath(clip);
        p.restore();
      },
      [table](QPointF point, QSizeF) { return table->hitTest(point); });
  auto* pane = new feed::BlockPane(framed);
  pane->setObjectName(QStringLiteral("product-compare-table"));
  pane->setFixedSize(size.toSize() + QSize(1, 1));
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(pane);
  scroll->setWidgetResizable(false);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFixedHeight(pane->height() + 14);
  scroll->viewport()->setAutoFillBackground(false);
  _tablePane = scroll;
  _column->addWidget(scroll);
}

}  // namespace picks
