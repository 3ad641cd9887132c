// Voice messages and dictation: a recording posted as a voice attachment of
// an outbox message, or sent to speech recognition with its text left for
// the composer of its key; the voice clips kept for playback, transcripts
// of voice messages and the language hint of recognition.

#include <QDateTime>
#include <algorithm>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "api/transfer_types.h"
#include "core/failures.h"
#include "core/server_words.h"
#include "core/url_path.h"
#include "state/app_state.h"
#include "state/view_settings.h"

VELMORA_LOG_AREA("velmora.state")

using platform::quietly;

namespace {

using Ms = std::chrono::milliseconds;

QString attachmentPath(const QString& id) { return QStringLiteral("/v1/attachments/") + pathSegment(id); }

// The text of an answer's "transcript"; a null or any other value is empty.
QString transcriptOf(const Json& answer) { return jsonString(answer, "transcript").value_or(QString()); }

}  // namespace

// ---- Audio names ---------------------------------------------------------------------

bool AppState::isAudio(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  const QString ext = name.mid(dot + 1).toLower();
  for (const char* audio : {"m4a", "mp3", "ogg", "oga", "opus", "wav", "aac", "weba"})
    if (ext == QLatin1String(audio)) return true;
  return false;
}

bool AppState::isWebmAudio(const QByteArray& bytes) {
  return bytes.size() >= 4 && bytes.startsWith(QByteArray("\x1A\x45\xDF\xA3", 4));
}

QString AppState::_voiceName(const QByteArray& audio) const {
  const QString at = clock().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
  return QStringLiteral("Голосовое ") + at + (isWebmAudio(audio) ? QStringLiteral(".weba") : QStringLiteral(".m4a"));
}

QString AppState::_dictationName(const QByteArray& audio) const {
  const QString at = clock().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
  return QStringLiteral("Диктовка ") + at + (isWebmAudio(audio) ? QStringLiteral(".webm") : QStringLiteral(".m4a"));
}

// ---- Voice messages ---------------------------------------------------------------------

std::optional<QString> AppState::postVoice(QByteArray audio, Json bars, Json replyTo,
                                           std::optional<QString> replyToId, double seconds) {
  if (disposed || audio.isEmpty() || _waitForModels()) return std::nullopt;
  if (audio.size() > kVoiceLimit) {
    say(QStringLiteral("Голосовое больше 20 МБ"), FailureKind::other);
    return std::nullopt;
  }
  notice.clear();
  noticeBad = false;

  const QString openId = currentThreadId().value_or(QString());
  const auto model = _sendModelFor(openId);
  const auto effort = _sendEffortFor(openId);
  OutboxTarget target = _prepareOutboxThread(model, effort);

  const QString name = _voiceName(audio);
  auto upload = std::make_shared<Upload>(name);
  upload->bytes = std::move(audio);
  upload->voiceBars = std::move(bars);
  upload->voiceSeconds = seconds;

  OutboxItem item;
  item.id = newId();
  item.model = model;
  item.effort = effort;
  item.replyTo = replyTo.is_object() ? replyTo : Json();
  item.replyToId = replyToId;
  item.text = serverwords::kVoiceMarker.toString();
  item.thread = target.chatId;
  item.missing << name;
  item.queued = target.existing && !liveTurn.is_null();
  item.chat = target.chat;
  item.at = clock().toUTC();

  upload->key = target.chatId;
  upload->itemId = item.id;
  upload->listedAs = name;
  heldUploads[item.id] = {upload};

  outbox().add(std::move(item));
  _upload(upload);
  quietly(_retryOutbox());
  notifyListeners();
  return target.chatId;
}

// ---- Voice clips ----------------------------------------------------------------------------

void AppState::_keepVoice(const QString& id, QByteArray bytes) {
  voiceClips.erase(id);
  voiceClips.set(id, std::move(bytes));
  while (voiceClips.size() > kVoiceClips) voiceClips.eraseFirst();
}

QCoro::Task<std::optional<QByteArray>> AppState::voice(QString attachmentId) {
  // Another voice starts: the failure of the one before is no longer news.
  if (noticeBad && !voiceFailedNotice.isEmpty() && notice == voiceFailedNotice) clearNotice();
  voiceFailedNotice.clear();
  if (const QByteArray* held = voiceClips.find(attachmentId)) {
    QByteArray bytes = *held;
    _keepVoice(attachmentId, bytes);
    co_return bytes;
  }
  QPointer<AppState> self(this);
  std::shared_ptr<Api> a = api;
  std::exception_ptr error;
  QByteArray bytes;
  try {
    auto download = a->downloadBytes(attachmentPath(attachmentId));
    bytes = co_await std::move(download);
  } catch (...) {
    error = std::current_exception();
  }
  if (!self || disposed) co_return std::nullopt;
  if (error) {
    voiceFailedNotice = QStringLiteral("Голосовое не загрузилось. ") + humanError(error);
    say(voiceFailedNotice, FailureKind::other);
    co_return std::nullopt;
  }
  _keepVoice(attachmentId, bytes);
  co_return bytes;
}

// ---- Transcription ----------------------------------------------------------------------------

QCoro::Task<std::optional<Json>> AppState::_transcription(QString path, std::function<bool()> stop,
                                                          std::shared_ptr<platform::Latch>* slot) {
  QPointer<AppState> self(this);
  std::shared_ptr<Api> a = api;
  auto first = a->call(QStringLiteral("POST"), path);
  Json answer = co_await std::move(first);
  for (int waits = 0; jsonTrue(answer, "pending"); ++waits) {
    if (!self || stop()) co_return std::nullopt;
    if (waits >= kTranscribeWaits) throw ApiError(408, QStringLiteral("timeout"));
    const Ms length = std::min(Ms(400 + 300 * qint64(waits)), transcribePoll);
    const auto hook = transcribeWait;
    std::shared_ptr<platform::Latch> own;
    auto pause = _pause(length, hook, slot ? *slot : own);
    co_await std::move(pause);
    if (!self || stop()) co_return std::nullopt;
    auto again = a->call(QStringLiteral("POST"), path);
    answer = co_await std::move(again);
  }
  co_return answer;
}

QCoro::Task<std::optional<QString>> AppState::transcribe(QString attachmentId) {
  if (auto it = transcripts.constFind(attachmentId); it != transcripts.constEnd()) co_return *it;
  QPointer<AppState> self(this);
  std::function<bool()> stop = [self] { return !self || self->disposed; };
  std::exception_ptr error;
  std::optional<Json> answer;
  try {
    auto poll = _transcription(attachmentPath(attachmentId) + QStringLiteral("/transcribe"), stop, nullptr);
    answer = co_await std::move(poll);
  } catch (...) {
    error = std::current_exception();
  }
  if (!self || disposed) co_return std::nullopt;
  if (error) {
    say(QStringLiteral("Не удалось распознать речь. ") + humanError(error), error);
    co_return std::nullopt;
  }
  if (!answer) co_return std::nullopt;
  const QString text = transcriptOf(*answer);
  transcripts.insert(attachmentId, text);
  co_return text;
}

QString AppState::speechLang() const {
  QString setting = QStringLiteral("auto");
  if (const AssistantHub* hub = assistantIfMade(); hub && hub->record())
    if (const Json* settings = jsonFind(*hub->record(), "settings"))
      if (auto lang = jsonString(*settings, "listen_lang")) setting = *lang;
  const QString head = setting.section(QLatin1Char('-'), 0, 0).toLower();
  if (head == QLatin1String("ru") || head == QLatin1String("en") || head == QLatin1String("zh")) return head;
  return setting == QLatin1String("auto") ? QStringLiteral("ru") : QStringLiteral("auto");
}

// ---- Dictation --------------------------------------------------------------------------------

std::shared_ptr<platform::Completion> AppState::dictate(QByteArray audio, QString key) {
  if (disposed) return platform::Completion::done();
  auto dictation = std::make_shared<Dictation>();
  dictation->audio = std::move(audio);
  dictation->key = std::move(key);
  dictations.push_back(dictation);
  notifyListeners();
  return platform::Completion::start(quietly(_hear(dictation)));
}

QCoro::Task<std::optional<QString>> AppState::_hearQuick(DictationPtr d) {
  std::shared_ptr<Api> a = api;
  const QString path = QStringLiteral("/v1/speech/hear?lang=") + queryComponent(speechLang());
  const QString type = isWebmAudio(d->audio) ? QStringLiteral("audio/webm") : QStringLiteral("audio/mp4");
  Json answer;
  try {
    auto call = a->callBytes(path, d->audio, type);
    answer = co_await std::move(call);
  } catch (...) {
    logDropped(lcArea(), "hearing a dictation");
    co_return std::nullopt;
  }
  if (auto text = jsonString(answer, "text")) co_return text->trimmed();
  co_return std::nullopt;
}

QCoro::Task<Json> AppState::_uploadRecording(QString name, QByteArray bytes) {
  std::shared_ptr<Api> a = api;
  auto send = a->raw(QStringLiteral("POST"), QStringLiteral("/v1/attachments?name=") + queryComponent(name), bytes);
  const Api::Answer answer = co_await std::move(send);
  co_return jsonMap(jsonParse(answer.body));
}

QCoro::Task<> AppState::_hear(DictationPtr d) {
  QPointer<AppState> self(this);
  auto gone = [&] { return !self || disposed || d->cancelled; };
  auto end = [&] {
    if (self && !disposed) notifyListeners();
  };
  std::exception_ptr error;
  try {
    std::optional<QString> text;
    if (!d->attachmentId && d->audio.size() <= kQuickHearLimit) {
      auto quick = _hearQuick(d);
      text = co_await std::move(quick);
      if (gone()) {
        end();
        co_return;
      }
    }
    if (!text) {
      if (!d->attachmentId) {
        auto upload = _uploadRecording(_dictationName(d->audio), d->audio);
        const Json record = co_await std::move(upload);
        if (!self) co_return;
        if (auto id = jsonString(record, "id")) d->attachmentId = id;
        if (gone()) {
          _forget(d);
          end();
          co_return;
        }
        if (!d->attachmentId) throw ApiError(502, QStringLiteral("bad_attachment"));
      }
      const QString path = attachmentPath(*d->attachmentId) + QStringLiteral("/transcribe?lang=") +
                           queryComponent(speechLang());
      std::function<bool()> stop = [self, d] { return !self || self->disposed || d->cancelled; };
      auto poll = _transcription(path, stop, &d->pause);
      const std::optional<Json> answer = co_await std::move(poll);
      if (!answer || gone()) {
        end();
        co_return;
      }
      text = transcriptOf(*answer).trimmed();
    }
    if (gone()) {
      end();
      co_return;
    }
    dictations.erase(std::remove(dictations.begin(), dictations.end(), d), dictations.end());
    _forget(d);
    if (text->isEmpty()) {
      say(QStringLiteral("Речь не распознана: в записи не слышно слов"), FailureKind::other);
      notifyListeners();
      co_return;
    }
    auto waiting = dictated.find(d->key);
    if (waiting != dictated.end())
      *waiting = *waiting + QLatin1Char(' ') + *text;
    else
      dictated.insert(d->key, *text);
    notifyListeners();
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  if (gone()) {
    end();
    co_return;
  }
  d->error = humanError(error);
  notifyListeners();
}

void AppState::_forget(const DictationPtr& d) {
  if (auto id = std::exchange(d->attachmentId, std::nullopt)) _discard(*id);
}

std::optional<QString> AppState::takeDictated(const QString& key) {
  auto it = dictated.find(key);
  if (it == dictated.end()) return std::nullopt;
  QString text = *it;
  dictated.erase(it);
  return text;
}

void AppState::dropDictation(const DictationPtr& given) {
  const DictationPtr d = given;
  if (!d) return;
  d->cancelled = true;
  _forget(d);
  // A poll wait under way ends now; the poll then sees the drop.
  if (auto pause = d->pause; pause && !pause->isSet()) pause->set();
  const auto at = std::find(dictations.begin(), dictations.end(), d);
  if (at == dictations.end()) return;
  dictations.erase(at);
  notifyListeners();
}

std::shared_ptr<platform::Completion> AppState::retryDictation(const DictationPtr& given) {
  const DictationPtr d = given;
  if (!d || !d->error || disposed || std::find(dictations.begin(), dictations.end(), d) == dictations.end())
    return platform::Completion::done();
  d->error.reset();
  notifyListeners();
  return platform::Completion::start(quietly(_hear(d)));
}

std::vector<AppState::DictationPtr> AppState::dictationsOf(const QString& key) const {
  std::vector<DictationPtr> out;
  for (const DictationPtr& d : dictations)
    if (d->key == key) out.push_back(d);
  return out;
}
