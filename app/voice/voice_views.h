#pragma once

// The views of voice messages over the deck: the row of one message
// (`VoicePlayer`), the bar under the chat header (`VoiceMiniBar`), the rate
// chip and the waveform painter. They only read the deck and call it.

#include <QColor>
#include <QLineF>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "ui/kit/pressable.h"
#include "voice/voice_deck.h"

class QLabel;

namespace voice {

// The waveform: one rounded line per level 0..31.
struct VoiceBars {
  std::optional<std::vector<int>> bars;
  double progress = 0;
  QColor playedColor, restColor;

  struct Line {
    QLineF line;
    bool played;
  };
  // The lines for a canvas, and the stroke width they take.
  std::vector<Line> lines(QSizeF size, qreal* stroke = nullptr) const;
  void paint(QPainter& p, QSizeF size) const;
  bool shouldRepaint(const VoiceBars& old) const;
};

// The speed chip: the app-wide rate; a tap steps it.
class RateChip : public Pressable {
  Q_OBJECT
 public:
  explicit RateChip(VoiceDeck& deck, QWidget* parent = nullptr);
  QString text() const;

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  VoiceDeck& _deck;
};

// A round button with an icon, or a spinner while busy.
class VoiceButton : public Pressable {
  Q_OBJECT
 public:
  VoiceButton(int side, bool filled, QWidget* parent = nullptr);
  void show(const QString& icon, const QString& label, bool busy);
  QString icon() const { return _busy ? QString() : _icon; }
  bool busy() const { return _busy; }
  void setText(const QString& text);  // drawn instead of the icon
  void setHighlight(bool on);

 protected:
  QSize contentSize() const override { return QSize(_side, _side); }
  void paintContent(QPainter& p) override;
  void timerEvent(QTimerEvent* e) override;

 private:
  int _side;
  bool _filled;
  bool _busy = false;
  bool _highlight = false;
  QString _icon, _text;
  int _spinTimer = 0;
  qreal _phase = 0;
};

class VoicePlayer : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    QString name;
    std::optional<QString> id;
    VoiceItem::Loader load;
    std::optional<std::vector<int>> bars;
    std::optional<double> seconds;
    std::optional<QString> transcript;
    std::function<QCoro::Task<std::optional<QString>>()> transcribe;
    std::optional<QString> messageId;
    NextList next;
    QWidget* trailing = nullptr;
    std::function<void(bool)> onSelecting;
  };

  explicit VoicePlayer(Params params, VoiceDeck& deck = voice::deck(), QWidget* parent = nullptr);
  ~VoicePlayer() override;

  VoiceItem item() const;
  // A new transcript from the record; none never clears a held text.
  void setTranscript(const std::optional<QString>& transcript);

  // What the row shows (tests).
  QString clockText() const { return _clockText; }
  double progress() const { return _bars.progress; }
  bool textShown() const { return _shown; }
  QString heldText() const { return _text.value_or(QString()); }
  int heightFor(int width) const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return heightFor(width); }
  QSize sizeHint() const override;

 Q_SIGNALS:
  // The row's height changed (the text area opened or closed).
  void resized();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void _refresh();
  void _layout();
  void _words();
  void _setSelecting(bool on);
  QRectF _barsRect() const;

  Params _p;
  VoiceDeck& _deck;
  std::optional<QString> _text;
  bool _shown = false;
  bool _busy = false;
  bool _selecting = false;
  bool _on = false, _loadingNow = false;
  VoiceButton* _play;
  VoiceButton* _words_ = nullptr;
  RateChip* _rate;
  QLabel* _textLabel;
  QWidget* _barsArea;
  VoiceBars _bars;
  QString _clockText;
};

class VoiceMiniBar : public QWidget {
  Q_OBJECT
 public:
  VoiceMiniBar(std::function<void(const VoiceItem&)> onOpen, std::function<bool(const VoiceItem&)> hide,
               VoiceDeck& deck = voice::deck(), QWidget* parent = nullptr);
  // The name without its extension: ".hidden" stays whole.
  static QString title(const QString& name);
  QString titleText() const { return _title; }
  QString clockText() const { return _clock; }
  double progress() const { return _progress; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void _refresh();
  QRectF _titleRect() const;

  std::function<void(const VoiceItem&)> _onOpen;
  std::function<bool(const VoiceItem&)> _hide;
  VoiceDeck& _deck;
  VoiceButton* _play;
  RateChip* _rate;
  VoiceButton* _close;
  QString _title, _clock;
  double _progress = 0;
};

}  // namespace voice
