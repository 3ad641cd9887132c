// The feed walked with the keyboard alone, over rows built as the chat builds
// them through the production wiring: Tab enters at the message in view, the
// arrows move between messages, Tab walks a reply's code tools, form fields,
// file chip and message tools in reading order, Enter presses, Esc leaves the
// message, a question card takes the keys from Tab and from a click on its
// title, and the other painted blocks of a reply (contents, tables, formulas,
// diagrams, web pictures, sources, link previews) are stops too.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "api/api_test_fixture.h"
#include "fake_chats.h"
#include "fake_link_preview.h"
#include "fake_rich.h"
#include "feed/message_rows.h"
#include "reply_cards/code_block.h"
#include "run_task.h"
#include "shell/production_wiring.h"
#include "state/app_state.h"
#include "ui/blocks/feed_view.h"
#include "ui/accessible_events_test_util.h"
#include "ui/kit/pressable.h"
#include "ui/ui_test_util.h"

namespace {

const char* const kReply = R"md(Вот план поездки.

```python
print("в путь")
```

```velmora-form
{"title": "Анкета", "submit": "Отправить анкету",
 "fields": [{"id": "name", "type": "text", "label": "Имя"}]}
```

```velmora-file
{"path": "/project/docs/plan.pdf", "name": "План.pdf"}
```
)md";

const char* const kQuestion = R"md(Уточню одно.

```velmora-choice
{"title": "Куда едем?", "questions": [{"q": "Куда едем?", "options": ["Море", "Горы"]}]}
```
)md";

// A long reply: its headings give it a table of contents.
QString blocksReply() {
  const QString filler = QStringLiteral("Дорога занимает полдня, по пути есть где остановиться и пообедать. ").repeated(9);
  QString text;
  for (const char* h : {"Дорога", "Жильё", "Еда", "Бюджет"})
    text += QStringLiteral("## ") + QString::fromUtf8(h) + QStringLiteral("\n\n") + filler + QStringLiteral("\n\n");
  text += QStringLiteral("| День | Город | Ночёвка | Дорога | Обед | Ужин | Музей | Парк | Итог |\n|");
  for (int i = 0; i < 9; ++i) text += QStringLiteral("---|");
  text += QStringLiteral("\n| Первый | Казань | Гостиница у кремля | Четыре часа | Эчпочмак | Суп | Национальный | Горкинский | Двенадцать тысяч |\n\n");
  text += QStringLiteral("$$E = mc^2$$\n\n");
  text += QStringLiteral("```dot\ndigraph { Москва -> Казань }\n```\n\n");
  text += QStringLiteral("```velmora-gallery\n{\"images\": [{\"url\": \"https://photos.example.org/volga.png\", "
                         "\"caption\": \"Волга\"}, {\"url\": \"https://photos.example.org/kremlin.png\"}]}\n```\n\n");
  text += QStringLiteral("По [путеводителю](https://example.com/guide) и [карте](https://maps.example.org/route).\n\n");
  text += QStringLiteral("https://example.com/guide\n");
  return text;
}

class FeedKeys : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
    state = std::make_unique<AppState>(shared, false, shell::productionWiring());
  }
  void TearDown() override {
    if (previews) previews->releaseAll();
    window.reset();
    state.reset();
    shared.reset();
    server.stop();  // before the routes' data goes
    ApiFixture::TearDown();
  }

  // A window with a field above and below the feed, which holds a question
  // and the reply.
  void show(const QString& reply, const QString& turn, int height = 1000) {
    messages = Json::array();
    messages.push_back({{"id", "m1"}, {"role", "user"}, {"text", "Собери поездку"},
                        {"created_at", "2026-03-01T10:00:00Z"}});
    messages.push_back({{"id", ("m2-" + turn).toStdString()}, {"role", "assistant"}, {"text", reply.toStdString()},
                        {"turn_id", turn.toStdString()}, {"created_at", "2026-03-01T10:00:05Z"}});
    context.state = state.get();
    context.chat = Json{{"id", "c-keys"}, {"title", "Поездка"}};
    context.messages = &messages;
    context.copy = [this](const QString& text) { copied << text; };
    context.regenerate = [this] { ++regenerated; };
    context.pictureWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };

    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    before = new QLineEdit(window.get());
    before->setObjectName(QStringLiteral("before"));
    view = new feed::FeedView(window.get());
    after = new QLineEdit(window.get());
    after->setObjectName(QStringLiteral("after"));
    layout->addWidget(before);
    layout->addWidget(view, 1);
    layout->addWidget(after);
    feed::RowSource source;
    source.make = [this](const FeedEntry& e, const feed::BlockPtr& old) {
      return old ? old : feed::messageRow(messages[std::size_t(e.message)], context);
    };
    source.estimate = [](const FeedEntry&, qreal) { return 200.0; };
    view->setSource(std::move(source));
    window->resize(800, height);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto list = std::make_shared<FeedList>();
    list->width = 720;
    list->pad = 20;
    for (int i = 0; i < 2; ++i)
      list->entries.push_back({QString::fromStdString(messages[std::size_t(i)].value("id", "")),
                               FeedEntryKind::message, i});
    view->setList(list, {});
    frame();
  }
  void frame() {
    view->layoutNow();
    view->viewport()->repaint();
    QCoreApplication::processEvents();
  }
  // What has the focus: a node of the feed, or the name of a widget (the
  // nearest named one up from it).
  QString where() const {
    QWidget* f = QApplication::focusWidget();
    if (f == view) return view->focusedNodeKey();
    for (QWidget* w = f; w; w = w->parentWidget())
      if (!w->objectName().isEmpty()) return w->objectName();
    return QStringLiteral("?");
  }
  void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), k, m);
    frame();
  }

  // The stops of one Tab walk from the field above to the one below.
  QStringList walkThrough() {
    before->setFocus();
    QStringList walk;
    for (int i = 0; i < 80 && QApplication::focusWidget() != after; ++i) {
      key(Qt::Key_Tab);
      walk << where();
    }
    return walk;
  }

  std::unique_ptr<vtest::FakeRich> rich;
  std::unique_ptr<vtest::FakeChats> chats;
  std::unique_ptr<vtest::FakeLinkPreview> previews;
  std::shared_ptr<Api> shared;
  std::unique_ptr<AppState> state;
  Json messages;
  feed::RowContext context;
  QStringList copied;
  int regenerated = 0;
  std::unique_ptr<QWidget> window;
  QLineEdit *before = nullptr, *after = nullptr;
  feed::FeedView* view = nullptr;
};

TEST_F(FeedKeys, TabWalksAReplysToolsAndBlocksInReadingOrder) {
  show(QString::fromUtf8(kReply), QStringLiteral("t-walk"));
  before->setFocus();
  key(Qt::Key_Tab);
  // In at the newest message in view, then the arrows move between messages.
  ASSERT_EQ(QApplication::focusWidget(), view);
  EXPECT_EQ(view->focusedRow(), QStringLiteral("m2-t-walk"));
  EXPECT_EQ(view->focusedStop(), -1);
  const QAccessibleInterface* message = view->accessibleInterface(view->focusedNodeKey());
  ASSERT_TRUE(message);
  EXPECT_TRUE(message->text(QAccessible::Name).startsWith(QStringLiteral("Вот план поездки")));
  EXPECT_TRUE(message->state().focused);
  key(Qt::Key_Up);
  EXPECT_EQ(view->focusedRow(), QStringLiteral("m1"));
  key(Qt::Key_Down);
  EXPECT_EQ(view->focusedRow(), QStringLiteral("m2-t-walk"));
  QDir().mkpath(uitest::artifactDir());
  window->grab().save(uitest::artifactDir() + QStringLiteral("/feed_keys_message.png"));

  // Tab to the end: every stop once, then out to the field below.
  QStringList walk;
  for (int i = 0; i < 40 && QApplication::focusWidget() != after; ++i) {
    key(Qt::Key_Tab);
    walk << where();
    if (walk.last().endsWith(QStringLiteral("/code-copy")))
      window->grab().save(uitest::artifactDir() + QStringLiteral("/feed_keys_code_copy.png"));
  }
  ASSERT_EQ(QApplication::focusWidget(), after) << walk.join(u' ').toStdString();
  const auto at = [&](const QString& part) {
    for (qsizetype i = 0; i < walk.size(); ++i)
      if (walk[i].contains(part)) return i;
    return qsizetype(-1);
  };
  const qsizetype code = at(QStringLiteral("/code-copy")), field = at(QStringLiteral("form-name")),
                  submit = at(QStringLiteral("/form-submit")), file = at(QStringLiteral("/file-card-open")),
                  tools = at(QStringLiteral("/tool-"));
  const std::string all = walk.join(u' ').toStdString();
  ASSERT_GE(code, 0) << all;
  EXPECT_LT(code, at(QStringLiteral("/code-save"))) << all;
  EXPECT_LT(code, field) << all;
  EXPECT_LT(field, submit) << all;
  EXPECT_LT(submit, file) << all;
  EXPECT_LT(file, tools) << all;

  // Back in from below with Shift+Tab, into the reply, and Esc leaves it.
  key(Qt::Key_Backtab);
  QCoreApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), view) << where().toStdString();
  EXPECT_EQ(view->focusedStop(), -1);
  key(Qt::Key_Tab);
  EXPECT_EQ(view->focusedStop(), 0);
  key(Qt::Key_Escape);
  EXPECT_EQ(QApplication::focusWidget(), view);
  EXPECT_EQ(view->focusedStop(), -1);

  // Enter presses the message's copy tool.
  for (int i = 0; i < 40 && !where().endsWith(QStringLiteral("/tool-copy")); ++i) key(Qt::Key_Tab);
  ASSERT_TRUE(where().endsWith(QStringLiteral("/tool-copy"))) << where().toStdString();
  key(Qt::Key_Return);
  ASSERT_EQ(copied.size(), 1);
  EXPECT_TRUE(copied[0].contains(QStringLiteral("print(\"в путь\")")));
  // Shift+Tab walks back through the hosted field too.
  for (int i = 0; i < 40 && QApplication::focusWidget() == view; ++i) key(Qt::Key_Backtab);
  EXPECT_EQ(where(), QStringLiteral("form-name"));
}

// Enter (or Space) on a footnote's mark goes to its note, scrolled into view, and the
// note's way back returns to the mark.
TEST_F(FeedKeys, AFootnoteMarkLeadsToItsNoteAndBack) {
  const QString filler = QStringLiteral("Длинный абзац о дороге, чтобы сноска ушла вниз. ").repeated(40);
  show(QStringLiteral("Рост выручки[^1] за год.\n\n") + filler + QStringLiteral("\n\n[^1]: Отчёт за 2023 год.\n"),
       QStringLiteral("t-note"), 400);
  view->focusRow(QStringLiteral("m2-t-note"));
  frame();
  for (int i = 0; i < 10 && !where().endsWith(QStringLiteral("/note-1")); ++i) key(Qt::Key_Tab);
  ASSERT_TRUE(where().endsWith(QStringLiteral("/note-1"))) << where().toStdString();
  const qreal markOffset = view->offset();
  for (const Qt::Key press : {Qt::Key_Return, Qt::Key_Space}) {
    key(press);
    ASSERT_TRUE(where().endsWith(QStringLiteral("/note-back-1"))) << where().toStdString();
    const QAccessibleInterface* note = view->accessibleInterface(view->focusedNodeKey());
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(QAccessible::Name), QStringLiteral("Сноска 1: Отчёт за 2023 год."));
    EXPECT_TRUE(note->state().focused);
    const auto shown = view->accessibleRect(view->focusedNodeKey());
    ASSERT_TRUE(shown);
    EXPECT_TRUE(view->viewport()->rect().contains(view->viewport()->mapFromGlobal(shown->center())));
    EXPECT_NE(view->offset(), markOffset);
    key(press);
    EXPECT_TRUE(where().endsWith(QStringLiteral("/note-1"))) << where().toStdString();
    EXPECT_EQ(QApplication::focusWidget(), view);
  }
}

// A reply read line by line (as a screen reader does, by Down) gives each painted
// line whole, inside a quote too.
TEST_F(FeedKeys, TheLinesOfAQuoteReadWhole) {
  show(QStringLiteral("## Цитаты и сноски\n\n> Лучшее — враг хорошего.\n>\n> — *Вольтер*\n\n"
                      "Эта мысль часто встречается[^1].\n\n[^1]: Например, у Далио.\n"),
       QStringLiteral("t-quote"));
  uitest::AccessibleEvents events;
  view->setFocus();
  view->focusRow(QStringLiteral("m2-t-quote"));
  frame();
  QAccessibleInterface* message = view->accessibleInterface(view->focusedNodeKey());
  ASSERT_TRUE(message && message->textInterface());
  QAccessibleTextInterface* text = message->textInterface();
  // Orca speaks a line as the text its attribute runs cover: it walks the
  // runs from the line's start (each next one at the last end, at least one
  // further) and joins them.
  const auto spoken = [&](int from, const QString& line) {
    const int to = from + int(line.size()) - (line.endsWith(u'\n') ? 1 : 0);
    int end = from;
    for (int offset = from; offset < to;) {
      int s = -1, e = -1;
      text->attributes(offset, &s, &e);
      end = std::min(to, e);
      offset = std::max(e, offset + 1);
    }
    return text->text(from, end);
  };
  QStringList read, heard;
  for (int i = 0; i < 4; ++i) {
    int from = -1, to = -1;
    read << text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &from, &to);
    heard << spoken(from, read.last());
    key(Qt::Key_Down);
  }
  EXPECT_EQ(read, QStringList({"Цитаты и сноски\n", "Лучшее — враг хорошего.\n", "— Вольтер\n",
                               "Эта мысль часто встречается1.\n"}))
      << read.join(u'|').toStdString();
  EXPECT_EQ(heard, QStringList({"Цитаты и сноски", "Лучшее — враг хорошего.", "— Вольтер", "Эта мысль часто встречается1."}))
      << heard.join(u'|').toStdString();
}

// The code's full-screen page is modal for the keys: it opens with a ring on
// «Назад», Tab stays on it, Esc closes it and the focus goes back to the
// button that opened it.
TEST_F(FeedKeys, TheCodesFullScreenPageIsWorkedAndLeftWithKeys) {
  show(QString::fromUtf8(kReply), QStringLiteral("t-full"));
  before->setFocus();
  for (int i = 0; i < 40 && !where().endsWith(QStringLiteral("/code-full")); ++i) key(Qt::Key_Tab);
  ASSERT_TRUE(where().endsWith(QStringLiteral("/code-full"))) << where().toStdString();
  const QString opener = where();
  const auto shown = [&]() -> reply_cards::CodeFullScreen* {
    for (auto* p : window->findChildren<reply_cards::CodeFullScreen*>())
      if (p->isVisible()) return p;
    return nullptr;
  };
  for (const Qt::Key close : {Qt::Key_Escape, Qt::Key_Return}) {
    SCOPED_TRACE(close == Qt::Key_Escape ? "Esc" : "Назад");
    key(Qt::Key_Return);
    auto* page = shown();
    ASSERT_TRUE(page);
    auto* back = qobject_cast<Pressable*>(QApplication::focusWidget());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->objectName(), "code-back");
    EXPECT_TRUE(back->focusShown());
    QStringList walk;
    for (int i = 0; i < 8; ++i) {
      key(Qt::Key_Tab);
      QWidget* now = QApplication::focusWidget();
      ASSERT_TRUE(now && page->isAncestorOf(now)) << where().toStdString() << " after " << walk.join(' ').toStdString();
      walk << now->objectName();
    }
    EXPECT_TRUE(walk.contains("code-back")) << "round, never behind it";
    for (int i = 0; i < 8 && where() != QStringLiteral("code-back"); ++i) key(Qt::Key_Tab);
    key(close);
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown());
    EXPECT_EQ(where(), opener);
  }
}

TEST_F(FeedKeys, AQuestionCardTakesTheKeysFromTabAndFromItsTitle) {
  show(QString::fromUtf8(kQuestion), QStringLiteral("t-ask"));
  before->setFocus();
  key(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), view);
  key(Qt::Key_Tab);
  EXPECT_EQ(where(), QStringLiteral("choice"));
  key(Qt::Key_Tab);
  EXPECT_TRUE(where().endsWith(QStringLiteral("/choice-opt-0-0"))) << where().toStdString();
  // A digit picks its option also from an option's stop: the answer can go on.
  const auto canGoOn = [&] { return !view->accessibleKeys().filter(QStringLiteral("/choice-next")).isEmpty(); };
  EXPECT_FALSE(canGoOn());
  key(Qt::Key_2);
  EXPECT_TRUE(canGoOn()) << view->accessibleKeys().join(u' ').toStdString();

  // A click on the title, away from every option, gives the card the keys.
  before->setFocus();
  std::optional<QPoint> title;
  const QSize s = view->viewport()->size();
  for (int y = 0; y < s.height() && !title; y += 2)
    for (int x = 0; x < s.width() && !title; x += 4)
      if (auto hit = view->hitAt(QPointF(x, y)); hit && hit->key == QStringLiteral("choice-card")) title = QPoint(x + 30, y + 20);
  ASSERT_TRUE(title);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, *title);
  frame();
  EXPECT_EQ(where(), QStringLiteral("choice"));
}

TEST_F(FeedKeys, TabReachesEveryPaintedBlockOfAReply) {
  // The chat is open: web pictures ask to be shown in it.
  rich = std::make_unique<vtest::FakeRich>(*auth);
  chats = std::make_unique<vtest::FakeChats>(server, *auth);
  chats->setThreads(vtest::FakeJson::array({{{"id", "c-keys"}, {"title", "Поездка"}}}));
  chats->putChat("c-keys", vtest::FakeChat{});
  vtest::runTask(state->openThread(chats->thread("c-keys")));
  previews = std::make_unique<vtest::FakeLinkPreview>(*auth);
  previews->setPreview("https://example.com/guide",
                       vtest::FakeJson{{"url", "https://example.com/guide"}, {"title", "Путеводитель по Волге"},
                                {"site", "Пример"}, {"domain", "example.com"}});
  for (const char* picture : {"https://photos.example.org/volga.png", "https://photos.example.org/kremlin.png"})
    previews->setImage(picture, vtest::demoPreviewPng(400, 300));
  show(blocksReply(), QStringLiteral("t-blocks"), 2600);

  // Each block's stop, in reading order once the pictures, the diagram and
  // the preview have come.
  const QStringList parts{QStringLiteral("/reply-toc"),         QStringLiteral("/table-scroll"),
                          QStringLiteral("/math|d|"),             QStringLiteral("/diagram-code"),
                          QStringLiteral("/diagram-png"),       QStringLiteral("/web-image-consent"),
                          QStringLiteral("/sources-row"),       QStringLiteral("/link-preview-https://example.com/guide"),
                          QStringLiteral("/tool-")};
  QStringList walk;
  std::vector<qsizetype> at;
  const auto found = [&] {
    walk = walkThrough();
    at.clear();
    for (const QString& part : parts) {
      qsizetype i = -1;
      for (qsizetype k = 0; k < walk.size() && i < 0; ++k)
        if (walk[k].contains(part)) i = k;
      at.push_back(i);
    }
    return std::find(at.begin(), at.end(), -1) == at.end();
  };
  QElapsedTimer limit;
  limit.start();
  while (!found() && limit.elapsed() < 30000) QTest::qWait(50);
  const std::string all = walk.join(u' ').toStdString();
  for (std::size_t i = 0; i < std::size_t(parts.size()); ++i) {
    EXPECT_GE(at[i], 0) << parts[qsizetype(i)].toStdString() << " in " << all;
    if (i) {
      EXPECT_LT(at[i - 1], at[i]) << all;
    }
  }
  window->grab().save(uitest::artifactDir() + QStringLiteral("/feed_keys_blocks.png"));

  // The contents open with Enter, and their entries become stops.
  before->setFocus();
  for (int i = 0; i < 80 && !where().endsWith(QStringLiteral("/reply-toc|t-blocks")); ++i) key(Qt::Key_Tab);
  ASSERT_TRUE(where().contains(QStringLiteral("/reply-toc"))) << where().toStdString();
  key(Qt::Key_Return);
  key(Qt::Key_Tab);
  EXPECT_TRUE(where().contains(QStringLiteral("/toc-0"))) << where().toStdString();
  const QAccessibleInterface* entry = view->accessibleInterface(view->focusedNodeKey());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->text(QAccessible::Name), QStringLiteral("Дорога"));
}

// A rich reply walked with Tab: the links of its text (an address, a mail address, a bare
// www one), the chart's, the HTML card's and the follow-up pills' buttons are stops in
// reading order, and every node that acts is named and has its Press action.
TEST_F(FeedKeys, TabReachesEveryLinkAndButtonOfARichReplyEachNamedWithItsAction) {
  rich = std::make_unique<vtest::FakeRich>(*auth);
  chats = std::make_unique<vtest::FakeChats>(server, *auth);
  chats->setThreads(vtest::FakeJson::array({{{"id", "c-keys"}, {"title", "Поездка"}}}));
  chats->putChat("c-keys", vtest::FakeChat{});
  vtest::runTask(state->openThread(chats->thread("c-keys")));
  const QString reply = QStringLiteral(
      "Пишите на help@example.com, читайте [путеводитель](https://example.com/guide) и www.example.org.\n\n"
      "```velmora-chart\n"
      "{\"type\": \"bar\", \"title\": \"Бюджет\", \"x\": {\"categories\": [\"Жильё\", \"Еда\"]},\n"
      " \"series\": [{\"name\": \"план\", \"data\": [9000, 4000]}, {\"name\": \"факт\", \"data\": [8000, 4500]}]}\n"
      "```\n\n"
      "```html\n<p>Билеты: <b>от 200 ₽</b></p>\n```\n\n"
      "```velmora-next\n{\"items\": [\"Покажи маршрут\", \"Где поесть?\"]}\n```\n");
  show(reply, QStringLiteral("t-rich"), 2600);
  const QString row = QString::fromStdString(messages[1].value("id", ""));
  const QStringList walk = walkThrough();
  const std::string all = walk.join(u' ').toStdString();
  ASSERT_EQ(QApplication::focusWidget(), after) << all;

  QStringList acting, names;
  for (const QString& key : view->accessibleKeys()) {
    if (!key.startsWith(row + u'/')) continue;
    const feed::AccessibleNode* node = view->accessibleNode(key);
    QAccessibleInterface* i = view->accessibleInterface(key);
    ASSERT_TRUE(node && i) << key.toStdString();
    if (!node->focusable()) continue;
    acting << key;
    names << i->text(QAccessible::Name);
    EXPECT_FALSE(i->text(QAccessible::Name).trimmed().isEmpty()) << key.toStdString() << " has no name";
    // A card around it is not named for it (the reader would say it twice).
    if (const feed::AccessibleNode* card = view->accessibleNode(view->accessibleParent(key));
        card && card->role == QAccessible::Grouping) {
      EXPECT_NE(card->name.toStdString(), node->name.toStdString()) << key.toStdString();
    }
    if (i->role() == QAccessible::Button || i->role() == QAccessible::Link) {
      ASSERT_TRUE(i->actionInterface()) << key.toStdString();
      EXPECT_TRUE(i->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()))
          << key.toStdString() << " has no Press action";
    }
  }
  for (const QString& want : {QStringLiteral("help@example.com"), QStringLiteral("путеводитель (https://example.com/guide)"),
                              QStringLiteral("www.example.org"), QStringLiteral("Копировать код"),
                              QStringLiteral("Покажи маршрут"), QStringLiteral("Где поесть?"),
                              QStringLiteral("Таблица"), QStringLiteral("Сохранить PNG"), QStringLiteral("Сохранить CSV"),
                              QStringLiteral("Бюджет: план"), QStringLiteral("Бюджет: факт")})
    EXPECT_TRUE(names.contains(want)) << want.toStdString() << " in " << names.join(u'|').toStdString();
  // Every one is a stop, in the order the reply reads.
  qsizetype last = -1;
  for (const QString& key : acting) {
    const qsizetype at = walk.indexOf(key);
    EXPECT_GE(at, 0) << key.toStdString() << " not reached in " << all;
    if (at < 0) continue;
    EXPECT_GT(at, last) << key.toStdString() << " out of order in " << all;
    last = at;
  }
  QDir().mkpath(uitest::artifactDir());
  window->grab().save(uitest::artifactDir() + QStringLiteral("/feed_keys_rich_reply.png"));

  // A pill pressed from the keyboard sends its text.
  before->setFocus();
  for (int i = 0; i < 80 && !where().endsWith(QStringLiteral("/next-0")); ++i) key(Qt::Key_Tab);
  EXPECT_TRUE(where().endsWith(QStringLiteral("/next-0"))) << where().toStdString();
}

}  // namespace
