#pragma once

// The card of "velmora-products" blocks: an optional title bar with
// "Сравнить", then the products as cards in a grid (3 or 4 columns on wide
// columns) or a sideways ribbon; a card opens the product's detail sheet
// (open in the shop, "Следить за ценой"), the button a comparison table of
// two to four picked products with the best price and rating marked.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "picks/products.h"
#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"

class AppButton;
class QVBoxLayout;

namespace md {
struct BuildContext;
}

namespace picks {

// Sizes of the products card and its dialogs.
struct ProductsStyle {
  qreal gap = 10;            // between cards and rows
  qreal ribbonCard = 168;    // card width in the ribbon
  qreal cardRadius = 14;
  qreal sidePad = 10;        // inside a card below its picture
  qreal detailPicture = 280;
  qreal compareLabel = 92, compareColumn = 164;
  int detailWidth = 560, compareWidth = 780;
  static const ProductsStyle& of();
};

// The product positions whose price watch this card has sent; shared by every
// detail sheet the card opens, and by the card drawn anew for the same reply.
class WatchSet : public QObject {
  Q_OBJECT
 public:
  static std::shared_ptr<WatchSet> of(const feed::RichBlockContext& env, const ProductsBlock& block);
  bool has(int i) const { return _sent.count(i) > 0; }
  void add(int i);
  const std::set<int>& all() const { return _sent; }
 Q_SIGNALS:
  void changed();

 private:
  std::set<int> _sent;
};

// One product as a tile; in a grid row it stands as high as the row.
class ProductCard : public feed::ChildrenBlock {
 public:
  ProductCard(feed::RichBlockContext env, const Product& product, int index, std::function<void()> tap);
  // The height the grid gives the card (0: its own).
  void setRowHeight(qreal h);
  const QString& key() const { return _key; }
  QString accessibleName() const;
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;

 protected:
  QSizeF layout(qreal width) override;

 private:
  feed::RichBlockContext _env;
  Product _product;
  QString _key;
  std::function<void()> _tap;
  feed::BlockPtr _picture, _badge, _name, _bottom;
  qreal _rowHeight = 0;
  std::optional<qreal> _pictureFor;
};

class ProductsBlockView : public feed::WrapperBlock {
 public:
  ProductsBlockView(feed::RichBlockContext env, std::shared_ptr<const ProductsBlock> block);
  const ProductsBlock& block() const { return *_block; }
  const feed::RichBlockContext& env() const { return _env; }
  std::shared_ptr<WatchSet> sent() const { return _sent; }
  // Columns of the last layout; 0: the ribbon.
  int columns() const { return _columns; }
  // Keys of the parts shown at the last layout.
  const QStringList& keys() const { return _keys; }
  // Runs the action behind a key ("products-compare", "product-card-<i>").
  bool press(const QString& key, QWidget* context = nullptr);
  QString plainText() const override;

 protected:
  QSizeF layout(qreal width) override;
  Block* inner() const override { return _content.get(); }

 private:
  void _build(qreal width);
  void _open(int index, QWidget* context);
  void _compare(QWidget* context);

  feed::RichBlockContext _env;
  std::shared_ptr<const ProductsBlock> _block;
  std::shared_ptr<WatchSet> _sent;
  feed::BlockPtr _content;
  int _columns = -1;
  qreal _builtFor = -1;
  QStringList _keys;
};

// The content of a product's detail sheet: picture, badges, name, prices,
// shop and rating, specs, and the open and watch buttons.
class ProductDetail : public QWidget {
  Q_OBJECT
 public:
  ProductDetail(feed::RichBlockContext env, Product product, int index, std::shared_ptr<WatchSet> sent,
                QWidget* parent = nullptr);
  AppButton* openButton() const { return _open; }
  AppButton* watchButton() const { return _watch; }
  // Whether the watch button is shown (a price, and sent or the chat may be asked).
  bool watchShown() const;

 private:
  void _sync();
  QCoro::Task<> _sendWatch();
  feed::RichBlockContext _env;
  Product _product;
  int _index;
  std::shared_ptr<WatchSet> _sent;
  AppButton* _open = nullptr;
  AppButton* _watch = nullptr;
};

// The comparison table of a block's products with the picker of which to show.
class ProductCompare : public QWidget {
  Q_OBJECT
 public:
  ProductCompare(feed::RichBlockContext env, std::vector<Product> items, QWidget* parent = nullptr);
  const std::vector<int>& picked() const { return _picked; }
  void toggle(int i);
  // The table's block (keys "best-price-<i>", "best-rating-<i>").
  feed::Block* table() const { return _table.get(); }
  feed::Block* picker() const { return _picker.get(); }
  // The keys of the marked cells ("best-price-<column>", "best-rating-<column>").
  QStringList keys() const;

 private:
  void _rebuild();
  feed::RichBlockContext _env;
  std::vector<Product> _items;
  std::vector<int> _picked;
  feed::BlockPtr _table, _picker;
  QWidget* _tablePane = nullptr;
  QWidget* _pickerPane = nullptr;
  QVBoxLayout* _column = nullptr;
};

QCoro::Task<> showProductDetail(QWidget* context, feed::RichBlockContext env, Product product, int index,
                                std::shared_ptr<WatchSet> sent);
QCoro::Task<> showProductCompare(QWidget* context, feed::RichBlockContext env, std::vector<Product> items);

// A line icon of the products' own shapes ("package", "thumbs-up", "thumbs-down"), else the rich icon.
feed::BlockPtr shopIcon(const QString& name, qreal size, QColor color, qreal stroke);

feed::BlockPtr buildProductsBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                                  const QString& body);

}  // namespace picks
