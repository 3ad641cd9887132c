#pragma once

// The composer's agent mode switch: a pill with the bot icon and, when there
// is room, the word "Агент"; tinted while on, outlined while off.

#include <QString>
#include <QVariantAnimation>

#include <functional>

#include "ui/kit/kit_paint.h"
#include "ui/kit/pressable.h"

namespace depth {
class DelayedTip;
}

struct AgentSwitchStyle {
  QColor fill, outline, content;  // fill and outline may be transparent
  qreal height = 30;
  int tapHeight = 36;
  qreal paddingWithWord = 10;
  qreal paddingBare = 8;
  qreal border = 1;
  qreal iconSize = 16;
  qreal iconStroke = 1.75;
  qreal gap = 5;
  std::chrono::milliseconds duration{140};

  static AgentSwitchStyle of(const QWidget* w, bool on);
};

class AgentSwitch : public Pressable {
  Q_OBJECT
 public:
  AgentSwitch(bool value, std::function<void(bool)> onChange, QString tooltip, bool showWord,
              QWidget* parent = nullptr);

  void setValue(bool value);
  void setOnChange(std::function<void(bool)> onChange);
  void setTooltip(const QString& tooltip);
  void setShowWord(bool showWord);

  bool value() const { return _value; }
  bool showWord() const { return _showWord; }
  depth::DelayedTip* delayedTip() const { return _tip; }
  // The colours and width now in force (after animation).
  QColor fillColor() const { return _fill.color(); }
  QColor outlineColor() const { return _outline.color(); }
  QColor contentColor() const { return _content.color(); }
  qreal pillWidth() const;

  // The switch's width with or without the word.
  static qreal widthOf(const QWidget* context, bool showWord);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;
  void changeEvent(QEvent* event) override;

 private:
  void _rebuild(bool animate);

  bool _value;
  std::function<void(bool)> _onChange;
  bool _showWord;
  depth::DelayedTip* _tip;
  Tween _fill, _outline, _content;
  QVariantAnimation _width;
};
