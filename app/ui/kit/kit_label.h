#pragma once

#include <QWidget>
#include <optional>

#include "ui/kit/kit_accessible.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_tokens.h"

// A painted text in one style and colour: at most maxLines lines (0: no limit), the last cut
// with an ellipsis; its height follows its width. Assistive technology reads it as static text,
// or as a heading when marked so.
class KitLabel : public QWidget, public KitAccessible {
  Q_OBJECT
 public:
  KitLabel(const QString& text, const TextStyle& style, const QColor& color, int maxLines = 0,
           QWidget* parent = nullptr);

  void setText(const QString& text);
  void setColor(const QColor& color);
  void setStyle(const TextStyle& style);
  void setAlignment(Qt::Alignment align);
  void setHeading(bool heading) { _heading = heading; }
  bool heading() const { return _heading; }
  const QString& text() const { return _text; }
  const QColor& color() const { return _color; }
  // The style as drawn: scaled by the text scale in force here.
  TextStyle shownStyle() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  KitSemantics semantics() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // A colour taken from the tokens follows a switch of the theme.
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString _text;
  TextStyle _style;
  QColor _color;
  int _maxLines;
  Qt::Alignment _align = Qt::AlignLeft;
  bool _heading = false;
  // The brightness of the tokens in force since the label was first polished.
  std::optional<Brightness> _shownIn;
};
