#include "composer/mentions.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QWheelEvent>

#include "api/tools_api.h"
#include "fake_tools.h"
#include "chat/chat_screen_test_fixture.h"
#include "chat/composer_box.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_tokens.h"

namespace {

using chattest::ChatScreenTest;
using namespace std::chrono_literals;
using vtest::FakeJson;
using vtest::FakeTools;
using vtest::runTask;

TEST(MentionAt, FindsTheFragmentBeforeTheCaret) {
  struct Case {
    const char* name;
    QString text;
    int caret;  // -1: an invalid selection (the end of the text)
    std::optional<MentionAt> want;
  } cases[] = {
      {"alone", QStringLiteral("@"), 1, MentionAt{"", 0}},
      {"start", QStringLiteral("@rel"), 4, MentionAt{"rel", 0}},
      {"after space", QStringLiteral("see @git_hub-2"), 14, MentionAt{"git_hub-2", 4}},
      {"after line break", QStringLiteral("one\n@p"), 6, MentionAt{"p", 4}},
      {"after no-break space", QStringLiteral("a\u00a0@x"), 4, MentionAt{"x", 2}},
      {"invalid selection", QStringLiteral("a @b"), -1, MentionAt{"b", 2}},
      {"caret inside", QStringLiteral("@review rest"), 3, MentionAt{"re", 0}},
      {"after a letter", QStringLiteral("mail@git"), 8, std::nullopt},
      {"after another @", QStringLiteral("@@git"), 5, std::nullopt},
      {"non-ASCII letter", QStringLiteral("@ж"), 2, std::nullopt},
      {"letters then non-ASCII", QStringLiteral("@gitж"), 5, std::nullopt},
      {"caret past the fragment", QStringLiteral("@git x"), 6, std::nullopt},
      {"caret past the text", QStringLiteral("@git"), 9, std::nullopt},
      {"empty", QString(), 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const EditingValue value{c.text, c.caret, c.caret};
    EXPECT_EQ(mentionAt(value), c.want) << c.name;
  }
  // The caret is the base of a selection.
  EXPECT_EQ(mentionAt(EditingValue{QStringLiteral("@ab cd"), 2, 6}), (MentionAt{"a", 0}));
}

TEST(ApplyMention, ReplacesUpToTheCaretAndKeepsTheRest) {
  struct Case {
    const char* name;
    EditingValue value;
    EditingValue want;
  } cases[] = {
      {"whole", EditingValue::at("@re", 3), EditingValue::at("@release-notes ", 15)},
      {"middle", EditingValue::at("hi @review tail", 6), EditingValue::at("hi @release-notes view tail", 18)},
      {"after break", EditingValue::at("a\n@", 3), EditingValue::at("a\n@release-notes ", 17)},
      {"no mention", EditingValue::at("mail@re", 7), EditingValue::at("mail@re", 7)},
  };
  for (const auto& c : cases) EXPECT_EQ(applyMention(c.value, QStringLiteral("release-notes")), c.want) << c.name;
}

TEST(MentionName, NormalisesHostileNames) {
  struct Case {
    QString raw, want;
  } cases[] = {
      {QStringLiteral("  Release \t  Notes\n"), QStringLiteral("release-notes")},
      {QStringLiteral("Код Ревью"), QStringLiteral("код-ревью")},
      {QStringLiteral("\u202eGit\u202cHub\u200f"), QStringLiteral("github")},
      {QStringLiteral("a \u2066 \u2069 b"), QStringLiteral("a-b")},
      {QStringLiteral("\u200e \u200f"), QString()},
      {QStringLiteral("tab\u0007bell"), QStringLiteral("tabbell")},
  };
  for (const auto& c : cases) EXPECT_EQ(mentionName(c.raw), c.want) << c.raw.toStdString();
  EXPECT_EQ(mentionName(QString(10'000, u'X')), QString(kMentionNameMax, u'x'));
  // A pair of surrogates is never cut in two.
  const QString emoji = QString(kMentionNameMax - 1, u'a') + QStringLiteral("😀");
  EXPECT_EQ(mentionName(emoji), QString(kMentionNameMax - 1, u'a'));
}

TEST(MentionItems, FollowTheEnabledRules) {
  const Json mcp = Json::array({
      {{"name", "GitHub"}, {"enabled", true}},
      {{"name", "Postgres"}, {"enabled", false}},
      {{"name", "Play Wright"}},
      {{"name", ""}},
      {{"id", "no-name"}},
      {{"name", 42}, {"enabled", "false"}},
      {{"name", {{"x", 1}}}},
      "Sentry",
  });
  const Json skills = Json::array({
      {{"name", "Release  Notes"}, {"enabled", true}},
      {{"name", "Без флага"}},
      {{"name", "Off"}, {"enabled", false}},
      {{"name", "Строкой"}, {"enabled", "true"}},
  });
  const QList<MentionItem> want{
      {"github", false, QStringLiteral("MCP-сервер")},
      {"play-wright", false, QStringLiteral("MCP-сервер")},
      {"42", false, QStringLiteral("MCP-сервер")},
      {"release-notes", true, QStringLiteral("Навык")},
  };
  EXPECT_EQ(mentionItems(mcp, skills), want);
  EXPECT_TRUE(mentionItems(Json("x"), Json::object()).isEmpty());
}

class MentionsTest : public ChatScreenTest {
 protected:
  void SetUp() override {
    ChatScreenTest::SetUp();
    tools = std::make_unique<FakeTools>(*auth, *chats);
    tools->setMcpServers(FakeJson::array({
        {{"id", "m1"}, {"name", "GitHub"}, {"enabled", true}},
        {{"id", "m2"}, {"name", "Postgres"}, {"enabled", false}},
        {{"id", "m3"}, {"name", "Playwright"}},
    }));
    tools->setSkills(FakeJson::array({
        {{"id", "s1"}, {"name", "Release Notes"}, {"enabled", true}},
        {{"id", "s2"}, {"name", "Код-ревью"}},
    }));
    MentionCache::clear();
  }
  void TearDown() override {
    MentionCache::clear();
    ChatScreenTest::TearDown();  // the server stops first
    tools.reset();
  }

  int loads() const { return tools->requests(FakeTools::kSkills); }
  QList<MentionItem> load() { return runTask(loadMentionItems(api, clock)); }

  static QCoro::Task<> loadInto(std::shared_ptr<Api> api, core::Clock* clock, QList<MentionItem>* out, bool* done) {
    auto loading = loadMentionItems(std::move(api), *clock);
    *out = co_await std::move(loading);
    *done = true;
  }

  // The chat c1 on screen, its composer's field focused.
  void openChat() {
    AppState& s = started();
    show(s);
    runTask(s.openThread(apptest::chatRow("c1")));
    vtest::spin(0ms);
    screen->build();
    vtest::spin(0ms);
    field()->setFocus();
  }
  ComposerBox* box() const { return screen->composerView()->box(); }
  ComposerField* field() const { return box()->field(); }
  MentionPicker* picker() const { return dynamic_cast<MentionPicker*>(box()->mentionList()); }
  // Key presses carrying each character, as a keyboard would type them.
  void type(const QString& text) {
    for (const QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(field(), &press);
    }
    vtest::spin(0ms);
  }
  void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(field(), Qt::Key(k), mods);
    vtest::spin(0ms);
  }
  bool listed(const QStringList& names) {
    return eventually([&] { return picker()->isVisible() && picker()->shownNames() == names; }, 10s);
  }
  void shoot(const QString& name) {
    QDir().mkpath(uitest::artifactDir());
    EXPECT_TRUE(screen->composerView()->grab().save(uitest::artifactDir() + "/mentions_" + name + ".png"));
  }

  std::unique_ptr<FakeTools> tools;
  core::ManualClock clock{1'000'000};
};

TEST_F(MentionsTest, TheCacheAnswersForFifteenSecondsAndUntilToolsChange) {
  const QList<MentionItem> first = load();
  EXPECT_EQ(first.size(), 3);
  EXPECT_EQ(loads(), 1);
  EXPECT_EQ(tools->requests(FakeTools::kMcp), 1);
  clock.advance(14'999);
  // Every answer from the cache is the whole list, not only the first.
  EXPECT_EQ(load(), first);
  EXPECT_EQ(load(), first);
  EXPECT_EQ(loads(), 1);
  clock.advance(1);
  load();
  EXPECT_EQ(loads(), 2);
  ToolsApi::bumpToolsRevision();
  load();
  EXPECT_EQ(loads(), 3);
  load();
  EXPECT_EQ(loads(), 3);
  // A clock that went back does not keep the list for ever.
  clock.setMs(clock.ms() - 60'000);
  load();
  EXPECT_EQ(loads(), 4);
}

TEST_F(MentionsTest, CallersDuringALoadShareItAndAFailedListCountsAsEmpty) {
  tools->holdNext(FakeTools::kSkills);
  QList<MentionItem> a, b;
  bool doneA = false, doneB = false;
  auto first = loadInto(api, &clock, &a, &doneA);
  ASSERT_TRUE(eventually([&] { return tools->held(FakeTools::kSkills) == 1; }));
  auto second = loadInto(api, &clock, &b, &doneB);
  tools->release(FakeTools::kSkills);
  ASSERT_TRUE(eventually([&] { return doneA && doneB; }));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.size(), 3);
  EXPECT_EQ(loads(), 1);
  EXPECT_EQ(tools->requests(FakeTools::kMcp), 1);

  // A failed list is not kept: the next call asks again.
  MentionCache::clear();
  tools->failRoute(FakeTools::kMcp, 500, "failed", 1);
  const QList<MentionItem> partial = load();
  ASSERT_EQ(partial.size(), 1);
  EXPECT_EQ(partial[0].name, QStringLiteral("release-notes"));
  EXPECT_EQ(load().size(), 3);
  EXPECT_EQ(loads(), 3);
  // Wrong types are lists without items.
  MentionCache::clear();
  tools->setSkills({{"skills", FakeJson::array()}});
  tools->setRawBody(FakeTools::kMcp, std::string("<html>"));
  EXPECT_TRUE(load().isEmpty());
}

TEST_F(MentionsTest, TypingAtListsToolsAndKeysDriveTheList) {
  openChat();
  AppState& s = *screen->state();
  ASSERT_TRUE(picker());
  EXPECT_FALSE(picker()->isVisible());
  type(QStringLiteral("@"));
  ASSERT_TRUE(listed({"github", "playwright", "release-notes"}));
  EXPECT_EQ(picker()->rows()->keys(),
            QStringList({"mention-github", "mention-playwright", "mention-release-notes"}));
  ComposerArea* area = screen->composerView();
  EXPECT_TRUE(eventually([&] { return area->height() == area->sizeHint().height(); }));
  shoot(QStringLiteral("list"));
  // Arrows wrap both ways.
  key(Qt::Key_Up);
  EXPECT_EQ(picker()->selected(), 2);
  key(Qt::Key_Down);
  EXPECT_EQ(picker()->selected(), 0);
  key(Qt::Key_Down);
  EXPECT_EQ(picker()->selected(), 1);
  // Enter, with Shift too, picks and does not send.
  key(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("@playwright "));
  EXPECT_EQ(field()->textCursor().position(), 12);
  EXPECT_FALSE(picker()->isVisible());
  EXPECT_TRUE(s.outbox().of(QStringLiteral("c1")).empty());

  // Tab picks as well; the list filters, names beginning with the query first.
  tools->setSkills(FakeJson::array({{{"name", "Prerelease Check"}, {"enabled", true}},
                                    {{"name", "Release Notes"}, {"enabled", true}}}));
  ToolsApi::bumpToolsRevision();
  field()->setValue(QStringLiteral("hi "));
  type(QStringLiteral("@rel"));
  ASSERT_TRUE(listed({"release-notes", "prerelease-check"}));
  key(Qt::Key_Tab);
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("hi @release-notes "));
  EXPECT_TRUE(field()->hasFocus());

  // The caret inside a word: the rest stays.
  field()->setValue(QStringLiteral("@review tail"), 3);
  ASSERT_TRUE(listed({"release-notes", "prerelease-check"}));
  key(Qt::Key_Return);
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("@release-notes view tail"));
  EXPECT_EQ(field()->textCursor().position(), 15);
  EXPECT_TRUE(s.outbox().of(QStringLiteral("c1")).empty());
}

TEST_F(MentionsTest, TheListClosesOutsideAMentionAndATapPicks) {
  openChat();
  type(QStringLiteral("mail@"));
  vtest::spin(50ms);
  EXPECT_FALSE(picker()->isVisible());
  EXPECT_FALSE(picker()->handleKey(nullptr));
  // Keys the list does not use go on to the field.
  field()->setValue(QString());
  type(QStringLiteral("@"));
  ASSERT_TRUE(listed({"github", "playwright", "release-notes"}));
  type(QStringLiteral("ж"));
  EXPECT_FALSE(picker()->isVisible());
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("@ж"));
  key(Qt::Key_Backspace);
  ASSERT_TRUE(listed({"github", "playwright", "release-notes"}));
  MentionRows* rows = picker()->rows();
  QTest::mouseClick(rows, Qt::LeftButton, {}, rows->rowRect(1).center());
  vtest::spin(0ms);
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("@playwright "));
  EXPECT_FALSE(picker()->isVisible());
  EXPECT_TRUE(field()->hasFocus());
  // A mention begun again offers the kept list once more.
  for (int again = 0; again < 2; ++again) {
    field()->setValue(QString());
    type(QStringLiteral("@"));
    ASSERT_TRUE(listed({"github", "playwright", "release-notes"})) << again;
  }
}

TEST_F(MentionsTest, HostileListsStayBounded) {
  FakeJson skills = FakeJson::array();
  skills.push_back({{"name", std::string(10'000, 'w')}, {"enabled", true}});
  skills.push_back({{"name", "\u202eevil\u202c name\u200f"}, {"enabled", true}});
  for (int i = 0; i < 6000; ++i) skills.push_back({{"name", "Skill " + std::to_string(i)}, {"enabled", true}});
  tools->setSkills(skills);
  tools->setMcpServers(FakeJson::array({7, "x", nullptr, {{"name", FakeJson::array()}}}));
  openChat();
  type(QStringLiteral("@"));
  ASSERT_TRUE(eventually([&] { return picker()->isVisible(); }));
  const QStringList names = picker()->shownNames();
  ASSERT_EQ(names.size(), qsizetype(ToolsApi::kMaxToolEntries));
  EXPECT_EQ(names[0], QString(kMentionNameMax, u'w'));
  EXPECT_EQ(names[1], QStringLiteral("evil-name"));
  EXPECT_LE(picker()->box()->height(), MentionPicker::kMaxHeight);
  // The highlight follows the arrows into the scrolled part.
  key(Qt::Key_Up);
  EXPECT_EQ(picker()->selected(), names.size() - 1);
  MentionRows* rows = picker()->rows();
  EXPECT_GT(rows->scrollY(), 0);
  EXPECT_TRUE(rows->rect().contains(rows->rowRect(picker()->selected())));
  EXPECT_FALSE(rows->thumbRect().isEmpty());
  // The composer grows to hold the list.
  ComposerArea* area = screen->composerView();
  EXPECT_TRUE(eventually([&] { return area->height() == area->sizeHint().height(); }));
  EXPECT_GE(box()->column()->height(), picker()->height() + field()->height());
  shoot(QStringLiteral("hostile"));
  type(QStringLiteral("skill-59"));
  ASSERT_TRUE(listed({"skill-59", "skill-590", "skill-591", "skill-592", "skill-593", "skill-594", "skill-595",
                      "skill-596", "skill-597", "skill-598", "skill-599"}));
  EXPECT_EQ(picker()->selected(), 0);
  EXPECT_EQ(rows->scrollY(), 0);
  EXPECT_LE(picker()->box()->height(), MentionPicker::kMaxHeight);
}

// The rows scroll themselves: wheel, touchpad, thumb and selection.
class MentionRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto list = std::make_shared<QList<MentionItem>>();
    for (int i = 0; i < 50; ++i)
      list->push_back(MentionItem{QStringLiteral("skill-") + QString::number(i), true, QStringLiteral("Навык")});
    items = list;
    rows.setFixedSize(300, 212);
    show(50, 0);
    rows.onTap = [this](int index) { taps << index; };
    rows.show();
  }
  void show(int n, int selected) {
    QList<int> at;
    for (int i = 0; i < n; ++i) at << i;
    rows.setRows(items, at, selected);
  }
  // Whether the list took the wheel.
  bool wheel(QPoint angle, QPoint pixels = {}) {
    const QPointF at(100, 100);
    QWheelEvent e(at, rows.mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    e.setAccepted(false);
    QApplication::sendEvent(&rows, &e);
    return e.isAccepted();
  }
  void mouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(at), rows.mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&rows, &e);
  }
  void tap(QPoint at) {
    mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
  }

  MentionItems items;
  MentionRows rows;
  QList<int> taps;
};

TEST_F(MentionRowsTest, TheWheelAndTheTouchpadScrollToBothEndsAndThenPassOn) {
  const int rowH = rows.rowHeight();
  ASSERT_EQ(rows.maxScroll(), 50 * rowH - 212);
  EXPECT_FALSE(wheel({0, 120}));  // nothing above
  EXPECT_TRUE(wheel({0, -120}));
  EXPECT_EQ(rows.scrollY(), 3 * rowH);
  EXPECT_TRUE(wheel({0, -120}, {0, -10}));  // pixels win over the angle
  EXPECT_EQ(rows.scrollY(), 3 * rowH + 10);
  for (int i = 0; i < 40; ++i) wheel({0, -120});
  EXPECT_EQ(rows.scrollY(), rows.maxScroll());
  EXPECT_FALSE(wheel({0, -120}));
  // The last row ends at the bottom of the view.
  EXPECT_EQ(rows.rowRect(49).bottom(), rows.height() - 1);
  for (int i = 0; i < 40; ++i) wheel({0, 120});
  EXPECT_EQ(rows.scrollY(), 0);

  // A tap after scrolling picks the row under it.
  wheel({0, -120});
  EXPECT_EQ(rows.rowAt(QPoint(10, 1)), 3);
  tap(rows.rowRect(5).center());
  EXPECT_EQ(taps, QList<int>{5});
}

TEST_F(MentionRowsTest, TheSelectionScrollsJustIntoViewAndAShorterListStartsAtTheTop) {
  const int rowH = rows.rowHeight();
  show(50, 10);  // below the view: its bottom at the view's
  EXPECT_EQ(rows.scrollY(), 11 * rowH - 212);
  EXPECT_EQ(rows.rowRect(10).bottom(), rows.height() - 1);
  const int kept = rows.scrollY();
  show(50, 8);  // already in view: nothing moves
  EXPECT_EQ(rows.scrollY(), kept);
  show(50, 2);  // above the view: its top at the view's
  EXPECT_EQ(rows.scrollY(), 2 * rowH);
  EXPECT_EQ(rows.rowRect(2).top(), 0);

  rows.scrollTo(rows.maxScroll());
  rows.setFixedHeight(3 * rowH);
  show(3, 0);
  EXPECT_EQ(rows.scrollY(), 0);
  EXPECT_EQ(rows.maxScroll(), 0);
  EXPECT_TRUE(rows.thumbRect().isEmpty());
  EXPECT_FALSE(wheel({0, -120}));
  tap(rows.rowRect(2).center());
  EXPECT_EQ(taps, QList<int>{2});
}

TEST_F(MentionRowsTest, TheThumbDragsToBothEndsAndAPressBesideItPages) {
  QRect thumb = rows.thumbRect();
  ASSERT_FALSE(thumb.isEmpty());
  EXPECT_EQ(thumb.top(), 2);
  EXPECT_LT(thumb.height(), rows.height() / 2);
  EXPECT_GE(thumb.left(), rows.width() - 8);
  // Dragged past the bottom, then past the top.
  mouse(QEvent::MouseButtonPress, thumb.center(), Qt::LeftButton);
  mouse(QEvent::MouseMove, QPoint(thumb.center().x(), rows.height() + 50), Qt::LeftButton);
  EXPECT_EQ(rows.scrollY(), rows.maxScroll());
  EXPECT_EQ(rows.thumbRect().bottom(), rows.height() - 3);
  mouse(QEvent::MouseMove, QPoint(thumb.center().x(), -50), Qt::LeftButton);
  EXPECT_EQ(rows.scrollY(), 0);
  mouse(QEvent::MouseButtonRelease, QPoint(thumb.center().x(), -50), Qt::NoButton);
  EXPECT_TRUE(taps.isEmpty());
  // A press below the thumb goes a page down; above it, a page up.
  mouse(QEvent::MouseButtonPress, QPoint(thumb.center().x(), rows.height() - 5), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, QPoint(thumb.center().x(), rows.height() - 5), Qt::NoButton);
  EXPECT_EQ(rows.scrollY(), rows.height());
  thumb = rows.thumbRect();
  mouse(QEvent::MouseButtonPress, QPoint(thumb.center().x(), thumb.top() - 2), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, QPoint(thumb.center().x(), thumb.top() - 2), Qt::NoButton);
  EXPECT_EQ(rows.scrollY(), 0);
  EXPECT_TRUE(taps.isEmpty());
}

// The box of the dark pixels of a row's name, left of the kind labels.
QRect inkOf(const QImage& image, QRect row) {
  QRect box;
  for (int y = row.top(); y <= row.bottom(); ++y)
    for (int x = 28; x < image.width() - 80; ++x)
      if (qGray(image.pixel(x, y)) < 128) box |= QRect(x, y, 1, 1);
  return box;
}

TEST_F(MentionRowsTest, APlainRowsNameLooksAsDrawnCutToItsRoomAndFollowsTheTheme) {
  auto list = std::make_shared<QList<MentionItem>>();
  for (const QString& name : {u"first"_qs, u"skill-"_qs + QString(80, u'x'), u"short"_qs})
    list->push_back(MentionItem{name, true, QStringLiteral("Навык")});
  rows.setRows(list, {0, 1, 2}, 0);
  const QImage plain = rows.grab().toImage();
  // A hovered row draws its name; a plain one copies the one drawn before.
  for (int row : {1, 2}) {
    mouse(QEvent::MouseMove, rows.rowRect(row).center(), Qt::NoButton);
    const QImage hovered = rows.grab().toImage();
    const QRect ink = inkOf(plain, rows.rowRect(row));
    EXPECT_FALSE(ink.isEmpty()) << row;
    EXPECT_EQ(ink, inkOf(hovered, rows.rowRect(row))) << row;
  }
  // The long name is cut: a clear gap stays between it and the kind label.
  EXPECT_GT(inkOf(plain, rows.rowRect(1)).width(), 3 * inkOf(plain, rows.rowRect(2)).width());
  int last = -1, widest = 0;
  for (int x = 100; x < rows.width(); ++x) {
    bool ink = false;
    for (int y = rows.rowRect(1).top(); y <= rows.rowRect(1).bottom(); ++y) ink = ink || qGray(plain.pixel(x, y)) < 128;
    if (!ink) continue;
    if (last >= 0) widest = std::max(widest, x - last - 1);
    last = x;
  }
  EXPECT_GE(widest, 6);

  // Row 1 is plain again; beside its name lies the list's background.
  const QPoint beside(rows.rowRect(1).left() + 33, rows.rowRect(1).center().y());
  EXPECT_EQ(plain.pixelColor(beside), AppTokens::light().card);
  AppTheme::setOn(&rows, kavriTheme(Brightness::dark));
  const QImage dark = rows.grab().toImage();
  EXPECT_EQ(dark.pixelColor(beside), AppTokens::dark().card);
  int light = 0;
  for (int x = 34; x < 120; ++x) light += qGray(dark.pixel(x, beside.y() + 1)) > 128;
  EXPECT_GT(light, 0);
}

// What the window shows after repaints of the changed parts is what a whole
// paint draws: names of other widths, the highlight on a changed name and a
// hovered row, scrolled or not.
TEST_F(MentionRowsTest, RepaintedRowsMatchAWholePaint) {
  auto list = std::make_shared<QList<MentionItem>>();
  for (int i = 0; i < 60; ++i)
    list->push_back(MentionItem{i % 3 ? QStringLiteral("review-notes-") + QString::number(i * 37)
                                      : QStringLiteral("ab") + QString::number(i),
                                i % 2 == 0,
                                i % 2 ? QStringLiteral("MCP-сервер") : QStringLiteral("Навык")});
  items = list;
  rows.setFixedSize(300, 180);
  const auto shown = [&] {
    QCoreApplication::processEvents();
    return rows.screen()->grabWindow(rows.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  };
  const auto whole = [&] { return rows.grab().toImage().convertToFormat(QImage::Format_RGB32); };
  const auto at = [](std::initializer_list<int> places) { return QList<int>(places); };
  shown();
  mouse(QEvent::MouseMove, rows.rowRect(3).center(), Qt::NoButton);
  const std::vector<std::pair<QList<int>, int>> steps = {
      {at({0, 1, 2, 3, 4, 5, 6, 7}), 0},
      {at({3, 1, 5, 0, 9, 2, 4, 8}), 0},
      {at({1, 2, 4, 5, 7, 8}), 1},
      {at({6, 1, 2, 3}), 1},
      {at({9, 10, 11, 12, 13, 14, 15}), 0},
      {at({}), 0},
      {at({0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}), 11},
      {at({1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23}), 11}};
  for (std::size_t k = 0; k < steps.size(); ++k) {
    rows.setRows(items, steps[k].first, steps[k].second);
    const QImage a = shown(), b = whole();
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b) << k;
  }
}

}  // namespace
