#pragma once

#include <QProxyStyle>

class QPushButton;
class QWidget;
struct AppTheme;

// The Qt style of the app: Fusion with the stock components the app uses drawn from the theme in
// force at each widget (AppTheme::of), so one style serves both brightnesses.
class AppStyle : public QProxyStyle {
  Q_OBJECT
 public:
  // The look of a push button. Without a set kind, a default button is filled, a flat one is a
  // text button and any other is elevated.
  enum class ButtonKind { filled, elevated, outlined, text };

  AppStyle();

  static void setButtonKind(QPushButton* button, ButtonKind kind);
  static ButtonKind buttonKind(const QWidget* button, const QStyleOption* option);
  // Marks a field as in error: its border turns red.
  static void setFieldError(QWidget* field, bool error);
  static bool fieldError(const QWidget* field);

  void polish(QWidget* widget) override;
  using QProxyStyle::polish;

  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override;
  QRect subElementRect(SubElement element, const QStyleOption* option,
                       const QWidget* widget) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                       const QWidget* widget) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override;

 private:
  void drawPushButton(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
  void drawScrollBar(const QStyleOptionComplex* option, QPainter* painter,
                     const QWidget* widget) const;
  void drawSlider(const QStyleOptionComplex* option, QPainter* painter,
                  const QWidget* widget) const;
};

// The theme that draws `widget`: the one in force there, else the built-in one of the
// brightness of the option's palette.
const AppTheme& themeForStyle(const QWidget* widget, const QStyleOption* option);
