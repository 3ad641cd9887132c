#include "feed/waiting.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <climits>
#include <functional>

#include "api/api.h"
#include "core/server_words.h"
#include "app_state_peer.h"
#include "platform/secrets.h"
#include "reply/reply_tools.h"
#include "state/app_state.h"
#include "ui/tokens/app_tokens.h"
#include "ui/ui_test_util.h"

namespace {

using feed::OutboxFacts;
using feed::WaitAct;

std::string u(const QString& s) { return s.toStdString(); }

// The action words of a list, in order.
std::string words(const QList<WaitAct>& acts) {
  std::string out;
  for (const WaitAct& a : acts) out += (out.empty() ? "" : " ") + u(a.action) + (a.destructive ? "!" : "");
  return out;
}

// ---- Outbox bubble --------------------------------------------------------------

TEST(OutboxStatus, EachRuleWinsOverTheOnesBelowIt) {
  // Every rule matches at first; each row takes away the one above it.
  OutboxFacts f;
  f.error = QStringLiteral("upload_failed");
  f.sendingNow = f.linkDown = f.blockedBefore = f.queued = f.replyStreams = f.notOnDisk = true;
  f.uploads = 2;
  f.text = QStringLiteral("привет");
  struct Step {
    std::function<void(OutboxFacts&)> drop;
    const char* want;
  };
  const Step steps[] = {
      {[](OutboxFacts&) {}, "Не отправилось. Файл не загрузился"},
      {[](OutboxFacts& f) { f.error.reset(); }, "Не сохранено на диске — не закрывайте приложение"},
      {[](OutboxFacts& f) { f.notOnDisk = false; }, "Отправляется…"},
      {[](OutboxFacts& f) { f.sendingNow = false; }, "Нет связи — загрузится и отправится само"},
      {[](OutboxFacts& f) { f.uploads = 0; }, "Нет связи — отправится само"},
      {[](OutboxFacts& f) { f.linkDown = false; }, "Отправится после предыдущего"},
      {[](OutboxFacts& f) { f.blockedBefore = false; }, "Отправится после ответа"},
      {[](OutboxFacts& f) { f.replyStreams = false; }, "Отправляется…"},
  };
  for (const Step& s : steps) {
    s.drop(f);
    EXPECT_EQ(u(feed::outboxStatus(f)), s.want);
  }
  // Queued alone, without a streaming reply, is just sending.
  OutboxFacts queued;
  queued.queued = true;
  EXPECT_EQ(u(feed::outboxStatus(queued)), "Отправляется…");
}

TEST(OutboxStatus, UploadsVoiceAndTheAssistantChat) {
  struct Case {
    const char* name;
    std::function<void(OutboxFacts&)> set;
    const char* want;
  };
  const Case cases[] = {
      {"one upload", [](OutboxFacts& f) { f.uploads = 1; }, "Файл загружается — отправится само"},
      {"two uploads", [](OutboxFacts& f) { f.uploads = 2; }, "Файлы загружаются — отправится само"},
      {"uploads, link down", [](OutboxFacts& f) { f.uploads = 1, f.linkDown = true; },
       "Нет связи — загрузится и отправится само"},
      {"every upload failed", [](OutboxFacts& f) { f.uploads = 2, f.allUploadsFailed = true; },
       "Нет связи — загрузится и отправится само"},
      {"uploads beat a blocked item", [](OutboxFacts& f) { f.uploads = 1, f.blockedBefore = true; },
       "Файл загружается — отправится само"},
      {"a Russian detail as it stands", [](OutboxFacts& f) { f.error = QStringLiteral("Модель недоступна"); },
       "Не отправилось. Модель недоступна"},
      {"voice uploading", [](OutboxFacts& f) { f.voice = true, f.uploads = 1; }, "Загружается…"},
      {"voice upload, link down", [](OutboxFacts& f) { f.voice = true, f.uploads = 1, f.linkDown = true; },
       "Нет связи — отправится само"},
      {"voice upload failed", [](OutboxFacts& f) { f.voice = true, f.uploads = 1, f.allUploadsFailed = true; },
       "Нет связи — отправится само"},
      {"voice behind a failed item", [](OutboxFacts& f) { f.voice = true, f.blockedBefore = true; },
       "Отправится после предыдущего"},
      {"assistant chat hides the status", [](OutboxFacts& f) { f.assistantChat = true, f.uploads = 2; }, ""},
      {"assistant chat voice", [](OutboxFacts& f) { f.assistantChat = f.voice = true, f.linkDown = true; }, ""},
      {"assistant chat says the disk did not take it",
       [](OutboxFacts& f) { f.assistantChat = f.notOnDisk = true; },
       "Не сохранено на диске — не закрывайте приложение"},
      {"assistant chat shows a failure", [](OutboxFacts& f) { f.assistantChat = true, f.error = "upload_failed"; },
       "Не отправилось. Файл не загрузился"},
  };
  for (const Case& c : cases) {
    OutboxFacts f;
    f.text = QStringLiteral("текст");
    c.set(f);
    EXPECT_EQ(u(feed::outboxStatus(f)), c.want) << c.name;
  }
}

TEST(OutboxActions, ByFailureSendingAndFiles) {
  struct Case {
    const char* name;
    std::function<void(OutboxFacts&)> set;
    const char* want;
  };
  const Case cases[] = {
      {"waiting", [](OutboxFacts&) {}, "edit copy delete!"},
      {"being sent", [](OutboxFacts& f) { f.sendingNow = true; }, "copy"},
      {"failed", [](OutboxFacts& f) { f.error = QStringLiteral("Ошибка"); }, "retry edit copy delete!"},
      {"failed, files missing", [](OutboxFacts& f) { f.error = "upload_failed", f.missingUploads = true; },
       "retry without edit copy delete!"},
      {"file lost", [](OutboxFacts& f) { f.error = "upload_lost", f.missingUploads = true; },
       "without edit copy delete!"},
      {"files only, nothing stored",
       [](OutboxFacts& f) { f.error = "upload_failed", f.missingUploads = true, f.text = serverwords::kFilesMarker.toString(); },
       "retry edit copy delete!"},
      {"files only, one stored",
       [](OutboxFacts& f) {
         f.error = "upload_failed", f.missingUploads = f.storedAttachments = true, f.text = serverwords::kFilesMarker.toString();
       },
       "retry without edit copy delete!"},
      {"missing but not failed", [](OutboxFacts& f) { f.missingUploads = true; }, "edit copy delete!"},
      {"voice", [](OutboxFacts& f) { f.voice = true; }, "delete!"},
      {"voice failed", [](OutboxFacts& f) { f.voice = true, f.error = "upload_failed", f.missingUploads = true; },
       "retry delete!"},
      {"voice lost", [](OutboxFacts& f) { f.voice = true, f.error = "upload_lost"; }, "delete!"},
      {"voice being sent", [](OutboxFacts& f) { f.voice = f.sendingNow = true; }, ""},
  };
  for (const Case& c : cases) {
    OutboxFacts f;
    f.text = QStringLiteral("текст");
    c.set(f);
    EXPECT_EQ(words(feed::outboxActions(f)), c.want) << c.name;
  }
  OutboxFacts f;
  f.error = QStringLiteral("upload_failed");
  f.missingUploads = true;
  const QList<WaitAct> all = feed::outboxActions(f);
  const QList<WaitAct> want{{"refresh-cw", "Повторить", "retry", false},
                            {"arrow-up", "Отправить без файла", "without", false},
                            {"pencil", "Изменить", "edit", false},
                            {"copy", "Копировать", "copy", false},
                            {"trash-2", "Удалить", "delete", true}};
  EXPECT_EQ(all, want);
}

TEST(OutboxFacts, VoiceExtensions) {
  const std::pair<const char*, bool> cases[] = {
      {"Голосовое 2026-01-02 10.11.12.weba", true}, {"a.M4A", true}, {"x.mp3", true}, {"x.ogg", true},
      {"x.oga", true}, {"x.opus", true}, {"x.wav", true}, {"x.aac", true}, {"x.tar.ogg", true},
      {"ogg", false}, {"x.", false}, {"x.ogg.txt", false}, {"", false}, {"x.mp4", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(feed::isVoiceName(QString::fromUtf8(name)), want) << name;
}

OutboxItem item(const char* id, const char* thread, const char* text = "привет") {
  OutboxItem it;
  it.id = QString::fromUtf8(id);
  it.thread = QString::fromUtf8(thread);
  it.text = QString::fromUtf8(text);
  return it;
}

TEST(OutboxFacts, FromTheState) {
  AppState state{std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory())};
  OutboxItem failed = item("a", "c1");
  failed.error = QStringLiteral("upload_failed");
  OutboxItem other = item("b", "c2");
  other.missing = {QStringLiteral("x.png")};
  OutboxItem mine = item("c", "c1", "Голосовое сообщение.");
  mine.queued = true;
  mine.missing = {QStringLiteral("rec.weba")};
  OutboxItem after = item("d", "c2");
  OutboxItem first = item("e", "c3", "Посмотри вложения.");
  first.attachments = Json::array({Json{{"id", "f1"}, {"name", "scan.pdf"}}});
  state.outbox().unsent = {failed, other, mine, after, first};
  state.outbox().sendingId = QStringLiteral("e");
  auto voice = std::make_shared<Upload>(QStringLiteral("rec.weba"));
  auto picture = std::make_shared<Upload>(QStringLiteral("pic.png"));
  picture->failed = true;
  AppStatePeer::heldUploads(state)[mine.id] = {voice, picture};
  state.linkIsDown = true;
  state.liveTurn = Json{{"id", "t1"}};

  const OutboxFacts m = feed::outboxFacts(state, mine, true);
  EXPECT_TRUE(m.blockedBefore);  // "a" of the same chat failed
  EXPECT_FALSE(m.sendingNow);
  EXPECT_EQ(m.uploads, 2);
  EXPECT_FALSE(m.allUploadsFailed);
  EXPECT_TRUE(m.voice);
  EXPECT_TRUE(m.queued && m.replyStreams && m.linkDown && m.assistantChat && m.missingUploads);
  EXPECT_FALSE(m.storedAttachments || m.failed());

  // "b" of the same chat still waits for its files.
  EXPECT_TRUE(feed::outboxFacts(state, after, false).blockedBefore);
  EXPECT_FALSE(feed::outboxFacts(state, failed, false).blockedBefore);
  EXPECT_FALSE(feed::outboxFacts(state, other, false).blockedBefore);

  const OutboxFacts e = feed::outboxFacts(state, first, false);
  EXPECT_TRUE(e.sendingNow);
  EXPECT_TRUE(e.storedAttachments);
  EXPECT_FALSE(e.voice);
  EXPECT_EQ(e.uploads, 0);

  // Every upload failed; the placeholder text without a voice file is no voice note.
  voice->failed = true;
  AppStatePeer::heldUploads(state)[mine.id] = {voice, picture};
  EXPECT_TRUE(feed::outboxFacts(state, mine, false).allUploadsFailed);
  AppStatePeer::heldUploads(state)[mine.id] = {picture};
  EXPECT_FALSE(feed::outboxFacts(state, mine, false).voice);
  // A stored voice record counts as much as an upload.
  mine.attachments = Json::array({Json{{"id", "v1"}, {"name", "note.OGG"}}});
  EXPECT_TRUE(feed::outboxFacts(state, mine, false).voice);
  AppStatePeer::heldUploads(state).clear();
}

TEST(OutboxFacts, VoiceNotesOfTheFiles) {
  auto rec = std::make_shared<Upload>(QStringLiteral("Голосовое 1.weba"));
  rec->voiceBars = Json::array({1, 2.7, "x", 9e15, -3});
  rec->voiceSeconds = 4.5;
  const std::vector<std::variant<Json, UploadPtr>> files{
      Json{{"id", "a1"}, {"name", "note.m4a"}, {"waveform", {3, 4}}, {"seconds", 2.25}},
      Json{{"id", "p1"}, {"name", "photo.jpg"}},
      rec,
      std::make_shared<Upload>(QStringLiteral("doc.pdf")),
      Json{{"waveform", "none"}, {"seconds", "5"}},
  };
  const QList<feed::VoiceNote> notes = feed::voiceNotes(files, QStringLiteral("m1"));
  ASSERT_EQ(notes.size(), 3);
  EXPECT_EQ(u(notes[0].name), "note.m4a");
  EXPECT_EQ(notes[0].attachmentId, QStringLiteral("a1"));
  EXPECT_EQ(u(notes[0].playerId), "a1");
  EXPECT_EQ(u(notes[0].key), "a1");
  EXPECT_EQ(notes[0].bars, (QList<int>{3, 4}));
  EXPECT_EQ(notes[0].seconds, 2.25);
  EXPECT_EQ(notes[1].upload, rec);
  EXPECT_EQ(u(notes[1].playerId), "outbox-m1");
  EXPECT_EQ(u(notes[1].key), "outbox-m1-Голосовое 1.weba");
  EXPECT_EQ(notes[1].bars, (QList<int>{1, 2, INT_MAX, -3}));
  EXPECT_EQ(notes[1].seconds, 4.5);
  // A nameless record is the default note, keyed by the item; odd fields are dropped.
  EXPECT_EQ(u(notes[2].name), "Голосовое.m4a");
  EXPECT_FALSE(notes[2].attachmentId);
  EXPECT_EQ(u(notes[2].key), "outbox-m1");
  EXPECT_FALSE(notes[2].bars);
  EXPECT_FALSE(notes[2].seconds);
}

// ---- Queued bubble -----------------------------------------------------------------

TEST(QueuedBubble, CountSuffixAndTitle) {
  struct Case {
    qint64 count;
    const char* suffix;
    const char* title;
  };
  const Case cases[] = {
      {1, "", "Ждёт ответа"},
      {0, "", "Ждёт ответа"},
      {2, " · 2 сообщения", "2 сообщения ждут ответа"},
      {22, " · 22 сообщения", "22 сообщения ждут ответа"},
      {5, " · 5 сообщений", "5 сообщений ждут ответа"},
      {11, " · 11 сообщений", "11 сообщений ждут ответа"},
      {112, " · 112 сообщений", "112 сообщений ждут ответа"},
      {21, " · 21 сообщение", "21 сообщение ждут ответа"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(u(feed::queuedCountSuffix(c.count)), c.suffix) << c.count;
    EXPECT_EQ(u(feed::queuedTitle(c.count)), c.title) << c.count;
  }
  // A missing count is 1.
  EXPECT_EQ(u(feed::queuedTitle(feed::queuedCountOf(Json{{"queued", "x"}}))), "Ждёт ответа");
}

TEST(QueuedBubble, StatusByKind) {
  struct Case {
    bool failed;
    const char* kind;
    qint64 count;
    const char* want;
  };
  const Case cases[] = {
      {false, "fix", 1, "Уточнение — передаём в текущий ход"},
      {false, "task", 1, "Новая задача — в план, после текущей"},
      {false, "mixed", 3, "Уточнение и новая задача — передаём в текущий ход · 3 сообщения"},
      {false, "", 1, "Отправится после ответа"},
      {false, "FIX", 1, "Отправится после ответа"},
      {true, "fix", 1, "Не отправилось"},
      {true, "", 5, "Не отправилось · 5 сообщений"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(u(feed::queuedStatus(c.failed, QString::fromUtf8(c.kind), c.count)), c.want) << c.kind;
}

TEST(QueuedBubble, Actions) {
  const QString text = QStringLiteral("сделай отчёт");
  struct Case {
    const char* name;
    bool failed, streams, assistant, hasKind;
    QString text;
    const char* want;
  };
  const Case cases[] = {
      {"waiting behind a reply", false, true, false, false, text, "now unqueue copy delete!"},
      {"with a kind", false, true, false, true, text, "unqueue copy delete!"},
      {"no reply streams", false, false, false, false, text, "unqueue copy delete!"},
      {"assistant chat", false, true, true, false, text, "unqueue copy delete!"},
      {"failed in the assistant chat", true, false, true, false, text, "now unqueue copy delete!"},
      {"failed elsewhere", true, true, false, false, text, "unqueue copy delete!"},
      {"voice note", false, false, false, false, serverwords::kVoiceMarker.toString(), "unqueue delete!"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(words(feed::queuedActions(c.failed, c.streams, c.assistant, c.hasKind, c.text)), c.want) << c.name;
  const auto acts = feed::queuedActions(false, true, false, false, text);
  ASSERT_EQ(acts.size(), 4);
  EXPECT_EQ(acts[0], (WaitAct{"arrow-up", "Прервать и отправить", "now", false}));
  EXPECT_EQ(acts[1], (WaitAct{"pencil", "Изменить", "unqueue", false}));
  EXPECT_EQ(feed::queuedActions(true, false, true, false, text)[0], (WaitAct{"refresh-cw", "Повторить", "now", false}));
}

TEST(QueuedBubble, HostileCounts) {
  struct Case {
    const char* record;
    qint64 want;
  };
  const Case cases[] = {
      {R"({})", 1},
      {R"({"queued_count":null})", 1},
      {R"({"queued_count":3})", 3},
      {R"({"queued_count":3.0})", 3},
      {R"({"queued_count":2.5})", 1},
      {R"({"queued_count":0})", 1},
      {R"({"queued_count":-1})", 1},
      {R"({"queued_count":-9223372036854775808})", 1},
      {R"({"queued_count":1e20})", feed::kQueuedCountMax},
      {R"({"queued_count":-1e20})", 1},
      {R"({"queued_count":18446744073709551615})", feed::kQueuedCountMax},
      {R"({"queued_count":123456})", feed::kQueuedCountMax},
      {R"({"queued_count":"abc"})", 1},
      {R"({"queued_count":"7"})", 7},
      {R"({"queued_count":"-7"})", 1},
      {R"({"queued_count":"99999999999999999999999"})", feed::kQueuedCountMax},
      {R"({"queued_count":true})", 1},
      {R"({"queued_count":[4]})", 1},
      {R"([])", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(feed::queuedCountOf(jsonParse(std::string(c.record))), c.want) << c.record;
  EXPECT_EQ(feed::queuedCountOf(Json{{"queued_count", std::nan("")}}), 1);
  EXPECT_EQ(feed::queuedCountOf(Json{{"queued_count", std::numeric_limits<double>::infinity()}}), 1);
}

TEST(QueuedBubble, RecordFlags) {
  const Json chat = jsonParse(std::string(R"({"queued":"x","queued_error":"boom","queued_kind":"task"})"));
  EXPECT_TRUE(feed::queuedFailedOf(chat));
  EXPECT_TRUE(feed::queuedHasKind(chat));
  EXPECT_EQ(u(feed::queuedKindOf(chat)), "task");
  const Json plain = jsonParse(std::string(R"({"queued":"x","queued_error":null,"queued_kind":7})"));
  EXPECT_FALSE(feed::queuedFailedOf(plain));
  EXPECT_TRUE(feed::queuedHasKind(plain));  // odd, but present: no interrupt offer
  EXPECT_EQ(u(feed::queuedKindOf(plain)), "");
}

TEST(QueuedBubble, TakenBackIntoTheComposer) {
  struct Case {
    QString returned, composer;
    std::optional<QString> want;
  };
  const Case cases[] = {
      {"исправь", "", QString("исправь")},
      {"исправь", " \n\t", QString("исправь")},
      {"исправь", "моё", QString("исправь\n\nмоё")},
      {"исправь", QString(QChar(0xFEFF)), QString("исправь")},
      {serverwords::kVoiceMarker.toString(), "моё", std::nullopt},
      {serverwords::kFilesMarker.toString(), "", std::nullopt},
      {"", "моё", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(feed::unqueuedComposerText(c.returned, c.composer), c.want) << u(c.returned);
}

// ---- Retry card ---------------------------------------------------------------------

TEST(RetryCard, Text) {
  EXPECT_EQ(u(feed::retryCardText(Json{{"status", "stopped"}, {"error", "timeout"}})), "Ответ остановлен.");
  EXPECT_EQ(u(feed::retryCardText(Json{{"status", "failed"}, {"error", "no_such_reason_code"}})), "Ответ не получен.");
  EXPECT_EQ(u(feed::retryCardText(Json{{"status", "failed"}})), "Ответ не получен.");
  EXPECT_EQ(u(feed::retryCardText(Json())), "Ответ не получен.");
  const Json known{{"status", "failed"}, {"error", "timeout"}};
  EXPECT_EQ(feed::retryCardText(known), AppStatePeer::reasonText(known["error"]));
}

// ---- Delivery marks -------------------------------------------------------------------

// Every state, with and without a time, on the bubble and on the accent, in both themes.
TEST(SentMarkPicture, BothThemes) {
  const feed::SentState states[] = {feed::SentState::sending, feed::SentState::accepted, feed::SentState::taken,
                                    feed::SentState::failed};
  const int rowH = 34, w = 8 * 90 + 20;
  QImage image = uitest::canvas(w, 4 * rowH + 10);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  int y = 5;
  for (const AppTokens* t : {&AppTokens::light(), &AppTokens::dark()}) {
    for (const bool accent : {false, true}) {
      p.fillRect(QRectF(0, y - 5, w, rowH), t->bg);
      feed::PaintEnv env;
      env.tokens = t;
      for (int i = 0; i < 8; ++i) {
        const QRectF bubble(10 + i * 90, y, 80, rowH - 10);
        p.setPen(Qt::NoPen);
        p.setBrush(accent ? t->accent : t->bubble);
        p.drawRoundedRect(bubble, 10, 10);
        feed::SentMarkBlock mark(i < 4 ? QStringLiteral("12:05") : QString(), states[i % 4], accent);
        const QSizeF s = mark.size(80);
        EXPECT_LE(s.width(), 60);
        mark.paint(p, QPointF(bubble.right() - 8 - s.width(), bubble.center().y() - s.height() / 2), env);
      }
      y += rowH;
    }
  }
  p.end();
  QDir().mkpath(uitest::artifactDir());
  EXPECT_TRUE(image.save(uitest::artifactDir() + QStringLiteral("/sent_marks.png")));
}

}  // namespace
