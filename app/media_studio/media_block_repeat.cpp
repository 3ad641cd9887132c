// The job card's repeats (same model, another model) with their markers,
// and the follow-ups that hand a result to the chat's media composer.

#include <QClipboard>
#include <QGuiApplication>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "api/media_api.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "media/media_composer.h"
#include "media_studio/media_block.h"
#include "media_studio/media_card_text.h"
#include "media_studio/media_flow.h"
#include "media_studio/media_followups.h"
#include "media_studio/media_sheet.h"
#include "media_studio/workspace_picker.h"
#include "platform/async.h"
#include "state/drafts.h"
#include "state/open_chat_face.h"
#include "state/sending_face.h"
#include "ui/kit/sheet.h"

VELMORA_LOG_AREA("velmora.media")

namespace media_card {

namespace {

QCoro::Task<> saveQuietly(StudioFace studio) {
  if (!studio) co_return;
  try {
    auto saving = studio.saveSession();
    co_await std::move(saving);
  } catch (...) {
    logDropped(lcArea(), "saving the session after a media repeat");
  }
}

// The composer's catalogue, loaded when it has none yet.
QCoro::Task<> withCatalog(std::shared_ptr<MediaComposer> composer) {
  if (composer->catalog()) co_return;
  try {
    auto loading = composer->refresh();
    co_await std::move(loading);
  } catch (...) {
    logDropped(lcArea(), "loading the media catalogue for a card");
  }
}

}  // namespace

QString MediaJobCard::chatKey() const { return Drafts::keyFor(_env.threadId, _env.projectId); }

void MediaJobCard::_tell(const RepeatRun& run, const QString& text, NoticeMark mark) {
  if (run.card)
    run.card->_say(text, mark);
  else
    run.studio.say(text, mark);
}

void MediaJobCard::_repeatDone() {
  _busy = false;
  Q_EMIT changed();
}

// ---- Repeats ---------------------------------------------------------------------------

void MediaJobCard::again(QPointer<QWidget> context) {
  if (_busy || !_job || !_env.api) return;
  _busy = true;
  Q_EMIT changed();
  _tasks.start([this, context] { return _repeat(std::nullopt, context); });
}

void MediaJobCard::againWithModel(const QString& model, QPointer<QWidget> context) {
  if (_busy || !_job || !_env.api || model.isEmpty()) return;
  _busy = true;
  Q_EMIT changed();
  _tasks.start([this, model, context] { return _repeat(model, context); });
}

QCoro::Task<> MediaJobCard::_repeat(std::optional<QString> model, QPointer<QWidget> view) {
  QPointer<MediaJobCard> self(this);
  const MediaJob job = *_job;
  RepeatRun run;
  run.api = _env.api;
  run.composer = MediaComposer::of(_env.api);
  run.studio = _env.appState;
  run.card = self;
  run.chat = job.threadId.isEmpty() ? _env.threadId.value_or(QString()) : job.threadId;
  run.key = repeatKey(job.id, model);
  run.jobId = job.id;
  core::Clock* clock = _env.clock;
  std::exception_ptr failure;
  try {
    const std::optional<Json> marker = run.composer->repeatRequest(run.chat, run.key);
    const bool refresh = marker && jsonFind(*marker, "refresh_quote") && (*marker)["refresh_quote"] == Json(true);
    // A recorded request goes again unchanged: the server knows its id.
    if (marker && !refresh && (!model || jsonMemberText(*marker, "model") == *model)) {
      platform::outliving([&] { return _sendRepeat(run, *marker); });
      co_return;
    }
    QString requestId = marker ? jsonMemberText(*marker, "request_id") : QString();
    if (requestId.isEmpty()) requestId = OpenChatFace::newId();
    auto quoting = MediaApi::of(run.api).quoteAgain(job.id, model);
    const MediaQuote quote = co_await std::move(quoting);
    if (!self || _disposed) co_return;
    if (!quote.withinDayLimit) throw ApiError(409, QStringLiteral("media_day_limit"));
    double threshold = 1;
    if (const auto& catalog = run.composer->catalog())
      if (auto v = mediaAmount(catalog->settings.autoUsd)) threshold = *v;
    if (!model || !repeatNeedsNoQuestion(quote, threshold)) {
      auto asked = AppDialog::confirm(view, repeatMessage(quote), QStringLiteral("Запустить"),
                                      repeatTitle(job, model.has_value()));
      const bool yes = co_await std::move(asked);
      if (!self || _disposed) co_return;
      if (!yes) {
        _repeatDone();
        co_return;
      }
    }
    if (!quote.fresh(clock ? clock->epochMs() : core::systemClock().epochMs()))
      throw ApiError(409, QStringLiteral("media_quote_changed"));
    Json request = Json::object();
    request["request_id"] = requestId.toStdString();
    request["quote_fingerprint"] = quote.quoteFingerprint.toStdString();
    request["confirm_usd"] = quote.estimateUsd ? Json(*quote.estimateUsd) : Json();
    if (model) request["model"] = model->toStdString();
    // Kept with the session before anything can be charged.
    run.composer->armRepeat(run.chat, run.key, request);
    if (run.studio) {
      auto saving = run.studio.saveSession();
      co_await std::move(saving);
    }
    platform::outliving([&] { return _sendRepeat(run, request); });
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  auto failed = _repeatFailed(run, failure);
  co_await std::move(failed);
  if (self) _repeatDone();
}

QCoro::Task<> MediaJobCard::_sendRepeat(RepeatRun run, Json request) {
  std::exception_ptr failure;
  try {
    Json body = request;
    body.erase("refresh_quote");
    auto sending = MediaApi::of(run.api).again(run.jobId, std::move(body));
    co_await std::move(sending);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    auto failed = _repeatFailed(run, failure);
    co_await std::move(failed);
  } else {
    run.composer->settleRepeat(run.chat, run.key);
    // The failure an earlier try told is over: this one went through.
    if (run.card)
      if (const auto told = std::exchange(run.card->_failureNotice, std::nullopt)) run.studio.clearNotice(*told);
    auto saving = saveQuietly(run.studio);
    co_await std::move(saving);
    // The server's new message holds the new job's card.
    if (run.studio) {
      try {
        auto loading = run.studio.loadMessages();
        co_await std::move(loading);
      } catch (...) {
        logDropped(lcArea(), "reloading the chat after a media repeat");
      }
    }
  }
  if (run.card && !run.card->_disposed) run.card->_repeatDone();
}

QCoro::Task<> MediaJobCard::_repeatFailed(RepeatRun run, std::exception_ptr failure) {
  bool refresh = false, forget = false;
  QString text;
  try {
    std::rethrow_exception(failure);
  } catch (const ApiError& e) {
    refresh = e.message == QLatin1String("media_quote_changed");
    forget = !refresh && mediaDefinitelyRejected(e);
    text = mediaErrorText(e).value_or(humanError(std::current_exception()));
  } catch (...) {
    // No answer or a broken connection: the marker stays for the same request.
    text = humanError(std::current_exception());
  }
  if (refresh) {
    if (auto marker = run.composer->repeatRequest(run.chat, run.key)) {
      (*marker)["refresh_quote"] = true;
      run.composer->armRepeat(run.chat, run.key, *marker);
      auto saving = saveQuietly(run.studio);
      co_await std::move(saving);
    }
  } else if (forget) {
    run.composer->settleRepeat(run.chat, run.key);
    auto saving = saveQuietly(run.studio);
    co_await std::move(saving);
  }
  _tell(run, text, FailureKind::other);
  if (run.card) run.card->_failureNotice = run.studio.notice().serial;
}

// ---- Other models ----------------------------------------------------------------------

void MediaJobCard::otherModel(QPointer<QWidget> anchor) {
  if (_busy || !_job || !_env.api) return;
  QPointer<MediaJobCard> self(this);
  _tasks.start([self, anchor, composer = MediaComposer::of(_env.api)]() -> QCoro::Task<> {
    auto loading = withCatalog(composer);
    co_await std::move(loading);
    if (!self || self->_disposed || !anchor || !self->_job) co_return;
    const MediaJob job = *self->_job;
    const auto mode = menuMode(job, composer->catalog());
    QList<MacMenuItem<QString>> items = modelMenuItems(job, mode);
    bool models = false;
    for (const auto& item : items)
      models = models || (item.value && !item.value->startsWith(u'_'));
    if (!models && (!job.request.is_object() || job.request.empty())) {
      self->_say(QStringLiteral("Нет доступных моделей"), FailureKind::other);
      co_return;
    }
    auto menu = showMacMenu<QString>(anchor, macMenuBelow(anchor), std::move(items));
    const std::optional<QString> picked = co_await std::move(menu);
    if (!picked || !self || self->_disposed) co_return;
    if (*picked == QLatin1String("_studio"))
      self->openStudio(mode, anchor);
    else if (*picked == QLatin1String("_all"))
      self->tryAnotherModel(anchor);
    else
      self->againWithModel(*picked, anchor);
  });
}

void MediaJobCard::tryAnotherModel(QPointer<QWidget> context) {
  if (_busy || !_job || !_env.api) return;
  QPointer<MediaJobCard> self(this);
  _tasks.start([self, context, composer = MediaComposer::of(_env.api)]() -> QCoro::Task<> {
    auto loading = withCatalog(composer);
    co_await std::move(loading);
    if (!self || self->_disposed || !self->_job) co_return;
    const auto mode = menuMode(*self->_job, composer->catalog());
    if (!mode) {
      self->_say(QStringLiteral("Каталог моделей пока недоступен — попробуйте ещё раз"), FailureKind::other);
      co_return;
    }
    AppSheetOptions options;
    options.title = QStringLiteral("Повторить другой моделью");
    options.closable = true;
    options.scroll = true;
    auto shown = showAppSheet<QString>(
        context,
        [composer, mode](AppModalHost* host) -> QWidget* {
          QPointer<AppModalHost> h(host);
          auto* body = new MediaSheetBody(composer, mode, [h](const QString& id) {
            if (h && !h->closing()) h->close(QVariant(id));
          });
          body->setObjectName(QStringLiteral("media-repeat-models"));
          return body;
        },
        options);
    const std::optional<QString> picked = co_await std::move(shown);
    if (!picked || picked->isEmpty() || !self || self->_disposed) co_return;
    self->againWithModel(*picked, context);
  });
}

// ---- The studio and follow-ups ---------------------------------------------------------

void MediaJobCard::openStudio(std::optional<MediaMode> mode, QPointer<QWidget> context) {
  if (!_job || !_env.api) return;
  QPointer<MediaJobCard> self(this);
  _tasks.start([self, mode, context, composer = MediaComposer::of(_env.api)]() -> QCoro::Task<> {
    if (!self || !self->_job) co_return;
    const MediaJob job = *self->_job;
    Json request = job.request;
    if (!request.is_object() || request.empty()) {
      if (!mode) co_return;
      request = Json{{"mode", mode->id.toStdString()}};
      if (!job.prompt.isEmpty()) request["draft"] = job.prompt.toStdString();
      if (!job.gateway.isEmpty() && !job.model.isEmpty())
        request["model"] = (job.gateway + u':' + job.model).toStdString();
    }
    auto loading = withCatalog(composer);
    co_await std::move(loading);
    if (!self || self->_disposed) co_return;
    const QString key = self->chatKey();
    if (composer->hasRequestDraftConflict(request, key)) {
      auto asked = AppDialog::confirm(
          context, QStringLiteral("В этом режиме уже есть текст или исходники. Заменить их параметрами прежнего задания?"),
          QStringLiteral("Заменить"), QStringLiteral("Заменить черновик?"));
      const bool yes = co_await std::move(asked);
      if (!yes || !self || self->_disposed) co_return;
    }
    if (!composer->restoreRequest(request, key)) co_return;
    const StudioFace studio(self->_env.appState);
    if (studio && context) platform::outliving([&] { return showWorkspacePicker(context, studio, composer); });
  });
}

void MediaJobCard::continueMode(const QString& modeId) {
  if (!_job || !_env.api) return;
  QPointer<MediaJobCard> self(this);
  _tasks.start([self, modeId, composer = MediaComposer::of(_env.api)]() -> QCoro::Task<> {
    auto find = [&]() -> std::optional<MediaMode> {
      const auto& catalog = composer->catalog();
      return catalog ? catalog->mode(modeId) : std::nullopt;
    };
    std::optional<MediaMode> mode = find();
    if (!mode) {
      try {
        auto loading = composer->refresh();
        co_await std::move(loading);
      } catch (...) {
        logDropped(lcArea(), "loading the media catalogue for a follow-up");
      }
      if (!self || self->_disposed) co_return;
      mode = find();
    }
    if (!self || !self->_job) co_return;
    if (!mode) {
      self->_say(QStringLiteral("Этот вариант сейчас недоступен"), FailureKind::other);
      co_return;
    }
    const Json from{{"job", self->_job->id.toStdString()}, {"n", self->_selected}};
    composer->pickFrom(StudioFace(self->_env.appState).sending(), *mode, self->chatKey(), from);
    const bool ready = modeId == QLatin1String("image.background") || modeId == QLatin1String("image.enhance");
    self->_say(ready ? QStringLiteral("Нажмите «Отправить» или уточните задачу")
                     : QStringLiteral("Опишите, что сделать, и отправьте"), {});
  });
}

void MediaJobCard::_afterCatalog(bool needsJob, std::function<void(MediaJobCard&, MediaComposer&)> then) {
  QPointer<MediaJobCard> self(this);
  _tasks.start([self, needsJob, then = std::move(then), composer = MediaComposer::of(_env.api)]() -> QCoro::Task<> {
    auto loading = withCatalog(composer);
    co_await std::move(loading);
    if (!self || self->_disposed || (needsJob && !self->_job)) co_return;
    then(*self, *composer);
  });
}

void MediaJobCard::addRef(qint64 n) {
  if (!_job || !_env.api) return;
  _afterCatalog(true, [n](MediaJobCard& card, MediaComposer& composer) {
    const QString key = card.chatKey();
    if (!composer.active() || composer.kind() != QLatin1String("image"))
      if (const auto& catalog = composer.catalog()) {
        auto mode = catalog->mode(QStringLiteral("image.edit"));
        if (!mode) mode = catalog->mode(QStringLiteral("image.create"));
        if (mode) composer.pick(SendingFace(card._env.appState), *mode, key);
      }
    composer.addSource(card._job->id, int(n), key);
    card._say(QStringLiteral("Добавлено в референсы"), {});
  });
}

void MediaJobCard::speak(const QString& text) {
  if (!_env.api) return;
  _afterCatalog(false, [text](MediaJobCard& card, MediaComposer& composer) {
    composer.startAudioSpeech(text, card.chatKey());
    card._say(QStringLiteral("Текст перенесён в Озвучку"), {});
  });
}

void MediaJobCard::discussPhoto(qint64 n) {
  if (!_job || !_env.api) return;
  _afterCatalog(true, [n](MediaJobCard& card, MediaComposer& composer) {
    const QString key = card.chatKey();
    if (const auto& catalog = composer.catalog()) {
      auto mode = catalog->mode(QStringLiteral("image.edit"));
      if (!mode) mode = catalog->mode(QStringLiteral("image.create"));
      if (mode && composer.kind() != QLatin1String("image"))
        composer.pick(SendingFace(card._env.appState), *mode, key);
    }
    composer.addSource(card._job->id, int(n), key);
    composer.setPhotoChatMode(QStringLiteral("dialog"));
    card._say(QStringLiteral("Режим диалога: обсудите фото и правки с ИИ"), {});
  });
}

void MediaJobCard::discussVideo(qint64 n) {
  if (!_job || !_env.api) return;
  _afterCatalog(true, [n](MediaJobCard& card, MediaComposer& composer) {
    composer.openVideoDialog(card.chatKey(), card._job->id, int(n));
    card._say(QStringLiteral("Режим диалога: обсудите видео и правки с ИИ"), {});
  });
}

void MediaJobCard::discussAudio(std::optional<qint64> n) {
  if (!_job || !_env.api) return;
  _afterCatalog(true, [n](MediaJobCard& card, MediaComposer& composer) {
    const MediaJob& job = *card._job;
    const std::optional<QString> mode = job.mode.isEmpty() ? std::nullopt : std::optional<QString>(job.mode);
    composer.openAudioDialog(card.chatKey(), mode, n ? std::optional<QString>(job.id) : std::nullopt,
                             int(n.value_or(0)));
    card._say(QStringLiteral("Режим диалога: обсудите звук с ИИ"), {});
  });
}

void MediaJobCard::moreAction(const QString& value) {
  if (!_job) return;
  if (value == QLatin1String("copy_image")) {
    copyImage();
  } else if (value == QLatin1String("background")) {
    continueMode(QStringLiteral("image.background"));
  } else if (value == QLatin1String("enhance")) {
    continueMode(QStringLiteral("image.enhance"));
  } else if (value == QLatin1String("discuss")) {
    if (_job->isVideo())
      discussVideo(_selected);
    else
      discussPhoto(_selected);
  } else if (value == QLatin1String("copy_prompt")) {
    const QString prompt = jsTrim(_job->prompt);
    if (prompt.isEmpty()) return;
    QGuiApplication::clipboard()->setText(prompt);
    _say(QStringLiteral("Промпт скопирован"), {});
  }
}

}  // namespace media_card
