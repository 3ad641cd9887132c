#pragma once

// The feed block of a "velmora-places" fence: hosts the places block view
// (places_view.h) and gives the title and place names as its text.
//
// The card first paints a still form of the same size (its frame, title, the
// map's box and the carousel's cards) with no widgets, so the first frame of
// a chat makes none and loads no map; the live card follows right after that
// frame, or at once when the pointer, a press or the keyboard reaches it, or
// assistive technology listens. Made after the frame, the live card is laid
// out off the viewport's visible part while its places and tiles load, and
// shows once as the picture it rests as; a user reaching it brings it in.
// That first picture is kept: the same card shown again paints it and makes
// no live card until a user reaches it.

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "agentask/card_block.h"
#include "reply/places_block.h"
#include "reply/reply_body.h"

namespace md {
struct BuildContext;
}

namespace places {

class PlacesBlockView;

class PlacesCard : public agentask::WidgetBlock {
 public:
  static constexpr int kMaxPlaces = 30;
  PlacesCard(feed::RichBlockContext env, std::shared_ptr<const rich::PlacesBlock> block);
  const rich::PlacesBlock& block() const { return *_block; }
  PlacesBlockView* view() const;
  QString plainText() const override { return _summary; }

  // The live view is made now and shows from the next layout on; with
  // `focus`, its first control takes the keyboard once it shows.
  bool live() const { return _live; }
  void makeLive(bool focus = false);

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;

 protected:
  QSizeF layout(qreal width) override;
  bool mayRest() const override { return true; }
  bool settled() const override;

 private:
  // What the live view would show first: the map and its bars, the map's
  // box while the places are looked up, or neither.
  enum class Still { map, loading, none };
  Still _stillState() const;
  void _wakeAfterFrame() const;
  // Made live off view: polled until it rests, then placed where it shows.
  void _makeOffView();
  void _pollOffView(int ms);
  void _stepOffView();
  void _bringIntoView();
  void _paintStill(QPainter& p, const AppTokens& t) const;
  // The key of the picture kept for this card at rest (places_kept.h), or
  // none while the places are not known either way.
  std::optional<QString> _keptKey(qreal dpr, const AppTokens& t) const;
  // The first control of the shown view takes the keyboard, once asked.
  void _focusIfShown();

  feed::RichBlockContext _env;
  std::shared_ptr<const rich::PlacesBlock> _block;
  QString _summary;
  bool _live = false, _focusWhenShown = false;
  mutable bool _wakeQueued = false;
  bool _offView = false, _polling = false;
  std::optional<QRectF> _placedAt;  // where the feed places the card
  Still _still = Still::none;
  QPointer<QWidget> _viewport;
  // The still form drawn once for its width, theme and pixel ratio.
  mutable QPixmap _picture;
  mutable const AppTokens* _pictureTokens = nullptr;
  mutable Still _pictureOf = Still::none;
  mutable bool _pictureKept = false;  // the kept picture of an earlier card
  mutable int _keptGeneration = 0;
};

feed::BlockPtr buildPlacesBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                                const QString& body);

}  // namespace places
