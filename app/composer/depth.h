#pragma once

// The reasoning depth of the composer: effort labels and descriptions, the
// rising bars, the depth button of the chip row and its floating card.

#include <QAbstractSlider>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <utility>

#include "core/effort_label.h"
#include "ui/kit/kit_accessible.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/pressable.h"
#include "state/models_face.h"

class KitLabel;

namespace depth {
class DelayedTip;
}

// The two description lines of an effort; none for a value not in the table.
std::optional<std::pair<QString, QString>> effortDescription(const QString& value);
// How many of the three bars are filled for the effort at `level` of `count`.
int depthFilledBars(int level, int count);

// Colours and metrics of the depth views.
struct DepthStyle {
  QColor active;  // filled bars, the open outline, the slider's active part
  QColor muted;   // empty bars (drawn at half opacity), ends, second lines
  QColor text;    // the effort label of the button
  QColor icon;    // chevrons
  QColor track;   // the slider's inactive part
  qreal barsSize = 14;
  qreal chevronSize = 16;

  static DepthStyle of(const QWidget* w);
};

// The three bars of an effort in a size × size square at `origin`.
void paintDepthBars(QPainter& p, QPointF origin, qreal size, int level, int count,
                    const QColor& active, const QColor& muted);

class DepthBars : public QWidget {
  Q_OBJECT
 public:
  DepthBars(int level, int count, qreal size = 14, QWidget* parent = nullptr);

  void set(int level, int count);
  int level() const { return _level; }
  int count() const { return _count; }
  int filled() const { return depthFilledBars(_level, _count); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int _level, _count;
  qreal _size;
};

// An observable flag: `changed` fires when the value moves.
class DepthFlag : public QObject {
  Q_OBJECT
 public:
  bool value() const { return _value; }
  void set(bool value);

 Q_SIGNALS:
  void changed();

 private:
  bool _value = false;
};

// The chip row's depth control: bars, the effort's label unless compact, and
// a chevron in a pill that is outlined while the card is open. Nothing
// (zero size) when the current model offers no effort choice.
class DepthButton : public Pressable {
  Q_OBJECT
 public:
  DepthButton(ModelsFace state, bool compact, QWidget* parent = nullptr);

  void setCompact(bool compact);
  bool compact() const { return _compact; }
  // "depth-button-open" while the card is open, else "depth-button-shut".
  QString pillKey() const;
  QWidget* pill() const { return _pill; }
  QString tip() const;
  depth::DelayedTip* delayedTip() const { return _tip; }
  // The bars shown: filled count, or 0 without an effort choice.
  int filledBars() const { return _has ? depthFilledBars(_level, _count) : 0; }

  // The full button's width: the selected effort's label on one line, rounded
  // up, plus the fixed parts; 0 without an effort choice.
  static qreal fullWidth(const QWidget* context, const ModelsFace& state);
  // The label style, shared with the model chip.
  static const TextStyle& nameStyle();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _refresh();
  QRectF _pillRect() const;

  ModelsFace _state;
  bool _compact;
  std::optional<bool> _sized;  // the compact flag of the last size given to the layout
  bool _has = false;
  int _level = 0, _count = 0;
  QString _label;
  QWidget* _pill;
  depth::DelayedTip* _tip;
};

// The depth card: the title with the selected effort, a stepped slider over
// the model's efforts, the labels of both ends and the effort's description.
// Driven by mouse or keys; empty without an effort choice.
class DepthCard : public QWidget, public KitAccessible {
  Q_OBJECT
 public:
  static constexpr int kWidth = 340;

  DepthCard(ModelsFace state, std::function<void()> onClose, QWidget* parent = nullptr);
  ~DepthCard() override;

  // True while a depth card is open; every depth button follows it.
  static DepthFlag& shown();
  // The close action of the card on screen, or none.
  using CloseAction = std::function<void()>;
  static CloseAction close();

  bool empty() const { return !_has; }
  int heightFor() const;
  QAbstractSlider* slider() const;
  KitLabel* levelLabel() const { return _level; }
  KitLabel* lowLabel() const { return _low; }
  KitLabel* highLabel() const { return _high; }
  // The description lines, or none while no box shows.
  std::optional<std::pair<QString, QString>> description() const;

  QSize sizeHint() const override;
  KitSemantics semantics() const override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  class DotThumb;
  class Slider;

  void _refresh();
  void _place();
  void _choose(int index);
  void _close();

  ModelsFace _state;
  std::function<void()> _onClose;
  bool _has = false;
  bool _closing = false;
  bool _registered = false;
  QStringList _efforts;
  int _index = 0;
  KitLabel* _title;
  KitLabel* _level;
  Slider* _slider;
  KitLabel* _low;
  KitLabel* _high;
  KitLabel* _first;
  KitLabel* _second;
  QRectF _box;  // the description box, empty without one
};

// Opens the depth card above the composer box that holds `button` and
// completes once the card is gone.
QCoro::Task<> showDepthCard(QWidget* button, ModelsFace state);
