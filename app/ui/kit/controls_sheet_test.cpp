// Renders every kit control in both themes to PNG files under the build tree, for a look by eye.

#include <gtest/gtest.h>

#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/stepper.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

namespace {

QWidget* row(std::initializer_list<QWidget*> widgets) {
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setSpacing(10);
  for (QWidget* w : widgets) layout->addWidget(w);
  layout->addStretch();
  return box;
}

QWidget* buttons() {
  auto* box = new QWidget;
  auto* grid = new QGridLayout(box);
  const AppButtonKind kinds[] = {AppButtonKind::primary, AppButtonKind::secondary,
                                 AppButtonKind::tonal,   AppButtonKind::text,
                                 AppButtonKind::link,    AppButtonKind::danger,
                                 AppButtonKind::dangerFill};
  int c = 0;
  for (AppButtonKind kind : kinds) {
    grid->addWidget(new AppButton("Кнопка", [] {}, kind, AppButtonSize::lg), 0, c);
    auto* icon = new AppButton("Иконка", [] {}, kind, AppButtonSize::md);
    icon->setIcon("sparkles");
    grid->addWidget(icon, 1, c);
    grid->addWidget(new AppButton("Нет", {}, kind, AppButtonSize::sm), 2, c);
    auto* busy = new AppButton("Занята", [] {}, kind, AppButtonSize::md);
    busy->setBusy(true);
    grid->addWidget(busy, 3, c);
    ++c;
  }
  return box;
}

class ControlsSheet : public ::testing::TestWithParam<Brightness> {
 protected:
  void TearDown() override { AppTheme::uninstall(); }
};

TEST_P(ControlsSheet, RendersBothThemes) {
  const Brightness b = GetParam();
  AppTheme::install(kavriTheme(b));
  QWidget sheet;
  sheet.setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(&sheet);
  layout->addWidget(buttons());
  auto* filled = new AppIconButton("settings", [] {}, "Настройки");
  filled->setFilled(true);
  auto* running = new SendButton(nullptr);
  running->setRunning(true);
  layout->addWidget(row({new AppIconButton("pencil", [] {}, "Изменить"), filled,
                         new AppIconButton("trash-2", {}, "Удалить"), new SendButton([] {}),
                         new SendButton(nullptr), running}));
  layout->addWidget(row({new AppSwitch(true, [](bool) {}), new AppSwitch(false, [](bool) {}),
                         new AppSwitch(true, {}), new AppCheckbox(true, [](bool) {}),
                         new AppCheckbox(false, [](bool) {}), new AppCheckbox(true, {})}));
  auto* seg = new AppSegmented({{1, "День", {}}, {2, "Неделя", "calendar"}, {3, "Месяц", {}}}, 2,
                               [](const QVariant&) {});
  seg->setFixedWidth(320);
  auto* chip = new AppChip("Выбран", true, [] {});
  chip->setIcon("check");
  auto* wrap = new AppChip("Длинная подпись, которой тесно в одной строке чипа и она переносится",
                           false, [] {});
  wrap->setWrap(true);
  wrap->setIcon("sparkles");
  wrap->setFixedWidth(260);
  layout->addWidget(row({seg, chip, new AppChip("Обычный", false, [] {}), wrap}));
  layout->addWidget(row({new AppStepper(3, [](int) {}, daysText, 0, 3, "Дни"),
                         new AppStepper(0, [](int) {}, daysText, 0, 30, "Дни")}));
  auto* fields = new QWidget;
  auto* fieldGrid = new QGridLayout(fields);
  // Fields of one row line up at the top, whatever shows under their boxes.
  auto* name = new AppTextField({.label = "Имя", .hint = "Как к вам обращаться",
                                 .helper = QString("Видно только вам")});
  fieldGrid->addWidget(name, 0, 0, Qt::AlignTop);
  auto* secret = new AppTextField({.label = "Пароль", .error = QString("Неверный пароль"),
                                   .obscure = true});
  fieldGrid->addWidget(secret, 0, 1, Qt::AlignTop);
  auto* typed = new AppTextField({.label = "Ключ", .mono = true});
  typed->setText("sk-4f2a-91bc");
  fieldGrid->addWidget(typed, 0, 2, Qt::AlignTop);
  fieldGrid->addWidget(new AppTextField({.hint = "Заметка", .maxLines = 5, .minHeight = 90}), 1, 0);
  fieldGrid->addWidget(new AppTextField({.hint = "Недоступно", .enabled = false}), 1, 1);
  auto* search = new AppSearchField("Поиск", [](const QString&) {}, true);
  search->lineEdit()->setText("отчёт");
  fieldGrid->addWidget(search, 1, 2);
  auto* plainSearch = new AppSearchField("Поиск по чатам", [](const QString&) {});
  fieldGrid->addWidget(plainSearch, 2, 2);
  layout->addWidget(fields);
  auto* groups = new QWidget;
  auto* groupRow = new QHBoxLayout(groups);
  auto* section = new QWidget;
  auto* column = new QVBoxLayout(section);
  column->addWidget(appSectionTitle("Уведомления"));
  column->addWidget(new AppGroup(
      {new AppRow({.title = "Звук", .icon = "bell", .switchValue = true,
                   .onSwitch = [](bool) {}}),
       new AppRow({.title = "Язык", .subtitle = QString("Интерфейс и ответы"), .icon = "globe",
                   .value = QString("Русский"), .onTap = [] {}, .chevron = true}),
       new AppRow({.title = "Удалить аккаунт", .icon = "trash-2", .onTap = [] {},
                   .danger = true})},
      QMargins(16, 0, 16, 0), false, 56));
  column->addWidget(appGroupFooter("Настройки хранятся на этом устройстве."));
  section->setFixedWidth(420);
  groupRow->addWidget(section);
  auto* outlined = new AppGroup({new AppRow({.title = "/home/user/project", .mono = true}),
                                 new AppRow({.title = "Длинное значение", .value = QString(
                                     "очень длинное значение, которое не помещается")})},
                                QMargins(16, 20, 16, 0), true);
  outlined->setFixedWidth(420);
  groupRow->addWidget(outlined, 0, Qt::AlignTop);
  groupRow->addStretch();
  layout->addWidget(groups);
  sheet.adjustSize();
  QTest::qWait(400);  // let the controls' transitions settle

  const QImage image = sheet.grab().toImage();
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  const QString path = uitest::artifactDir() +
                       (b == Brightness::dark ? "/controls_dark.png" : "/controls_light.png");
  ASSERT_TRUE(image.save(path)) << path.toStdString();
  const auto boxTop = [&](AppTextField* f) { return f->mapTo(&sheet, f->boxRect().topLeft()).y(); };
  EXPECT_EQ(boxTop(secret), boxTop(name));
  EXPECT_EQ(boxTop(typed), boxTop(name));
  // Boxes of one column share their left edge, outlined search boxes too.
  const auto left = [&](QWidget* w, QRect box) { return w->mapTo(&sheet, box.topLeft()).x(); };
  EXPECT_EQ(left(search, search->boxRect()), left(typed, typed->boxRect()));
  EXPECT_EQ(left(plainSearch, plainSearch->boxRect()), left(typed, typed->boxRect()));
}

INSTANTIATE_TEST_SUITE_P(Brightness, ControlsSheet,
                         ::testing::Values(Brightness::light, Brightness::dark),
                         [](const auto& info) {
                           return std::string(info.param == Brightness::dark ? "dark" : "light");
                         });

}  // namespace
