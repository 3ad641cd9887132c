#include <QDateTime>
#include <QLineEdit>
#include <QTimeZone>
#include <QTest>

#include "chat/chat_screen_test_fixture.h"
#include "chat/composer_box.h"
#include "ui/blocks/feed_view.h"
#include "feed/linkified_text.h"
#include "reply/reply_tools.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text.h"
#include "chat_state_peer.h"

namespace chattest {
namespace {

// The text blocks of a row, found through the containers rows are made of.
void textsOf(feed::Block* block, std::vector<feed::TextBlock*>& out) {
  if (!block) return;
  if (auto* text = dynamic_cast<feed::TextBlock*>(block)) {
    out.push_back(text);
    return;
  }
  if (auto* c = dynamic_cast<feed::ColumnBlock*>(block))
    for (const auto& child : c->children()) textsOf(child.get(), out);
  if (auto* w = dynamic_cast<feed::WrapBlock*>(block))
    for (const auto& child : w->children()) textsOf(child.get(), out);
  if (auto* b = dynamic_cast<feed::BoxBlock*>(block)) textsOf(b->child(), out);
  if (auto* p = dynamic_cast<feed::PressBlock*>(block)) textsOf(p->child(), out);
  if (auto* l = dynamic_cast<feed::LazyBlock*>(block)) textsOf(l->built(), out);
  if (auto* h = dynamic_cast<feed::HoverToolsBlock*>(block)) textsOf(h->child(), out);
  if (auto* s = dynamic_cast<feed::SwipeBlock*>(block)) textsOf(s->child(), out);
}

class ChatSearchTest : public ChatScreenTest {
 protected:
  // A chat of `n` messages, the oldest first; `text(i)` gives each text.
  void putChat(const std::string& id, int n, const std::function<std::string(int)>& text) {
    vtest::FakeChat chat;
    for (int i = 0; i < n; ++i)
      chat.messages.push_back({{"id", id + "-m" + std::to_string(i)},
                               {"seq", i + 1},
                               {"role", i % 2 ? "assistant" : "user"},
                               {"text", text(i)},
                               {"created_at", "2026-01-02T10:00:00Z"}});
    chat.updatedAt = "2026-01-02T00:00:00Z";
    chats->putChat(id, chat);
  }

  AppState& open(const std::string& chat) {
    AppState& s = started();
    show(s);
    runTask(s.openThread(apptest::chatRow(chat)));
    screen->build();
    settle();
    ChatStatePeer::_openSearch(*screen);
    vtest::spin(0ms);
    return s;
  }

  // Lets the feed's frames and their queued steps run.
  void settle() {
    for (int i = 0; i < 5; ++i) screen->feedRows()->layoutNow();
  }

  QLineEdit* field() const { return screen->findChild<QLineEdit*>(QStringLiteral("chat-search-field")); }
  AppIconButton* button(const char* name) const {
    return screen->findChild<AppIconButton*>(QString::fromLatin1(name));
  }
  QString count() const {
    auto* label = screen->findChild<KitLabel*>(QStringLiteral("chat-search-count"));
    return label && label->isVisibleTo(screen) ? label->text() : QStringLiteral("(none)");
  }
  // Typing replaces the query (the test keyboard types ASCII only).
  void type(const QString& query) {
    field()->selectAll();
    field()->insert(query);
    if (query.isEmpty()) QTest::keyClick(field(), Qt::Key_Backspace);
  }
  std::vector<feed::TextBlock*> texts(const QString& key) {
    screen->feedRows()->layoutNow();
    std::vector<feed::TextBlock*> out;
    textsOf(screen->feedRows()->rowBlock(key), out);
    return out;
  }
};

TEST_F(ChatSearchTest, AnEmptyOrBlankQueryFindsNothing) {
  open("c1");
  ASSERT_TRUE(field());
  EXPECT_EQ(field()->placeholderText(), QStringLiteral("Поиск в этом чате"));
  for (const QString& query : {QString(), QStringLiteral("   ")}) {
    type(query);
    EXPECT_TRUE(ChatStatePeer::_searchHits(*screen).isEmpty());
    EXPECT_FALSE(ChatStatePeer::_searchCurrent(*screen));
    EXPECT_EQ(count(), QStringLiteral("(none)"));
    EXPECT_FALSE(button("chat-search-prev")->active());
    EXPECT_FALSE(button("chat-search-next")->active());
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_FALSE(ChatStatePeer::_searchCurrent(*screen));
  }
  EXPECT_EQ(button("chat-search-prev")->toolTip(), QStringLiteral("Назад (⇧⏎)"));
  EXPECT_EQ(button("chat-search-next")->toolTip(), QStringLiteral("Вперёд (⏎)"));
  EXPECT_EQ(button("chat-search-close")->toolTip(), QStringLiteral("Закрыть (Esc)"));
}

TEST_F(ChatSearchTest, MatchesIgnoreCaseAndSpacesAndStepsWrapAround) {
  open("c1");
  const QStringList all{QStringLiteral("c1-m1"), QStringLiteral("c1-m2"), QStringLiteral("c1-m3")};
  for (const QString& query : {QStringLiteral("  СООБЩЕНИЕ "), QStringLiteral("сообщение"), QStringLiteral("СоОбЩ")}) {
    type(query);
    EXPECT_EQ(ChatStatePeer::_searchHits(*screen), all) << query.toStdString();
    EXPECT_EQ(ChatStatePeer::_searchCurrent(*screen), QStringLiteral("c1-m1"));
    EXPECT_EQ(count(), QStringLiteral("1 из 3"));
  }
  auto* label = screen->findChild<KitLabel*>(QStringLiteral("chat-search-count"));
  vtest::spin(0ms);
  EXPECT_GE(label->width(), textWidth(label->text(), AppText::caption())) << "the count shows whole";
  EXPECT_TRUE(button("chat-search-next")->active());
  // Enter goes on, Shift+Enter back; both wrap.
  QStringList seen;
  const auto press = [&](int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(field(), Qt::Key(key), mods);
    seen << count();
  };
  press(Qt::Key_Return);
  press(Qt::Key_Enter);
  press(Qt::Key_Return);
  press(Qt::Key_Return, Qt::ShiftModifier);
  press(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(seen, (QStringList{"2 из 3", "3 из 3", "1 из 3", "3 из 3", "2 из 3"}));
  // The buttons do the same.
  QTest::mouseClick(button("chat-search-prev"), Qt::LeftButton);
  EXPECT_EQ(count(), QStringLiteral("1 из 3"));
  QTest::mouseClick(button("chat-search-prev"), Qt::LeftButton);
  EXPECT_EQ(count(), QStringLiteral("3 из 3"));
  QTest::mouseClick(button("chat-search-next"), Qt::LeftButton);
  EXPECT_EQ(count(), QStringLiteral("1 из 3"));
  EXPECT_EQ(ChatStatePeer::_searchCurrent(*screen), QStringLiteral("c1-m1"));
}

TEST_F(ChatSearchTest, RepliesAndUserTextsBothMarkTheHits) {
  open("c1");
  type(QStringLiteral("сообщение 2"));
  EXPECT_EQ(ChatStatePeer::_searchHits(*screen), QStringList{QStringLiteral("c1-m2")});
  EXPECT_EQ(count(), QStringLiteral("1 из 1"));
  // The reply's markdown marks the hit as it paints: the amber band shows in its row.
  EXPECT_EQ(screen->feedRows()->needle(), QStringLiteral("сообщение 2"));
  const auto amberIn = [&](const QString& key) {
    settle();
    const auto rect = screen->feedRows()->rowOnScreen(key);
    if (!rect) return -1;
    const QImage shot = screen->feedRows()->viewport()->grab().toImage();
    QColor amber = Lc::light().highlight;
    const QColor bg = shot.pixelColor(rect->toRect().topLeft() + QPoint(1, 1));
    const qreal a = amber.alphaF();
    const QColor want = QColor::fromRgbF(bg.redF() * (1 - a) + amber.redF() * a, bg.greenF() * (1 - a) + amber.greenF() * a,
                                         bg.blueF() * (1 - a) + amber.blueF() * a);
    int n = 0;
    const QRect r = rect->toRect().intersected(shot.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        n += std::abs(c.red() - want.red()) < 6 && std::abs(c.green() - want.green()) < 6 &&
             std::abs(c.blue() - want.blue()) < 6;
      }
    return n;
  };
  EXPECT_GT(amberIn(QStringLiteral("c1-m2")), 50);
  type(QStringLiteral("нет такого"));
  EXPECT_EQ(amberIn(QStringLiteral("c1-m2")), 0);

  type(QStringLiteral("СООБЩЕНИЕ"));
  const auto mine = texts(QStringLiteral("c1-m1"));
  const auto linkified = std::find_if(mine.begin(), mine.end(), [](feed::TextBlock* t) {
    return dynamic_cast<feed::LinkifiedUserText*>(t) != nullptr;
  });
  ASSERT_NE(linkified, mine.end());
  EXPECT_EQ(static_cast<feed::LinkifiedUserText*>(*linkified)->needle(), QStringLiteral("сообщение"));
  ASSERT_EQ((*linkified)->marks().size(), 1u);
  EXPECT_EQ((*linkified)->marks()[0].start, 0);
  ChatStatePeer::_closeSearch(*screen);
  EXPECT_TRUE(screen->feedRows()->needle().isEmpty());
}

TEST_F(ChatSearchTest, OlderPagesThatAreNotLoadedAreNotSearched) {
  putChat("c3", 90, [](int i) { return i == 0 ? std::string("Редкое слово") : "Обычный текст " + std::to_string(i); });
  AppState& s = open("c3");
  ASSERT_LT(s.messages.size(), 90u);
  const auto pages = [&] {
    const auto all = server.requests();
    return std::count_if(all.begin(), all.end(), [](const auto& r) {
      return r.path.find("/messages") != std::string::npos || r.path.find("/bundle") != std::string::npos;
    });
  };
  const auto before = pages();
  type(QStringLiteral("редкое"));
  EXPECT_EQ(count(), QStringLiteral("нет совпадений"));
  EXPECT_FALSE(button("chat-search-next")->active());
  vtest::spin(0ms);
  EXPECT_EQ(pages(), before);  // nothing older is fetched for it
  type(QStringLiteral("обычный текст 89"));
  EXPECT_EQ(count(), QStringLiteral("1 из 1"));
}

class ChatSearchJumpTest : public ChatSearchTest {
 protected:
  void SetUp() override {
    ChatSearchTest::SetUp();
    // 40 tall messages: the oldest lies far above the viewport.
    putChat("c4", 40, [](int i) {
      std::string text = i == 3 ? "Альфа" : i == 39 ? "Омега" : "Бета";
      for (int k = 0; k < 12; ++k) text += " строка текста, которая занимает место в ленте чата.";
      return text;
    });
    AppMotion::setDisableAnimations(&window, false);
  }

  feed::FeedView* view() const { return screen->feedRows(); }
  qint64 now = 0;
};

TEST_F(ChatSearchJumpTest, AFarMatchIsReachedInJumpsThenScrolledIn) {
  open("c4");
  view()->setAnimationClock([this] { return now; });
  settle();
  const qreal vh = view()->viewportHeight();
  ASSERT_GT(vh, 100);
  const QString key = QStringLiteral("c4-m3");
  ASSERT_FALSE(view()->laidOut(key));
  type(QStringLiteral("альфа"));
  EXPECT_EQ(ChatStatePeer::_searchCurrent(*screen), key);
  std::vector<qreal> offsets{view()->offset()};
  for (int i = 0; i < 60 && !view()->animating(); ++i) {
    view()->layoutNow();
    offsets.push_back(view()->offset());
  }
  ASSERT_TRUE(view()->animating());
  ASSERT_GE(offsets.size(), 3u);
  // Each frame moved up by 0.9 of the viewport (the last frame started the animation).
  for (std::size_t i = 1; i + 1 < offsets.size(); ++i) EXPECT_NEAR(offsets[i] - offsets[i - 1], 0.9 * vh, 2) << i;

  now += 125;
  view()->layoutNow();
  EXPECT_TRUE(view()->animating());
  now += 125;
  view()->layoutNow();
  settle();
  EXPECT_FALSE(view()->animating());
  const auto r = view()->rowOnScreen(key);
  ASSERT_TRUE(r);
  EXPECT_NEAR(vh - r->bottom(), 0.3 * (vh - r->height()), 2);
}

TEST_F(ChatSearchJumpTest, ANewQueryStopsTheRunningJump) {
  open("c4");
  view()->setAnimationClock([this] { return now; });
  settle();
  type(QStringLiteral("альфа"));
  view()->layoutNow();
  const qreal jumped = view()->offset();
  ASSERT_GT(jumped, 0);
  // The newest message is still built: it is scrolled in at once, and the jump upwards ends.
  type(QStringLiteral("омега"));
  EXPECT_EQ(ChatStatePeer::_searchCurrent(*screen), QStringLiteral("c4-m39"));
  for (int i = 0; i < 10; ++i) {
    view()->layoutNow();
    EXPECT_LE(view()->offset(), jumped + 0.5) << i;
  }
  now += 300;
  settle();
  const auto r = view()->rowOnScreen(QStringLiteral("c4-m39"));
  ASSERT_TRUE(r);
  EXPECT_LT(view()->offset(), jumped);
  EXPECT_TRUE(QRectF(0, 0, 10, view()->viewportHeight()).intersects(QRectF(0, r->top(), 10, r->height())));
}

TEST_F(ChatSearchTest, ClosingGivesTheFocusBackToTheComposer) {
  open("c1");
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ChatStatePeer::_openSearch(*screen);
  vtest::spin(0ms);
  ASSERT_TRUE(field()->hasFocus());
  type(QStringLiteral("сообщение"));
  if (!qEnvironmentVariableIsEmpty("VELMORA_SHOTS"))
    screen->findChild<QWidget*>(QStringLiteral("chat-search-bar"))->grab().save(qEnvironmentVariable("VELMORA_SHOTS") + "/search-bar.png");
  QTest::mouseClick(button("chat-search-close"), Qt::LeftButton);
  EXPECT_FALSE(ChatStatePeer::_searchOpen(*screen));
  EXPECT_TRUE(ChatStatePeer::_input(*screen)->hasFocus());
  EXPECT_TRUE(field()->text().isEmpty());
  EXPECT_TRUE(ChatStatePeer::_searchHits(*screen).isEmpty());
  EXPECT_FALSE(ChatStatePeer::_searchCurrent(*screen));

  // Escape inside the field does the same.
  ChatStatePeer::_openSearch(*screen);
  vtest::spin(0ms);
  ASSERT_TRUE(field()->hasFocus());
  type(QStringLiteral("сообщение"));
  QTest::keyClick(field(), Qt::Key_Escape);
  EXPECT_FALSE(ChatStatePeer::_searchOpen(*screen));
  EXPECT_TRUE(ChatStatePeer::_input(*screen)->hasFocus());
  EXPECT_FALSE(screen->findChild<QWidget*>(QStringLiteral("chat-search-bar"))->isVisibleTo(screen));
}

}  // namespace
}  // namespace chattest

namespace chattest {
namespace {

// A long chat, every page of it loaded: rows of many heights and days, hits
// spread over the whole feed, far beyond what steps of the viewport reach.
class ChatSearchLongTest : public ChatSearchTest {
 protected:
  static constexpr int kCount = 1600;
  static bool hit(int i) { return i % 113 == 17 || i % 113 == 58; }

  void SetUp() override {
    ChatSearchTest::SetUp();
    vtest::FakeChat chat;
    const QDateTime start(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
    for (int i = 0; i < kCount; ++i) {
      std::string text = i % 2 ? "Ответ " + std::to_string(i) + "." : "Вопрос " + std::to_string(i) + "?";
      for (int k = 0; k < (i * 7) % 11; ++k) text += " Ещё одна строка, чтобы строки были разной высоты.";
      if (hit(i)) text += " Тут есть маяк.";
      chat.messages.push_back({{"id", "long-m" + std::to_string(i)},
                               {"seq", i + 1},
                               {"role", i % 2 ? "assistant" : "user"},
                               {"text", text},
                               {"created_at", start.addSecs(qint64(i) * 2400).toString(Qt::ISODate).toStdString()}});
    }
    chat.updatedAt = "2025-06-01T00:00:00Z";
    chats->putChat("long", chat);
    AppMotion::setDisableAnimations(&window, false);
  }

  // The chat open with its newest page, the search closed.
  AppState& openLong() {
    AppState& s = started();
    show(s);
    runTask(s.openThread(apptest::chatRow("long")));
    screen->build();
    settle();
    screen->feedRows()->setAnimationClock([this] { return now; });
    return s;
  }

  AppState& openAll() {
    AppState& s = open("long");
    feed::FeedView* v = screen->feedRows();
    v->setAnimationClock([this] { return now; });
    for (int guard = 0; s.moreOlder && guard < 100; ++guard) runTask(s.loadOlder());
    EXPECT_EQ(s.messages.size(), std::size_t(kCount));
    settle();
    return s;
  }

  // Frames with the clock moving until the jump and its animation are over.
  void frames() {
    for (int i = 0; i < 240; ++i) {
      now += 20;
      screen->feedRows()->layoutNow();
    }
  }

  // The current match's row is in view at its place, and a user text marks the query.
  void landed(const QString& id, const char* where) {
    SCOPED_TRACE(where);
    feed::FeedView* v = screen->feedRows();
    const auto r = v->rowOnScreen(id);
    ASSERT_TRUE(r) << id.toStdString();
    const qreal vh = v->viewportHeight();
    const qreal wanted = v->offset() + (vh - r->bottom()) - 0.3 * (vh - r->height());
    if (wanted < 0 || wanted > v->maxOffset()) {
      // At an end of the feed: as near as the range allows.
      EXPECT_NEAR(v->offset(), std::clamp(wanted, 0.0, v->maxOffset()), 1) << id.toStdString();
    } else if (r->height() < vh) {
      EXPECT_NEAR(vh - r->bottom(), 0.3 * (vh - r->height()), 2) << id.toStdString();
    } else {
      EXPECT_LT(r->top(), vh);
      EXPECT_GT(r->bottom(), 0);
    }
    bool mine = false;
    for (const Json& m : screen->state()->messages)
      if (jsonString(m, "id") == id) mine = jsonString(m, "role") == QStringLiteral("user");
    if (mine) {
      bool marked = false;
      for (feed::TextBlock* t : texts(id)) marked = marked || !t->marks().empty();
      EXPECT_TRUE(marked) << id.toStdString();
    }
  }

  qint64 now = 0;
};

TEST_F(ChatSearchLongTest, EveryHitLandsOnItsOwnMessageInOrderAndTheSameWayTwice) {
  openAll();
  feed::FeedView* v = screen->feedRows();
  type(QStringLiteral("маяк"));
  QStringList expected;
  for (int i = 0; i < kCount; ++i)
    if (hit(i)) expected << QStringLiteral("long-m%1").arg(i);
  ASSERT_EQ(ChatStatePeer::_searchHits(*screen), expected);
  frames();
  landed(expected[0], "first hit");
  const auto firstPlace = v->rowOnScreen(expected[0]);
  // Down through every hit, then round to the first again.
  for (int k = 1; k <= expected.size(); ++k) {
    QTest::keyClick(field(), Qt::Key_Return);
    frames();
    const int at = k % int(expected.size());
    EXPECT_EQ(count(), QStringLiteral("%1 из %2").arg(at + 1).arg(expected.size()));
    ASSERT_EQ(ChatStatePeer::_searchCurrent(*screen), expected[at]);
    landed(expected[at], "next");
  }
  ASSERT_TRUE(firstPlace);
  EXPECT_NEAR(v->rowOnScreen(expected[0])->top(), firstPlace->top(), 1);
  // Back up: the last hit, from the first.
  QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
  frames();
  EXPECT_EQ(ChatStatePeer::_searchCurrent(*screen), expected.last());
  landed(expected.last(), "previous");
  if (!qEnvironmentVariableIsEmpty("VELMORA_SHOTS"))
    window.grab().save(qEnvironmentVariable("VELMORA_SHOTS") + "/search-long-hit.png");
}

TEST_F(ChatSearchLongTest, CtrlHomeLoadsEveryPageAndShowsTheFirstMessage) {
  AppState& s = openLong();
  feed::FeedView* v = screen->feedRows();
  ASSERT_TRUE(s.moreOlder);
  v->setFocus();
  QTest::keyClick(v, Qt::Key_Home, Qt::ControlModifier);
  ASSERT_TRUE(vtest::spinUntil([&] { return !s.moreOlder && !s.loadingOlder; }));
  EXPECT_EQ(s.messages.size(), std::size_t(kCount));
  // Once the rows are built without the older-pages loader, the first
  // message sits at the top under its day line.
  const auto placed = [&] {
    frames();
    const auto first = v->rowOnScreen(QStringLiteral("long-m0"));
    return first && first->top() >= 0 && first->top() < 60;
  };
  EXPECT_TRUE(vtest::spinUntil(placed));
  EXPECT_NEAR(v->offset(), v->maxOffset(), 0.5);
  EXPECT_EQ(v->focusedRow(), QStringLiteral("long-m0")) << "the focus in the feed goes with it";
}

TEST_F(ChatSearchLongTest, ResizingKeepsTheReadingPlace) {
  openAll();
  feed::FeedView* v = screen->feedRows();
  v->jumpTo(v->maxOffset() / 2);
  frames();
  const QStringList shown = v->visibleKeys();
  ASSERT_GE(shown.size(), 2);
  const QString key = shown[shown.size() / 2];
  const auto before = v->rowOnScreen(key);
  ASSERT_TRUE(before);
  for (const QSize size : {QSize(900, 700), QSize(1400, 900), QSize(1200, 800)}) {
    window.resize(size);
    vtest::spin(0ms);
    frames();
    const auto after = v->rowOnScreen(key);
    ASSERT_TRUE(after) << size.width();
    EXPECT_NEAR(after->top(), before->top(), 0.35 * v->viewportHeight()) << size.width();
  }
}

}  // namespace
}  // namespace chattest
