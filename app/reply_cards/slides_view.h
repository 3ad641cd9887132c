#pragma once

// The card of "velmora-slides" blocks: one slide at a time on a pager that
// pages by drag, buttons and the arrow keys, the counter with its dots, the
// deck file's button, and the full-screen viewer with the speaker notes that
// hands its slide back when it closes. A snapshot shows a grid of thumbnails.
// "/work/" pictures come from the chat's project files (ProjectFiles).

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "reply/reply_body.h"
#include "reply_cards/slides.h"
#include "ui/blocks/feed_block.h"
#include "ui/blocks/keyed_card.h"

class QKeyEvent;

namespace md {
struct BuildContext;
}
namespace feed {
class BlockPane;
}

namespace reply_cards {

// Where a slide face of w x h puts its text box and its picture box.
struct SlideFaceGeometry {
  qreal pad = 0;
  QRectF text, picture;  // picture empty: none
  bool beside = false;   // the picture at the right of the text, else below it
};
SlideFaceGeometry slideFaceGeometry(qreal w, qreal h, bool hasPicture);
// The card's pager height for its width: 16:9 from 480 px, else 4:3.
qreal slidesPagerHeight(qreal width);
// The face in the viewer's pager of this size.
QSizeF slidesViewerFace(qreal pagerWidth, qreal pagerHeight);
// The grid of the snapshot: columns and one thumbnail's size.
QSizeF slidesThumbSize(qreal width, int* columns = nullptr);

class SlidesPager;

class SlidesBlockView : public feed::KeyedCard {
 public:
  SlidesBlockView(feed::RichBlockContext env, std::shared_ptr<const SlidesBlock> block);
  ~SlidesBlockView() override;
  const SlidesBlock& block() const { return *_block; }
  // Another parsed block: back to the first slide.
  void setBlock(std::shared_ptr<const SlidesBlock> block);
  int index() const { return _index; }
  int count() const { return int(_block->slides.size()); }
  // "Презентация «…», слайдов: N".
  QString summary() const;
  QString plainText() const override { return summary(); }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  // Its parts run by key (press): "slides-prev", "slides-next", "slides-full", "slides-file".
  // Key-down arrows page; true when taken.
  bool key(const QKeyEvent& event);
  // Pages to a slide (clamped), gliding over 200 ms unless motion is reduced.
  void go(int target);
  // The viewer over the window of `anchor` (the active window when null).
  QWidget* openFullScreen(QWidget* anchor = nullptr);
  // What the face of a slide shows in its picture box, once painted.
  enum class Picture { none, empty, plate, shown, web, gated };
  Picture pictureOf(int slide) const;
  // Where the pager stands now: a page, or between two while it glides.
  qreal pagePosition() const;

 private:
  void _build(qreal width) override;
  void _deck(qreal width);
  void _grid(qreal width);
  void _file();
  void _full();
  feed::RichBlockContext _env;
  std::shared_ptr<const SlidesBlock> _block;
  std::shared_ptr<SlidesPager> _pager;
  int _index = 0;
  QPointer<QWidget> _viewer;
};

// The deck over the whole window: the slide as large as it fits, the
// navigation, the notes. Closing (its button, Escape, the back action) hands
// the slide shown to `done`.
class SlidesFullScreen : public QWidget {
  Q_OBJECT
 public:
  SlidesFullScreen(feed::RichBlockContext env, std::shared_ptr<const SlidesBlock> block, int start,
                   std::function<void(int)> done, QWidget* parent);
  ~SlidesFullScreen() override;
  int at() const { return _at; }
  void go(int target);
  feed::BlockPane* nav() const { return _nav; }
  QWidget* notes() const { return _notes; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _shown();
  feed::RichBlockContext _env;
  std::shared_ptr<const SlidesBlock> _block;
  std::shared_ptr<SlidesPager> _pager;
  std::function<void(int)> _done;
  int _at = 0;
  QWidget* _title = nullptr;
  feed::BlockPane* _nav = nullptr;
  QWidget* _notes = nullptr;
  QWidget* _noNotes = nullptr;
  std::shared_ptr<feed::Block> _navHolder;
  QPointer<QWidget> _returnFocus;
};

feed::BlockPtr buildSlidesBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                                const QString& body);

}  // namespace reply_cards
