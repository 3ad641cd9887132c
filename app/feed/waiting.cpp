#include "feed/waiting.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <variant>

#include "api/human_error.h"
#include "core/js_text.h"
#include "core/ru_plural.h"
#include "core/server_words.h"
#include "state/open_chat_face.h"
#include "state/outbox.h"

namespace feed {

namespace {

QString messagesWord(qint64 count) {
  return ruCount(count, QStringLiteral("сообщение"), QStringLiteral("сообщения"), QStringLiteral("сообщений"));
}

QString sendingText() { return QStringLiteral("Отправляется…"); }

WaitAct act(const char* icon, QString label, const char* action, bool destructive = false) {
  return WaitAct{QString::fromLatin1(icon), std::move(label), QString::fromLatin1(action), destructive};
}

}  // namespace

QString notOnDiskText() { return QStringLiteral("Не сохранено на диске — не закрывайте приложение"); }

bool isVoiceName(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot < 0) return false;
  static const QStringList extensions{QStringLiteral("m4a"), QStringLiteral("mp3"),  QStringLiteral("ogg"),
                                      QStringLiteral("oga"), QStringLiteral("opus"), QStringLiteral("wav"),
                                      QStringLiteral("aac"), QStringLiteral("weba")};
  return extensions.contains(name.mid(dot + 1).toLower());
}

QString outboxKey(const QString& itemId) { return QStringLiteral("waiting-") + itemId; }

OutboxFacts outboxFacts(const OpenChatFace& chat, const OutboxItem& item, bool assistantChat) {
  OutboxFacts f;
  f.error = item.error;
  f.text = item.text;
  f.queued = item.queued;
  f.assistantChat = assistantChat;
  f.linkDown = chat.linkDown();
  f.replyStreams = chat.replying();
  f.missingUploads = !item.missing.isEmpty();
  f.storedAttachments = item.attachments.is_array() && !item.attachments.empty();
  f.notOnDisk = !chat.keptOnDisk(item);

  if (const Outbox* outbox = chat.outbox()) {
    f.sendingNow = outbox->sendingId && *outbox->sendingId == item.id;
    for (const OutboxItem& other : outbox->unsent) {
      if (other.id == item.id) break;
      if (other.thread == item.thread && (other.error || !other.missing.isEmpty())) {
        f.blockedBefore = true;
        break;
      }
    }
  }

  bool voiceFile = false;
  int failedUploads = 0;
  for (const OpenChatFace::UnsentFile& file : chat.filesOf(item)) {
    if (const auto* upload = std::get_if<UploadPtr>(&file)) {
      if (!*upload) continue;
      ++f.uploads;
      if ((*upload)->failed) ++failedUploads;
      voiceFile = voiceFile || isVoiceName((*upload)->name);
    } else {
      voiceFile = voiceFile || isVoiceName(jsonString(std::get<Json>(file), "name").value_or(QString()));
    }
  }
  f.allUploadsFailed = f.uploads > 0 && failedUploads == f.uploads;
  f.voice = item.text == serverwords::kVoiceMarker && voiceFile;
  return f;
}

QString outboxStatus(const OutboxFacts& f) {
  if (f.failed()) return QStringLiteral("Не отправилось. ") + humanDetail(*f.error);
  // Before everything else: closing the app now would lose the message.
  if (f.notOnDisk) return notOnDiskText();
  if (f.assistantChat) return {};
  if (f.sendingNow) return sendingText();
  if (f.uploads > 0) {
    if (f.linkDown || f.allUploadsFailed)
      return f.voice ? QStringLiteral("Нет связи — отправится само")
                     : QStringLiteral("Нет связи — загрузится и отправится само");
    if (f.voice) return QStringLiteral("Загружается…");
    return f.uploads == 1 ? QStringLiteral("Файл загружается — отправится само")
                          : QStringLiteral("Файлы загружаются — отправится само");
  }
  if (f.linkDown) return QStringLiteral("Нет связи — отправится само");
  if (f.blockedBefore) return QStringLiteral("Отправится после предыдущего");
  if (f.queued && f.replyStreams) return QStringLiteral("Отправится после ответа");
  return sendingText();
}

QList<WaitAct> outboxActions(const OutboxFacts& f) {
  QList<WaitAct> out;
  if (f.failed() && *f.error != QLatin1String("upload_lost"))
    out.append(act("refresh-cw", QStringLiteral("Повторить"), "retry"));
  if (!f.voice) {
    const bool emptyWithout = f.text == serverwords::kFilesMarker && !f.storedAttachments;
    if (f.failed() && f.missingUploads && !emptyWithout)
      out.append(act("arrow-up", QStringLiteral("Отправить без файла"), "without"));
    if (!f.sendingNow) out.append(act("pencil", QStringLiteral("Изменить"), "edit"));
    out.append(act("copy", QStringLiteral("Копировать"), "copy"));
  }
  if (!f.sendingNow) out.append(act("trash-2", QStringLiteral("Удалить"), "delete", true));
  return out;
}

namespace {

// The numbers of a list as integers; none when it is no list.
std::optional<QList<int>> barsOf(const Json& list) {
  if (!list.is_array()) return std::nullopt;
  QList<int> bars;
  for (const Json& v : list)
    if (const auto n = jsonWhole(v)) bars.append(int(std::clamp<qint64>(*n, INT_MIN, INT_MAX)));
  return bars;
}

}  // namespace

QList<VoiceNote> voiceNotes(const std::vector<std::variant<Json, UploadPtr>>& files, const QString& itemId) {
  const QString own = QStringLiteral("outbox-") + itemId;
  QList<VoiceNote> out;
  for (const auto& file : files) {
    VoiceNote note;
    if (const auto* upload = std::get_if<UploadPtr>(&file)) {
      if (!*upload || !isVoiceName((*upload)->name)) continue;
      note.name = (*upload)->name;
      note.upload = *upload;
      note.playerId = own;
      note.key = own + u'-' + note.name;
      note.bars = barsOf((*upload)->voiceBars);
      note.seconds = (*upload)->voiceSeconds;
    } else {
      const Json& record = std::get<Json>(file);
      note.name = jsonString(record, "name").value_or(QStringLiteral("Голосовое.m4a"));
      if (!isVoiceName(note.name)) continue;
      note.attachmentId = jsonNonEmpty(record, "id");
      note.playerId = note.key = note.attachmentId.value_or(own);
      if (const Json* wave = jsonFind(record, "waveform")) note.bars = barsOf(*wave);
      if (const Json* s = jsonFind(record, "seconds"); s && s->is_number() && std::isfinite(s->get<double>()))
        note.seconds = s->get<double>();
    }
    out.append(std::move(note));
  }
  return out;
}

// ---- The server-queued message ---------------------------------------------

qint64 queuedCountOf(const Json& chat) {
  const Json* v = jsonFind(chat, "queued_count");
  if (!v) return 1;
  qint64 n = 0;
  if (v->is_number_unsigned()) {
    const quint64 u = v->get<quint64>();
    n = u > quint64(kQueuedCountMax) ? kQueuedCountMax : qint64(u);
  } else if (v->is_number_integer()) {
    n = v->get<qint64>();
  } else if (v->is_number_float()) {
    const double d = v->get<double>();
    if (!std::isfinite(d) || d != std::trunc(d) || d < 1) return 1;
    n = d > double(kQueuedCountMax) ? kQueuedCountMax : qint64(d);
  } else if (v->is_string()) {
    // A count written as digits.
    const QString s = jsTrim(QString::fromStdString(v->get<std::string>()));
    if (s.isEmpty()) return 1;
    for (const QChar c : s)
      if (c < u'0' || c > u'9') return 1;
    n = s.size() > 18 ? kQueuedCountMax : s.toLongLong();
  }
  if (n < 1) return 1;
  return std::min(n, kQueuedCountMax);
}

bool queuedFailedOf(const Json& chat) { return jsonPresent(chat, "queued_error"); }
bool queuedHasKind(const Json& chat) { return jsonPresent(chat, "queued_kind"); }
QString queuedKindOf(const Json& chat) { return jsonString(chat, "queued_kind").value_or(QString()); }

QString queuedCountSuffix(qint64 count) {
  if (count < 2) return {};
  return QStringLiteral(" · ") + messagesWord(count);
}

QString queuedStatus(bool failed, const QString& kind, qint64 count) {
  QString status;
  if (failed)
    status = QStringLiteral("Не отправилось");
  else if (kind == QLatin1String("fix"))
    status = QStringLiteral("Уточнение — передаём в текущий ход");
  else if (kind == QLatin1String("task"))
    status = QStringLiteral("Новая задача — в план, после текущей");
  else if (kind == QLatin1String("mixed"))
    status = QStringLiteral("Уточнение и новая задача — передаём в текущий ход");
  else
    status = QStringLiteral("Отправится после ответа");
  return status + queuedCountSuffix(count);
}

QString queuedTitle(qint64 count) {
  if (count < 2) return QStringLiteral("Ждёт ответа");
  return messagesWord(count) + QStringLiteral(" ждут ответа");
}

QList<WaitAct> queuedActions(bool failed, bool replyStreams, bool assistantChat, bool hasKind,
                             const QString& text) {
  QList<WaitAct> out;
  if (failed && assistantChat) out.append(act("refresh-cw", QStringLiteral("Повторить"), "now"));
  if (!failed && replyStreams && !assistantChat && !hasKind)
    out.append(act("arrow-up", QStringLiteral("Прервать и отправить"), "now"));
  out.append(act("pencil", QStringLiteral("Изменить"), "unqueue"));
  if (text != serverwords::kVoiceMarker) out.append(act("copy", QStringLiteral("Копировать"), "copy"));
  out.append(act("trash-2", QStringLiteral("Удалить"), "delete", true));
  return out;
}

std::optional<QString> unqueuedComposerText(const QString& returned, const QString& composer) {
  if (returned.isEmpty() || returned == serverwords::kFilesMarker || returned == serverwords::kVoiceMarker) return std::nullopt;
  if (jsTrim(composer).isEmpty()) return returned;
  return returned + QStringLiteral("\n\n") + composer;
}

// ---- Retry card ---------------------------------------------------------------

QString retryCardText(const Json& retryTarget) {
  if (jsonString(retryTarget, "status") == QStringLiteral("stopped")) return QStringLiteral("Ответ остановлен.");
  const Json* error = jsonFind(retryTarget, "error");
  return OpenChatFace::reasonText(error ? *error : Json());
}

}  // namespace feed
