#include "ui/tokens/app_text.h"

#include <algorithm>
#include <cmath>

#include "ui/tokens/app_fonts.h"

namespace {

const QString kWght = QStringLiteral("wght");
const QString kOpsz = QStringLiteral("opsz");

TextStyle build(const QString& family, double size, std::optional<double> height, double weight,
                double tracking) {
  TextStyle s;
  s.family = family;
  s.size = size;
  if (height) s.height = *height / size;
  s.letterSpacing = tracking * size;
  s.weight = AppText::weightClass(weight);
  s.axes = {{kWght, weight}};
  return s;
}

}  // namespace

std::optional<double> TextStyle::lineHeight() const {
  if (!height) return std::nullopt;
  return *height * size;
}

QFont TextStyle::font() const { return AppFonts::font(*this); }

TextStyle TextStyle::withColor(const QColor& c) const {
  TextStyle s = *this;
  s.color = c;
  return s;
}

const QString& AppText::sansFamily() {
  static const QString f = QStringLiteral("Inter");
  return f;
}

const QString& AppText::serifFamily() {
  static const QString f = QStringLiteral("SourceSerif4");
  return f;
}

const QString& AppText::monoFamily() {
  static const QString f = QStringLiteral("JetBrainsMono");
  return f;
}

int AppText::weightClass(double weight) {
  const double hundred = std::floor(weight / 100 + 0.5) * 100;
  return int(std::clamp(hundred, 100.0, 900.0));
}

TextStyle AppText::_sans(double size, double height, double weight, double tracking) {
  TextStyle s = build(sansFamily(), size, height, weight, tracking);
  s.axes.append({kOpsz, std::clamp(size, 14.0, 32.0)});
  s.features = {QStringLiteral("cv11"), QStringLiteral("ss03")};
  return s;
}

TextStyle AppText::_serif(double size, double height, double weight, double tracking) {
  TextStyle s = build(serifFamily(), size, height, weight, tracking);
  s.axes.append({kOpsz, std::clamp(size, 8.0, 60.0)});
  return s;
}

TextStyle AppText::_mono(double size, std::optional<double> height, double weight) {
  return build(monoFamily(), size, height, weight, 0);
}

const TextStyle& AppText::body() {
  static const TextStyle s = _sans(15, 21, 400);
  return s;
}

const TextStyle& AppText::bodyL() {
  static const TextStyle s = _sans(16, 25, 400);
  return s;
}

const TextStyle& AppText::caption() {
  static const TextStyle s = _sans(12.5, 16, 400);
  return s;
}

const TextStyle& AppText::label() {
  static const TextStyle s = _sans(13.5, 18, 500);
  return s;
}

const TextStyle& AppText::group() {
  static const TextStyle s = _sans(13, 16, 600, 0.005);
  return s;
}

const TextStyle& AppText::appbar() {
  static const TextStyle s = _sans(16.5, 22, 600, -0.005);
  return s;
}

const TextStyle& AppText::title() {
  static const TextStyle s = _serif(21, 27, 500, -0.01);
  return s;
}

const TextStyle& AppText::titleL() {
  static const TextStyle s = _serif(26, 32, 470, -0.015);
  return s;
}

const TextStyle& AppText::display() {
  static const TextStyle s = _serif(30, 36, 400, -0.02);
  return s;
}

const TextStyle& AppText::answer() {
  static const TextStyle s = _serif(16, 26, 400);
  return s;
}

const TextStyle& AppText::code() {
  static const TextStyle s = _mono(13, 20, 400);
  return s;
}

const AppTextDesktop& AppText::desktop() {
  static const AppTextDesktop d{
      .answer = _serif(15.5, 25, 400),
      .appbar = _sans(14.5, 20, 600, -0.005),
      .body = _sans(13.5, 19, 400),
      .bodyL = _sans(14.5, 22, 400),
      .caption = _sans(12, 16, 400),
      .composer = _sans(15, 21.9, 400),
      .display = _serif(28, 34, 400, -0.02),
      .group = _sans(12.5, 16, 600, 0.005),
      .label = _sans(13, 17, 500),
      .title = _serif(19, 25, 500, -0.01),
      .titleL = _serif(24, 30, 470, -0.015),
  };
  return d;
}

TextStyle AppText::weight(const TextStyle& style, double weight) {
  TextStyle s = style;
  s.weight = weightClass(weight);
  s.axes = {{kWght, weight}};
  for (const FontAxis& a : style.axes) {
    if (a.tag != kWght) s.axes.append(a);
  }
  return s;
}

TextStyle AppText::tnum(const TextStyle& style) {
  TextStyle s = style;
  s.features.append(QStringLiteral("tnum"));
  return s;
}

TextStyle AppText::answerHeading(int level, bool narrow) {
  auto pick = [narrow](double n, double w) { return narrow ? n : w; };
  switch (level) {
    case 1:
      return _serif(pick(25, 23), pick(32, 30), 620, -0.015);
    case 2:
      return _serif(pick(21, 19.5), pick(28, 27), 600, -0.01);
    case 3:
      return _serif(pick(18, 17), pick(26, 25), 600, -0.005);
    case 4:
      return _serif(pick(16, 15.5), 24, 650, 0);
    case 5:
      return _sans(pick(14, 13.5), 20, 600, 0.005);
    default:
      return _sans(pick(13, 12.5), 20, 500, 0.01);
  }
}

TextStyle AppText::answerCode(bool narrow) {
  TextStyle s = _mono(narrow ? 13.5 : 13, std::nullopt, 480);
  s.weight = 500;
  return s;
}

TextStyle AppText::answerTable(bool narrow) {
  return tnum(narrow ? _sans(14, 20, 400) : _sans(13.5, 19, 400));
}
