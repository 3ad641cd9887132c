#pragma once

#include <QVariantAnimation>

#include "ui/kit/pressable.h"

enum class AppButtonKind { primary, secondary, tonal, text, link, danger, dangerFill };
enum class AppButtonSize { lg, md, sm };

// Colours and metrics of one button kind and size.
struct AppButtonStyle {
  QColor background, foreground, border;  // invalid: none
  QColor inactiveForeground;              // label and icon while disabled or busy
  QColor disabledBackground;              // disabled and not busy
  qreal borderWidth = 1;
  int height = 36;
  int sidePadding = 16;
  int verticalPadding = 6;
  int minWidth = 64;
  qreal iconSize = 18;
  qreal iconStroke = 1.75;
  qreal spinnerStroke = 2;
  qreal radius = 10;
  int gap = 8;
  TextStyle label;
  std::chrono::milliseconds duration{150};
  std::chrono::milliseconds spinPeriod{1000};

  static AppButtonStyle of(const QWidget* w, AppButtonKind kind, AppButtonSize size);
};

// Draws the indeterminate spinner arc of a progress value in 0..1.
void paintSpinner(QPainter& p, const QRectF& box, qreal phase, const QColor& color, qreal stroke);

// A labelled button. Without onPressed, or while busy, it takes no taps.
class AppButton : public Pressable {
  Q_OBJECT
 public:
  explicit AppButton(const QString& label, std::function<void()> onPressed = {},
                     AppButtonKind kind = AppButtonKind::primary,
                     AppButtonSize size = AppButtonSize::lg, QWidget* parent = nullptr);

  void setLabel(const QString& label);
  // What the button acts on, read after its label ("Удалить: CI") where the same label repeats.
  void setReadWith(const QString& object);
  void setOnPressed(std::function<void()> onPressed);
  void setKind(AppButtonKind kind);
  void setSize(AppButtonSize size);
  void setIcon(const QString& icon);  // empty: none
  void setBusy(bool busy);
  void setExpand(bool expand);

  const QString& label() const { return _label; }
  const QString& icon() const { return _icon; }
  AppButtonKind kind() const { return _kind; }
  bool busy() const { return _busy; }
  bool isActive() const { return _onPressed && !_busy; }
  // The colours now in force (after animation).
  QColor backgroundColor() const { return _bg.color(); }
  QColor foregroundColor() const { return _fg.color(); }
  QColor borderColor() const { return _border.color(); }

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  void _rebuild();

  QString _label, _icon, _readWith;
  std::function<void()> _onPressed;
  AppButtonKind _kind;
  AppButtonSize _size;
  bool _busy = false;
  bool _expand = false;
  Tween _bg, _fg, _border;
  QVariantAnimation _spin;
};

struct AppIconButtonStyle {
  QColor fill;              // of a filled square
  QColor color, disabled;   // icon colours
  qreal radius = 9;
  qreal iconSize = 18;
  qreal stroke = 1.75;

  static AppIconButtonStyle of(const QWidget* w);
};

// An icon-only button with a tooltip: a square of `size` centred in a tap area.
class AppIconButton : public Pressable {
  Q_OBJECT
 public:
  explicit AppIconButton(const QString& icon, std::function<void()> onPressed,
                         const QString& tooltip, QWidget* parent = nullptr);

  void setIcon(const QString& icon);
  void setOnPressed(std::function<void()> onPressed);
  void setTooltip(const QString& tooltip);
  void setSquareSize(int size);
  void setColor(const QColor& color);  // invalid: text2
  void setFilled(bool filled);
  void setTapSize(int width, int height);

  QColor iconColor() const;

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  void _resize();

  QString _icon;
  int _side = 32;
  int _tapWidth = 48;
  int _tapHeight = 48;
  QColor _color;
  bool _filled = false;
};

struct SendButtonStyle {
  QColor running, enabled, disabled;  // square fills
  QColor stop, icon, iconDisabled;
  QSize square{32, 32};
  QSize tap{48, 36};
  qreal radius = 10;
  qreal stopSide = 12;
  qreal stopRadius = 3;
  qreal iconSize = 20;
  qreal stroke = 2;
  std::chrono::milliseconds duration{150};

  static SendButtonStyle of(const QWidget* w);
};

// The composer's send button; while running it is the stop button.
class SendButton : public Pressable {
  Q_OBJECT
 public:
  explicit SendButton(std::function<void()> onPressed = {}, QWidget* parent = nullptr);

  void setOnPressed(std::function<void()> onPressed);
  void setRunning(bool running);
  void setIcon(const QString& icon);
  void setTooltip(const QString& tooltip);  // empty: by state

  bool running() const { return _running; }
  QColor fillColor() const { return _fill.color(); }

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  void _rebuild();

  std::function<void()> _onPressed;
  bool _running = false;
  QString _icon = QStringLiteral("arrow-up");
  QString _tooltip;
  Tween _fill;
};
