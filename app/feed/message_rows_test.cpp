#include "feed/message_rows.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>

#include "feed/message_parts.h"
#include "files/media_cards.h"
#include "reply/reply_body.h"
#include "ui/blocks/feed_list.h"
#include "ui/blocks/feed_view.h"
#include "ui/tokens/app_tokens.h"
#include "ui/ui_test_util.h"

namespace feed {
namespace {

Json own(const char* id, const char* text) {
  return Json{{"id", id}, {"role", "user"}, {"text", text}, {"created_at", "2026-12-19T10:15:00Z"}};
}

Json reply(const char* id, const char* text) {
  return Json{{"id", id},
              {"role", "assistant"},
              {"text", text},
              {"model", "auto"},
              {"created_at", "2026-12-19T10:16:00Z"}};
}

RowContext context() {
  RowContext c;
  c.chat = Json{{"id", "c1"}, {"title", "Чат"}};
  c.copy = [](const QString&) {};
  c.startEdit = [](const Json&, const QString&) {};
  // No session here: pictures fail at once and show their retry box.
  c.pictureWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
  return c;
}

QImage paintRows(const std::vector<BlockPtr>& rows, qreal width) {
  qreal height = 16;
  for (const auto& r : rows) height += (r ? r->size(width).height() : 0) + 12;
  QImage image(int(width) + 40, int(std::min<qreal>(height, 6000)), QImage::Format_ARGB32_Premultiplied);
  image.fill(AppTokens::light().bg);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  PaintEnv env;
  env.tokens = &AppTokens::light();
  qreal y = 8;
  for (const auto& r : rows) {
    if (!r) continue;
    r->paint(p, QPointF(20, y + 6), env);
    y += r->lastSize().height() + 12;
  }
  return image;
}

void save(const QImage& image, const QString& name) {
  const QString dir = QStringLiteral(VELMORA_TEST_ARTIFACTS) + QStringLiteral("/ui");
  QDir().mkpath(dir);
  image.save(dir + u'/' + name);
}

TEST(MessageRowFacts, AMessageWithAnAuthorIsOwnOnlyWhenTheAccountIsKnownAndEqual) {
  struct Case {
    Json message;
    std::optional<QString> account;
    bool own;
  };
  const Case cases[] = {
      {Json{{"role", "user"}}, std::nullopt, true},
      {Json{{"role", "user"}, {"author_id", nullptr}}, std::nullopt, true},
      {Json{{"role", "user"}, {"author_id", "u1"}}, std::nullopt, false},  // account not loaded yet
      {Json{{"role", "user"}, {"author_id", "u1"}}, QStringLiteral("u1"), true},
      {Json{{"role", "user"}, {"author_id", "u2"}}, QStringLiteral("u1"), false},
      {Json{{"role", "user"}, {"author_id", 7}}, QStringLiteral("7"), false},  // not a text
      {Json{{"role", "user"}, {"author_id", "u1"}}, QString(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isOwnMessage(c.message, c.account), c.own) << c.message.dump();
}

TEST(MessageRowFacts, EditAndHideFollowTheChatAndTheSession) {
  RowContext c = context();
  Json mine = own("m1", "привет");
  Json messages = Json::array({mine, reply("m2", "ответ")});
  c.messages = &messages;
  EXPECT_TRUE(editAllowed(mine, c));
  // Someone else's message in a shared chat before the account loaded: no "Изменить".
  Json theirs = mine;
  theirs["author_id"] = "u2";
  EXPECT_FALSE(editAllowed(theirs, c));
  c.idle = false;
  EXPECT_FALSE(editAllowed(mine, c));
  c.idle = true;
  c.chat["archived"] = true;
  EXPECT_FALSE(editAllowed(mine, c));
  c.chat["archived"] = false;
  // Hiding needs a chat shared by its owner and a message on the server.
  EXPECT_FALSE(hideAllowed(mine, c));
  c.chat["share_count"] = 1;
  EXPECT_TRUE(hideAllowed(mine, c));
  Json local = own("local-1", "черновик");
  EXPECT_FALSE(hideAllowed(local, c));
  Json sending = mine;
  sending["sending"] = true;
  EXPECT_FALSE(hideAllowed(sending, c));
  // Replying is offered only in the assistant's chat.
  EXPECT_FALSE(canReplyTo(mine, c));
  c.assistantMode = true;
  EXPECT_TRUE(canReplyTo(mine, c));
}

TEST(MessageRowFacts, AuthorLinesAndFileKinds) {
  Json m = own("m1", "текст");
  m["author_name"] = "  ";
  m["author_username"] = "anna";
  m["author_server_name"] = "север";
  EXPECT_EQ(authorLine(m, Json{{"shared", false}}), QString());
  EXPECT_EQ(authorLine(m, Json{{"share_count", 1}}), QStringLiteral("anna · север"));
  EXPECT_TRUE(isAudioName(QStringLiteral("Запись.OGG")));
  EXPECT_FALSE(isAudioName(QStringLiteral("ogg")));
  EXPECT_TRUE(isVideoAttachment(Json{{"name", "a.bin"}, {"mime", "Video/MP4"}}));
  Json voice = own("m2", "Голосовое сообщение.");
  voice["attachments"] = Json::array({Json{{"id", "a1"}, {"name", "voice.m4a"}}});
  EXPECT_TRUE(isVoiceMessage(voice));
  voice["attachments"] = "not a list";
  EXPECT_FALSE(isVoiceMessage(voice));
  EXPECT_TRUE(attachmentsOf(voice).empty());
}

TEST(MessageRows, FilesOnlyTextHidesUnderAQuoteAndShowsWithoutOne) {
  RowContext c = context();
  Json m = own("m1", "Посмотри вложения.");
  m["attachments"] = Json::array({Json{{"id", "f1"}, {"name", "отчёт.pdf"}, {"size", 2048}}});
  m["reply_to"] = Json{{"id", "m0"}, {"role", "assistant"}, {"snippet", "Вот план"}};
  BlockPtr quoted = messageRow(m, c);
  ASSERT_TRUE(quoted);
  quoted->size(640);
  EXPECT_FALSE(quoted->plainText().contains(QStringLiteral("Посмотри вложения.")));
  EXPECT_TRUE(quoted->plainText().contains(QStringLiteral("Вот план")));
  m.erase("reply_to");
  BlockPtr plain = messageRow(m, c);
  plain->size(640);
  EXPECT_TRUE(plain->plainText().contains(QStringLiteral("Посмотри вложения.")));
}

// The reply plate's title, read from its tooltip: "title: snippet".
TEST(MessageRows, AReplyPlateNamesWhoWroteTheAnsweredMessage) {
  RowContext c = context();
  c.focus = [](const QString&) {};
  const auto title = [&c](const Json& replyTo) {
    Json m = own("m1", "Понял");
    m["reply_to"] = replyTo;
    BlockPtr row = messageRow(m, c);
    const QSizeF size = row->size(640);
    for (qreal y = 0; y < size.height(); y += 4)
      for (qreal x = 0; x < size.width(); x += 8)
        if (auto hit = row->hitTest({x, y}); hit && hit->key == QStringLiteral("reply-in-bubble-m1"))
          return hit->tooltip.section(QStringLiteral(": "), 0, 0);
    return QString();
  };
  EXPECT_EQ(title(Json{{"id", "m0"}, {"role", "user"}, {"snippet", "⏰ Напоминание: позвонить"}}), "Событие");
  EXPECT_EQ(title(Json{{"id", "m0"}, {"role", "user"}, {"snippet", "Купи хлеб"}}), "Вы");
  EXPECT_EQ(title(Json{{"id", "m0"}, {"role", "assistant"}, {"snippet", "Вот план"}}), "Ассистент");
  EXPECT_EQ(title(Json{{"id", "m0"}, {"role", "assistant"}, {"author_name", " Вера "}, {"snippet", "Вот план"}}), "Вера");
}

// A user's bubble reads as a reply does: its file first, then its text as a
// paragraph with each link in it, which says where it stands and opens its page.
TEST(MessageRows, AUserBubbleReadsAsItsFileItsTextAndItsLinks) {
  RowContext c = context();
  QStringList opened;
  c.openLink = [&opened](const QString& url) { opened << url; };
  c.openFile = [&opened](const Json& a) { opened << QString::fromStdString(a.value("name", "")); };
  const QString words = QStringLiteral("Смотрите https://site.example/a, и https://site.example/b тоже");
  Json m = own("m1", words.toUtf8().constData());
  m["attachments"] = Json::array({Json{{"id", "f1"}, {"name", "отчёт.pdf"}, {"size", 2048}}});
  BlockPtr row = messageRow(m, c);
  ASSERT_TRUE(row);
  FeedView view;
  RowSource source;
  source.make = [&](const FeedEntry&, const BlockPtr&) -> BlockPtr { return row; };
  source.estimate = [](const FeedEntry&, qreal) { return 200.0; };
  view.setSource(std::move(source));
  view.resize(800, 600);
  view.show();
  uitest::settle();
  auto list = std::make_shared<FeedList>();
  list->width = 760;
  list->entries.push_back({QStringLiteral("m1"), FeedEntryKind::message, 0});
  view.setList(list, {});
  view.layoutNow();
  view.viewport()->repaint();

  QAccessibleInterface* message = view.accessibleInterface(QStringLiteral("m1/message"));
  ASSERT_TRUE(message && message->textInterface());
  EXPECT_TRUE(message->textInterface()->text(0, -1).contains(words));
  QStringList children;
  qsizetype paragraph = -1, file = -1;
  std::vector<QAccessibleInterface*> links;
  for (int i = 0; i < message->childCount(); ++i) {
    QAccessibleInterface* n = message->child(i);
    ASSERT_TRUE(n);
    children << (n->textInterface() && n->text(QAccessible::Name).isEmpty()
                     ? n->textInterface()->text(0, n->textInterface()->characterCount())
                     : n->text(QAccessible::Name));
    if (n->role() == QAccessible::Paragraph) {
      paragraph = i;
      // Its links stand inside it.
      for (int k = 0; k < n->childCount(); ++k)
        if (n->child(k) && n->child(k)->role() == QAccessible::Link) links.push_back(n->child(k));
    }
    if (file < 0 && n->text(QAccessible::Name).contains(QStringLiteral("отчёт.pdf"))) file = i;
  }
  const std::string all = children.join(u'|').toStdString();
  ASSERT_GE(paragraph, 0) << all;
  // It reads as its text alone, without a name that says it again.
  ASSERT_TRUE(message->child(int(paragraph))->textInterface());
  EXPECT_EQ(message->child(int(paragraph))->text(QAccessible::Name), QString());
  QAccessibleTextInterface* text = message->child(int(paragraph))->textInterface();
  EXPECT_EQ(text->text(0, text->characterCount()), words);
  EXPECT_GE(file, 0) << all;
  EXPECT_LT(file, paragraph) << all;
  ASSERT_EQ(links.size(), 2u) << all;
  for (std::size_t i = 0; i < links.size(); ++i) {
    const QString url = i == 0 ? QStringLiteral("https://site.example/a") : QStringLiteral("https://site.example/b");
    EXPECT_EQ(links[i]->parent(), message->child(int(paragraph)));
    EXPECT_EQ(links[i]->text(QAccessible::Name), url);
    QAccessibleHyperlinkInterface* link = links[i]->hyperlinkInterface();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->anchorTarget(), url);
    EXPECT_EQ(link->anchor(), url);
    // Its place is in its paragraph's text.
    EXPECT_EQ(words.mid(link->startIndex(), link->endIndex() - link->startIndex()), url);
    EXPECT_EQ(link->startIndex(), words.indexOf(url));
    links[i]->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  }
  if (file >= 0) message->child(int(file))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(opened, (QStringList{"https://site.example/a", "https://site.example/b", "отчёт.pdf"}));
}

// A video attachment is the inline video card, by name or by type; a file
// stays a file card.
TEST(MessageRows, AVideoAttachmentIsTheInlineVideoCard) {
  RowContext c = context();
  int opened = 0;
  c.openFile = [&opened](const Json&) { ++opened; };
  const struct {
    Json attachment;
    bool video;
  } cases[] = {{Json{{"id", "v9"}, {"name", "Обход склада.MP4"}}, true},
               {Json{{"id", "v8"}, {"name", "screen"}, {"mime", "video/webm"}}, true},
               {Json{{"id", "f7"}, {"name", "отчёт.pdf"}, {"size", 10}}, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.attachment.dump());
    Json m = own("m1", "Вот видео.");
    m["attachments"] = Json::array({k.attachment});
    BlockPtr row = messageRow(m, c);
    ASSERT_TRUE(row);
    QWidget viewport;
    row->size(640);
    row->place(&viewport, QRectF(QPointF(), row->lastSize()));
    auto* card = viewport.findChild<files::InlineVideoCard*>();
    ASSERT_EQ(bool(card), k.video);
    if (!card) continue;
    const QString id = QString::fromStdString(k.attachment["id"].get<std::string>());
    EXPECT_EQ(card->config().streamPath, QStringLiteral("/v1/attachments/") + id + QStringLiteral("/view"));
    EXPECT_EQ(card->config().cacheKey, QStringLiteral("att-") + id);
    EXPECT_TRUE(card->player());
    card->config().onOpen();
    row->place(&viewport, std::nullopt);
  }
  EXPECT_EQ(opened, 2) << "the row's open action";
}

TEST(MessageRows, TheRowsOfAChatPaintAndSaveAPicture) {
  RowContext c = context();
  c.chat["share_count"] = 1;
  Json quote = own("m1", "> Сколько стоит билет?\n\nА на поезд?");
  quote["author_name"] = "Анна";
  Json album = own("m2", "Фото с дачи");
  album["attachments"] = Json::array({Json{{"id", "p1"}, {"name", "1.jpg"}, {"kind", "image"}},
                                      Json{{"id", "p2"}, {"name", "2.jpg"}, {"kind", "image"}},
                                      Json{{"id", "f1"}, {"name", "смета-на-ремонт-крыши-и-веранды.pdf"}, {"size", 48213}}});
  Json answer = reply("m3", "Билет на поезд стоит около 2 000 ₽, на самолёт — от 4 500 ₽.\n\nВзять вам места у окна?");
  Json messages = Json::array({quote, album, answer});
  c.messages = &messages;
  std::vector<BlockPtr> rows;
  for (const Json& m : messages) rows.push_back(messageRow(m, c));
  for (const auto& r : rows) ASSERT_TRUE(r);
  const QImage image = paintRows(rows, 640);
  save(image, QStringLiteral("feed_rows.png"));
  // The album and the card sit at the right edge of the column.
  EXPECT_GT(rows[1]->size(640).height(), 150);
  EXPECT_TRUE(rows[2]->plainText().contains(QStringLiteral("у окна")));
}

TEST(MessageRows, HostileRecordsLayOutWithoutFault) {
  RowContext c = context();
  // Built in place and moved, never copied: the fixture itself stays small under the sanitizers.
  Json wave = Json::array();
  wave.get_ref<Json::array_t&>().reserve(1000000);
  for (int i = 0; i < 1000000; ++i) wave.push_back(i % 100);
  const QString longLine(100000, u'ы');
  std::vector<Json> hostile = {
      Json{{"id", 42}, {"role", "user"}, {"text", 17}},
      Json{{"id", "a"}, {"role", "assistant"}, {"text", Json::array({1, 2})}, {"created_at", 5}},
      Json{{"id", "b"}, {"role", "user"}, {"text", "x"}, {"attachments", "many"}},
      Json{{"id", "c"},
           {"role", "user"},
           {"text", "files"},
           {"attachments", Json::array({Json{{"id", "f"}, {"name", "a.pdf"}, {"size", -1}},
                                        Json{{"id", "g"}, {"name", "b.pdf"}, {"size", 1e300}}, 5, nullptr})}},
      Json{{"id", "e"}, {"role", "assistant"}, {"text", longLine.toStdString()}, {"created_at", "вчера"}},
      Json{{"role", "assistant"}, {"reply_to", "not a map"}},
      Json("just a string"),
  };
  Json voice = Json{{"id", "v"}, {"name", "v.ogg"}, {"seconds", 1e300}};
  voice["waveform"] = std::move(wave);
  Json voiceMessage = Json{{"id", "d"}, {"role", "user"}, {"text", "Голосовое сообщение."}};
  voiceMessage["attachments"] = Json::array();
  voiceMessage["attachments"].push_back(std::move(voice));
  hostile.push_back(std::move(voiceMessage));
  Json huge = Json{{"id", "f"}, {"role", "assistant"}};
  huge["text"] = std::string(5 * 1024 * 1024, 'a');
  hostile.push_back(std::move(huge));
  std::vector<BlockPtr> rows;
  for (const Json& m : hostile) {
    BlockPtr row = messageRow(m, c);
    if (row) {
      const QSizeF s = row->size(600);
      EXPECT_TRUE(std::isfinite(s.height()));
      EXPECT_LE(s.width(), 600.5);
    }
    rows.push_back(row);
  }
  paintRows(rows, 600);
}

TEST(MessageRows, RowsKeepTheirPrintWhileNothingShownChanged) {
  RowContext c = context();
  Json m = own("m1", "текст");
  Json messages = Json::array({m});
  c.messages = &messages;
  const QByteArray first = rowPrint(m, c);
  EXPECT_EQ(rowPrint(m, c), first);
  c.editingId = QStringLiteral("m1");
  EXPECT_NE(rowPrint(m, c), first);
  c.editingId.reset();
  c.needle = QStringLiteral("текст");
  EXPECT_NE(rowPrint(m, c), first);
}

TEST(MessageRows, AssistantChatRepliesSplitIntoTheirParts) {
  RowContext c = context();
  c.assistantMode = true;
  // The assistant's split: a bubble, the fence as a block of its own, a bubble.
  Json m = reply("m1", "первый\n\n```\nтаблица\n```\n\nвторой");
  Json messages = Json::array({m});
  c.messages = &messages;
  BlockPtr row = messageRow(m, c);
  ASSERT_TRUE(row);
  row->size(600);
  const QString text = row->plainText();
  EXPECT_LT(text.indexOf(QStringLiteral("первый")), text.indexOf(QStringLiteral("таблица")));
  EXPECT_LT(text.indexOf(QStringLiteral("таблица")), text.indexOf(QStringLiteral("второй")));
  // A reply with nothing to show makes no row in the assistant's chat.
  EXPECT_FALSE(messageRow(reply("m2", "   "), c));
}

}  // namespace
}  // namespace feed
