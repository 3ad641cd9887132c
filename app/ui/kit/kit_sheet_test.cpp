// Renders a sheet of the tokens, text styles, icons and stock widgets in both themes to PNG
// files under the build tree, for a look by eye.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QStyleOption>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/kit/lucide.h"
#include "ui/theme/app_style.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/running_arc.h"
#include "ui/ui_test_util.h"

namespace {

constexpr int kWidth = 1180;

// Colour swatches of every token.
class Swatches : public QWidget {
 public:
  explicit Swatches(QWidget* parent) : QWidget(parent) { setFixedSize(kWidth, 3 * 62); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    const std::pair<const char*, QColor> colours[] = {
        {"bg", t.bg},
        {"sidebar", t.sidebar},
        {"fill", t.fill},
        {"card", t.card},
        {"sheet", t.sheet},
        {"bubble", t.bubble},
        {"hover", t.hover},
        {"pressed", t.pressed},
        {"selected", t.selected},
        {"divider", t.divider},
        {"border", t.border},
        {"text", t.text},
        {"text2", t.text2},
        {"text3", t.text3},
        {"text4", t.text4},
        {"ink", t.ink},
        {"onInk", t.onInk},
        {"accent", t.accent},
        {"accentStrong", t.accentStrong},
        {"accentTint", t.accentTint},
        {"accentText", t.accentText},
        {"onAccent", t.onAccent},
        {"brand", t.brand},
        {"green", t.green},
        {"greenTint", t.greenTint},
        {"amber", t.amber},
        {"amberTint", t.amberTint},
        {"red", t.red},
        {"redTint", t.redTint},
        {"blue", t.blue},
        {"blueTint", t.blueTint},
        {"scrim", t.scrim},
        {"focusRing", t.focusRing},
        {"segment", t.segment},
        {"trackOff", t.trackOff},
        {"inverse", t.inverse},
        {"onInverse", t.onInverse},
        {"inset", t.inset()},
    };
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(AppText::desktop().caption.font());
    int i = 0;
    for (const auto& [name, colour] : colours) {
      const QRectF box((i % 14) * 84 + 8, (i / 14) * 62 + 4, 72, 34);
      QPainterPath path;
      path.addRoundedRect(box, 8, 8);
      p.fillPath(path, colour);
      p.setPen(QPen(t.divider, 1));
      p.drawPath(path);
      p.setPen(t.text3);
      p.drawText(QRectF(box.x(), box.bottom() + 2, 84, 18), Qt::AlignLeft, name);
      ++i;
    }
    for (int k = 0; k < 8; ++k) {
      p.setBrush(t.palette[std::size_t(k)]);
      p.setPen(Qt::NoPen);
      p.drawEllipse(QRectF((i % 14) * 84 + 8 + k * 18, (i / 14) * 62 + 12, 14, 14));
    }
  }
};

// Every named style, with a Russian line and figures.
class TextStyles : public QWidget {
 public:
  explicit TextStyles(QWidget* parent) : QWidget(parent) {
    const AppTextDesktop& d = AppText::desktop();
    _rows = {{"display", AppText::display()},
             {"titleL", AppText::titleL()},
             {"title", AppText::title()},
             {"appbar", AppText::appbar()},
             {"bodyL", AppText::bodyL()},
             {"body", AppText::body()},
             {"label", AppText::label()},
             {"group", AppText::group()},
             {"caption", AppText::caption()},
             {"answer", AppText::answer()},
             {"code", AppText::code()},
             {"desktop.body", d.body},
             {"desktop.composer", d.composer},
             {"heading 1", AppText::answerHeading(1, false)},
             {"heading 4", AppText::answerHeading(4, false)},
             {"answerCode", AppText::answerCode(false)},
             {"answerTable (tnum)", AppText::answerTable(false)},
             {"desktop.body, proportional", AppText::desktop().body}};
    int h = 0;
    for (const auto& r : _rows) h += int(r.second.lineHeight().value_or(20)) + 6;
    setFixedSize(kWidth, h + 8);
  }

  static constexpr qreal kSampleLeft = 180;
  static qreal sampleWidth() { return kWidth - kSampleLeft - 10; }
  // The sample line of a row, cut to fit the sheet.
  QString sample(std::size_t row) const {
    const auto& [name, style] = _rows.at(row);
    const bool figures = QString(name).contains("tnum") || QString(name).contains("proport");
    const QString text = figures ? QStringLiteral("1111 7777 0000 — 1 234 567,89 ₽ — 11:11")
                                 : QStringLiteral("Съешь же ещё этих мягких французских булок — "
                                                  "Pack my box with a dozen jugs 0123456789");
    return QFontMetricsF(style.font()).elidedText(text, Qt::ElideRight, sampleWidth());
  }
  std::size_t rows() const { return _rows.size(); }
  const TextStyle& style(std::size_t row) const { return _rows.at(row).second; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    qreal y = 4;
    for (std::size_t i = 0; i < _rows.size(); ++i) {
      const auto& [name, style] = _rows[i];
      const qreal h = style.lineHeight().value_or(20);
      p.setFont(AppText::desktop().caption.font());
      p.setPen(t.text3);
      p.drawText(QRectF(8, y, kSampleLeft - 10, h), Qt::AlignVCenter, name);
      p.setFont(style.font());
      p.setPen(t.text);
      p.drawText(QRectF(kSampleLeft, y, sampleWidth(), h), Qt::AlignVCenter, sample(i));
      y += h + 6;
    }
  }

 private:
  std::vector<std::pair<const char*, TextStyle>> _rows;
};

// The whole icon table.
class IconGrid : public QWidget {
 public:
  explicit IconGrid(QWidget* parent) : QWidget(parent) {
    setFixedSize(kWidth, (int(lucideNames().size()) + kColumns - 1) / kColumns * kCell + 8);
  }

 protected:
  static constexpr int kColumns = 29;
  static constexpr int kCell = 40;

  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    int i = 0;
    for (const QString& name : lucideNames()) {
      const QRectF box((i % kColumns) * kCell + 16, (i / kColumns) * kCell + 8, 24, 24);
      LucideIcon::paint(p, box, LucideIcon::pathOf(name), t.text2, 1.75);
      ++i;
    }
  }
};

QWidget* stockWidgets(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* grid = new QGridLayout(box);
  auto* save = new QPushButton("Сохранить");
  save->setDefault(true);
  auto* cancel = new QPushButton("Отмена");
  auto* more = new QPushButton("Подробнее");
  more->setFlat(true);
  auto* outlined =
      new QPushButton(LucideIcon::icon("plus", AppTokens::of(parent).text), "Добавить");
  AppStyle::setButtonKind(outlined, AppStyle::ButtonKind::outlined);
  auto* off = new QPushButton("Недоступно");
  off->setDefault(true);
  off->setEnabled(false);
  grid->addWidget(save, 0, 0);
  grid->addWidget(cancel, 0, 1);
  grid->addWidget(more, 0, 2);
  grid->addWidget(outlined, 0, 3);
  grid->addWidget(off, 0, 4);

  auto* field = new QLineEdit;
  field->setPlaceholderText("Название чата");
  auto* filled = new QLineEdit("Мой проект");
  auto* error = new QLineEdit("не адрес");
  AppStyle::setFieldError(error, true);
  grid->addWidget(field, 1, 0, 1, 2);
  grid->addWidget(filled, 1, 2);
  grid->addWidget(error, 1, 3, 1, 2);

  auto* on = new QCheckBox("Включено");
  on->setChecked(true);
  auto* offBox = new QCheckBox("Выключено");
  auto* radio = new QRadioButton("Выбрано");
  radio->setChecked(true);
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setValue(60);
  auto* progress = new QProgressBar;
  progress->setValue(60);
  progress->setTextVisible(false);
  progress->setFixedHeight(6);
  grid->addWidget(on, 2, 0);
  grid->addWidget(offBox, 2, 1);
  grid->addWidget(radio, 2, 2);
  grid->addWidget(slider, 2, 3);
  grid->addWidget(progress, 2, 4);

  auto* combo = new QComboBox;
  combo->addItems({"Авто", "Быстро", "Глубоко"});
  auto* tool = new QToolButton;
  tool->setIcon(LucideIcon::icon("settings", AppTokens::of(parent).text2));
  tool->setAutoRaise(true);
  auto* bar = new QScrollBar(Qt::Horizontal);
  bar->setRange(0, 100);
  bar->setPageStep(30);
  bar->setValue(40);
  auto* icons = new QWidget;
  auto* row = new QHBoxLayout(icons);
  row->addWidget(new RunningArc);
  for (const char* name : {"bell", "sparkles", "folder-open", "circle-check"}) {
    row->addWidget(new LucideIcon(name, 18));
  }
  auto* accent = new LucideIcon("heart", 18);
  accent->setColor(AppTokens::of(parent).red);
  row->addWidget(accent);
  grid->addWidget(combo, 3, 0);
  grid->addWidget(tool, 3, 1);
  grid->addWidget(bar, 3, 2);
  grid->addWidget(icons, 3, 3, 1, 2);
  return box;
}

// A menu and a tooltip panel, painted as they show.
class Popups : public QWidget {
 public:
  explicit Popups(QWidget* parent) : QWidget(parent) {
    setFixedSize(kWidth, 150);
    _menu.addAction(LucideIcon::icon("pencil", AppTokens::of(parent).text2), "Переименовать");
    _menu.addAction(LucideIcon::icon("pin", AppTokens::of(parent).text2), "Закрепить");
    _menu.addSeparator();
    _menu.addAction(LucideIcon::icon("trash-2", AppTokens::of(parent).red), "Удалить");
    _menu.adjustSize();
    _menuImage = _menu.grab();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawPixmap(12, 8, _menuImage);
    QStyleOption tip;
    tip.initFrom(this);
    tip.rect = QRect(280, 20, 220, 30);
    style()->drawPrimitive(QStyle::PE_PanelTipLabel, &tip, &p, this);
    const AppTheme& th = *AppTheme::of(this);
    p.setFont(th.tooltip.text.font());
    p.setPen(th.tooltip.text.color);
    p.drawText(tip.rect, Qt::AlignCenter, "Новый чат (Ctrl+N)");
  }

 private:
  QMenu _menu;
  QPixmap _menuImage;
};

class KitSheet : public ::testing::TestWithParam<Brightness> {
 protected:
  void TearDown() override { AppTheme::uninstall(); }
};

TEST_P(KitSheet, RendersBothThemes) {
  const Brightness b = GetParam();
  AppTheme::install(kavriTheme(b));
  QWidget sheet;
  auto* layout = new QVBoxLayout(&sheet);
  auto* title = new QLabel("Velmora UI kit");
  title->setFont(AppText::desktop().titleL.font());
  layout->addWidget(title);
  layout->addWidget(new Swatches(&sheet));
  auto* styles = new TextStyles(&sheet);
  layout->addWidget(styles);
  layout->addWidget(stockWidgets(&sheet));
  layout->addWidget(new Popups(&sheet));
  layout->addWidget(new IconGrid(&sheet));
  sheet.adjustSize();

  const QImage image = sheet.grab().toImage();
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  const QString path = uitest::artifactDir() +
                       (b == Brightness::dark ? "/kit_sheet_dark.png" : "/kit_sheet_light.png");
  ASSERT_TRUE(image.save(path)) << path.toStdString();
  EXPECT_EQ(uitest::css(image.pixelColor(2, 2)), uitest::css(AppTokens::forBrightness(b).bg));
  // Every sample line ends inside the sheet, the largest styles too.
  for (std::size_t i = 0; i < styles->rows(); ++i) {
    const qreal right = styles->geometry().left() + TextStyles::kSampleLeft +
                        QFontMetricsF(styles->style(i).font()).horizontalAdvance(styles->sample(i));
    EXPECT_LE(right, sheet.contentsRect().right() + 1 - layout->contentsMargins().right()) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Brightness, KitSheet,
                         ::testing::Values(Brightness::light, Brightness::dark),
                         [](const auto& info) {
                           return std::string(info.param == Brightness::dark ? "dark" : "light");
                         });

}  // namespace
