#pragma once

// The card of one place (picture, number, name, kind, rating, price,
// address, times, note, details and small actions), upright in the carousel
// and the place sheet or sideways on the full-screen map, and the carousel
// that lays a block's cards side by side at one common size measured from
// their texts.

#include <QScrollArea>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <list>
#include <optional>
#include <set>
#include <vector>

#include "reply/places_block.h"
#include "reply/reply_body.h"
#include "ui/kit/pressable.h"

namespace places {

// Visiting time and opening hours joined by " · ", or none.
std::optional<QString> placeWhenLine(const rich::RichPlace& place);
// District, address and city, those present, joined by ", ".
QString placeAddressLine(const rich::RichPlace& place);

struct PlaceCardInput {
  int index = 0;
  rich::RichPlace place;
  int width = 0;                // 0: fills what it gets
  std::optional<int> height;    // none: takes what it gets
  bool photoSlot = false;
  bool selected = false;
  std::function<void()> onMap, inMaps;
  bool horizontal = false;
  int summaryLines = 3;
  bool urlRow = false;
};

class PlaceCard : public QWidget {
 public:
  static constexpr int kPhotoHeight = 112, kPhotoWidth = 96;
  PlaceCard(feed::RichBlockContext env, PlaceCardInput input, QWidget* parent = nullptr);

  // The card's height without its picture, measured from the texts.
  static int bodyHeight(const rich::RichPlace& place, const feed::RichBlockContext* env, qreal width,
                        int summaryLines = 3, bool urlRow = false);

  const PlaceCardInput& input() const { return _in; }
  void setSelected(bool selected);
  bool selected() const { return _in.selected; }
  QWidget* onMapButton() const { return _onMap; }
  QWidget* inMapsButton() const { return _inMaps; }
  QWidget* taxiButton() const { return _taxi; }
  // The photo is neither on its way nor waiting to be decoded (asks for the
  // decode when the bytes are in): a picture of the card taken now shows it.
  bool pictureSettled() const;
  std::function<void()> onTap;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  struct Row {
    QWidget* widget;
    int gap;
    int fixed;  // -1: one line; 0: the widget's height for the width
  };
  void _build();
  int _lay(int width, int height, bool apply) const;

  feed::RichBlockContext _env;
  PlaceCardInput _in;
  QWidget* _picture = nullptr;
  QWidget* _dot = nullptr;
  QWidget* _name = nullptr;
  QWidget* _chips = nullptr;
  std::vector<Row> _rows;  // under the name and the chips
  QWidget* _actions = nullptr;
  QWidget* _onMap = nullptr;
  QWidget* _inMaps = nullptr;
  QWidget* _taxi = nullptr;
  qreal _ring = 0;
  QWidget* _ringView = nullptr;
  QVariantAnimation _ringAnim;
};

// A small action: icon and optional label in the accent colour.
class MiniAction : public Pressable {
 public:
  MiniAction(QString label, QString icon, QString semantic, std::function<void()> tap, QWidget* parent = nullptr);
  const QString& label() const { return _label; }

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  QString _label, _icon;
};

struct CarouselInput {
  std::vector<rich::RichPlace> places;
  bool anyPhoto = false;
  std::set<int> mapped;
  std::function<void(int)> onMap, inMaps, select;
  std::optional<int> selected;
};

class PlaceCarousel : public QScrollArea {
 public:
  static constexpr int kPad = 14, kGap = 10;
  PlaceCarousel(feed::RichBlockContext env, CarouselInput input, QWidget* parent = nullptr);

  // The width of one card in a window of `windowWidth` (narrow below 700).
  static int widthIn(const QWidget* context, bool anyExtra);
  // The common card height, from the run's cache of 64.
  static int heightFor(const QWidget* context, const std::vector<rich::RichPlace>& places, int width,
                       const feed::RichBlockContext* env);
  static int cacheSize();
  static void clearCache();

  void setInput(CarouselInput input);
  int cardWidth() const { return _width; }
  int cardHeight() const { return _height; }
  PlaceCard* card(int index) const;
  int cardCount() const { return int(_cards.size()); }
  // Scrolls so card `index` shows, animated over `ms` (0: at once).
  void bring(int index, int ms);
  int offset() const;
  int maxOffset() const;
  bool moving() const { return _scroll.state() == QAbstractAnimation::Running; }

 protected:
  // Only a sideways turn scrolls the strip; an upright one scrolls the page.
  void wheelEvent(QWheelEvent* event) override;

 private:
  void _build();

  feed::RichBlockContext _env;
  CarouselInput _in;
  int _width = 0, _height = 0;
  QWidget* _strip = nullptr;
  std::vector<PlaceCard*> _cards;
  QVariantAnimation _scroll;
};

}  // namespace places
