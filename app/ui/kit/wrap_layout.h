#pragma once

#include <QLayout>
#include <QList>

// Lays its items out in rows in order, starting a new row when the next item would pass the
// width; each row is aligned left, right or centred. Items take their size hints (never wider than the
// layout); a row is as tall as its tallest item, which the others top-align with.
class WrapLayout : public QLayout {
 public:
  WrapLayout(QWidget* parent, int hSpacing, int vSpacing, Qt::Alignment align = Qt::AlignLeft);
  ~WrapLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(_items.size()); }
  QLayoutItem* itemAt(int index) const override { return _items.value(index); }
  QLayoutItem* takeAt(int index) override;

  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int _lay(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> _items;
  int _h, _v;
  Qt::Alignment _align;
};
