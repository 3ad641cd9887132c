#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "ui/accessible_events_test_util.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/sheet.h"
#include "ui/kit/stepper.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"

namespace {

class KitAccessibility : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&root, true);
    root.resize(1000, 800);
    root.show();
  }
  void TearDown() override {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    AppTheme::uninstall();
  }

  QWidget root;
};

QAccessibleInterface* node(QWidget* w) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  EXPECT_NE(a, nullptr);
  return a;
}

QStringList actions(QAccessibleInterface* a) {
  return a->actionInterface() ? a->actionInterface()->actionNames() : QStringList();
}

const QString kPress = QAccessibleActionInterface::pressAction();
const QString kToggle = QAccessibleActionInterface::toggleAction();

TEST_F(KitAccessibility, ControlsAnnounceRoleNameAndState) {
  struct Want {
    QAccessible::Role role;
    QString name;
    bool disabled = false;
    std::optional<bool> checked{};
    std::optional<bool> selected{};
    QStringList actions{};
  };
  struct Case {
    const char* name;
    std::function<QWidget*(QWidget*)> make;
    Want want;
  };
  const auto noop = [] {};
  const Case cases[] = {
      {"button",
       [&](QWidget* p) {
         return new AppButton("Сохранить", noop, AppButtonKind::primary, AppButtonSize::lg, p);
       },
       {QAccessible::Button, "Сохранить", false, {}, {}, {kPress}}},
      {"disabled button",
       [](QWidget* p) {
         return new AppButton("Сохранить", {}, AppButtonKind::primary, AppButtonSize::lg, p);
       },
       {QAccessible::Button, "Сохранить", true}},
      {"icon button by its tooltip",
       [&](QWidget* p) { return new AppIconButton("x", noop, "Закрыть", p); },
       {QAccessible::Button, "Закрыть", false, {}, {}, {kPress}}},
      {"icon-only button by its tooltip",
       [&](QWidget* p) {
         auto* b = new AppButton(QString(), noop, AppButtonKind::text, AppButtonSize::sm, p);
         b->setIcon("refresh-cw");
         b->setToolTip("Обновить список");
         return b;
       },
       {QAccessible::Button, "Обновить список", false, {}, {}, {kPress}}},
      {"switch on",
       [](QWidget* p) {
         auto* sw = new AppSwitch(true, [](bool) {}, p);
         sw->setSemanticLabel("Уведомления");
         return sw;
       },
       {QAccessible::CheckBox, "Уведомления", false, true, {}, {kPress, kToggle}}},
      {"disabled checkbox off",
       [](QWidget* p) { return new AppCheckbox(false, {}, p); },
       {QAccessible::CheckBox, "", true, false}},
      {"selected chip",
       [&](QWidget* p) { return new AppChip("Быстро", true, noop, p); },
       {QAccessible::Button, "Быстро", false, {}, true, {kPress}}},
      {"row with a switch",
       [](QWidget* p) {
         return new AppRow({.title = "Звук", .switchValue = false, .onSwitch = [](bool) {}}, p);
       },
       {QAccessible::CheckBox, "Звук", false, false, {}, {kPress, kToggle}}},
      {"row without action",
       [](QWidget* p) { return new AppRow({.title = "Версия", .value = QString("1.2")}, p); },
       {QAccessible::Button, "Версия", true}},
      {"heading label",
       [](QWidget* p) {
         auto* label = new KitLabel("Настройки", AppText::title(), Qt::black, 0, p);
         label->setHeading(true);
         return label;
       },
       {QAccessible::Heading, "Настройки"}},
      {"plain label",
       [](QWidget* p) { return new KitLabel("Текст", AppText::body(), Qt::black, 0, p); },
       {QAccessible::StaticText, "Текст"}},
  };
  for (const Case& c : cases) {
    QWidget* w = c.make(&root);
    QAccessibleInterface* a = node(w);
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(a->role(), c.want.role) << c.name;
    EXPECT_EQ(a->text(QAccessible::Name), c.want.name) << c.name;
    const QAccessible::State st = a->state();
    EXPECT_EQ(bool(st.disabled), c.want.disabled) << c.name;
    EXPECT_EQ(bool(st.checkable), c.want.checked.has_value()) << c.name;
    EXPECT_EQ(bool(st.checked), c.want.checked.value_or(false)) << c.name;
    EXPECT_EQ(bool(st.selectable), c.want.selected.has_value()) << c.name;
    EXPECT_EQ(bool(st.selected), c.want.selected.value_or(false)) << c.name;
    EXPECT_EQ(actions(a), c.want.actions) << c.name;
    delete w;
  }
}

// A row that flips its switch is the one check box a reader meets; a row with
// a press of its own leaves its switch to be read and flipped by itself.
TEST_F(KitAccessibility, ARowFlippingItsSwitchReadsAsOneCheckBox) {
  QList<bool> flips;
  AppRow flipping({.title = "Звук", .switchValue = true, .onSwitch = [&](bool v) { flips << v; }}, &root);
  AppRow opening({.title = "Почта", .onTap = [] {}, .switchValue = false, .onSwitch = [](bool) {}}, &root);
  flipping.show();
  opening.show();
  QAccessibleInterface* row = node(&flipping);
  EXPECT_EQ(row->role(), QAccessible::CheckBox);
  EXPECT_TRUE(row->state().checked);
  EXPECT_TRUE(node(flipping.rowSwitch())->state().invisible);
  row->actionInterface()->doAction(kToggle);
  EXPECT_EQ(flips, QList<bool>{false});
  EXPECT_EQ(node(&opening)->role(), QAccessible::Button);
  EXPECT_FALSE(node(opening.rowSwitch())->state().invisible);
  EXPECT_EQ(node(opening.rowSwitch())->role(), QAccessible::CheckBox);
}

// A row opening a part below it says whether it is open.
TEST_F(KitAccessibility, ARowThatOpensAPartReadsAsExpandedOrCollapsed) {
  AppRow fold({.title = "Видео", .onTap = [] {}, .chevron = true}, &root);
  EXPECT_FALSE(node(&fold)->state().expandable);
  fold.setExpanded(false);
  EXPECT_TRUE(node(&fold)->state().expandable);
  EXPECT_TRUE(node(&fold)->state().collapsed);
  EXPECT_FALSE(node(&fold)->state().expanded);
  fold.setExpanded(true);
  EXPECT_TRUE(node(&fold)->state().expanded);
  EXPECT_FALSE(node(&fold)->state().collapsed);
}

TEST_F(KitAccessibility, ActionsDoWhatATapDoes) {
  QList<bool> switched;
  AppSwitch sw(false, [&](bool v) { switched << v; }, &root);
  node(&sw)->actionInterface()->doAction(kToggle);
  EXPECT_EQ(switched, QList<bool>{true});

  // A segment is a selectable button; the control's value marks it.
  QList<QVariant> picked;
  AppSegmented seg({{"a", "Один", {}}, {"b", "Два", {}}}, "b",
                   [&](const QVariant& v) { picked << v; }, &root);
  QAccessibleInterface* first = node(seg.segmentButtons()[0]);
  EXPECT_TRUE(first->state().selectable);
  EXPECT_FALSE(first->state().selected);
  EXPECT_TRUE(node(seg.segmentButtons()[1])->state().selected);
  first->actionInterface()->doAction(kPress);
  EXPECT_EQ(picked, QList<QVariant>{"a"});
}

TEST_F(KitAccessibility, StepperIsOneAdjustableNode) {
  QList<int> got;
  AppStepper stepper(3, [&](int v) { got << v; }, daysText, 0, 3, "Хранить", &root);
  QAccessibleInterface* a = node(&stepper);
  EXPECT_EQ(a->role(), QAccessible::SpinBox);
  EXPECT_EQ(a->text(QAccessible::Name), "Хранить");
  EXPECT_EQ(a->text(QAccessible::Value), "3 дня");
  // At the maximum only the step down is offered.
  EXPECT_EQ(actions(a), QStringList{QAccessibleActionInterface::decreaseAction()});
  a->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
  EXPECT_EQ(got, QList<int>{2});
  ASSERT_NE(a->valueInterface(), nullptr);
  EXPECT_EQ(a->valueInterface()->currentValue().toInt(), 3);
  EXPECT_EQ(a->valueInterface()->maximumValue().toInt(), 3);
  a->valueInterface()->setCurrentValue(0);
  a->valueInterface()->setCurrentValue(9);  // out of range: ignored
  EXPECT_EQ(got, (QList<int>{2, 0}));

  stepper.setValue(0);
  EXPECT_EQ(a->text(QAccessible::Value), "нет");
  EXPECT_EQ(actions(a), QStringList{QAccessibleActionInterface::increaseAction()});
}

TEST_F(KitAccessibility, TextEntriesAreNamedByTheirLabelAndDescribedByTheirMessage) {
  AppTextField field({.label = "Имя", .hint = "Иван", .error = QString("Обязательное поле")},
                     &root);
  QAccessibleInterface* a = node(field.input());
  EXPECT_EQ(a->role(), QAccessible::EditableText);
  EXPECT_EQ(a->text(QAccessible::Name), "Имя");
  EXPECT_EQ(a->text(QAccessible::Description), "Обязательное поле");
  field.setError(std::nullopt);
  // Without a message Qt describes the entry by its hint.
  EXPECT_EQ(a->text(QAccessible::Description), "Иван");

  AppSearchField search("Поиск по чатам", {}, false, &root);
  EXPECT_EQ(node(search.lineEdit())->text(QAccessible::Name), "Поиск по чатам");
}

TEST_F(KitAccessibility, ModalsAreDialogsThatTheBarrierCloses) {
  std::optional<bool> answer;
  [](QWidget* w, std::optional<bool>* out) -> QCoro::Task<> {
    auto task = AppDialog::confirm(w, "Чат будет удалён.", "Удалить", "Удалить чат?");
    *out = co_await std::move(task);
  }(&root, &answer);
  QCoreApplication::processEvents();
  auto* host = root.findChild<AppModalHost*>();
  ASSERT_NE(host, nullptr);
  QAccessibleInterface* a = node(host);
  EXPECT_EQ(a->role(), QAccessible::Dialog);
  EXPECT_EQ(a->text(QAccessible::Name), "Удалить чат?");
  auto* dialog = dynamic_cast<AppDialog*>(host->page());
  EXPECT_EQ(node(dialog->titleLabel())->role(), QAccessible::Heading);
  EXPECT_EQ(actions(a), QStringList{"Закрыть"});
  a->actionInterface()->doAction("Закрыть");
  QCoreApplication::processEvents();
  EXPECT_EQ(answer, std::optional<bool>(false));
}

TEST_F(KitAccessibility, SheetTitleIsAHeadingOnlyBesideTheCloseButton) {
  for (bool closable : {false, true}) {
    [](QWidget* w, bool closable) -> QCoro::Task<> {
      AppModalBuilder build = [](AppModalHost* h) -> QWidget* { return new QWidget(h); };
      auto task = showAppSheet<int>(w, std::move(build),
                                    {.title = QString("Маршрут"), .closable = closable});
      co_await std::move(task);
    }(&root, closable);
    QCoreApplication::processEvents();
    auto* host = root.findChild<AppModalHost*>();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(node(host)->text(QAccessible::Name), "Маршрут");
    auto* sheet = dynamic_cast<AppSheet*>(host->page());
    EXPECT_EQ(node(sheet->titleLabel())->role(),
              closable ? QAccessible::Heading : QAccessible::StaticText);
    host->dismiss();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(KitAccessibility, AMenuWithoutAHeadingIsNamedByTheButtonItOpensFrom) {
  using Item = MacMenuItem<QString>;
  auto* button = new AppButton("Действия с проектом", [] {}, AppButtonKind::text, AppButtonSize::lg, &root);
  auto* field = new QLineEdit(&root);
  field->setAccessibleName("Поиск");
  field->move(0, 60);
  button->show();
  field->show();
  QApplication::setActiveWindow(&root);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&root));
  // From a button: its name; from anything else: "Меню".
  const std::pair<QWidget*, const char*> cases[] = {{button, "Действия с проектом"}, {field, "Меню"}};
  for (const auto& [from, expected] : cases) {
    from->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), from);
    [](QWidget* w) -> QCoro::Task<> {
      auto task = showMacMenu<QString>(w, w->mapToGlobal(QPointF(50, 50)),
                                       QList<Item>{Item{.label = "Редактировать", .value = QString("edit")}});
      co_await std::move(task);
    }(&root);
    QCoreApplication::processEvents();
    auto* menu = root.findChild<MacMenuPopover*>();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(node(menu)->text(QAccessible::Name), QString::fromUtf8(expected));
    menu->dismiss();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(root.findChild<MacMenuPopover*>(), nullptr);
  }
}

TEST_F(KitAccessibility, MenuRowsAreMenuItems) {
  using Item = MacMenuItem<QString>;
  std::optional<std::optional<QString>> result;
  [](QWidget* w, std::optional<std::optional<QString>>* out) -> QCoro::Task<> {
    QList<Item> items = {
        Item{.label = "Светлая", .value = QString("light"), .checked = true},
        Item{.label = "Тёмная", .value = QString("dark"), .hint = QString("ночью")},
        Item::divider(),
        Item{.label = "Как в системе", .value = QString("system"), .enabled = false},
        // A status beside the title: a leading view that names it, a trailing text.
        Item{.label = "Ноутбук",
             .value = QString("laptop"),
             .hint = QString("Москва"),
             .leading = [] {
               auto* dot = new QWidget;
               dot->setAccessibleName("в сети");
               return dot;
             },
             .trailing = QString("занята")},
    };
    auto task = showMacMenu<QString>(w, w->mapToGlobal(QPointF(50, 50)), std::move(items));
    *out = co_await std::move(task);
  }(&root, &result);
  QCoreApplication::processEvents();
  auto* menu = root.findChild<MacMenuPopover*>();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(node(menu)->role(), QAccessible::PopupMenu);
  EXPECT_EQ(node(menu)->text(QAccessible::Name), "Меню");
  const QList<QWidget*> rows = menu->rowViews();
  // The menu keeps the focus; the row the keys move to is told to a reader as focused.
  {
    uitest::AccessibleEvents events;
    menu->activateWindow();
    menu->setFocus(Qt::PopupFocusReason);
    for (const char* expected : {"Светлая", "Тёмная", "Ноутбук", "Светлая"}) {
      QTest::keyClick(menu, Qt::Key_Down);
      const auto told = events.of(QAccessible::Focus);
      ASSERT_FALSE(told.empty());
      EXPECT_EQ(told.back().name, expected);
      EXPECT_EQ(told.back().role, QAccessible::MenuItem);
      EXPECT_TRUE(told.back().node->state().focused) << expected;
    }
    EXPECT_FALSE(node(rows[1])->state().focused) << "only the keys' row";
  }
  QAccessibleInterface* light = node(rows[0]);
  EXPECT_EQ(light->role(), QAccessible::MenuItem);
  EXPECT_TRUE(light->state().checked);
  QAccessibleInterface* dark = node(rows[1]);
  EXPECT_TRUE(dark->state().checkable);
  EXPECT_FALSE(dark->state().checked);
  EXPECT_EQ(dark->text(QAccessible::Description), "ночью");
  QAccessibleInterface* off = node(rows[3]);
  EXPECT_TRUE(off->state().disabled);
  EXPECT_TRUE(actions(off).isEmpty());
  EXPECT_EQ(node(rows[4])->text(QAccessible::Name), "Ноутбук");
  EXPECT_EQ(node(rows[4])->text(QAccessible::Description), "в сети · Москва · занята");
  dark->actionInterface()->doAction(kPress);
  QCoreApplication::processEvents();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, QString("dark"));
}

}  // namespace
