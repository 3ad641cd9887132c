// The rename dialog against the fake server's chat patch, the notification
// mode menu and the select field of dialogs. Each state is saved as a picture.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "api/api_error.h"
#include "api/human_error.h"
#include "state/app_state_test_fixture.h"
#include "fake_changes.h"
#include "dialogs/dialog_select.h"
#include "dialogs/notify_mode_menu.h"
#include "dialogs/rename_dialog.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/pressable.h"
#include "ui/ui_test_util.h"

namespace {

using apptest::chatRow;
using apptest::runTask;
using platform::Completion;

QString q(const char* s) { return QString::fromUtf8(s); }

using uitest::click;
using uitest::settle;

void savePicture(QWidget* w, const QString& name) {
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  ASSERT_TRUE(w->grab().toImage().save(uitest::artifactDir() + "/" + name));
}

// ---- Rename --------------------------------------------------------------------

class RenameDialog : public apptest::AppStateChangesTest {
 protected:
  void SetUp() override {
    AppStateChangesTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(900, 600);
    window.show();
    settle();
  }
  void TearDown() override {
    for (int i = 0; i < 4 && uitest::openModal(window); ++i) {
      uitest::openModal(window)->dismiss();
      settle();
    }
    settle();
    AppTheme::uninstall();
    AppStateChangesTest::TearDown();
  }

  // Started, with the chat c1 open.
  AppState& opened() {
    auto& s = makeState();
    runTask(s.start());
    s.currentThread = chatRow("c1");
    server.clearRequests();
    return s;
  }

  AppTextField* field() { return window.findChild<AppTextField*>(QStringLiteral("rename-field")); }

 public:
  AppButton* button(const char* key) { return window.findChild<AppButton*>(QString::fromLatin1(key)); }

  std::vector<vtest::RecordedRequest> patches() const {
    std::vector<vtest::RecordedRequest> out;
    for (const auto& r : server.requests())
      if (r.method == "PATCH") out.push_back(r);
    return out;
  }

  QWidget window;
};

TEST_F(RenameDialog, SavesTheTrimmedNameThenReloadsTheList) {
  struct Case {
    const char* name;
    const char* typed;
    const char* saved;
    bool enter;
  } const cases[] = {
      {"spaces around", "  Отпуск в горах  ", "Отпуск в горах", false},
      {"the same name still goes", "Чат c1", "Чат c1", false},
      {"Enter saves", "По Enter", "По Enter", true},
  };
  AppState& s = opened();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    const QString before = jsonText(s.currentThread, "title");
    auto done = Completion::start(renameDialog(&window, s));
    settle();
    AppTextField* f = field();
    ASSERT_NE(f, nullptr);
    // The old name is there, all of it selected, so that typing replaces it.
    EXPECT_EQ(f->text(), before);
    EXPECT_EQ(f->lineEdit()->selectedText(), before);
    if (c.enter) {
      f->setText(q(c.typed));
      QTest::keyClick(f->lineEdit(), Qt::Key_Return);
    } else {
      f->setText(q(c.typed));
      click(button("rename-save"));
    }
    ASSERT_TRUE(eventually([&] { return done->finished(); }));

    const auto sent = patches();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/v1/threads/c1");
    EXPECT_EQ(Json::parse(sent[0].body), Json({{"title", c.saved}}));
    EXPECT_EQ(jsonText(s.currentThread, "title"), q(c.saved));
    // The list is asked for again after the patch.
    const auto all = server.requests();
    auto patch = std::find_if(all.begin(), all.end(), [](const auto& r) { return r.method == "PATCH"; });
    EXPECT_TRUE(std::any_of(patch, all.end(), [](const auto& r) {
      return r.method == "GET" && r.path == "/v1/threads";
    }));
    EXPECT_EQ(chats->thread("c1").value("title", ""), c.saved);
    EXPECT_TRUE(s.notice.isEmpty());
  }
}

TEST_F(RenameDialog, BlankCancelledOrDismissedSavesNothingAndSaysNothing) {
  struct Case {
    const char* name;
    const char* typed;
    std::function<void(RenameDialog*)> close;
  } const cases[] = {
      {"blank", "   \t ", [](RenameDialog* t) { click(t->button("rename-save")); }},
      {"empty", "", [](RenameDialog* t) { click(t->button("rename-save")); }},
      {"cancel", "Другое", [](RenameDialog* t) { click(t->button("rename-cancel")); }},
      {"dismissed", "Другое", [](RenameDialog* t) { uitest::openModal(t->window)->dismiss(); }},
  };
  AppState& s = opened();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = Completion::start(renameDialog(&window, s));
    settle();
    ASSERT_NE(field(), nullptr);
    field()->setText(q(c.typed));
    c.close(this);
    ASSERT_TRUE(eventually([&] { return done->finished(); }));
    EXPECT_TRUE(patches().empty());
    EXPECT_EQ(jsonText(s.currentThread, "title"), q("Чат c1"));
    EXPECT_TRUE(s.notice.isEmpty());
  }
}

TEST_F(RenameDialog, FailureSaysNotRenamedWithTheReason) {
  AppState& s = opened();
  changes->failRoute(vtest::FakeChanges::kPatchThread, 500, "failed", 1);
  auto done = Completion::start(renameDialog(&window, s));
  settle();
  field()->setText(q("Новое"));
  click(button("rename-save"));
  ASSERT_TRUE(eventually([&] { return done->finished(); }));
  EXPECT_EQ(s.notice, q("Не переименовано. ") +
                          humanError(std::make_exception_ptr(ApiError(500, QStringLiteral("failed")))));
  EXPECT_TRUE(s.noticeBad);
  EXPECT_EQ(jsonText(s.currentThread, "title"), q("Чат c1"));

  // The chat was left while the dialog was open: no request, the same notice.
  s.clearNotice();
  server.clearRequests();
  done = Completion::start(renameDialog(&window, s));
  settle();
  field()->setText(q("Новое"));
  s.currentThread = Json();
  click(button("rename-save"));
  ASSERT_TRUE(eventually([&] { return done->finished(); }));
  EXPECT_TRUE(patches().empty());
  EXPECT_EQ(s.notice, q("Не переименовано. Чат уже закрыт."));
  EXPECT_TRUE(s.noticeBad);
}

TEST_F(RenameDialog, APatchAnsweredForAnotherChatLeavesTheOpenOneAlone) {
  AppState& s = opened();
  changes->holdNext(vtest::FakeChanges::kPatchThread);
  auto done = Completion::start(renameDialog(&window, s));
  settle();
  savePicture(&window, QStringLiteral("rename-dialog.png"));
  field()->setText(q("Новое"));
  click(button("rename-save"));
  ASSERT_TRUE(eventually([&] { return changes->held(vtest::FakeChanges::kPatchThread) > 0; }));
  s.currentThread = chatRow("c2");
  changes->release(vtest::FakeChanges::kPatchThread);
  ASSERT_TRUE(eventually([&] { return done->finished(); }));
  EXPECT_EQ(jsonText(s.currentThread, "id"), q("c2"));
  EXPECT_EQ(jsonText(s.currentThread, "title"), q("Чат c2"));
  EXPECT_TRUE(s.notice.isEmpty());
}

// ---- Notification mode menu ----------------------------------------------------

// A shown window in the light theme, without animations.
class KitWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(900, 700);
    window.show();
    settle();
  }
  void TearDown() override {
    if (MacMenuPopover* m = uitest::openMenu(window)) m->dismiss();
    settle();
    AppTheme::uninstall();
  }
  QWidget window;
};


class NotifyModeMenu : public KitWindowTest {
 protected:
  // Opens the menu; `result` is set when it resolves.
  MacMenuPopover* open(QString current, std::optional<QPointF> at) {
    result.reset();
    settle();
    [](NotifyModeMenu* self, QWidget* context, QString current,
       std::optional<QPointF> at) -> QCoro::Task<> {
      auto task = showNotifyModeMenu(context, std::move(current), at);
      std::optional<QString> value = co_await std::move(task);
      self->result = value;
    }(this, anchor, std::move(current), at);
    settle();
    return uitest::openMenu(window);
  }

  void SetUp() override {
    KitWindowTest::SetUp();
    anchor = new QWidget(&window);
    anchor->setGeometry(200, 120, 40, 30);
    anchor->show();
  }

  QWidget* anchor = nullptr;
  std::optional<std::optional<QString>> result;
};

TEST_F(NotifyModeMenu, RowsInOrderWithTheCurrentModeChecked) {
  struct Case {
    const char* current;
    int checked;  // -1: none
  } const cases[] = {{"off", 0}, {"silent", 1}, {"sound", 2}, {"loud", -1}, {"", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    const auto items = notifyModeItems(QString::fromLatin1(c.current));
    ASSERT_EQ(items.size(), 3);
    const char* labels[] = {"Без уведомлений", "Без звука", "Со звуком"};
    const char* values[] = {"off", "silent", "sound"};
    const char* icons[] = {"bell-off", "bell", "bell-ring"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(items[i].label, q(labels[i]));
      EXPECT_EQ(items[i].value, QString::fromLatin1(values[i]));
      EXPECT_EQ(items[i].icon, QString::fromLatin1(icons[i]));
      EXPECT_TRUE(items[i].enabled);
      EXPECT_FALSE(items[i].destructive);
      EXPECT_EQ(items[i].checked, i == c.checked) << i;
    }
  }
}

TEST_F(NotifyModeMenu, AnswersThePickedModeEvenTheCurrentOne) {
  // At a given point, and under the opening view without one.
  const QPointF at = window.mapToGlobal(QPointF(420, 300));
  MacMenuPopover* menu = open(QStringLiteral("silent"), at);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->cardGeometry().topLeft(), QPoint(420, 300));
  click(menu->rowViews()[2]);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, QStringLiteral("sound"));

  menu = open(QStringLiteral("silent"), std::nullopt);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->cardGeometry().topLeft(), QPoint(200, 120 + 30 + 4));
  savePicture(&window, QStringLiteral("notify-mode-menu.png"));
  click(menu->rowViews()[1]);
  EXPECT_EQ(*result, QStringLiteral("silent"));

  open(QStringLiteral("off"), std::nullopt)->dismiss();
  settle();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::nullopt);
}

// ---- Select field --------------------------------------------------------------

class SelectField : public KitWindowTest {
 protected:
  void SetUp() override {
    KitWindowTest::SetUp();
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);
    column->addStretch(1);
    layout = column;
  }

  DialogSelect* add(DialogSelect::Options o) {
    auto* select = new DialogSelect(std::move(o), &window);
    select->setFixedWidth(352);
    layout->insertWidget(layout->count() - 1, select);
    select->show();
    settle();
    return select;
  }

  static QList<DialogSelectOption> sample() {
    return {{QStringLiteral("a"), q("Первый"), {}},
            {QStringLiteral("b"), q("Второй с иконкой"),
             [] {
               auto* icon = new LucideIcon(QStringLiteral("bell"), 16);
               icon->setObjectName(QStringLiteral("lead-b"));
               return static_cast<QWidget*>(icon);
             }},
            {QStringLiteral("c"), q("Третий"), {}}};
  }

  DialogSelect::Options options(std::optional<QString> value) {
    DialogSelect::Options o;
    o.value = std::move(value);
    o.options = sample();
    o.onChanged = [this](const QString& v) { changes << v; };
    o.label = q("Машина по умолчанию");
    o.placeholder = q("Выберите");
    return o;
  }

  QVBoxLayout* layout = nullptr;
  QStringList changes;
};

TEST_F(SelectField, ShowsTheOptionOrThePlaceholderInTheStateColours) {
  const AppTokens& t = AppTokens::light();
  struct Case {
    const char* name;
    std::optional<QString> value;
    bool enabled;
    const char* shown;
    QColor text, fill;
    bool lead;
  } const cases[] = {
      {"a plain option", QStringLiteral("a"), true, "Первый", t.text, t.card, false},
      {"an option with a view", QStringLiteral("b"), true, "Второй с иконкой", t.text, t.card, true},
      {"no option has the value", QStringLiteral("zz"), true, "Выберите", t.text4, t.card, false},
      {"no value", std::nullopt, true, "Выберите", t.text4, t.card, false},
      {"disabled", QStringLiteral("a"), false, "Первый", t.text4, t.fill, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogSelect::Options o = options(c.value);
    if (!c.enabled) o.onChanged = {};
    DialogSelect* select = add(std::move(o));
    EXPECT_EQ(select->shownText(), q(c.shown));
    EXPECT_EQ(uitest::css(select->shownColor()), uitest::css(c.text));
    EXPECT_EQ(uitest::css(select->fillColor()), uitest::css(c.fill));
    EXPECT_EQ(select->box()->active(), c.enabled);
    EXPECT_EQ(select->findChild<QWidget*>(QStringLiteral("lead-b")) != nullptr, c.lead);
    EXPECT_GE(select->box()->height(), 36);
    // A reader hears the shown option after the field's label.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(select->box())->text(QAccessible::Description), q(c.shown));
  }
  // With a helper line, and at the same width a label that takes two lines.
  DialogSelect::Options helped = options(QStringLiteral("a"));
  helped.helper = q("Где выполняются новые чаты проекта; у чата можно сменить");
  helped.options[0].label = q("Очень длинное название машины, которое не помещается в одну строку поля");
  DialogSelect* select = add(std::move(helped));
  EXPECT_TRUE(select->helperView()->isVisible());
  EXPECT_GT(select->box()->height(), 36);
  EXPECT_GT(select->helperView()->y(), select->box()->geometry().bottom());
  EXPECT_EQ(QAccessible::queryAccessibleInterface(select->box())->text(QAccessible::Description),
            q("Очень длинное название машины, которое не помещается в одну строку поля. "
              "Где выполняются новые чаты проекта; у чата можно сменить"));
  savePicture(&window, QStringLiteral("dialog-select-states.png"));
}

TEST_F(SelectField, PickingANewValueCallsOnChangedOnce) {
  DialogSelect::Options o = options(QStringLiteral("a"));
  o.helper = q("Подсказка под полем");
  DialogSelect* select = add(std::move(o));
  click(select->box());
  MacMenuPopover* menu = uitest::openMenu(window);
  ASSERT_NE(menu, nullptr);
  // Under the whole field, helper line included.
  EXPECT_EQ(menu->cardGeometry().top(), select->mapTo(&window, QPoint(0, select->height())).y() + 4);
  ASSERT_EQ(menu->rowViews().size(), 3);
  EXPECT_NE(menu->findChild<QWidget*>(QStringLiteral("lead-b")), nullptr);
  savePicture(&window, QStringLiteral("dialog-select-menu.png"));
  click(menu->rowViews()[2]);
  EXPECT_EQ(changes, QStringList{QStringLiteral("c")});
  // The field shows what its owner sets, not what was picked.
  EXPECT_EQ(select->shownText(), q("Первый"));

  // The current value, and a dismissal, change nothing.
  click(select->box());
  click(uitest::openMenu(window)->rowViews()[0]);
  click(select->box());
  uitest::openMenu(window)->dismiss();
  settle();
  EXPECT_EQ(changes, QStringList{QStringLiteral("c")});
  EXPECT_FALSE(select->menuOpen());
}

TEST_F(SelectField, ADisabledFieldOpensNoMenu) {
  DialogSelect::Options o = options(QStringLiteral("a"));
  o.onChanged = {};
  DialogSelect* select = add(std::move(o));
  click(select->box());
  EXPECT_EQ(uitest::openMenu(window), nullptr);
  QTest::keyClick(select->box(), Qt::Key_Space);
  settle();
  EXPECT_EQ(uitest::openMenu(window), nullptr);
  // Enabled later in place, it opens.
  select->setOnChanged([this](const QString& v) { changes << v; });
  EXPECT_EQ(uitest::css(select->fillColor()), uitest::css(AppTokens::light().card));
  click(select->box());
  ASSERT_NE(uitest::openMenu(window), nullptr);
  uitest::openMenu(window)->dismiss();
  settle();
}

TEST_F(SelectField, ChangesInPlaceWhileTheMenuIsOpen) {
  DialogSelect* select = add(options(QStringLiteral("a")));
  click(select->box());
  MacMenuPopover* menu = uitest::openMenu(window);
  ASSERT_NE(menu, nullptr);
  // The owner moves the value meanwhile; the open menu keeps its rows.
  select->setValue(QStringLiteral("b"));
  select->setOptions({{QStringLiteral("b"), q("Второй, новый"), {}}});
  EXPECT_EQ(uitest::openMenu(window), menu);
  EXPECT_EQ(select->shownText(), q("Второй, новый"));
  EXPECT_EQ(select->findChild<QWidget*>(QStringLiteral("lead-b")), nullptr);
  // Picking what the field now holds is no change.
  click(menu->rowViews()[1]);
  EXPECT_TRUE(changes.isEmpty());
}

}  // namespace
