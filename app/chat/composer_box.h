#pragma once

// The composer at the bottom of the chat screen: the area (read-only notice,
// box, federation rows), the rounded box with its scrolling column, the text
// field and the chip row. The views hold no state of their own beyond what
// they show; ChatState decides and they update in place.

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <limits>
#include <tuple>
#include <optional>

#include "ui/kit/kit_accessible.h"

class ComposerHost;
class QuoteHolder;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;
class QGraphicsOpacityEffect;
class QVariantAnimation;
class KitAnnouncer;
class KitLabel;
class AppSwitch;
class AppIconButton;
class SendButton;
class Pressable;
class AgentSwitch;
class DepthButton;
class ModelChip;
namespace machines {
class WhereChip;
class AccessChip;
}  // namespace machines
class ComposerPart;
class ComposerModelPill;
class ComposerSteerButton;
class ComposerAutopilotButton;

// The composer's text field: lines grow from 2 to 12, then it scrolls.
class ComposerField : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit ComposerField(QWidget* parent = nullptr);

  // Sees key presses first; true consumes the key.
  std::function<bool(QKeyEvent*)> onKey;
  // The paste shortcut and the menu's paste items.
  std::function<void()> onPaste;
  // A press or tap on the field.
  std::function<void()> onPress;
  // The desktop context menu at a global point.
  std::function<void(QPoint global)> onMenu;

  // The whole text, with the caret at `caret` (the end when none).
  void setValue(const QString& text, std::optional<int> caret = std::nullopt);
  void setMaxFieldHeight(int height);
  int maxFieldHeight() const { return _maxHeight; }
  // The height the text asks for, within 2..12 lines, 48 px and the maximum.
  int wantedHeight() const;
  int lineHeight() const;
  void fitHeight();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _applyStyle();
  int _maxHeight = 48;
  int _lastWidth = -1;
};

// What is held for the next message above the field: a quote or a reply target.
class QuoteBar : public QWidget {
 public:
  QuoteBar(QuoteHolder* holder, QWidget* parent = nullptr);
  void setDraftKey(const QString& key);
  void refresh();
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<QuoteHolder> _holder;
  QString _key;
  AppIconButton* _close = nullptr;
};

// The row under the field: attach, chips, model area, steer and send controls.
class ComposerChipRow : public QWidget {
  Q_OBJECT
 public:
  ComposerChipRow(ComposerHost& host, QWidget* parent);
  // Everything but the send controls, with the composer.
  void refresh();
  // The steer button and the send controls, on every change of the text.
  void refreshSend();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return QSize(0, 36); }

  AppIconButton* attachButton() const { return _attach; }
  SendButton* sendButton() const { return _send; }
  QWidget* steerButton() const;
  QWidget* micButton() const;
  QWidget* modelArea() const { return _modelArea; }
  AgentSwitch* agentSwitch() const { return _agent; }
  QWidget* autopilotButton() const;
  DepthButton* depthButton() const { return _depth; }
  ModelChip* modelChip() const { return _chip; }
  QWidget* modelPill() const;
  machines::WhereChip* whereChip() const { return _where; }
  machines::AccessChip* accessChip() const { return _access; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _layout();
  void _dim(bool dim);

  ComposerHost& _host;
  AppIconButton* _attach = nullptr;
  AgentSwitch* _agent = nullptr;
  machines::WhereChip* _where = nullptr;
  machines::AccessChip* _access = nullptr;
  ComposerAutopilotButton* _autopilot = nullptr;
  QWidget* _modelArea = nullptr;
  ComposerModelPill* _pill = nullptr;
  ModelChip* _chip = nullptr;
  DepthButton* _depth = nullptr;
  ComposerSteerButton* _steer = nullptr;
  ComposerPart* _mic = nullptr;
  SendButton* _send = nullptr;
  std::optional<bool> _dimmed;
  std::optional<std::tuple<bool, bool, bool, bool, std::optional<QString>, bool, bool, bool>> _sendSeen;
  QList<QGraphicsOpacityEffect*> _dimEffects;
  QVariantAnimation* _dimAnimation = nullptr;
};

// The rounded frame: the column over the chip row. In a media mode a reader hears it as the
// studio, once, as the focus comes into it.
class ComposerBox : public QWidget, public KitAccessible {
  Q_OBJECT
 public:
  ComposerBox(ComposerHost& host, QWidget* parent);
  void refresh();
  void setSizes(qreal maxHeight, qreal stripSize);
  void setFocusLook(bool focused);
  bool focusLook() const { return _focused; }
  qreal maxHeight() const { return _maxHeight; }
  qreal stripSize() const { return _stripSize; }

  ComposerField* field() const { return _field; }
  ComposerChipRow* chipRow() const { return _row; }
  QuoteBar* quoteBar() const { return _quote; }
  QScrollArea* column() const { return _scroll; }
  KitLabel* pictureHint() const { return _hint; }
  ComposerPart* attachments() const { return _attachments; }
  ComposerPart* recordingStrip() const { return _recordingStrip; }
  ComposerPart* dictationLines() const { return _dictations; }
  ComposerPart* mediaPlate() const { return _plate; }
  ComposerPart* mentionList() const { return _mentions; }

  // Fits the column to its content and the room left; keeps its bottom in view.
  void fitColumn();

  // Names the box for the studio (none: text mode) at once, ahead of the focus a change of
  // mode moves; says so when it closed in the same chat.
  void tellStudio(const QString& studio);
  KitSemantics semantics() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:

  ComposerHost& _host;
  QVBoxLayout* _outer = nullptr;
  QScrollArea* _scroll = nullptr;
  QWidget* _columnWidget = nullptr;
  QVBoxLayout* _columnLayout = nullptr;
  ComposerPart* _attachments = nullptr;
  ComposerPart* _dictations = nullptr;
  ComposerPart* _plate = nullptr;
  ComposerPart* _mentions = nullptr;
  KitLabel* _hint = nullptr;
  QuoteBar* _quote = nullptr;
  ComposerField* _field = nullptr;
  ComposerPart* _recordingStrip = nullptr;
  ComposerChipRow* _row = nullptr;
  bool _focused = false;
  bool _fitQueued = false;
  QString _studio, _studioKey;  // the studio told of, and the draft it was for
  KitAnnouncer* _announcer = nullptr;  // made when the studio first closes
  qreal _maxHeight = 150;
  qreal _stripSize = 56;
};

// The strip at the bottom of the chat screen.
class ComposerArea : public QWidget {
  Q_OBJECT
 public:
  ComposerArea(ComposerHost& host, QWidget* parent);
  // With the chat screen: the state shown, the sizes for the body height.
  void refresh();
  void setBodyHeight(qreal height);
  qreal bodyHeight() const { return _bodyHeight; }

  ComposerBox* box() const { return _box; }
  QWidget* suspendedNotice() const { return _suspended; }
  QWidget* fedRow() const { return _fedRow; }
  // The AI switch's row is made when a mirror chat with AI answers first shows: null before.
  KitLabel* fedHint() const { return _fedHint; }
  AppSwitch* noAiSwitch() const { return _noAi; }
  KitLabel* noAiHint() const { return _noAiHint; }
  // Where the sponsor bar of mirror chats goes (under the box).
  QVBoxLayout* fedLayout() const { return _fedLayout; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _place();
  void _makeFedSwitch();

  ComposerHost& _host;
  QVBoxLayout* _layout = nullptr;
  QWidget* _boxHost = nullptr;
  ComposerBox* _box = nullptr;
  QWidget* _suspended = nullptr;
  QWidget* _fedRow = nullptr;
  QVBoxLayout* _fedLayout = nullptr;
  KitLabel* _fedHint = nullptr;
  AppSwitch* _noAi = nullptr;
  KitLabel* _noAiHint = nullptr;
  qreal _bodyHeight = std::numeric_limits<qreal>::infinity();
};

// The box's sizes for a body height (the window height when it is not finite).
struct ComposerSizes {
  qreal maxHeight = 150;    // of the box
  qreal stripSize = 56;     // handed to the attachment strip
  qreal fieldMaxHeight = 74;
};
ComposerSizes composerSizes(qreal bodyHeight, qreal windowHeight);
