#pragma once

#include <QMargins>
#include <QPointer>

#include <optional>

#include "ui/kit/pressable.h"

class AppSwitch;
class QVBoxLayout;

struct AppGroupStyle {
  QColor card, divider;
  QList<BoxShadow> shadow;  // without outline: a hairline ring, then shadowSm in light only
  qreal radius = 12;
  qreal outline = 1;
  qreal hairline = 1;

  static AppGroupStyle of(const QWidget* w);
};

// A card of rows separated by hairlines indented `indent` px from the left.
class AppGroup : public QWidget {
  Q_OBJECT
 public:
  explicit AppGroup(QList<QWidget*> children, QMargins margin = QMargins(16, 0, 16, 0),
                    bool outlined = false, int indent = 14, QWidget* parent = nullptr);

  QList<QWidget*> rows() const { return _rows; }
  // The hairlines' left ends, in this widget.
  QList<QPointF> hairlines() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QList<QWidget*> _rows;
  QMargins _margin;
  bool _outlined;
  int _indent;
};

struct AppRowStyle {
  QColor title, subtitle, value, tile, icon, chevron;
  int minHeight = 44, tallHeight = 54;
  int sidePadding = 14, verticalPadding = 8;
  int leadGap = 12;
  qreal tileSide = 28, tileRadius = 8, iconSize = 16, iconStroke = 1.75;
  int subtitleGap = 2, belowGap = 5;
  int valueGap = 12, valueMax = 140, trailingGap = 8, switchGap = 12, chevronGap = 6;
  qreal chevronSize = 18;
  TextStyle titleText, subtitleText, valueText;

  static AppRowStyle of(const QWidget* w, bool danger, bool mono);
};

// A row of a group: icon tile or leading view, title and subtitle, value, trailing view,
// switch and chevron. With an action (onTap, or a switch with onSwitch) the whole row is a tap
// surface; otherwise it takes no taps.
class AppRow : public Pressable {
  Q_OBJECT
 public:
  struct Options {
    QString title{};
    std::optional<QString> subtitle{};
    QString icon{};
    std::optional<QString> value{};
    std::function<void()> onTap{};
    bool chevron = false;
    std::optional<bool> switchValue{};
    std::function<void(bool)> onSwitch{};
    QWidget* trailing = nullptr;
    bool danger = false;
    int maxLines = 2;
    // Above 0: the value may take up to this share of the window's width in
    // place of the style's fixed cap.
    qreal valueShare = 0;
    bool mono = false;
    QWidget* leading = nullptr;
    QWidget* below = nullptr;
  };

  explicit AppRow(Options options, QWidget* parent = nullptr);

  AppSwitch* rowSwitch() const { return _switch; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  // A row shrinks to its container: its hint follows the width it was given (640 for a row
  // made without a parent), which must not become a floor.
  QSize minimumSizeHint() const override;

 protected:
  void paintContent(QPainter& p) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Parts {
    QRectF lead, text, title, subtitle, below, value, trailing, sw, chevron;
    qreal height = 0;
  };
  Parts _layout(int width) const;

  Options _o;
  AppSwitch* _switch = nullptr;
};

// The heading above a group.
QWidget* appSectionTitle(const QString& title, QWidget* parent = nullptr);
// The caption under a group.
QWidget* appGroupFooter(const QString& text, QWidget* parent = nullptr);
