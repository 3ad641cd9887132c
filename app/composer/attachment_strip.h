#pragma once

// The composer's attachment strip: a summary line with bulk actions over the
// chips of ready attachments and of uploads (running, waiting, failed), in
// wrapping rows that scroll within a height.
//
//   auto* strip = new AttachmentStrip(state, hooks, parent);
//   strip->refresh();  // also on every change of the session

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QVariantAnimation>
#include <functional>
#include <optional>

#include "core/json.h"
#include "state/upload.h"
#include "composer/composer_part.h"
#include "ui/kit/pressable.h"
#include "ui/tokens/app_text.h"
#include "state/uploads_face.h"

class KitAnnouncer;

class AppIconButton;
class QScrollArea;

// Sizes of the strip and its chips.
struct AttachmentStripStyle {
  int gap = 6;               // between chips, both ways
  int narrowCap = 116;       // the chip area's height cap on narrow windows
  QMargins padding{4, 4, 4, 6};
  QMargins summaryPadding{2, 0, 2, 4};
  int square = 56;           // picture chips
  int decodeBox = 240;       // pictures decode at most this big
  qreal radius = 8;
  int dotOutside = 6;        // the remove dot's offset past the corner
  int fileMaxWidth = 232, fileMinHeight = 36;
  QMargins filePadding{8, 4, 4, 4};
  int sentRightPadding = 8;
  int markBox = 22, markGap = 7, removeGap = 2;
  int removeSquare = 26, removeTap = 28;
  qreal clockSize = 15, iconStroke = 1.75;
  int ringSize = 18, ringFailedSize = 24;
  qreal ringStroke = 2.5, trackOpacity = 0.18;
  qreal retryIcon = 13;
  int retryPadding = 3;
  std::chrono::milliseconds ringMove{250}, spinTurn{900};
  int dotSize = 18, dotTap = 22;
  qreal dotIcon = 12, dotStroke = 2.2;
  TextStyle name, status, summary, action;

  static const AttachmentStripStyle& standard();
};

// The progress mark of one upload: a red retry button when failed, else an
// accent arc over a faint track that eases to each new value and spins while
// none is known (still when animations are off).
class UploadRing : public Pressable {
  Q_OBJECT
 public:
  explicit UploadRing(QWidget* parent = nullptr);
  void set(std::optional<double> progress, bool failed, std::function<void()> retry);

  std::optional<double> progress() const { return _progress; }
  bool failed() const { return _failed; }
  // No value is known: the arc turns.
  bool indeterminate() const { return !_failed && !_progress; }
  qreal shownValue() const;
  bool spinning() const { return _spin.state() == QAbstractAnimation::Running; }

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;
  KitSemantics semantics() const override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void _syncSpin();
  std::optional<double> _progress;
  bool _failed = false;
  Tween _value;
  QVariantAnimation _spin;
};

// The small round remove button laid over picture chips.
class RemoveDot : public Pressable {
  Q_OBJECT
 public:
  RemoveDot(std::function<void()> action, QWidget* parent = nullptr);

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;
};

// A picture square: the bytes decoded off the UI thread (at most the decode
// box), fitted then cropped to cover, rounded; the old picture stays while a
// new one decodes; a plain box when they do not decode.
class PictureSquare : public Pressable {
  Q_OBJECT
 public:
  explicit PictureSquare(QWidget* parent = nullptr);
  void setBytes(const QByteArray& bytes);
  void setDimmed(bool dimmed);
  bool decoding() const { return _decoding; }
  bool decodeFailed() const { return _failed; }
  const QImage& image() const { return _image; }

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  QByteArray _bytes;
  QImage _image;
  bool _decoding = false, _failed = false, _dimmed = false;
  quint64 _gen = 0;
};

// The chip of one upload, in its picture form (bytes held and a picture name)
// or its file form; `sent` is the read-only form of unsent messages.
class UploadChip : public ComposerPart {
  Q_OBJECT
 public:
  struct Hooks {
    std::function<void(const UploadPtr&)> retry, cancel;
    std::function<void(const UploadPtr&)> edit;  // picture chips that can be edited
    std::function<QWidget*(QWidget* parent, std::function<void()> action)> removeDot;
  };
  UploadChip(UploadsFace state, UploadPtr upload, bool sent, Hooks hooks, QWidget* parent = nullptr);

  void refresh() override;
  // The progress mark only (progress reports).
  void refreshMark();

  const UploadPtr& upload() const { return _upload; }
  bool pictureForm() const { return _picture; }
  bool editable() const;
  bool sent() const { return _sent; }
  QString status() const;  // the file form's second line
  UploadRing* ring() const { return _ring; }
  bool showsClock() const;
  QWidget* removeButton() const { return _remove; }
  PictureSquare* square() const { return _square; }
  Pressable* box() const { return _box; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _build();
  void _place();
  void _tapped();
  QString _shownName() const;

  UploadsFace _state;
  UploadPtr _upload;
  bool _sent;
  Hooks _hooks;
  bool _picture = false, _built = false;
  Pressable* _box = nullptr;  // the file form's box, or the picture square
  PictureSquare* _square = nullptr;
  UploadRing* _ring = nullptr;
  QWidget* _clock = nullptr;
  QWidget* _remove = nullptr;
};

// The chip of one ready attachment record: its kept picture, else a compact
// file card.
class PendingChip : public ComposerPart {
  Q_OBJECT
 public:
  struct Hooks {
    std::function<void(const Json&)> unattach;
    std::function<void(const Json&, const QByteArray&)> edit;
    std::function<void(const Json&)> open;  // none: the card does not open
    std::function<std::optional<QByteArray>(const QString& id)> picture;
    std::function<QWidget*(QWidget* parent, std::function<void()> action)> removeDot;
  };
  PendingChip(Json record, Hooks hooks, QWidget* parent = nullptr);

  void refresh() override;
  const Json& record() const { return _record; }
  bool pictureForm() const { return _square != nullptr; }
  PictureSquare* square() const { return _square; }
  // The control that removes the chip: the picture's dot or the file card's button.
  QWidget* removeButton() const { return _square ? _dot : _remove; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Card;
  Json _record;
  Hooks _hooks;
  PictureSquare* _square = nullptr;
  QWidget* _dot = nullptr;
  Pressable* _remove = nullptr;  // the file form's remove button
  std::shared_ptr<Card> _card;
  std::optional<QPointF> _mouse;
};

// The whole strip.
class AttachmentStrip : public ComposerPart {
  Q_OBJECT
 public:
  struct Hooks {
    std::function<ComposerPart*(QWidget* parent, const UploadPtr&)> uploadChip;
    std::function<ComposerPart*(QWidget* parent, const Json&)> pendingChip;
    std::function<qreal()> maxHeight;  // the height the box gives
    std::function<bool()> narrow;
  };
  AttachmentStrip(UploadsFace state, Hooks hooks, QWidget* parent = nullptr);

  void refresh() override;

  // The summary line's text; empty while it is hidden.
  QString summary() const { return _summaryText; }
  bool summaryBad() const { return _summaryBad; }
  QWidget* retryAllButton() const;
  QWidget* clearButton() const;
  QList<ComposerPart*> chips() const { return _order; }
  QScrollArea* chipArea() const { return _scroll; }
  // The chip area's height cap now.
  int chipCap() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Flow;
  class Action;
  void _layout();
  int _summaryHeight() const;

  UploadsFace _state;
  Hooks _hooks;
  QString _summaryText;
  bool _summaryBad = false;
  Action* _retryAll = nullptr;
  Action* _clear = nullptr;
  QScrollArea* _scroll = nullptr;
  Flow* _flow = nullptr;
  QPointer<KitAnnouncer> _announcer;  // says the count when it changes
  QHash<QString, ComposerPart*> _chips;
  QList<ComposerPart*> _order;
};
