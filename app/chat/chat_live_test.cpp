#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QTest>

#include "chat/chat_auto_line.h"
#include "chat/chat_screen_test_fixture.h"
#include "chat/composer_box.h"
#include "ui/accessible_events_test_util.h"
#include "ui/kit/buttons.h"
#include "chat/live_clock.h"
#include "core/ordered_map.h"
#include "machines/machine_chips.h"
#include "block_tree.h"
#include "chat_state_peer.h"
#include "fake_seed_worklog.h"
#include "platform/platform_utils.h"
#include "reply/reply_body.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/kit/pressable.h"
#include "state/live_turn.h"
#include "steps/step_blocks.h"
#include "steps/work_log.h"
#include "ui/blocks/feed_view.h"
#include "ui/kit/kit_accessible.h"
#include "ui/kit/mac_menu.h"

namespace {

using namespace std::chrono_literals;
using vtest::runTask;

class ChatLiveTest : public chattest::ChatScreenTest {
 protected:
  // A live reply "t9" in the open chat c1, the screen's clock at t0 + `secs`.
  AppState& liveChat(qint64 secs = 0) {
    AppState& s = started();
    show(s);
    runTask(s.openThread(apptest::chatRow("c1")));
    vtest::spin(0ms);
    now = t0.addSecs(secs);
    screen->clock = [this] { return now; };
    s.liveTurn = Json{{"id", "t9"}};
    s.live = std::make_shared<LiveTurn>(QStringLiteral("t9"), std::nullopt, std::nullopt, Json(), t0);
    s.live->lastEventAt = now;
    screen->build();
    vtest::spin(0ms);
    return s;
  }
  feed::Block* liveRow() {
    screen->feedRows()->layoutNow();
    return screen->feedRows()->rowBlock(QStringLiteral("live-t9"));
  }
  LiveClock* clockRow() {
    auto row = ChatStatePeer::_liveClockRow(*screen).lock();
    return static_cast<LiveClock*>(row.get());
  }
  void shot(const QString& name) {
    QDir().mkpath(QStringLiteral(VELMORA_TEST_ARTIFACTS));
    window.grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS "/") + name + QStringLiteral(".png"));
  }

  const QDateTime t0 = QDateTime::fromString("2026-01-02T10:00:00Z", Qt::ISODate);
  QDateTime now;
};

TEST(LiveClockSpan, FormatsSecondsMinutesAndHours) {
  const std::pair<qint64, const char*> cases[] = {
      {-5, "0 с"}, {0, "0 с"}, {59, "59 с"}, {60, "1:00"}, {65, "1:05"}, {245, "4:05"}, {3600, "1:00:00"}, {3723, "1:02:03"},
  };
  for (const auto& [secs, text] : cases) EXPECT_EQ(LiveClock::span(std::chrono::seconds(secs)), text) << secs;
}

TEST_F(ChatLiveTest, StreamedTextShowsOnceAndTicksRebuildTheRowAlone) {
  AppState& s = liveChat();
  s.live->text = QString(3600, u'ж');
  s.liveTick.bump();
  // No screen build: the tick alone redraws the row.
  feed::Block* row = liveRow();
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->plainText().contains(QString(3600, u'ж')));
  ASSERT_TRUE(clockRow());
  EXPECT_EQ(clockRow()->status(), QStringLiteral("Пишу ответ…"));
  EXPECT_TRUE(clockRow()->figures().endsWith(QStringLiteral("1,2к ток."))) << clockRow()->figures().toStdString();
  EXPECT_FALSE(row->plainText().contains(QStringLiteral("ток."))) << "the clock row is not selectable text";

  // Long text in paragraphs, with a fence holding a blank line: every part once, in order.
  QString long_;
  for (int i = 1; i <= 30; ++i) long_ += QStringLiteral("Абзац %1 ").arg(i) + QString(200, u'ы') + QStringLiteral("\n\n");
  long_ += QStringLiteral("```\nкод 1\n\nкод 2\n```\n\nХвост");
  s.live->text = long_;
  s.liveTick.bump();
  s.live->text += QStringLiteral(" растёт");
  s.liveTick.bump();
  const QString shown = liveRow()->plainText();
  qsizetype at = 0;
  for (int i = 1; i <= 30; ++i) {
    const qsizetype next = shown.indexOf(QStringLiteral("Абзац %1 ").arg(i), at);
    ASSERT_GE(next, at) << i;
    at = next;
    EXPECT_EQ(shown.count(QStringLiteral("Абзац %1 ").arg(i)), 1) << i;
  }
  EXPECT_TRUE(shown.contains(QStringLiteral("код 1"))) << shown.right(200).toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("Хвост растёт")));

  // A note takes over the text: it is never shown twice.
  s.live->steps.emplace(1, ActivityStep(1, QStringLiteral("text"), 0, QStringLiteral("Заметка между шагами")));
  s.liveTick.bump();
  row = liveRow();
  EXPECT_TRUE(row->plainText().contains(QStringLiteral("Заметка между шагами")));
  EXPECT_FALSE(row->plainText().contains(QString(3600, u'ж')));
}

TEST_F(ChatLiveTest, AScreenReaderHearsTheEndOfAReplyAndEachRequestOnceWithoutAFlood) {
  uitest::AccessibleEvents events;
  AppState& s = liveChat();
  const auto said = [&] {
    QStringList out;
    for (const auto& e : events.of(QAccessible::ObjectShow))
      if (e.role == QAccessible::Notification) out << e.name;
    return out;
  };
  // The reply streams: nothing is said.
  for (int i = 0; i < 5; ++i) {
    s.live->text += QStringLiteral("Ещё кусок ответа. ");
    s.liveTick.bump();
    s.notifyListeners();
    vtest::spin(0ms);
  }
  EXPECT_EQ(said(), QStringList());
  // A request for a decision is said once.
  s.live->actions.set(QStringLiteral("a1"), Json{{"id", "a1"}, {"seq", 1}, {"tool", "run"}, {"status", "waiting"},
                                                 {"summary", "sudo systemctl restart nginx"}});
  s.notifyListeners();
  s.notifyListeners();
  vtest::spin(0ms);
  EXPECT_EQ(said(), QStringList{QStringLiteral("Нужно ваше решение: sudo systemctl restart nginx")});
  // The end is said where the focus is, which stays.
  QWidget* focused = QApplication::focusWidget();
  s.liveTurn = nullptr;
  s.notifyListeners();
  vtest::spin(0ms);
  EXPECT_EQ(said(), (QStringList{QStringLiteral("Нужно ваше решение: sudo systemctl restart nginx"),
                                 QStringLiteral("Ответ готов")}));
  EXPECT_EQ(QApplication::focusWidget(), focused);
  // A reply that ended without an answer says so.
  events.clear();
  s.liveTurn = Json{{"id", "t10"}};
  s.live = std::make_shared<LiveTurn>(QStringLiteral("t10"), std::nullopt, std::nullopt, Json(), t0);
  s.notifyListeners();
  s.unansweredTurn = Json{{"id", "t10"}, {"status", "failed"}};
  s.liveTurn = nullptr;
  s.notifyListeners();
  vtest::spin(0ms);
  EXPECT_EQ(said(), QStringList{QStringLiteral("Ответ не получен")});
}

TEST_F(ChatLiveTest, TheSendButtonChangesItsNameOnlyWithTheReplyRunningOrNot) {
  uitest::AccessibleEvents events;
  AppState& s = liveChat();
  SendButton* send = screen->composerView()->box()->chipRow()->sendButton();
  ASSERT_TRUE(send);
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(send);
  const auto names = [&] {
    QStringList out;
    for (const auto& e : events.of(QAccessible::NameChanged))
      if (e.node == node) out << e.name;
    return out;
  };
  events.clear();
  for (int i = 0; i < 6; ++i) {
    s.live->text += QStringLiteral("Ещё кусок ответа. ");
    s.liveTick.bump();
    s.notifyListeners();
    screen->build();
    vtest::spin(0ms);
  }
  EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Остановить"));
  EXPECT_LE(names().size(), 1) << names().join(u'|').toStdString();
  s.liveTurn = nullptr;
  s.live.reset();
  s.notifyListeners();
  screen->build();
  vtest::spin(0ms);
  EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Отправить"));
  EXPECT_LE(names().size(), 2) << names().join(u'|').toStdString();
}

TEST_F(ChatLiveTest, TheActionClockAndThePause) {
  AppState& s = liveChat(65);
  const auto put = [&](const char* id, int seq, const char* status, qint64 seenBack) {
    s.live->actions.set(QString::fromLatin1(id), Json{{"id", id}, {"seq", seq}, {"tool", "run"}, {"status", status},
                                                      {"summary", "npm test"}});
    s.live->actionSeenAt.insert(QString::fromLatin1(id), now.addSecs(-seenBack));
  };
  put("a1", 1, "done", 300);
  put("a2", 2, "done", 200);
  put("a3", 3, "running", 65);
  s.notifyListeners();
  vtest::spin(0ms);
  liveRow();
  ASSERT_TRUE(clockRow());
  EXPECT_EQ(clockRow()->figures(), QStringLiteral("1:05 · действий: 3"));
  EXPECT_FALSE(clockRow()->paused());
  shot(QStringLiteral("live-reply-running"));
  s.live->actionSeenAt.insert(QStringLiteral("a3"), now.addSecs(-3723));
  fire(ChatStatePeer::liveClock(*screen));
  EXPECT_EQ(clockRow()->figures(), QStringLiteral("1:02:03 · действий: 3"));

  // Waiting for the user: the pause, no shimmer, no action clock.
  put("a3", 3, "waiting", 65);
  s.liveTick.bump();
  liveRow();
  EXPECT_TRUE(clockRow()->paused());
  EXPECT_EQ(clockRow()->status(), QStringLiteral("Жду вашего ответа"));
  EXPECT_EQ(clockRow()->figures(), QStringLiteral("действий: 3"));

  // A record with a text "seq" and a numeric "status" sorts as 0 and is shown.
  s.live->actions.set(QStringLiteral("a4"), Json{{"id", "a4"}, {"seq", "x"}, {"status", 5}, {"tool", "run"}});
  s.liveTick.bump();
  ASSERT_TRUE(liveRow());
  EXPECT_EQ(clockRow()->figures(), QStringLiteral("действий: 4"));
}

TEST_F(ChatLiveTest, TheWorkLogFollowsItsActionsAcrossTextTicks) {
  AppState& s = liveChat();
  const auto put = [&](const char* summary) {
    s.live->actions.set(QStringLiteral("a1"), Json{{"id", "a1"}, {"seq", 1}, {"tool", "run"}, {"status", "running"},
                                                   {"summary", summary}});
  };
  put("npm test");
  s.live->text = QStringLiteral("Начало");
  s.liveTick.bump();
  EXPECT_TRUE(liveRow()->plainText().contains(QStringLiteral("npm test"))) << liveRow()->plainText().toStdString();
  s.live->text += QStringLiteral(" ответа");
  s.liveTick.bump();
  EXPECT_TRUE(liveRow()->plainText().contains(QStringLiteral("npm test")));
  EXPECT_TRUE(liveRow()->plainText().contains(QStringLiteral("Начало ответа")));
  // The same action changed in place, then a second one: the log shows each.
  put("npm run build");
  s.liveTick.bump();
  EXPECT_TRUE(liveRow()->plainText().contains(QStringLiteral("npm run build")));
  EXPECT_FALSE(liveRow()->plainText().contains(QStringLiteral("npm test")));
  s.live->actions.set(QStringLiteral("a2"), Json{{"id", "a2"}, {"seq", 2}, {"tool", "run"}, {"status", "running"},
                                                 {"summary", "make install"}});
  s.liveTick.bump();
  EXPECT_TRUE(liveRow()->plainText().contains(QStringLiteral("make install"))) << liveRow()->plainText().toStdString();
}

TEST_F(ChatLiveTest, TicksKeepWhatDidNotChange) {
  AppState& s = liveChat();
  s.live->actions.set(QStringLiteral("a1"), Json{{"id", "a1"}, {"seq", 1}, {"tool", "run"}, {"status", "running"},
                                                 {"summary", "npm test"}});
  s.live->actionSeenAt.insert(QStringLiteral("a1"), now);
  s.live->text = QString(5000, u'а') + QStringLiteral("\n\n") + QString(5000, u'б') + QStringLiteral("\n\nрастёт");
  s.liveTick.bump();
  liveRow();
  ASSERT_TRUE(clockRow());
  const feed::Block* drawn = clockRow()->built();
  // A delta that changes no figure (still "3,3к ток.") leaves the clock row as it was drawn.
  s.live->text += QStringLiteral(" ещё");
  s.liveTick.bump();
  liveRow();
  EXPECT_EQ(clockRow()->built(), drawn);
  // The action turning to wait draws it anew.
  s.live->actions.set(QStringLiteral("a1"), Json{{"id", "a1"}, {"seq", 1}, {"tool", "run"}, {"status", "waiting"},
                                                 {"summary", "npm test"}});
  s.liveTick.bump();
  liveRow();
  EXPECT_NE(clockRow()->built(), drawn);
  EXPECT_EQ(clockRow()->status(), QStringLiteral("Жду вашего ответа"));
  // A finished paragraph replaced by one of the same length shows the new text.
  s.live->text = QString(5000, u'в') + QStringLiteral("\n\n") + QString(5000, u'б') + QStringLiteral("\n\nрастёт");
  s.liveTick.bump();
  const QString shown = liveRow()->plainText();
  EXPECT_TRUE(shown.contains(QString(5000, u'в')));
  EXPECT_FALSE(shown.contains(QString(5000, u'а')));
}

// The markdown bodies under a block, through the live row's holder.
std::vector<const rich::SharedMarkdownBody*> bodiesIn(const feed::Block* root) {
  std::vector<const rich::SharedMarkdownBody*> out;
  for (const feed::Block* b : vtest::blocksOf(root)) {
    if (auto* body = dynamic_cast<const rich::SharedMarkdownBody*>(b)) out.push_back(body);
    else if (auto* live = dynamic_cast<const steps::LiveBlock*>(b))
      for (const rich::SharedMarkdownBody* inner : bodiesIn(live->built())) out.push_back(inner);
  }
  return out;
}

// A reply streamed word by word: plain words grow the laid-out paragraph (the
// same body, built once), which reads and breaks as a fresh body of the same
// text at the same width; markup, digits, a new paragraph and another text
// scale are parsed anew.
TEST_F(ChatLiveTest, StreamedWordsGrowTheParagraphAsAFreshBodyWould) {
  struct Scale {
    ~Scale() { AppTextScale::instance().setValue(1.0); }
  } scale;
  AppState& s = liveChat();
  s.live->text = QStringLiteral("Первый абзац. Готов.\n\nПишу");
  QString paragraph = QStringLiteral("Пишу");
  const rich::SharedMarkdownBody* last = nullptr;
  int grew = 0;
  const auto tick = [&](const QString& delta, bool grows, const std::string& where) {
    s.live->text += delta;
    const qsizetype cut = delta.lastIndexOf(QStringLiteral("\n\n"));
    paragraph = cut < 0 ? paragraph + delta : delta.mid(cut + 2);
    s.liveTick.bump();
    const auto bodies = bodiesIn(liveRow());
    ASSERT_FALSE(bodies.empty()) << where;
    const rich::SharedMarkdownBody* body = bodies.back();
    EXPECT_EQ(body == last, grows) << where;
    if (body == last) {
      ++grew;
      EXPECT_EQ(body->builds(), 1) << where;
    }
    last = body;
    const auto fresh = feed::markdownBody(paragraph, feed::RichBlockContext{},
                                          feed::replyBodyStyle(AppTokens::of(nullptr), body->params().narrow));
    fresh->size(body->lastWidth());
    const auto shown = vtest::blocksOfType<md::FlowBlock>(body);
    const auto made = vtest::blocksOfType<md::FlowBlock>(fresh.get());
    ASSERT_EQ(shown.size(), made.size()) << where;
    for (std::size_t i = 0; i < made.size(); ++i) {
      EXPECT_EQ(shown[i]->plainText(), made[i]->plainText()) << where;
      EXPECT_EQ(shown[i]->lineCount(), made[i]->lineCount()) << where;
      EXPECT_EQ(shown[i]->lastSize(), made[i]->lastSize()) << where;
    }
    EXPECT_EQ(body->plainText(), fresh->plainText()) << where;
  };
  const QString words[] = {QStringLiteral(" проверяю"), QStringLiteral(" модуль"), QStringLiteral(" и"),
                           QStringLiteral(" пишу"), QStringLiteral(" ответ,"), QStringLiteral(" words")};
  const auto plain = [&](int count, const std::string& where) {
    for (int i = 0; i < count; ++i) tick(words[i % std::size(words)], true, where + " " + std::to_string(i));
  };
  tick(words[0], false, "the first tick builds the paragraph");
  plain(80, "plain");
  ASSERT_TRUE(last);
  const auto flows = vtest::blocksOfType<md::FlowBlock>(last);
  ASSERT_FALSE(flows.empty());
  ASSERT_GE(flows.back()->lineCount(), 3) << "a paragraph of a few lines";
  // Not plain words: parsed anew, and the paragraph no longer grows.
  tick(QStringLiteral(" **жирно**"), false, "bold");
  tick(words[1], false, "after bold");
  tick(QStringLiteral("\n\nНовый"), false, "a new paragraph");
  plain(10, "second paragraph");
  for (const QString& markup : {QStringLiteral(" 42"), QStringLiteral(" [ссылка](https://example.com)"),
                                QStringLiteral(" a_b_"), QStringLiteral("."), QStringLiteral(" &amp;"),
                                QStringLiteral(" <b>")}) {
    tick(QStringLiteral("\n\nАбзац"), false, "a paragraph before markup");
    tick(words[2], true, "plain before markup");
    tick(markup, false, markup.toStdString());
  }
  // Another text scale and another width: the same text as a fresh body.
  tick(QStringLiteral("\n\nИ"), false, "the last paragraph");
  plain(20, "before the scale");
  AppTextScale::instance().setValue(1.3);
  tick(words[3], false, "scaled");
  plain(20, "scaled");
  window.resize(700, 800);
  vtest::spin(0ms);
  tick(words[4], true, "narrower");
  plain(20, "narrower");
  window.resize(500, 800);
  vtest::spin(0ms);
  screen->build();
  tick(words[5], false, "narrow");
  EXPECT_TRUE(last->params().narrow);
  plain(20, "narrow");
  EXPECT_GT(grew, 170);
}

// A plain paragraph that ends stays the body it grew in: the blank line and
// the next paragraph parse only what is new. The pieces stand as far apart as
// the blocks of one body of the whole text, headings included.
TEST_F(ChatLiveTest, AnEndedPlainParagraphKeepsItsBodyAndThePiecesSpaceAsOneBody) {
  AppState& s = liveChat();
  const auto tick = [&](const QString& delta) {
    s.live->text += delta;
    s.liveTick.bump();
    return bodiesIn(liveRow());
  };
  s.live->text = QStringLiteral("## Начало\n\nПервый");
  tick(QStringLiteral(" абзац"));
  const rich::SharedMarkdownBody* first = tick(QStringLiteral(" растёт")).back();
  EXPECT_EQ(tick(QStringLiteral(" и кончается,\n\n")).back(), first) << "the blank line adds nothing";
  auto bodies = tick(QStringLiteral("Второй"));
  ASSERT_GE(bodies.size(), 2u);
  EXPECT_EQ(bodies[bodies.size() - 2], first) << "the ended paragraph stays as it was laid out";
  EXPECT_EQ(first->builds(), 1);
  tick(QStringLiteral(" абзац.\n\nТретий"));
  for (int i = 0; i < 30; ++i) tick(QStringLiteral(" слово"));
  bodies = tick(QStringLiteral("\n\n## Заголовок\n\n- пункт\n- ещё пункт\n\nКонец"));
  EXPECT_TRUE(std::find(bodies.begin(), bodies.end(), first) != bodies.end());
  // The column of pieces against one body of the whole text at its width.
  const feed::ColumnBlock* column = nullptr;
  for (const feed::ColumnBlock* c : vtest::blocksOfType<feed::ColumnBlock>(ChatStatePeer::_liveHolder(*screen)->built()))
    for (const feed::BlockPtr& b : c->children())
      if (b.get() == first) column = c;
  ASSERT_TRUE(column);
  ASSERT_GE(column->children().size(), 4u);
  const auto whole = feed::markdownBody(s.live->text, feed::RichBlockContext{},
                                        feed::replyBodyStyle(AppTokens::of(nullptr), first->params().narrow));
  EXPECT_EQ(whole->size(column->lastWidth()).height(), column->lastSize().height());
  EXPECT_EQ(column->plainText().remove(u'\n'), whole->plainText().remove(u'\n'));
  // The text changed under the ended paragraph: the new text shows.
  s.live->text.replace(QStringLiteral("Первый"), QStringLiteral("Иной  "));
  s.liveTick.bump();
  const QString shown = liveRow()->plainText();
  EXPECT_TRUE(shown.contains(QStringLiteral("Иной"))) << shown.toStdString();
  EXPECT_FALSE(shown.contains(QStringLiteral("Первый")));
}

TEST(OrderedMapRevision, ChangesWithEveryAccessThatMayChangeTheMap) {
  OrderedMap<QString, int> a, b;
  EXPECT_NE((a.set(QStringLiteral("x"), 1), a.revision()), 0u);
  const auto was = a.revision();
  const OrderedMap<QString, int>& ca = a;
  EXPECT_TRUE(ca.find(QStringLiteral("x")));
  for (const auto& e : ca) (void)e;
  EXPECT_EQ(a.revision(), was) << "reading leaves it";
  *a.find(QStringLiteral("x")) = 2;
  EXPECT_NE(a.revision(), was);
  b.set(QStringLiteral("x"), 2);
  EXPECT_NE(a.revision(), b.revision()) << "no two maps share one";
}

TEST_F(ChatLiveTest, AfterTheEndTheLineTellsTheReload) {
  AppState& s = liveChat();
  s.live->ended = true;
  s.liveTick.bump();
  liveRow();
  EXPECT_EQ(clockRow()->status(), QStringLiteral("Ответ завершён · обновляю историю…"));
  s.live->staleSince = now;
  fire(ChatStatePeer::liveClock(*screen));
  EXPECT_EQ(clockRow()->status(), QStringLiteral("Ответ завершён · нет связи, обновлю историю…"));
}

TEST_F(ChatLiveTest, TheAutoLineItemsInOrder) {
  AppState& s = started();
  AutoLine line(s, s);
  const QDateTime at = QDateTime::currentDateTime();
  line.now = [at] { return at; };
  const auto iso = [&](qint64 secs) { return at.addSecs(secs).toUTC().toString(Qt::ISODate).toStdString(); };
  const QString in10 = clockOf(at.addSecs(600));
  const QString in30 = clockOf(at.addSecs(1800));
  struct Case {
    const char* name;
    Json chat;
    QStringList texts;
  };
  const std::vector<Case> cases = {
      {"no chat", Json(), {}},
      {"retry", {{"id", "c1"}, {"next_auto_at", iso(1800)}, {"auto_reason", "error: сервер не ответил"}},
       {"Повторю в " + in30 + " —  сервер не ответил", "не повторять"}},
      {"continue without colon", {{"id", "c1"}, {"next_auto_at", iso(1800)}, {"auto_reason", "continue"}},
       {"Продолжу в " + in30 + " — ", "не повторять"}},
      {"time that does not parse", {{"id", "c1"}, {"next_auto_at", "когда-нибудь"}}, {"Повторю в  — ", "не повторять"}},
      {"autopilot hides the result", {{"id", "c1"}, {"autopilot_until", iso(3600)}, {"auto_reason", "план выполнен"}},
       {"Доводит до конца", "стоп"}},
      {"plan done", {{"id", "c1"}, {"autopilot_until", iso(-3600)}, {"auto_reason", "план выполнен"}},
       {"✓ Доведено до конца: план выполнен"}},
      {"reason with a colon, nothing scheduled", {{"id", "c1"}, {"auto_reason", "error: x"}}, {}},
      {"admin mode", {{"id", "c1"}, {"admin_auto_until", iso(600)}},
       {"Админ-режим: команды без подтверждения до " + in10, "выключить"}},
      {"admin mode over", {{"id", "c1"}, {"admin_auto_until", iso(-600)}}, {}},
      {"until as a number", {{"id", "c1"}, {"admin_auto_until", 12}, {"autopilot_until", Json::array()}}, {}},
      {"all at once",
       {{"id", "c1"}, {"next_auto_at", iso(1800)}, {"auto_reason", "continue: шаг 2"}, {"autopilot_until", iso(3600)},
        {"admin_auto_until", iso(600)}},
       {"Продолжу в " + in30 + " —  шаг 2", "не повторять", "Доводит до конца", "стоп",
        "Админ-режим: команды без подтверждения до " + in10, "выключить"}},
  };
  for (const Case& c : cases) {
    s.currentThread = c.chat;
    line.rebuild();
    EXPECT_EQ(line.texts(), c.texts) << c.name;
    EXPECT_EQ(!line.isHidden(), !c.texts.isEmpty()) << c.name;
  }
}

TEST_F(ChatLiveTest, TheScreenCarriesTheAutoLineAndItsLinkStopsTheRetry) {
  AppState& s = started();
  show(s);
  runTask(s.openThread(apptest::chatRow("c1")));
  vtest::spin(0ms);
  auto* line = screen->findChild<AutoLine*>();
  ASSERT_TRUE(line);
  s.currentThread["next_auto_at"] = QDateTime::currentDateTime().addSecs(600).toUTC().toString(Qt::ISODate).toStdString();
  s.currentThread["auto_reason"] = "error: лимит";
  s.notifyListeners();
  vtest::spin(0ms);
  ASSERT_TRUE(line->isVisible());
  shot(QStringLiteral("auto-line"));
  QWidget* link = nullptr;
  for (auto* w : line->findChildren<Pressable*>())
    if (w->findChild<QLabel*>()->text() == u"не повторять") link = w;
  ASSERT_TRUE(link);
  QTest::mouseClick(link, Qt::LeftButton);
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : server.requests())
      if (r.method == "PATCH" && r.body.find("cancel_auto") != std::string::npos) return true;
    return false;
  }));
}

TEST_F(ChatLiveTest, WhereTheChatRunsShowsUnderTheFeedAndInTheRunningReply) {
  AppState& s = liveChat();
  auto* line = screen->findChild<AutoLine*>();
  ASSERT_TRUE(line);
  // The place lines of the live row, also inside the blocks it makes anew on each tick.
  const auto places = [&] {
    std::vector<const machines::LivePlace*> out;
    std::function<void(const feed::Block*)> walk = [&](const feed::Block* root) {
      for (const feed::Block* b : vtest::blocksOf(root)) {
        if (auto* place = dynamic_cast<const machines::LivePlace*>(b)) out.push_back(place);
        if (auto* live = dynamic_cast<const steps::LiveBlock*>(b)) walk(live->built());
      }
    };
    walk(liveRow());
    return out;
  };
  // c1 is no agent chat and the user has no machines: neither shows.
  EXPECT_FALSE(line->whereLine());
  EXPECT_TRUE(places().empty());

  AppStatePeer::setMachines(s, Json::parse(R"([{"id":"m1","name":"Ноутбук","status":"online"}])"),
                            Json(), false);
  struct Case {
    const char* name;
    Json executor;
    bool agent;
    QString line, place;  // empty: nothing shows
    std::optional<QString> dot;
  };
  const std::vector<Case> cases = {
      {"a listed machine", "m1", false, "Выполняется на Ноутбук · в сети", "на Ноутбук", "online"},
      {"the main server, no agent", Json(), false, "", "", std::nullopt},
      {"a machine missing from the list", "gone", false, "Выполняется на машине", "на машине", "offline"},
      {"the main server, an agent chat", Json(), true, "Выполняется на основном сервере", "на основном сервере",
       std::nullopt},
  };
  QPointer<machines::ExecutorLine> kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.currentThread["executor_id"] = c.executor;
    s.currentThread["agent"] = c.agent;
    s.notifyListeners();
    vtest::spin(0ms);
    if (c.line.isEmpty()) {
      EXPECT_FALSE(line->whereLine());
      EXPECT_TRUE(places().empty());
      continue;
    }
    ASSERT_TRUE(line->whereLine());
    EXPECT_TRUE(line->whereLine()->isVisible());
    EXPECT_EQ(line->texts().value(0), c.line);
    // One line across rebuilds: a menu opened from it keeps its anchor.
    if (kept) {
      EXPECT_EQ(line->whereLine(), kept.data());
    }
    kept = line->whereLine();
    const auto shown = places();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->text(), c.place);
    EXPECT_EQ(shown[0]->dotState(), c.dot);
    EXPECT_FALSE(liveRow()->plainText().contains(c.place)) << "the place is no selectable text";
    if (c.dot == u"online") shot(QStringLiteral("where-the-chat-runs"));
  }
}

TEST_F(ChatLiveTest, TheExecutorLineKeepsItsMenuThroughTheReloadAndSwitches) {
  chats->setMachines({{"machines", vtest::FakeJson::array({{{"id", "m1"}, {"name", "Ноутбук"}, {"status", "online"}}})},
                      {"server", nullptr}});
  AppState& s = started();
  show(s);
  runTask(s.openThread(apptest::chatRow("c1")));
  runTask(AppStatePeer::loadMachines(s));
  s.currentThread["agent"] = true;
  s.notifyListeners();
  vtest::spin(0ms);
  auto* line = screen->findChild<AutoLine*>();
  ASSERT_TRUE(line && line->whereLine());
  QPointer<machines::ExecutorLine> where = line->whereLine();
  EXPECT_EQ(where->text(), QStringLiteral("Выполняется на основном сервере"));
  // The menu starts a reload of the machines; its answer rebuilds the line, which stays.
  uitest::click(where);
  MacMenuPopover* menu = uitest::openMenu(window);
  ASSERT_TRUE(menu);
  ASSERT_TRUE(eventually([&] { return AppStatePeer::machineLoads(s) == 0; }));
  vtest::spin(0ms);
  EXPECT_EQ(line->whereLine(), where.data());
  ASSERT_EQ(uitest::openMenu(window), menu);
  bool picked = false;
  for (QWidget* r : menu->rowViews())
    if (auto* node = dynamic_cast<KitAccessible*>(r); node && node->semantics().name == u"Ноутбук") {
      uitest::click(r);
      picked = true;
      break;
    }
  ASSERT_TRUE(picked);
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : server.requests())
      if (r.method == "PATCH" && r.path == "/v1/threads/c1" && r.body.find(R"("executor":"m1")") != std::string::npos)
        return true;
    return false;
  }));
}

TEST_F(ChatLiveTest, TheSeededWorkLogReadsItsHeadingAndUnfolds) {
  vtest::seedDemoWorkLog(*chats);
  AppState& s = started();
  window.resize(900, 1600);
  show(s);
  runTask(s.openThread(apptest::chatRow(vtest::DemoWorkLogChat::id)));
  vtest::spin(0ms);
  const QString reply = QString::fromUtf8(vtest::DemoWorkLogChat::id) + QStringLiteral("-m2");
  const QString turn = QString::fromUtf8(vtest::DemoWorkLogChat::turn);
  const auto text = [&] {
    screen->build();
    vtest::spin(0ms);
    screen->feedRows()->layoutNow();
    feed::Block* b = screen->feedRows()->rowBlock(reply);
    return b ? b->plainText() : QString();
  };
  EXPECT_TRUE(text().contains(QStringLiteral("Работал 1 мин 35 с · 3 шага\n · 1 с ошибкой"))) << text().toStdString();
  EXPECT_FALSE(text().contains(QStringLiteral("Сайт отвечает. Теперь порты")));
  AppStatePeer::toggleActivity(s, turn);
  ASSERT_TRUE(eventually([&] { return text().contains(QStringLiteral("Сайт отвечает. Теперь порты")); }))
      << text().toStdString();
  EXPECT_TRUE(text().contains(QStringLiteral("Проверка сайта")));
  shot(QStringLiteral("work-log-seeded"));
}

}  // namespace
