#include "ui/tokens/app_tokens.h"

#include <QPalette>

namespace {

QColor hex(QRgb rgb) { return QColor::fromRgb(rgb); }

// A translucent colour from 0..255 channels and an opacity from 0 to 1.
QColor rgba(int r, int g, int b, qreal a) {
  QColor c(r, g, b);
  c.setAlphaF(float(a));
  return c;
}

BoxShadow shadow(qreal dx, qreal dy, qreal blur, QColor color) {
  return {QPointF(dx, dy), blur, 0, color};
}

BoxShadow edge(QColor color) { return {QPointF(), 0, 0.5, color}; }

AppTokens makeLight() {
  AppTokens t;
  t.brightness = Brightness::light;
  t.bg = hex(0xFAF9F5);
  t.sidebar = hex(0xF5F4ED);
  t.fill = hex(0xF0EEE6);
  t.card = hex(0xFFFFFF);
  t.sheet = hex(0xFFFFFF);
  t.bubble = hex(0xF0EEE6);
  t.hover = rgba(20, 20, 19, 0.045);
  t.pressed = rgba(20, 20, 19, 0.08);
  t.selected = rgba(20, 20, 19, 0.065);
  t.divider = rgba(31, 30, 29, 0.11);
  t.border = rgba(31, 30, 29, 0.2);
  t.text = hex(0x141413);
  t.text2 = hex(0x3D3D3A);
  t.text3 = hex(0x6D6C67);
  t.text4 = hex(0xA3A198);
  t.ink = hex(0x141413);
  t.onInk = hex(0xFAF9F5);
  t.accent = hex(0xC96442);
  t.accentStrong = hex(0xB4583A);
  t.accentTint = rgba(201, 100, 66, 0.11);
  t.accentText = hex(0xA8502F);
  t.onAccent = hex(0xFFFFFF);
  t.brand = hex(0xD97757);
  t.green = hex(0x3A7350);
  t.greenTint = rgba(58, 115, 80, 0.11);
  t.amber = hex(0x935B10);
  t.amberTint = rgba(147, 91, 16, 0.12);
  t.red = hex(0xB3261E);
  t.redTint = rgba(179, 38, 30, 0.09);
  t.blue = hex(0x3A68A8);
  t.blueTint = rgba(58, 104, 168, 0.1);
  t.scrim = rgba(20, 20, 19, 0.4);
  t.focusRing = rgba(201, 100, 66, 0.28);
  t.segment = hex(0xFFFFFF);
  t.trackOff = rgba(31, 30, 29, 0.2);
  t.inverse = hex(0x262624);
  t.onInverse = hex(0xFAF9F5);
  t.shadowSm = {shadow(0, 1, 2, rgba(20, 20, 19, 0.05))};
  t.shadowMd = {shadow(0, 4, 20, rgba(20, 20, 19, 0.055)), edge(rgba(20, 20, 19, 0.16))};
  t.shadowLg = {shadow(0, 12, 32, rgba(20, 20, 19, 0.12)), shadow(0, 2, 6, rgba(20, 20, 19, 0.05)),
                edge(rgba(20, 20, 19, 0.12))};
  t.shadowUp = {shadow(0, -6, 30, rgba(20, 20, 19, 0.1))};
  t.palette = {hex(0xC96442), hex(0x2B6CB0), hex(0x2E8B6E), hex(0xD9A21B),
               hex(0x7B5EA7), hex(0x5BA3C9), hex(0xC2578A), hex(0x7A7A72)};
  return t;
}

AppTokens makeDark() {
  AppTokens t;
  t.brightness = Brightness::dark;
  t.bg = hex(0x262624);
  t.sidebar = hex(0x1F1E1D);
  t.fill = hex(0x30302E);
  t.card = hex(0x30302E);
  t.sheet = hex(0x2B2B29);
  t.bubble = hex(0x141413);
  t.hover = rgba(250, 249, 245, 0.05);
  t.pressed = rgba(250, 249, 245, 0.09);
  t.selected = rgba(250, 249, 245, 0.07);
  t.divider = rgba(250, 249, 245, 0.1);
  t.border = rgba(250, 249, 245, 0.19);
  t.text = hex(0xFAF9F5);
  t.text2 = hex(0xDEDCD1);
  t.text3 = hex(0xA6A39A);
  t.text4 = hex(0x74726B);
  t.ink = hex(0xFAF9F5);
  t.onInk = hex(0x141413);
  t.accent = hex(0xD97757);
  t.accentStrong = hex(0xE38B6D);
  t.accentTint = rgba(217, 119, 87, 0.15);
  t.accentText = hex(0xE59878);
  t.onAccent = hex(0xFFFFFF);
  t.brand = hex(0xD97757);
  t.green = hex(0x73BE91);
  t.greenTint = rgba(115, 190, 145, 0.14);
  t.amber = hex(0xE2AA55);
  t.amberTint = rgba(226, 170, 85, 0.14);
  t.red = hex(0xF4958A);
  t.redTint = rgba(244, 149, 138, 0.14);
  t.blue = hex(0x8BB1EB);
  t.blueTint = rgba(139, 177, 235, 0.14);
  t.scrim = rgba(0, 0, 0, 0.58);
  t.focusRing = rgba(217, 119, 87, 0.28);
  t.segment = hex(0x45443F);
  t.trackOff = hex(0x4A4945);
  t.inverse = hex(0xFAF9F5);
  t.onInverse = hex(0x141413);
  t.shadowSm = {shadow(0, 1, 2, rgba(0, 0, 0, 0.3))};
  t.shadowMd = {shadow(0, 4, 24, rgba(0, 0, 0, 0.28)), edge(rgba(250, 249, 245, 0.14))};
  t.shadowLg = {shadow(0, 14, 36, rgba(0, 0, 0, 0.45)), edge(rgba(250, 249, 245, 0.12))};
  t.shadowUp = {shadow(0, -6, 30, rgba(0, 0, 0, 0.4))};
  t.palette = {hex(0xD97757), hex(0x6FA8E0), hex(0x5DBE9F), hex(0xE5B84A),
               hex(0xA98BD6), hex(0x7FC4E6), hex(0xE08AB3), hex(0xA6A39A)};
  return t;
}

}  // namespace

const AppTokens& AppTokens::light() {
  static const AppTokens set = makeLight();
  return set;
}

const AppTokens& AppTokens::dark() {
  static const AppTokens set = makeDark();
  return set;
}

const AppTokens& AppTokens::forBrightness(Brightness b) {
  return b == Brightness::dark ? dark() : light();
}

Brightness brightnessOf(const QPalette& palette) {
  const QColor window = palette.color(QPalette::Window);
  const QColor text = palette.color(QPalette::WindowText);
  return window.lightnessF() < text.lightnessF() ? Brightness::dark : Brightness::light;
}

std::optional<QColor> AppTokens::counterpart(const AppTokens& from, const AppTokens& to, const QColor& c) {
  static constexpr QColor AppTokens::*kColors[] = {
      &AppTokens::bg,        &AppTokens::sidebar,    &AppTokens::fill,         &AppTokens::card,
      &AppTokens::sheet,     &AppTokens::bubble,     &AppTokens::hover,        &AppTokens::pressed,
      &AppTokens::selected,  &AppTokens::divider,    &AppTokens::border,       &AppTokens::text,
      &AppTokens::text2,     &AppTokens::text3,      &AppTokens::text4,        &AppTokens::ink,
      &AppTokens::onInk,     &AppTokens::accent,     &AppTokens::accentStrong, &AppTokens::accentTint,
      &AppTokens::accentText, &AppTokens::onAccent,  &AppTokens::brand,        &AppTokens::green,
      &AppTokens::greenTint, &AppTokens::amber,      &AppTokens::amberTint,    &AppTokens::red,
      &AppTokens::redTint,   &AppTokens::blue,       &AppTokens::blueTint,     &AppTokens::scrim,
      &AppTokens::focusRing, &AppTokens::segment,    &AppTokens::trackOff,     &AppTokens::inverse,
      &AppTokens::onInverse};
  for (const auto field : kColors)
    if (from.*field == c) return to.*field;
  return std::nullopt;
}
