#include "ui/theme/app_theme.h"

#include <QApplication>
#include <QDialog>
#include <QHash>
#include <QSet>
#include <QMenu>
#include <QStyle>
#include <QVariant>
#include <QWidget>

#include <cmath>

#include "core/held_shapes.h"
#include "ui/theme/app_style.h"
#include "ui/tokens/app_fonts.h"
#include "ui/tokens/app_text_scale.h"

using namespace std::chrono_literals;

namespace {

constexpr char kThemeProperty[] = "velmoraAppTheme";

const AppTheme* g_application = nullptr;

// The fonts of Qt's own widgets, at the app's text scale.
void installFonts(const AppTheme& theme) {
  const qreal k = AppTextScale::instance().effective();
  QApplication::setFont(AppTextScale::apply(theme.textTheme.bodyMedium, k).font());
  QApplication::setFont(AppTextScale::apply(theme.filledButton.label, k).font(), "QPushButton");
  QApplication::setFont(AppTextScale::apply(theme.popupMenu.text, k).font(), "QMenu");
  QApplication::setFont(AppTextScale::apply(theme.tooltip.text, k).font(), "QTipLabel");
}

const QColor kWhite(255, 255, 255);
const QColor kNearBlack(0x0D, 0x0D, 0x0D);

QColor withOpacity(QColor c, qreal opacity) {
  c.setAlphaF(float(opacity));
  return c;
}

// An outline border of fields in a colour and width.
FieldBorder fieldBorder(const QColor& color, qreal width = 1) { return {color, width, 9}; }

// `over` composited on the opaque `under`.
QColor blend(const QColor& under, const QColor& over) {
  const qreal a = over.alphaF();
  return QColor::fromRgbF(float(under.redF() * (1 - a) + over.redF() * a),
                          float(under.greenF() * (1 - a) + over.greenF() * a),
                          float(under.blueF() * (1 - a) + over.blueF() * a));
}

QPalette buildPalette(const AppTokens& t) {
  QPalette p;
  auto all = [&p](QPalette::ColorRole role, const QColor& c) { p.setColor(role, c); };
  all(QPalette::Window, t.bg);
  all(QPalette::WindowText, t.text);
  all(QPalette::Base, t.bg);
  all(QPalette::AlternateBase, t.sidebar);
  all(QPalette::ToolTipBase, t.inverse);
  all(QPalette::ToolTipText, t.onInverse);
  all(QPalette::PlaceholderText, t.text4);
  all(QPalette::Text, t.text);
  all(QPalette::Button, t.card);
  all(QPalette::ButtonText, t.text);
  all(QPalette::BrightText, t.onInk);
  all(QPalette::Light, t.card);
  all(QPalette::Midlight, t.fill);
  all(QPalette::Mid, blend(t.bg, t.border));
  all(QPalette::Dark, t.text4);
  all(QPalette::Shadow, withOpacity(Qt::black, 0.38));
  all(QPalette::Highlight, withOpacity(t.accent, 0.28));
  all(QPalette::HighlightedText, t.text);
  all(QPalette::Link, t.accentText);
  all(QPalette::LinkVisited, t.accentText);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                                   QPalette::HighlightedText, QPalette::PlaceholderText}) {
    p.setColor(QPalette::Disabled, role, t.text4);
  }
  p.setColor(QPalette::Disabled, QPalette::Button, t.fill);
  p.setColor(QPalette::Disabled, QPalette::Highlight, t.selected);
  return p;
}

// The palette of raised surfaces (dialogs, menus): their window and base are `card`.
QPalette surfacePalette(const QPalette& base, const QColor& surface) {
  QPalette p = base;
  p.setColor(QPalette::Window, surface);
  p.setColor(QPalette::Base, surface);
  return p;
}

AppTheme buildTheme(Brightness brightness) {
  const AppTokens& t = AppTokens::forBrightness(brightness);
  const bool dark = brightness == Brightness::dark;
  AppTheme th;
  th.tokens = &t;
  th.lc = dark ? &Lc::dark() : &Lc::light();
  th.fontFamily = AppText::sansFamily();
  th.scaffoldBackground = t.bg;
  th.canvas = t.bg;
  th.dividerColor = t.divider;
  th.hintColor = t.text3;
  th.hoverColor = t.hover;
  th.focusColor = t.hover;
  th.highlightColor = t.selected;
  th.splashColor = t.pressed;
  th.textTheme = appTextTheme(t);
  th.palette = buildPalette(t);

  ColorScheme& cs = th.colorScheme;
  cs.brightness = brightness;
  cs.primary = t.ink;
  cs.onPrimary = t.onInk;
  cs.secondary = t.text3;
  cs.onSecondary = t.bg;
  cs.error = t.red;
  cs.onError = onColor(t.red);
  cs.surface = t.bg;
  cs.onSurface = t.text;
  cs.primaryContainer = t.accentTint;
  cs.onPrimaryContainer = t.accentText;
  cs.secondaryContainer = t.fill;
  cs.onSecondaryContainer = t.text;
  cs.tertiary = t.accent;
  cs.onTertiary = kWhite;
  cs.surfaceDim = t.sidebar;
  cs.surfaceContainerLow = t.sidebar;
  cs.surfaceBright = t.card;
  cs.surfaceContainer = t.card;
  cs.surfaceContainerHigh = t.card;
  cs.surfaceContainerLowest = t.bg;
  cs.surfaceContainerHighest = t.fill;
  cs.onSurfaceVariant = t.text3;
  cs.outline = t.border;
  cs.outlineVariant = t.divider;
  cs.shadow = Qt::black;
  cs.scrim = t.scrim;
  cs.inverseSurface = t.inverse;
  cs.onInverseSurface = t.onInverse;
  cs.inversePrimary = t.accent;
  cs.surfaceTint = Qt::transparent;

  const AppTextTheme& tt = th.textTheme;
  const TextStyle buttonLabel = AppText::weight(tt.labelLarge, 600);
  th.icons = {18, t.text3};
  th.divider = {t.divider, 1, 1};
  th.appBar = {t.bg, t.text, 0, 22, t.text, false, tt.titleMedium};
  th.drawer = {t.sidebar, t.scrim};
  th.listTile = {true, 8, t.text, t.text, t.text3, t.selected};
  th.dialog = {
      t.card, 0, 16, dark ? 0.5 : 0, t.divider, tt.headlineSmall, tt.bodyMedium.withColor(t.text2),
      t.scrim};
  th.bottomSheet = {t.sheet, 0, t.scrim, 28, true, QSizeF(36, 4), t.border};
  th.popupMenu = {t.card, 14, 0.5, t.divider, 8, withOpacity(Qt::black, 0.38), tt.bodyMedium};
  th.menu = {t.card, 14, 0.5, t.divider, 0, QColor(), tt.bodyMedium};
  th.tooltip = {t.inverse, 8, tt.bodySmall.withColor(t.onInverse), 500ms};
  th.snackBar = {t.inverse, tt.bodyMedium.withColor(t.onInverse),
                 dark ? t.accentStrong : QColor(0xF0, 0xA7, 0x88), 14, true};
  th.filledButton = {t.ink, t.onInk, t.fill, t.text4, QColor(), true, QSizeF(64, 36), buttonLabel};
  th.elevatedButton = {t.card,   t.text, QColor(),       t.text4,
                       t.border, true,   QSizeF(64, 36), buttonLabel};
  th.outlinedButton = {QColor(), t.text, QColor(),       t.text4,
                       t.border, true,   QSizeF(64, 28), buttonLabel};
  th.textButton = {QColor(), t.text2, QColor(),       t.text4,
                   QColor(), true,    QSizeF(64, 28), buttonLabel};
  th.iconButton = {t.text2, t.hover, t.pressed};
  th.segmentedButton = {t.text3, t.segment, t.text, t.divider, 14};
  th.chip = {t.card, t.accentTint, t.divider, false, tt.labelLarge.withColor(t.text2)};
  th.input = {t.text3,
              t.text2,
              t.text4,
              t.red,
              QMarginsF(12, 10, 12, 10),
              true,
              false,
              fieldBorder(t.border),
              fieldBorder(t.accent, 1.5),
              fieldBorder(t.red, 1.5)};
  th.textSelection = {t.accent, withOpacity(t.accent, 0.28), t.accent};
  th.progress = {t.text2, t.fill, Qt::transparent};
  th.slider = {t.accent, t.fill, t.accent, t.accentTint};
  th.switchTheme = {kWhite, t.accent, t.trackOff, false, false};
  th.checkbox = {t.accent, Qt::transparent, kWhite, 7, 1.5, t.border};
  th.radio = {t.accent, t.border};
  th.scrollbar = {6, 3, t.border};
  th.expansionTile = {t.text3, t.text3, t.text, t.text, false};
  th.navigationBar = {t.bg, t.selected};
  th.fab = {kWhite, t.accent, 2, true};
  th.badge = {t.accent, kWhite};
  return th;
}

double linear(double channel) {
  return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

}  // namespace

Lc Lc::from(const AppTokens& t) {
  const bool dark = t.brightness == Brightness::dark;
  QColor highlight = dark ? QColor(0xB3, 0x8F, 0x00) : QColor(0xFF, 0xD5, 0x4F);
  highlight.setAlpha(0x55);
  return {t.bg,   t.sidebar, t.fill,  t.card,   t.hover, t.selected, t.divider, t.border,
          t.text, t.text3,   t.text4, t.accent, kWhite,  t.red,      t.green,   highlight};
}

const Lc& Lc::light() {
  static const Lc set = from(AppTokens::light());
  return set;
}

const Lc& Lc::dark() {
  static const Lc set = from(AppTokens::dark());
  return set;
}

const Lc& Lc::of(const QWidget* w) {
  const AppTheme* theme = AppTheme::of(w);
  if (theme && theme->lc) return *theme->lc;
  const Brightness b = theme ? theme->colorScheme.brightness
                             : brightnessOf(w ? w->palette() : QGuiApplication::palette());
  return b == Brightness::dark ? dark() : light();
}

// Declared with the tokens; defined here, where the theme in force is known.
const AppTokens& AppTokens::of(const QWidget* w) {
  const AppTheme* theme = AppTheme::of(w);
  if (theme && theme->tokens) return *theme->tokens;
  if (theme) return forBrightness(theme->colorScheme.brightness);
  return forBrightness(brightnessOf(w ? w->palette() : QGuiApplication::palette()));
}

const FieldBorder& InputThemeData::border(bool focused, bool error) const {
  if (error) return errorBorder;
  return focused ? focusedBorder : enabledBorder;
}

namespace {

// The widgets setOn gave a theme, each with it (also kept as the widget's
// property): a lookup per parent instead of a property search.
QHash<const QWidget*, const AppTheme*>& themedWidgets() {
  static QHash<const QWidget*, const AppTheme*> widgets;
  return widgets;
}

// The dialogs and menus that hold the application theme's surface palette.
QSet<QWidget*>& surfaces() {
  static QSet<QWidget*> widgets;
  return widgets;
}

void setSurface(QWidget* w, const AppTheme& theme) {
  const QColor surface = qobject_cast<QMenu*>(w) ? theme.popupMenu.background : theme.dialog.background;
  w->setPalette(surfacePalette(theme.palette, surface));
}

}  // namespace

const AppTheme* AppTheme::of(const QWidget* w) {
  const auto& themed = themedWidgets();
  if (themed.isEmpty()) return g_application;
  for (; w; w = w->parentWidget())
    if (auto it = themed.constFind(w); it != themed.cend()) return *it;
  return g_application;
}

const AppTheme* AppTheme::application() { return g_application; }

void AppTheme::polishSurface(QWidget* w) {
  if (!g_application || (!qobject_cast<QDialog*>(w) && !qobject_cast<QMenu*>(w))) return;
  auto& all = surfaces();
  if (all.contains(w) || w->testAttribute(Qt::WA_SetPalette)) return;
  all.insert(w);
  QObject::connect(w, &QObject::destroyed, [w] { surfaces().remove(w); });
  setSurface(w, *g_application);
}

void AppTheme::install(const AppTheme& theme) {
  held_shapes::pinLiving();
  AppFonts::use();
  g_application = &theme;
  if (!qobject_cast<AppStyle*>(QApplication::style())) QApplication::setStyle(new AppStyle);
  QApplication::setPalette(theme.palette);
  // Dialogs and menus take their surface palette one by one: a class palette
  // would have every widget of the app test its classes on each palette change.
  for (QWidget* w : std::as_const(surfaces())) setSurface(w, theme);
  installFonts(theme);
  static const bool following = [] {
    QObject::connect(&AppTextScale::instance(), &AppTextScale::changed, qApp, [] {
      if (g_application) installFonts(*g_application);
    });
    return true;
  }();
  (void)following;
}

void AppTheme::uninstall() {
  g_application = nullptr;
  QApplication::setStyle(QStringLiteral("Fusion"));
  const QPalette palette = QApplication::style()->standardPalette();
  QApplication::setPalette(palette);
  const QFont font;
  for (QWidget* w : std::as_const(surfaces())) w->setPalette(palette);
  QApplication::setFont(font);
  for (const char* cls : {"QPushButton", "QMenu", "QTipLabel"}) QApplication::setFont(font, cls);
}

void AppTheme::setOn(QWidget* w, const AppTheme& theme) {
  w->setProperty(kThemeProperty, QVariant::fromValue(reinterpret_cast<quintptr>(&theme)));
  auto& themed = themedWidgets();
  if (!themed.contains(w))
    QObject::connect(w, &QObject::destroyed, [w] { themedWidgets().remove(w); });
  themed.insert(w, &theme);
  w->setPalette(theme.palette);
  w->setFont(AppTextScale::at(w, theme.textTheme.bodyMedium).font());
  w->update();
}

const AppTheme& kavriTheme(Brightness brightness) {
  static const AppTheme light = buildTheme(Brightness::light);
  static const AppTheme dark = buildTheme(Brightness::dark);
  return brightness == Brightness::dark ? dark : light;
}

AppTextTheme appTextTheme(const AppTokens& t) {
  const AppTextDesktop& d = AppText::desktop();
  auto in = [&t](const TextStyle& s) { return s.withColor(t.text); };
  AppTextTheme tt;
  tt.displayLarge = tt.displayMedium = tt.displaySmall = in(d.display);
  tt.headlineLarge = tt.headlineMedium = in(d.titleL);
  tt.headlineSmall = tt.titleLarge = in(d.title);
  tt.titleMedium = in(d.appbar);
  tt.titleSmall = in(AppText::weight(d.label, 600));
  tt.bodyLarge = in(d.bodyL);
  tt.bodyMedium = in(d.body);
  tt.bodySmall = d.caption.withColor(t.text3);
  tt.labelLarge = in(d.label);
  tt.labelMedium = in(d.caption);
  tt.labelSmall = d.caption.withColor(t.text3);
  return tt;
}

double relativeLuminance(const QColor& c) {
  const QColor rgb = c.toRgb();
  return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

QColor onColor(const QColor& c) {
  if (!c.isValid()) return kWhite;
  const double l = relativeLuminance(c);
  const double ld = relativeLuminance(kNearBlack);
  // Comparisons with NaN are false, so colours that cannot be compared get white.
  return (l + 0.05) / (ld + 0.05) > 1.05 / (l + 0.05) ? kNearBlack : kWhite;
}
