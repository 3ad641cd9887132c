#include "feed/text_selection.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>

#include "platform/async.h"
#include "chat/chat_screen_test_fixture.h"
#include "chat/composer_box.h"
#include "ui/blocks/feed_view.h"
#include "composer/quoting.h"
#include "reply/reply_tools.h"
#include "ui/kit/mac_menu.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"
#include "chat_state_peer.h"

namespace {

using feed::SelectionEnds;

TEST(TextSelection, WhetherAPointIsOnTheSelection) {
  const QString text = QStringLiteral("выделено");
  // One line: from x 100 to 200, the line's bottom at 50, 20 px tall.
  const SelectionEnds one{{100, 50}, {200, 50}, 20, 20};
  // Several lines: from x 100 on the first line (bottom 40) to x 60 on the last (bottom 100).
  const SelectionEnds many{{100, 40}, {60, 100}, 20, 20};
  struct Case {
    const char* name;
    const SelectionEnds* ends;
    QPointF point;
    bool want;
  };
  const Case cases[] = {
      {"one line, inside", &one, {150, 40}, true},
      {"one line, 12 px left", &one, {88, 40}, true},
      {"one line, 13 px left", &one, {87, 40}, false},
      {"one line, 12 px right", &one, {212, 40}, true},
      {"one line, 13 px right", &one, {212.5, 40}, false},
      {"one line, 8 px above the line", &one, {150, 22}, true},
      {"one line, 9 px above the line", &one, {150, 21}, false},
      {"one line, 8 px below", &one, {150, 58}, true},
      {"one line, 9 px below", &one, {150, 59}, false},
      {"first line, left of the start", &many, {87, 30}, false},
      {"first line, 12 px left of the start", &many, {88, 30}, true},
      {"a middle line, far left", &many, {0, 60}, true},
      {"a middle line, far right", &many, {900, 71}, true},
      {"last line, 12 px after the end", &many, {72, 90}, true},
      {"last line, 13 px after the end", &many, {73, 90}, false},
      {"last line, left edge", &many, {0, 95}, true},
      {"above the first line", &many, {150, 11}, false},
      {"below the last line", &many, {20, 109}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isOnSelection(c.point, text, *c.ends), c.want) << c.name;
  // The ends may come in either order: the upper one is the top.
  const SelectionEnds reversed{{60, 100}, {100, 40}, 20, 20};
  EXPECT_FALSE(isOnSelection({73, 90}, text, reversed));
  EXPECT_TRUE(isOnSelection({0, 60}, text, reversed));
  // A blank fragment is never hit; no geometry yet always is; no ends never.
  EXPECT_FALSE(isOnSelection({150, 40}, QStringLiteral("  \n "), one));
  EXPECT_TRUE(isOnSelection({-500, -500}, text, std::nullopt, false));
  EXPECT_FALSE(isOnSelection({150, 40}, text, std::nullopt));
}

TEST(TextSelection, CopyShortcutLabel) {
  EXPECT_EQ(copyShortcutLabel(true), QStringLiteral("⌘C"));
  EXPECT_EQ(copyShortcutLabel(false), QStringLiteral("Ctrl+C"));
}

TEST(TextSelection, TheBarShowsForATextWhileNothingHoldsItBack) {
  AppTheme::install(kavriTheme(Brightness::light));
  QWidget area;
  area.resize(800, 600);
  auto* bar = new DesktopSelectionBar(&area);
  QStringList log;
  bar->onCopy = [&](const QString& t) { log << "copy " + t; };
  bar->onQuote = [&](const QString& t) { log << "quote " + t; };
  bar->onAsk = [&](const QString& t) { log << "ask " + t; };
  bar->onClear = [&] { log << "clear"; };
  area.show();
  EXPECT_FALSE(bar->isVisibleTo(&area));
  bar->setFragment(QStringLiteral("  \n"));
  EXPECT_FALSE(bar->isVisibleTo(&area));
  bar->setFragment(QStringLiteral("текст"));
  EXPECT_TRUE(bar->isVisibleTo(&area));
  bar->setSuppressed(true);
  EXPECT_FALSE(bar->isVisibleTo(&area));
  bar->setSuppressed(false);
  ASSERT_TRUE(bar->isVisibleTo(&area));

  // The pill: 12 px above the bottom, centred between 16 px and 68 px from the sides.
  const QRect pill = bar->pill().translated(bar->pos());
  EXPECT_EQ(pill.bottom() + 1, 600 - 12);
  EXPECT_LE(pill.width(), 560);
  EXPECT_NEAR(pill.center().x(), 16 + (800 - 16 - 68) / 2.0, 1);
  area.resize(300, 400);
  bar->place();
  const QRect narrow = bar->pill().translated(bar->pos());
  EXPECT_GE(narrow.left(), 16);
  EXPECT_LE(narrow.right() + 1, 300 - 68);
  area.resize(800, 600);
  bar->place();
  bar->grab().save(uitest::artifactDir() + "/selection_bar.png");

  for (const char* name : {"selection-bar-copy", "selection-bar-quote", "selection-bar-ask", "selection-bar-clear"}) {
    auto* w = bar->findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_TRUE(w) << name;
    uitest::click(w);
  }
  EXPECT_EQ(log, QStringList({"copy текст", "quote текст", "ask текст", "clear"}));
  AppTheme::uninstall();
}

// A reply whose row is not made copies what its blocks would show, not its markdown.
TEST(TextSelection, RepliesOffScreenCopyTheirShownText) {
  const std::pair<const char*, const char*> cases[] = {
      {"## Итог\n\n**Кошки** — *домашние*.", "Итог\nКошки — домашние."},
      {"- раз\n- `два`\n\n> цитата", "раз\nдва\nцитата"},
      {"| a | b |\n|---|---|\n| 1 | 2 |", "ab\n12"},
      {"", ""},
  };
  for (const auto& [markdown, shown] : cases)
    EXPECT_EQ(shownReplyText(QString::fromUtf8(markdown)).toStdString(), shown) << markdown;
  // Deep nesting: whatever the parser makes of it is walked without recursion.
  EXPECT_TRUE(shownReplyText(QString(300, u'>') + QStringLiteral(" глубоко")).endsWith(QStringLiteral("глубоко")));
}

TEST(TextSelection, StockMenusGetRussianLabelsAndTheCopyHook) {
  QLineEdit line(QStringLiteral("hello world"));
  line.setSelection(0, 5);
  int copied = 0;
  QString clipboardAtCopy;
  std::unique_ptr<QMenu> menu(selectionMenuRu(&line, QPoint(), [&] {
    ++copied;
    clipboardAtCopy = QGuiApplication::clipboard()->text();
  }, true));
  ASSERT_TRUE(menu);
  QAction *copy = nullptr, *all = nullptr;
  for (QAction* a : menu->actions()) {
    if (a->text().startsWith(QStringLiteral("Копировать"))) copy = a;
    if (a->text().startsWith(QStringLiteral("Выделить всё"))) all = a;
  }
  ASSERT_TRUE(copy && all);
  EXPECT_TRUE(copy->text().endsWith(QStringLiteral("\tCtrl+C")));  // the shortcut stays
  // Every other entry keeps its stock label (whatever translation is installed).
  std::unique_ptr<QMenu> stock(line.createStandardContextMenu());
  ASSERT_EQ(stock->actions().size(), menu->actions().size());
  int kept = 0;
  for (qsizetype i = 0; i < stock->actions().size(); ++i) {
    QAction* mine = menu->actions()[i];
    if (mine == copy || mine == all || mine->isSeparator()) continue;
    EXPECT_EQ(mine->text(), stock->actions()[i]->text());
    ++kept;
  }
  EXPECT_GE(kept, 3);  // undo, redo, cut, paste, delete
  copy->trigger();
  EXPECT_EQ(copied, 1);
  EXPECT_EQ(clipboardAtCopy, QStringLiteral("hello"));  // the stock copy ran first
  EXPECT_FALSE(line.hasSelectedText());                 // cleared after the copy

  SelectionAwareText label(QStringLiteral("метка"), AppText::body());
  label.setSelection(0, 3);
  std::unique_ptr<QMenu> labelMenu(selectionMenuRu(&label, QPoint()));
  ASSERT_TRUE(labelMenu);
  QStringList labels;
  for (QAction* a : labelMenu->actions())
    if (!a->isSeparator()) labels << a->text().section(u'\t', 0, 0);
  EXPECT_EQ(labels, QStringList({"Копировать", "Выделить всё"}));
  labelMenu->actions().front()->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("мет"));
}

// ---- on the chat screen ---------------------------------------------------------

class ChatSelection : public chattest::ChatScreenTest {
 protected:
  feed::FeedView* open() {
    AppState& s = started();
    show(s);
    chattest::runTask(s.openThread(apptest::chatRow("c1")));
    vtest::spin(std::chrono::milliseconds(0));
    feed::FeedView* feed = screen->feedRows();
    feed->layoutNow();
    return feed;
  }
  // Selects from the start of the first message to the end of the last.
  QString selectAll(feed::FeedView* feed) {
    const auto keys = feed->laidOutKeys();
    EXPECT_FALSE(keys.isEmpty());
    QString first, last;
    for (const QString& k : keys)
      if (feed->rowBlock(k)->selectionLength() > 0) {
        if (first.isEmpty()) first = k;
        last = k;
      }
    feed->setSelection({first, 0}, {last, feed->rowBlock(last)->selectionLength()});
    return feed->selectedText();
  }
  MacMenuPopover* openMenu() {
    platform::quietly(ChatStatePeer::_selectionMenu(*screen, QPoint(300, 300)));
    uitest::settle();
    return uitest::openMenu(window);
  }
  void pick(MacMenuPopover* menu, int row) {
    QWidget* w = menu->rowViews()[row];
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    uitest::settle();
  }
  bool barShown() const { return screen->selectionBar() && screen->selectionBar()->isVisibleTo(screen); }
};

TEST_F(ChatSelection, TheBarFollowsTheSelectionAndStaysHiddenWhileTheButtonIsHeld) {
  feed::FeedView* feed = open();
  const QString text = selectAll(feed);
  ASSERT_TRUE(text.contains(QStringLiteral("Сообщение 1")));
  EXPECT_TRUE(text.contains(QStringLiteral("Сообщение 3")));
  EXPECT_EQ(ChatStatePeer::_selectedText(*screen), text);
  EXPECT_TRUE(barShown());
  EXPECT_TRUE(ChatStatePeer::_selectionReported(*screen));
  window.grab().save(uitest::artifactDir() + "/chat_selection.png");

  // The left button held on the feed hides the bar until it comes up.
  QWidget* vp = feed->viewport();
  const QPointF p(vp->width() / 2.0, 5);
  QMouseEvent down(QEvent::MouseButtonPress, p, vp->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &down);
  EXPECT_TRUE(ChatStatePeer::_mouseSelecting(*screen));
  EXPECT_FALSE(barShown());
  QMouseEvent up(QEvent::MouseButtonRelease, p, vp->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &up);
  // That was a click: the selection is gone, and with it the bar.
  EXPECT_FALSE(ChatStatePeer::_mouseSelecting(*screen));
  EXPECT_TRUE(ChatStatePeer::_selectedText(*screen).isEmpty());
  EXPECT_FALSE(barShown());
  EXPECT_FALSE(ChatStatePeer::_selectionReported(*screen));

  // The bar's copy: clipboard, notice, selection cleared.
  const QString again = selectAll(feed);
  uitest::click(screen->selectionBar()->findChild<QWidget*>(QStringLiteral("selection-bar-copy")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), again);
  EXPECT_EQ(screen->state()->notice, QStringLiteral("Скопировано"));
  EXPECT_FALSE(feed->hasSelection());
  EXPECT_FALSE(barShown());

  // A chat switch resets everything.
  selectAll(feed);
  ChatStatePeer::_mouseSelecting(*screen) = true;
  chattest::runTask(screen->state()->openThread(apptest::chatRow("c2")));
  vtest::spin(std::chrono::milliseconds(0));
  EXPECT_TRUE(ChatStatePeer::_selectedText(*screen).isEmpty());
  EXPECT_FALSE(ChatStatePeer::_mouseSelecting(*screen) || ChatStatePeer::_selectionMenuOpen(*screen) || ChatStatePeer::_selectionBarHidden(*screen));
  EXPECT_FALSE(feed->hasSelection());
}

// At the newest end the bar stands above the newest row's tools, not over them.
TEST_F(ChatSelection, TheBarKeepsClearOfTheNewestRowsTools) {
  vtest::FakeChat chat;  // a reply last: its tool row lies where the bar would stand
  chat.messages.push_back({{"id", "c1-m1"}, {"seq", 1}, {"role", "user"}, {"text", "Вопрос"}});
  chat.messages.push_back({{"id", "c1-m2"}, {"seq", 2}, {"role", "assistant"}, {"text", "Ответ на вопрос"}});
  chats->putChat("c1", chat);
  feed::FeedView* feed = open();
  selectAll(feed);
  ASSERT_TRUE(barShown());
  const QStringList keys = feed->laidOutKeys();
  ASSERT_FALSE(keys.isEmpty());
  const std::optional<QRectF> row = feed->rowOnScreen(keys.last());
  ASSERT_TRUE(row);
  ASSERT_GT(row->bottom(), feed->viewport()->height() - 100);  // the newest row ends at the foot
  DesktopSelectionBar* bar = screen->selectionBar();
  const QRect pill = bar->pill().translated(bar->mapTo(bar->window(), QPoint(0, 0)));
  // The reply's tool row, found by what the row hits above its foot.
  std::optional<QRectF> toolRow;
  for (qreal y = row->bottom(); y > row->top() && !toolRow; y -= 4)
    if (auto hit = feed->hitAt(QPointF(row->left() + 24, y)); hit && hit->key.startsWith(QLatin1String("tool-")))
      toolRow = hit->rect;
  ASSERT_TRUE(toolRow);
  const QRectF tools = QRectF(0, toolRow->top(), feed->viewport()->width(), toolRow->height())
                           .translated(feed->viewport()->mapTo(feed->window(), QPoint(0, 0)));
  EXPECT_FALSE(QRectF(pill).intersects(tools)) << pill.y() << " " << tools.y();
  window.grab().save(uitest::artifactDir() + "/chat_selection_bar_clear.png");
}

TEST_F(ChatSelection, TheBarQuotesAndAsksAboutTheSelection) {
  feed::FeedView* feed = open();
  const auto press = [&](const char* name) {
    uitest::click(screen->selectionBar()->findChild<QWidget*>(QString::fromLatin1(name)));
    uitest::settle();
  };
  const QString text = selectAll(feed);
  ASSERT_TRUE(barShown());
  press("selection-bar-quote");
  EXPECT_EQ(screen->quotes()->of(ChatStatePeer::_draftKey(*screen)), readableReplySnippet(text, 1500));
  EXPECT_TRUE(ChatStatePeer::_input(*screen)->toPlainText().isEmpty());
  EXPECT_TRUE(ChatStatePeer::_input(*screen)->hasFocus());
  EXPECT_FALSE(feed->hasSelection());
  EXPECT_FALSE(barShown());

  screen->quotes()->clear(ChatStatePeer::_draftKey(*screen));
  selectAll(feed);
  press("selection-bar-ask");
  EXPECT_EQ(screen->quotes()->of(ChatStatePeer::_draftKey(*screen)), readableReplySnippet(text, 1500));
  EXPECT_EQ(ChatStatePeer::_input(*screen)->toPlainText(), QStringLiteral("Объясни подробнее: "));
  EXPECT_NE(screen->state()->notice, QStringLiteral("В выделенном нет текста, на который можно ответить"));
}

TEST_F(ChatSelection, TheMenuActsOnTheTextCapturedWhenItOpened) {
  feed::FeedView* feed = open();
  const QString text = selectAll(feed);
  ASSERT_FALSE(text.isEmpty());

  // Copy, after the selection changed under the open menu.
  MacMenuPopover* menu = openMenu();
  ASSERT_TRUE(menu);
  EXPECT_TRUE(ChatStatePeer::_selectionMenuOpen(*screen));
  EXPECT_FALSE(barShown());
  feed->clearSelection();
  pick(menu, 0);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
  EXPECT_EQ(screen->state()->notice, QStringLiteral("Скопировано"));
  EXPECT_FALSE(ChatStatePeer::_selectionMenuOpen(*screen));

  // Dismissed: the bar comes back while the selection is there.
  selectAll(feed);
  menu = openMenu();
  ASSERT_TRUE(menu);
  EXPECT_FALSE(barShown());
  menu->dismiss();
  uitest::settle();
  EXPECT_TRUE(barShown());

  // "Спросить об этом": the quote is held, the composer asks.
  menu = openMenu();
  ASSERT_TRUE(menu);
  pick(menu, 2);
  EXPECT_EQ(screen->quotes()->of(ChatStatePeer::_draftKey(*screen)), readableReplySnippet(text, 1500));
  EXPECT_EQ(ChatStatePeer::_input(*screen)->toPlainText(), QStringLiteral("Объясни подробнее: "));
  EXPECT_EQ(ChatStatePeer::_input(*screen)->textCursor().position(), 19);
  EXPECT_FALSE(feed->hasSelection());

  // "Ответить на это" leaves a composer with text alone.
  ChatStatePeer::_input(*screen)->setValue(QStringLiteral("мой текст"));
  selectAll(feed);
  menu = openMenu();
  pick(menu, 1);
  EXPECT_EQ(ChatStatePeer::_input(*screen)->toPlainText(), QStringLiteral("мой текст"));
  EXPECT_TRUE(screen->quotes()->of(ChatStatePeer::_draftKey(*screen)));

  // "Снять выделение" (after the divider).
  selectAll(feed);
  menu = openMenu();
  pick(menu, 4);
  EXPECT_FALSE(feed->hasSelection());
  EXPECT_TRUE(ChatStatePeer::_selectedText(*screen).isEmpty());
}

TEST_F(ChatSelection, AFragmentWithoutReadableTextIsNotQuoted) {
  open();
  ChatStatePeer::_quoteSelected(*screen, QStringLiteral("  ***  "));
  EXPECT_EQ(screen->state()->notice, QStringLiteral("В выделенном нет текста, на который можно ответить"));
  EXPECT_FALSE(screen->quotes()->of(ChatStatePeer::_draftKey(*screen)));
  // A blank fragment copies nothing.
  QGuiApplication::clipboard()->setText(QStringLiteral("было"));
  ChatStatePeer::_copyDesktopFragment(*screen, QStringLiteral(" \n "));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("было"));
}

}  // namespace
