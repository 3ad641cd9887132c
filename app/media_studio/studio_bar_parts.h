#pragma once

// Pieces the photo, video and audio studio bars share: the option chip and
// its row, the two-segment chat-mode toggle, the top row with the model pill
// and its narrow form, an input thumbnail, and the lower message area (reuse,
// hints, the blocked reason, the double-payment guard, the quote's texts and
// the sync notice). Chip tables are plain values (`StudioChip`) worked out by
// each bar's functions, so tests read them without widgets.

#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "media_studio/media_plate.h"
#include "platform/task_set.h"
#include "ui/kit/pressable.h"
#include "ui/kit/sheet.h"

class AppButton;
class AppIconButton;
class KitLabel;
class LucideIcon;
class MediaComposer;
class QHBoxLayout;
class QVBoxLayout;
class WorkspaceSyncNotice;

// One chip of a bar's option row as the tables give it.
struct StudioChip {
  QString key, icon, label;
  bool active = false;   // set away from its default: drawn highlighted
  bool enabled = true;
  Json next;             // a stepping chip: the value a tap sets; null otherwise
  bool sheet = false;    // a tap opens the chip's sheet
  QString what;          // what a chip showing only its value sets, for a reader
};

// The chip as a reader names it: "Формат: 1:1" for a value, its label otherwise.
QString studioChipName(const StudioChip& chip);

// The entry after `current` in `list`, wrapping; the first one when `current`
// is not in it; null for an empty list. Numbers compare by value, the rest
// by their text form.
Json studioStep(const Json& list, const Json& current);
// Numbers and texts compare as the chips show them: 3 equals 3.0 and "3".
bool studioSame(const Json& a, const Json& b);
// The top row stacks: narrower than `minWidth`, or text scaled above `maxScale`.
bool studioNarrow(int width, qreal scale, int minWidth, qreal maxScale);

// How the three bars draw their chips and toggles.
enum class StudioLook { photo, video, audio };

// `_MiniChip`, `_VideoMiniChip` and `_AudioMiniChip`: a bordered chip with
// a line icon and a caption label.
class StudioMiniChip : public Pressable {
  Q_OBJECT

 public:
  StudioMiniChip(StudioLook look, QWidget* parent = nullptr);
  void set(const StudioChip& chip, std::function<void()> onTap);
  const StudioChip& chip() const { return _chip; }

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;
  void changeEvent(QEvent* event) override;

 private:
  StudioLook _look;
  StudioChip _chip;
};

// A sideways-scrolling strip of widgets (chips, thumbnails); a vertical wheel
// scrolls it too, and a focused item is brought into view.
class StudioStrip : public QScrollArea {
  Q_OBJECT

 public:
  StudioStrip(int spacing, QWidget* parent = nullptr);
  QHBoxLayout* row() const { return _row; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void wheelEvent(QWheelEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* _inner;
  QHBoxLayout* _row;
};

// A row of chips kept by key: `show` updates the chips in place and adds,
// hides or reorders only what changed.
class StudioChipRow : public StudioStrip {
  Q_OBJECT

 public:
  StudioChipRow(StudioLook look, QWidget* parent = nullptr);
  void show(const std::vector<StudioChip>& chips, const std::function<void(const StudioChip&)>& onTap);
  StudioMiniChip* chip(const QString& key) const;

 private:
  StudioLook _look;
  std::map<QString, StudioMiniChip*> _chips;
  QStringList _order;
};

// The chat-mode toggle: "direct" and "dialog" segments.
class StudioModeToggle : public QWidget {
  Q_OBJECT

 public:
  struct Segment {
    QString value, label, icon;
  };
  StudioModeToggle(StudioLook look, const QString& keyPrefix, Segment direct, Segment dialog,
                   std::function<void(const QString&)> onChanged, QWidget* parent = nullptr);
  void setDialog(bool dialog);
  bool dialog() const { return _dialog; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  class Part;
  StudioLook _look;
  bool _dialog = false;
  std::vector<Part*> _parts;
};

// The model pill: the label, the price badge on its patch, a chevron.
class StudioModelPill : public Pressable {
  Q_OBJECT

 public:
  explicit StudioModelPill(QWidget* parent = nullptr);
  void set(const QString& label, const QString& badge, bool badgeTinted, const QString& semantic);
  const QString& label() const { return _label; }
  const QString& badge() const { return _badge; }

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  QString _label, _badge;
  bool _tinted = false;
};

// The small bordered pill of the dialog line: the chat's text model and a chevron.
class StudioTextModelPill : public Pressable {
  Q_OBJECT

 public:
  explicit StudioTextModelPill(QWidget* parent = nullptr);
  void setLabel(const QString& label);
  const QString& label() const { return _label; }

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  QString _label;
};

// The top row: toggle, model pill, options and close buttons, laid out on
// one line or stacked (toggle and buttons, then the pill across).
class StudioTopRow : public QWidget {
  Q_OBJECT

 public:
  StudioTopRow(StudioModeToggle* toggle, StudioModelPill* pill, std::function<void()> onOptions,
               std::function<void()> onClose, int minWidth, qreal maxScale, QWidget* parent = nullptr);
  bool stacked() const { return _stacked; }
  // The bar's margins beside the row: it stacks by the bar's width.
  void setInset(int inset);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  bool _wants(int width) const;
  void _lay(int width);

  StudioStrip* _toggleStrip;
  StudioModeToggle* _toggle;
  StudioModelPill* _pill;
  AppIconButton *_options, *_close;
  int _minWidth;
  qreal _maxScale;
  int _inset = 0;
  bool _stacked = false;
};

// An input thumbnail of an earlier job's file: the picture (or a placeholder
// icon), a corner label and a remove button.
class StudioRefThumb : public QWidget {
  Q_OBJECT

 public:
  StudioRefThumb(StudioLook look, std::shared_ptr<MediaComposer> composer, QString job, qint64 n, QWidget* parent = nullptr);
  void setLabel(const QString& label);
  void setOnRemove(std::function<void()> onRemove);
  const QString& job() const { return _job; }
  qint64 n() const { return _n; }
  const QString& label() const { return _label; }
  bool hasPicture() const { return !_picture.isNull(); }
  bool loading() const { return _tasks.size() > 0; }
  // Loads again when no picture came and no load runs (a failed load is not kept).
  void retry();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void _load();

  StudioLook _look;
  std::shared_ptr<MediaComposer> _composer;
  QString _job;
  qint64 _n;
  QString _label;
  QPixmap _picture;
  AppIconButton* _remove;
  platform::TaskSet _tasks;
};

// A plain text with a small text button after it, wrapping: the switch hints.
struct StudioHint {
  QString text, button, key;
  std::function<void()> onTap;
  bool accent = false;  // the text in the accent colour (else the amber one)
};

// The lower part of a bar, items in order: reuse, hints, an extra widget of
// the bar's own, the blocked reason with its optional button, the guard
// against paying twice, the quote error, warnings, notes and the sync notice.
class StudioMessages : public QWidget {
  Q_OBJECT

 public:
  StudioMessages(std::shared_ptr<MediaComposer> composer, QWidget* parent = nullptr);
  void setComposer(std::shared_ptr<MediaComposer> composer);
  // Placed between the hints and the blocked reason.
  void setExtra(QWidget* extra);
  // `whyButton`: the button that follows the blocked reason, if any.
  void show(const std::optional<QString>& why, const std::vector<StudioHint>& hints,
            const std::optional<StudioHint>& whyButton);

 private:
  QWidget* _hintRow(const StudioHint& hint);

  std::shared_ptr<MediaComposer> _composer;
  QVBoxLayout* _column;
  AppButton* _reuse;
  QWidget* _hints;
  QVBoxLayout* _hintColumn;
  QStringList _hintKeys;
  QWidget* _extraSlot;
  QWidget* _whyRow;
  KitLabel* _why;
  AppButton* _whyButton;
  std::function<void()> _whyTap;
  QWidget* _guard;
  KitLabel *_quoteError, *_warnings, *_notes;
  WorkspaceSyncNotice* _sync;
};

// Asks before the chat's unknown send stops blocking a new one; on yes,
// awaits the composer's `allowSeparateSubmission`.
void studioSeparate(QWidget* context, std::shared_ptr<MediaComposer> composer);

// `child` in a box that keeps `top` px free above it.
QWidget* studioBoxed(QWidget* child, int top, QWidget* parent);

// Opens a sheet of choice chips, titled `title`; a tap runs the choice and
// closes the sheet.
struct StudioChoice {
  QString key, label;
  bool selected = false;
  std::function<void()> onChoose;
};
void studioChoiceSheet(QWidget* context, const QString& title, std::vector<StudioChoice> choices);
// Shows a sheet over `context` and forgets it; nothing when `context` went.
void studioSheet(QWidget* context, AppModalBuilder build, AppSheetOptions options);

// The price text of the model pill and whether its patch takes the accent tint.
struct StudioBadge {
  QString text;
  bool tinted = false;
};

// The frame of a studio bar: one panel tinted with the accent colour holding,
// top to bottom, the top row, the dialog line, the inputs, the chip rows, the
// improvement banner, the task and price line and the messages. A bar fills
// the pieces on each build; it keeps no state of its own and follows the
// composer's notifications and the plate's inputs.
class StudioBarFrame : public QWidget {
  Q_OBJECT

 public:
  void setInputs(const MediaPlateInputs& inputs);
  const MediaPlateInputs& inputs() const { return _in; }
  // Shows the composer as it is now.
  void refresh();

 protected:
  struct Texts {
    QString prefix;  // "photo", "video", "audio"
    StudioModeToggle::Segment direct;
    int minWidth;
    qreal maxScale;
  };
  StudioBarFrame(StudioLook look, Texts texts, QWidget* parent);
  virtual void _build() = 0;
  void paintEvent(QPaintEvent* event) override;
  // The pieces every bar shows the same way.
  void _showBanner();
  void _showPriceLine(bool shown);
  void _showDialogLine(bool dialog, const QString& text);
  // The top row and the dialog line: the mode, the model pill (`chip`, its price `badge`, `tip`)
  // and, in a dialog, `line`.
  void _showModel(bool dialog, const QString& chip, const StudioBadge& badge, const QString& tip,
                  const QString& line);
  void _pickFor(const QString& modeId, const std::optional<QString>& withModel = std::nullopt);
  void _leave();
  // Puts a bar's own row (inputs, tasks), `top` px below what is above it,
  // above the chip row; returns its box, hidden until there is something.
  QWidget* _insertBeforeChips(QWidget* row, int top);
  // The chip row with its taps, then the banner and the price line.
  void _showChips(const std::vector<StudioChip>& chips, bool dialog);
  virtual void _tap(const StudioChip& chip) = 0;

  MediaPlateInputs _in;
  StudioLook _look;
  QVBoxLayout* _column;
  StudioModeToggle* _toggle;
  StudioModelPill* _pill;
  StudioTopRow* _top;
  QWidget* _dialogLine;
  KitLabel* _dialogText;
  StudioTextModelPill* _textModel;
  StudioChipRow* _chips;
  PromptEngineerBanner* _banner;
  QWidget* _bannerBox;
  QWidget* _priceLine;
  KitLabel *_taskTitle, *_price;
  StudioMessages* _messages;
  QMetaObject::Connection _listening;
  bool _building = false;
};

// The input strip of the photo and video bars: one thumbnail per source, kept
// while its job and number stay.
class StudioRefStrip : public StudioStrip {
  Q_OBJECT

 public:
  StudioRefStrip(StudioLook look, QWidget* parent = nullptr);
  // (job, n, label) per source in order.
  struct Ref {
    QString job;
    qint64 n = 0;
    QString label;
  };
  void show(const std::shared_ptr<MediaComposer>& composer, const std::vector<Ref>& refs);
  std::vector<StudioRefThumb*> thumbs() const;
  // A composer source's job and number (0 when missing or out of range).
  static Ref of(const Json& source, QString label);

 private:
  StudioLook _look;
  std::vector<StudioRefThumb*> _thumbs;
};

// A bar with an input strip above its chips (photo, video).
class StudioRefBar : public StudioBarFrame {
  Q_OBJECT

 public:
  StudioRefStrip* inputStrip() const { return _refs; }

 protected:
  // The strip is `height` px high, `top` px below what is above it.
  StudioRefBar(StudioLook look, Texts texts, int height, int top, QWidget* parent);
  // One thumbnail per source with its label; the strip hides when there is none.
  void _showRefs(const std::shared_ptr<MediaComposer>& composer, const Json& sources,
                 const QStringList& labels);

 private:
  StudioRefStrip* _refs;
  QWidget* _refsBox;
};
