#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "chat/chat_screen_test_fixture.h"
#include "chat/composer_box.h"
#include "ui/blocks/feed_view.h"
#include "chat_state_peer.h"
#include "platform/prefs.h"
#include "platform/worker.h"
#include "state/outbox_file.h"

namespace {

using namespace std::chrono_literals;
using vtest::runTask;

class ChatWaitingTest : public chattest::ChatScreenTest {
 protected:
  void open(AppState& s, const char* id) {
    runTask(s.openThread(apptest::chatRow(id)));
    vtest::spin(0ms);
    screen->build();
  }
  ComposerField* field() const { return screen->composerView()->box()->field(); }
  // The text of a row as it is now (after a build and a layout).
  QString rowText(const QString& key) {
    screen->build();
    vtest::spin(0ms);
    screen->feedRows()->layoutNow();
    feed::Block* row = screen->feedRows()->rowBlock(key);
    return row ? row->plainText() : QString();
  }
  QStringList labels(const QString& bubble) {
    rowText(QStringLiteral("waiting"));
    QStringList out;
    for (const feed::ToolEntry& t : ChatStatePeer::_waitingActions(*screen).value(bubble)) out << t.label;
    return out;
  }
  bool act(const QString& bubble, const QString& label) {
    for (const feed::ToolEntry& t : ChatStatePeer::_waitingActions(*screen).value(bubble))
      if (t.label == label && t.action) {
        t.action();
        return true;
      }
    return false;
  }
  // The hit with `key` in a row on screen, found by walking over it.
  std::optional<feed::Hit> hitIn(const QString& row, const QString& key) {
    feed::FeedView* feed = screen->feedRows();
    const auto rect = feed->rowOnScreen(row);
    if (!rect) return std::nullopt;
    for (qreal y = rect->top() + 1; y < rect->bottom(); y += 4)
      for (qreal x = rect->left() + 1; x < rect->right(); x += 6)
        if (auto hit = feed->hitAt(QPointF(x, y)); hit && hit->key == key) return hit;
    return std::nullopt;
  }
  static OutboxItem item(const char* id, const QString& text, std::optional<QString> error = std::nullopt) {
    OutboxItem it;
    it.id = QString::fromUtf8(id);
    it.thread = QStringLiteral("c1");
    it.text = text;
    it.error = std::move(error);
    return it;
  }
  void typeAndSend(const QString& text) {
    field()->setFocus();
    field()->setValue(text);
    QTest::keyClick(field(), Qt::Key_Return);
  }
};

TEST_F(ChatWaitingTest, AMessageSentWhileTheServerIsAwayWaitsAndGoesOnceItIsBack) {
  AppState& s = started();
  // While the server is away each try shows "Отправляется…" first; a long
  // interval keeps the row on the link-down status between tries.
  AppStatePeer::outboxRetry(s) = std::chrono::hours(1);
  show(s);
  open(s, "c1");
  server.setPaused(true);
  typeAndSend(QStringLiteral("Пока нет связи"));
  ASSERT_TRUE(eventually([&] {
    return rowText(QStringLiteral("waiting")).contains(QStringLiteral("Нет связи — отправится само"));
  })) << rowText(QStringLiteral("waiting")).toStdString() << " / " << s.notice.toStdString();
  EXPECT_TRUE(rowText(QStringLiteral("waiting")).contains(QStringLiteral("Пока нет связи")));
  EXPECT_GT(server.droppedCount(), 0u);
  EXPECT_TRUE(sending->messagesOf("c1").empty() || sending->messagesOf("c1").size() == 0);

  // The outbox tries again on its own.
  ASSERT_NE(AppStatePeer::outboxTimer(s), nullptr);
  server.setPaused(false);
  AppStatePeer::outboxTimer(s)->setInterval(20ms);
  ASSERT_TRUE(eventually([&] { return s.outbox().of(QStringLiteral("c1")).empty(); }));
  EXPECT_EQ(sending->messagesOf("c1").size(), 1u);
  EXPECT_FALSE(rowText(QStringLiteral("waiting")).contains(QStringLiteral("Пока нет связи")));
}

// A plain file where the outbox folder goes: the row says the message is
// only in memory until a later save can write it.
TEST_F(ChatWaitingTest, AMessageTheDiskDidNotTakeSaysSoUntilItIsWritten) {
  QTemporaryDir disk;
  ASSERT_TRUE(disk.isValid());
  const QString path = disk.filePath(QStringLiteral("prefs.json"));
  const QString root = OutboxFile::rootFor(path);
  {
    QFile blocker(root);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  auto file = std::make_shared<platform::FilePrefs>(path);
  statesPrefs = file.get();
  AppState& s = started();
  statesPrefs = nullptr;
  AppStatePeer::outboxRetry(s) = std::chrono::hours(1);
  AppStatePeer::outboxDiskRetry(s) = std::chrono::hours(1);
  show(s);
  open(s, "c1");
  server.setPaused(true);
  typeAndSend(QStringLiteral("Только в памяти"));
  const QString unsaved = QStringLiteral("Не сохранено на диске — не закрывайте приложение");
  ASSERT_TRUE(eventually([&] { return rowText(QStringLiteral("waiting")).contains(unsaved); }))
      << rowText(QStringLiteral("waiting")).toStdString();

  ASSERT_TRUE(QFile::remove(root));
  s.outbox().touch();
  ASSERT_TRUE(eventually([&] {
    return rowText(QStringLiteral("waiting")).contains(QStringLiteral("Нет связи — отправится само"));
  })) << rowText(QStringLiteral("waiting")).toStdString();
  EXPECT_FALSE(rowText(QStringLiteral("waiting")).contains(unsaved));
  EXPECT_EQ(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
  server.setPaused(false);
  s.prefs = prefs.get();
  file.reset();
  platform::Worker::disk().drain();
}

TEST_F(ChatWaitingTest, TakingBackAQueuedTextPutsItBeforeWhatTheComposerHolds) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  sending->setRunning("c1", true);
  ASSERT_TRUE(runTask(AppStatePeer::queue(s, QStringLiteral("Уточнение к ходу"))));
  ASSERT_EQ(sending->queuedOf("c1").size(), 1u);
  field()->setValue(QStringLiteral("черновик"));
  const QStringList offered = labels(QStringLiteral("waiting-queued"));
  EXPECT_TRUE(offered.contains(QStringLiteral("Изменить"))) << offered.join(u',').toStdString();
  EXPECT_EQ(offered.last(), QStringLiteral("Удалить"));
  ASSERT_TRUE(act(QStringLiteral("waiting-queued"), QStringLiteral("Изменить")));
  ASSERT_TRUE(eventually([&] { return field()->toPlainText() != QStringLiteral("черновик"); }));
  const QString want = QStringLiteral("Уточнение к ходу\n\nчерновик");
  EXPECT_EQ(field()->toPlainText(), want);
  EXPECT_EQ(field()->textCursor().position(), want.size());
  EXPECT_TRUE(sending->queuedOf("c1").empty());
  EXPECT_TRUE(eventually([&] { return !rowText(QStringLiteral("waiting")).contains(QStringLiteral("Уточнение")); }));
}

TEST_F(ChatWaitingTest, TakingBackAQueuedVoiceNoteLeavesTheComposerAsItWas) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  sending->setRunning("c1", true);
  ASSERT_TRUE(runTask(AppStatePeer::queue(s, QStringLiteral("Голосовое сообщение."))));
  field()->setValue(QStringLiteral("своё"), 2);
  const QStringList offered = labels(QStringLiteral("waiting-queued"));
  EXPECT_FALSE(offered.contains(QStringLiteral("Копировать")));
  ASSERT_TRUE(act(QStringLiteral("waiting-queued"), QStringLiteral("Изменить")));
  ASSERT_TRUE(eventually([&] { return sending->queuedOf("c1").empty(); }));
  vtest::spin(0ms);
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("своё"));
  EXPECT_EQ(field()->textCursor().position(), 2);
}

TEST_F(ChatWaitingTest, AStoppedReplyOffersARetry) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  s.unansweredTurn = Json{{"id", "t9"}, {"status", "stopped"}};
  const QString text = rowText(QStringLiteral("retry"));
  EXPECT_TRUE(text.contains(QStringLiteral("Ответ остановлен."))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Повторить")));
  const auto button = hitIn(QStringLiteral("retry"), QStringLiteral("retry-btn"));
  ASSERT_TRUE(button && button->press);
  button->press(QPoint(), QRect());
  EXPECT_TRUE(eventually([&] { return server.requestCount("/v1/threads/c1/retry") > 0; }));
}

TEST_F(ChatWaitingTest, WhatEachUnsentMessageOffers) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  // The item being sent: held on its way.
  sending->holdNextBefore(vtest::FakeSending::kMessages);
  s.outbox().add(item("going", QStringLiteral("Уже в пути")));
  s.flushOutbox();
  ASSERT_TRUE(eventually([&] { return s.outbox().sendingId == QStringLiteral("going"); }));
  s.outbox().add(item("lost", QStringLiteral("Файл потерян"), QStringLiteral("upload_lost")));
  s.outbox().add(item("failed", QStringLiteral("Не дошло"), QStringLiteral("Сервер не ответил")));
  OutboxItem voice = item("voice", QStringLiteral("Голосовое сообщение."), QStringLiteral("Сервер не ответил"));
  voice.attachments = Json::array({Json{{"id", "a-voice"}, {"name", "note.OGG"}, {"seconds", 7.5}, {"waveform", {10, 80, "x", 40}}}});
  s.outbox().add(voice);

  const QStringList going = labels(QStringLiteral("waiting-going"));
  EXPECT_EQ(going, QStringList{QStringLiteral("Копировать")});
  const QStringList lost = labels(QStringLiteral("waiting-lost"));
  EXPECT_EQ(lost, (QStringList{QStringLiteral("Изменить"), QStringLiteral("Копировать"), QStringLiteral("Удалить")}));
  const QStringList failed = labels(QStringLiteral("waiting-failed"));
  EXPECT_EQ(failed.first(), QStringLiteral("Повторить"));
  EXPECT_EQ(failed.last(), QStringLiteral("Удалить"));
  // A voice note: no edit, copy or send-without-file.
  EXPECT_EQ(labels(QStringLiteral("waiting-voice")), (QStringList{QStringLiteral("Повторить"), QStringLiteral("Удалить")}));
  const QString text = rowText(QStringLiteral("waiting"));
  EXPECT_TRUE(text.contains(QStringLiteral("Отправляется…"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Не отправилось. "))) << text.toStdString();

  // Deleting takes the item out; taking back puts its text into the composer.
  ASSERT_TRUE(act(QStringLiteral("waiting-failed"), QStringLiteral("Удалить")));
  EXPECT_FALSE(s.outbox().find(QStringLiteral("failed")));
  ASSERT_TRUE(act(QStringLiteral("waiting-lost"), QStringLiteral("Изменить")));
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("Файл потерян"));
  sending->release(vtest::FakeSending::kMessages);
  EXPECT_TRUE(eventually([&] { return !s.outbox().find(QStringLiteral("going")); }));
}

TEST_F(ChatWaitingTest, HostileQueuedCountsReadAsSaneSuffixes) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  const QRegularExpression sane(QStringLiteral("^Отправится после ответа( · [1-9][0-9]{0,3} сообщ\\S+)?$"));
  for (const Json& count : {Json("abc"), Json(-1), Json(1e20), Json(22), Json(nullptr)}) {
    s.currentThread["queued"] = "Вопрос";
    s.currentThread["queued_count"] = count;
    const QString text = rowText(QStringLiteral("waiting"));
    const QStringList lines = text.split(u'\n');
    const auto status = std::find_if(lines.begin(), lines.end(),
                                     [](const QString& l) { return l.startsWith(QStringLiteral("Отправится")); });
    ASSERT_NE(status, lines.end()) << count.dump() << ": " << text.toStdString();
    EXPECT_TRUE(sane.match(*status).hasMatch()) << count.dump() << ": " << status->toStdString();
  }
  EXPECT_FALSE(rowText(QStringLiteral("waiting")).contains(QStringLiteral(" · ")));
  s.currentThread["queued_count"] = 22;
  EXPECT_TRUE(rowText(QStringLiteral("waiting")).contains(QStringLiteral("Отправится после ответа · 22 сообщения")));
}

TEST_F(ChatWaitingTest, ACutTextOffersTheWholeOfIt) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  QString longText;
  for (int i = 1; i <= 30; ++i) longText += QStringLiteral("Строка %1 длинного сообщения\n").arg(i);
  longText = longText.trimmed();
  s.outbox().add(item("long", longText, QStringLiteral("Сервер не ответил")));
  Json picture{{"id", "a-pic"}, {"name", "кот.png"}, {"kind", "image"}};
  {
    // The picture is at hand, so nothing loads (or retries) past the test.
    QImage cat(120, 90, QImage::Format_RGB32);
    cat.fill(QColor(230, 170, 90));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    cat.save(&buffer, "PNG");
    AppStatePeer::thumbs(s).set(QStringLiteral("a-pic"), png);
  }
  Json file{{"id", "a-doc"}, {"name", "отчёт.pdf"}, {"kind", "file"}};
  OutboxItem withFiles = item("files", QStringLiteral("Посмотри вложения."), QStringLiteral("upload_failed"));
  withFiles.attachments = Json::array({picture, file});
  withFiles.replyTo = Json{{"id", "c1-m2"}, {"role", "assistant"}, {"snippet", "Сообщение 2"}};
  s.outbox().add(withFiles);
  s.currentThread["queued"] = "Короткий вопрос в очереди";
  s.currentThread["queued_count"] = 3;
  // Two files on their way: one uploading, one failed.
  OutboxItem uploading = item("up", QStringLiteral("Сканы договора"));
  for (const char* name : {"скан-1.pdf", "скан-2.pdf"}) {
    auto upload = std::make_shared<Upload>(QString::fromUtf8(name));
    upload->itemId = uploading.id;
    upload->progress = 0.4;
    upload->failed = std::string_view(name) == "скан-2.pdf";
    uploading.missing << upload->name;
    AppStatePeer::heldUploads(s)[uploading.id].push_back(upload);
  }
  s.outbox().add(uploading);

  QStringList offered = labels(QStringLiteral("waiting-long"));
  // Laid out once: the cut is known and the action comes after the plain ones.
  offered = labels(QStringLiteral("waiting-long"));
  ASSERT_TRUE(offered.contains(QStringLiteral("Показать целиком"))) << offered.join(u',').toStdString();
  EXPECT_EQ(offered.indexOf(QStringLiteral("Показать целиком")), offered.size() - 2);
  EXPECT_FALSE(labels(QStringLiteral("waiting-queued")).contains(QStringLiteral("Показать целиком")));
  EXPECT_TRUE(rowText(QStringLiteral("waiting")).contains(QStringLiteral("Файлы загружаются — отправится само")));
  QString title, whole;
  screen->showWaitingHook = [&](const QString& t, const QString& w) {
    title = t;
    whole = w;
  };
  ASSERT_TRUE(act(QStringLiteral("waiting-long"), QStringLiteral("Показать целиком")));
  EXPECT_EQ(title, QStringLiteral("Ждёт отправки"));
  EXPECT_EQ(whole, longText);

  window.resize(1000, 1300);
  vtest::spin(0ms);
  rowText(QStringLiteral("waiting"));
  screen->feedRows()->jumpTo(0);
  screen->feedRows()->layoutNow();
  QDir().mkpath(uitest::artifactDir());
  EXPECT_TRUE(screen->feedRows()->grab().save(uitest::artifactDir() + "/waiting_bubbles.png"));
  AppStatePeer::heldUploads(s).clear();
}

}  // namespace
