// The outbox on its own: the stored form, loading hostile text, take and
// again, and the flush's fate rules with a scripted send.

#include <gtest/gtest.h>

#include <QMap>

#include "api/api_error.h"
#include "api/human_error.h"
#include "net/http_client.h"
#include "run_task.h"
#include "state/outbox.h"

namespace {

using vtest::runTask;

OutboxItem item(const QString& id, const QString& chat) {
  OutboxItem i;
  i.id = id;
  i.thread = chat;
  i.text = QStringLiteral("текст ") + id;
  return i;
}

QStringList idsOf(const std::vector<OutboxItem>& items) {
  QStringList out;
  for (const auto& i : items) out << i.id;
  return out;
}

// A send that fails the listed ids with the given errors, once each call.
struct ScriptedSend {
  QMap<QString, QList<std::exception_ptr>> failures;
  QStringList tried;
  std::function<void(const QString&)> during;

  Outbox::Send operator()() {
    return [this](OutboxItem& item) -> QCoro::Task<> {
      tried << item.id;
      if (during) during(item.id);
      auto& list = failures[item.id];
      if (!list.isEmpty()) std::rethrow_exception(list.takeFirst());
      co_return;
    };
  }
};

std::exception_ptr apiError(int status, const char* message = "bad") {
  return std::make_exception_ptr(ApiError(status, QString::fromLatin1(message)));
}

TEST(OutboxItem, StoredFormHasExactlyTheKeysItNeeds) {
  OutboxItem plain = item(QStringLiteral("m1"), QStringLiteral("c1"));
  plain.at = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
  const Json stored = plain.toJson();
  std::vector<std::string> keys;
  for (auto it = stored.begin(); it != stored.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "thread", "text", "model", "effort", "attachments", "error",
                                            "queued", "at"}));
  EXPECT_EQ(stored["at"], "2023-11-14T22:13:20.123Z");

  OutboxItem full = plain;
  full.steer = false;
  full.missing << QStringLiteral("a.png");
  full.chat = Json{{"id", "c1"}};
  full.replyToId = QStringLiteral("m0");
  full.replyTo = Json{{"id", "m0"}};
  full.attachments = Json::array({Json{{"id", "f1"}, {"name", "a.pdf"}}});
  const auto back = OutboxItem::fromJson(full.toJson());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->toJson(), full.toJson());
  EXPECT_EQ(full.body(), (Json{{"id", "m1"}, {"text", "текст m1"}, {"model", nullptr}, {"effort", nullptr},
                               {"attachments", {"f1"}}, {"reply_to_id", "m0"}}));
  EXPECT_EQ(full.queueBody()["steer"], false);
  EXPECT_FALSE(plain.queueBody().contains("steer"));
}

TEST(Outbox, LoadSkipsBadEntriesAndMarksLostUploads) {
  Outbox box;
  box.load(QStringLiteral(R"([
    {"id": "a", "thread": "c1", "text": "раз", "missing": ["scan.png"]},
    {"id": "b", "text": "нет чата"},
    {"id": "c", "thread": "c1", "text": "два", "model": 5},
    {"id": "d", "thread": "c2", "text": "три", "queued": "yes", "steer": "no", "at": "never",
     "attachments": [{"id": "f"}, 7], "missing": [], "chat": [1]},
    "junk",
    {"id": "e", "thread": "c2", "text": "четыре", "error": "Ошибка", "missing": [3]}
  ])"));
  ASSERT_EQ(box.unsent.size(), 3u) << "a wrongly typed entry is skipped, the rest stay";
  auto it = box.unsent.begin();
  EXPECT_EQ(it->id, QStringLiteral("a"));
  EXPECT_EQ(it->error, QStringLiteral("upload_lost"));
  EXPECT_TRUE(it->attempted);
  ++it;
  EXPECT_EQ(it->id, QStringLiteral("d"));
  EXPECT_FALSE(it->queued);
  EXPECT_FALSE(it->steer);
  EXPECT_EQ(it->attachments.size(), 1u);
  EXPECT_TRUE(it->chat.is_null());
  EXPECT_TRUE(it->at.isValid());
  ++it;
  EXPECT_EQ(it->error, QStringLiteral("Ошибка"));
  EXPECT_EQ(it->missing, QStringList{QStringLiteral("3")});

  for (const char* text : {"", "{}", "[", "null", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"}) {
    box.load(QString::fromLatin1(text));
    EXPECT_TRUE(box.unsent.empty()) << text;
  }
}

TEST(Outbox, TakeMovesTheChatRecordAndRefusesTheItemBeingSent) {
  Outbox box;
  int saves = 0;
  box.save = [&](const QString&) { ++saves; };
  OutboxItem first = item(QStringLiteral("m1"), QStringLiteral("new"));
  first.chat = Json{{"id", "new"}, {"title", "Новый чат"}};
  box.add(first);
  box.add(item(QStringLiteral("m2"), QStringLiteral("c1")));
  box.add(item(QStringLiteral("m3"), QStringLiteral("new")));
  box.sendingId = QStringLiteral("m2");
  EXPECT_FALSE(box.take(QStringLiteral("m2")));
  EXPECT_FALSE(box.take(QStringLiteral("nope")));
  EXPECT_EQ(saves, 3);
  const auto taken = box.take(QStringLiteral("m1"));
  ASSERT_TRUE(taken);
  EXPECT_EQ(box.find(QStringLiteral("m3"))->chat["title"], "Новый чат");
  EXPECT_EQ(saves, 4);
  EXPECT_FALSE(box.again(QStringLiteral("m3"))) << "nothing to retry";
}

TEST(Outbox, FailuresDecideEachItemsFate) {
  Outbox box;
  for (auto [id, chat] : {std::pair{"a1", "A"}, {"a2", "A"}, {"b1", "B"}})
    box.add(item(QString::fromLatin1(id), QString::fromLatin1(chat)));
  ScriptedSend send;
  send.failures[QStringLiteral("a1")] = {apiError(400, "bad_request")};
  auto sent = runTask(box.flush(send()));
  EXPECT_EQ(idsOf(sent), QStringList{QStringLiteral("b1")});
  EXPECT_EQ(send.tried, (QStringList{QStringLiteral("a1"), QStringLiteral("b1")})) << "a2 waits behind a1";
  EXPECT_EQ(box.find(QStringLiteral("a1"))->error, humanDetail(QStringLiteral("bad_request"), 400));
  EXPECT_FALSE(box.find(QStringLiteral("a2"))->error);

  // Three 500s in a row: the third is final; again clears it and the count.
  Outbox five;
  five.add(item(QStringLiteral("x"), QStringLiteral("X")));
  ScriptedSend failing;
  failing.failures[QStringLiteral("x")] = {apiError(500), apiError(502, "x"), apiError(500), apiError(500)};
  runTask(five.flush(failing()));
  EXPECT_FALSE(five.find(QStringLiteral("x"))->error);
  runTask(five.flush(failing()));
  EXPECT_TRUE(five.offline) << "502 means the server cannot be reached, and is not counted";
  runTask(five.flush(failing()));
  EXPECT_FALSE(five.find(QStringLiteral("x"))->error) << "two 500s so far";
  runTask(five.flush(failing()));
  EXPECT_TRUE(five.find(QStringLiteral("x"))->error);
  EXPECT_TRUE(five.again(QStringLiteral("x")));
  EXPECT_EQ(five.find(QStringLiteral("x"))->serverErrors, 0);

  // 401 and the offline cases stop the whole flush without errors.
  for (auto failure : {apiError(401), apiError(503),
                       std::make_exception_ptr(net::HttpError(net::HttpErrorKind::Network, QStringLiteral("down")))}) {
    Outbox stop;
    stop.add(item(QStringLiteral("p"), QStringLiteral("P")));
    stop.add(item(QStringLiteral("q"), QStringLiteral("Q")));
    ScriptedSend s;
    s.failures[QStringLiteral("p")] = {failure};
    EXPECT_TRUE(runTask(stop.flush(s())).empty());
    EXPECT_EQ(s.tried, QStringList{QStringLiteral("p")});
    EXPECT_FALSE(stop.find(QStringLiteral("p"))->error);
    EXPECT_TRUE(stop.authFailed || stop.offline);
  }

  // A running reply: the item waits, no error.
  Outbox busy;
  busy.add(item(QStringLiteral("t"), QStringLiteral("T")));
  ScriptedSend s;
  s.failures[QStringLiteral("t")] = {apiError(409, "turn_in_progress")};
  runTask(busy.flush(s()));
  EXPECT_FALSE(busy.find(QStringLiteral("t"))->error);
  EXPECT_TRUE(busy.waiting());
}

TEST(Outbox, AnItemAddedDuringAPassGoesInTheSameFlush) {
  Outbox box;
  box.add(item(QStringLiteral("m1"), QStringLiteral("c1")));
  ScriptedSend send;
  int flushesMeanwhile = 0;
  send.during = [&](const QString& id) {
    if (id != QStringLiteral("m1")) return;
    box.add(item(QStringLiteral("m2"), QStringLiteral("c2")));
    // A second flush only asks for another pass.
    EXPECT_TRUE(runTask(box.flush(send())).empty());
    ++flushesMeanwhile;
  };
  const auto sent = runTask(box.flush(send()));
  EXPECT_EQ(idsOf(sent), (QStringList{QStringLiteral("m1"), QStringLiteral("m2")}));
  EXPECT_EQ(flushesMeanwhile, 1);
  EXPECT_TRUE(box.unsent.empty());
  EXPECT_FALSE(box.busy);
}

}  // namespace
