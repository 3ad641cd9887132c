// The composer's send path: into the outbox, a direct send, the federated
// budget question and taking an unsent message back into the field.

#include <QTimer>

#include "core/failures.h"
#include "core/js_text.h"
#include "core/server_words.h"
#include "platform/async.h"
#include "chat/chat_state.h"
#include "chat/chat_texts.h"
#include "chat/composer_box.h"
#include "state/sending_face.h"
#include "state/uploads_face.h"
#include "composer/quoting.h"
#include "ui/kit/sheet.h"

VELMORA_LOG_AREA("velmora.chat")

namespace {

using chat_texts::kAskReply;

}  // namespace

// The bottom watch follows the newest message once the sent one shows.
void ChatState::_setSentByMe(bool on) {
  if (_watch) _watch->sentByMe = on;
}

void ChatState::_post(std::optional<bool> steer) {
  AppState* state = _view.state;
  if (!state || !_input) return;
  const QString key = _draftKey;
  const QString text = _input->toPlainText();
  const auto reply = _assistantMode() ? _quotes->replyOf(key) : std::nullopt;
  if (_nothingToSend(*state, text, SendingFace(state).uploadsGoWithPost(), bool(reply))) return;
  const QString message = _quotes->compose(key, text);
  _setSentByMe(true);
  const auto chatKey = state->post(message, reply ? toReplyJson(*reply) : Json(),
                                   reply ? std::optional<QString>(reply->id) : std::nullopt, steer, text);
  if (!chatKey) {
    _setSentByMe(false);
    return;
  }
  _quotes->clear(key);
  if (state->drafts.sent(key, *chatKey, _draftKey, text) && _input->toPlainText() == text) _input->clear();
  _saveDrafts();  // the sent text is the outbox's now, no longer a draft
  QPointer<ChatState> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && self->_mounted()) self->_toLatest();
  });
}

std::function<void(const QString&)> ChatState::_emptyWhenShown(QString key, QString text,
                                                               std::shared_ptr<std::optional<QString>> shownIn) {
  QPointer<ChatState> self(this);
  return [self, key, text, shownIn](const QString& chatId) {
    *shownIn = chatId;
    if (!self || !self->_mounted() || !self->_input) return;
    AppState* state = self->_view.state;
    if (!state) return;
    if (state->drafts.sent(key, chatId, self->_draftKey, text) && self->_input->toPlainText() == text) {
      self->_input->clear();
      self->_emptiedByShown = true;
    }
  };
}

bool ChatState::_nothingToSend(AppState& state, const QString& text, bool more, bool replying) {
  if (!jsTrim(text).isEmpty() || !UploadsFace(state).attachments().empty() || more || _quotes->of(_draftKey)) return false;
  if (replying) {
    state.say(kAskReply);
    _input->setFocus(Qt::OtherFocusReason);
  }
  return true;
}

QCoro::Task<std::optional<QString>> ChatState::_sendOrGiveBack(QPointer<AppState> state, QString key, QString text,
                                                               QString message, std::optional<ReplyTarget> reply,
                                                               AppState::SendOptions options) {
  QPointer<ChatState> self(this);
  _setSentByMe(true);
  _emptiedByShown = false;
  // The chat the message was shown in, once the client state shows it.
  auto shownIn = std::make_shared<std::optional<QString>>();
  options.replyTo = reply ? toReplyJson(*reply) : Json();
  if (reply) options.replyToId = reply->id;
  options.shown = _emptyWhenShown(key, text, shownIn);
  std::optional<QString> chatId;
  try {
    auto sending = state->send(message, std::move(options));
    chatId = co_await std::move(sending);
  } catch (...) {
    logDropped(lcArea(), "sending a message");
    if (!self) co_return std::nullopt;
    self->_setSentByMe(false);
    self->_giveBack(key, text, *shownIn);
    co_return std::nullopt;
  }
  if (!self || !state) co_return std::nullopt;
  if (!chatId) self->_setSentByMe(false);
  co_return chatId;
}

QCoro::Task<> ChatState::_send() {
  QPointer<ChatState> self(this);
  QPointer<AppState> state = _view.state;
  if (!state || !_input) co_return;
  const QString text = _input->toPlainText();
  // In media mode the dialogs, the song's lyrics and the priced jobs have
  // their own senders.
  if (_mediaOn()) {
    const std::shared_ptr<ChatMediaHooks> media = _hooks.media;
    std::optional<MediaDialog> dialog;
    if (media->isAudioDialog()) dialog = MediaDialog::audio;
    if (!dialog && media->songWriting()) {
      auto writing = _writeLyrics(text);
      co_await std::move(writing);
      co_return;
    }
    if (!dialog && media->isPhotoDialog()) dialog = MediaDialog::photo;
    if (!dialog && media->isVideoDialog()) dialog = MediaDialog::video;
    if (dialog) {
      auto sending = _sendMediaDialog(*dialog, text);
      co_await std::move(sending);
      co_return;
    }
    auto sending = _sendMediaJob(text);
    co_await std::move(sending);
    co_return;
  }
  const auto reply = _assistantMode() ? _quotes->replyOf(_draftKey) : std::nullopt;
  if (_nothingToSend(*state, text, false, bool(reply))) co_return;
  const QString key = _draftKey;
  const QString message = _quotes->compose(key, text);
  auto sending = _sendOrGiveBack(state, key, text, message, reply, {});
  const std::optional<QString> chatId = co_await std::move(sending);
  if (!self || !state || !chatId) co_return;
  self->_quotes->clear(key);
  self->_hooks.media->rekey(*state, key, *chatId);
  if (!self->_emptiedByShown && self->_input && state->drafts.sent(key, *chatId, self->_draftKey, text) &&
      self->_input->toPlainText() == text)
    self->_input->clear();
  self->_saveDrafts();
}

void ChatState::_askBudget() {
  AppState* state = _view.state;
  if (!state || !state->fedBudgetPrompt || _budgetAsking || !_mounted()) return;
  if (state->fedBudgetPrompt->chatId != state->currentThreadId()) return;
  _budgetAsking = true;
  const FedBudgetPrompt prompt = *state->fedBudgetPrompt;
  QPointer<ChatState> self(this);
  QTimer::singleShot(0, this, [self, prompt] {
    if (!self) return;
    auto ask = [](QPointer<ChatState> self, FedBudgetPrompt prompt) -> QCoro::Task<> {
      if (!self->_mounted() || !self->_view.state) {
        self->_budgetAsking = false;
        co_return;
      }
      QPointer<AppState> state = self->_view.state;
      QString title = QStringLiteral("Бюджет хозяина исчерпан");
      if (prompt.remaining) title += QStringLiteral(" (") + prompt.remaining->words() + QStringLiteral(")");
      bool yes = false;
      if (state->fedOwnAllowed() && state->composerModel) {
        auto asked = AppDialog::confirm(self, QStringLiteral("Ответить своими моделями?"), QStringLiteral("Да"), title,
                                        QStringLiteral("Нет"));
        yes = co_await std::move(asked);
      } else {
        auto asked = AppDialog::confirm(self, QStringLiteral("Сообщение останется в поле."),
                                        QStringLiteral("Понятно"), title, QStringLiteral("Закрыть"));
        co_await std::move(asked);
      }
      if (!self) co_return;
      self->_budgetAsking = false;
      if (!self->_mounted() || !state) co_return;
      if (yes) {
        state->fedBudgetAnswer(true);
        if (!prompt.itemId && !prompt.redo && self->_input && !jsTrim(self->_input->toPlainText()).isEmpty())
          platform::outliving([&] { return self->_send(); });
        co_return;
      }
      std::optional<OutboxItem> item;
      if (prompt.itemId)
        for (const OutboxItem& i : state->outbox().of(prompt.chatId))
          if (i.id == *prompt.itemId) item = i;
      state->fedBudgetAnswer(false);
      if (item) self->_takeBack(*item);
    };
    self->_tasks.start([&] { return ask(self, prompt); });
  });
}

void ChatState::_takeBack(const OutboxItem& item) {
  AppState* state = _view.state;
  if (!state || !_input) return;
  const auto taken = state->takeFromOutbox(item.id);
  if (!taken || !_mounted()) return;
  QString text = taken->text;
  if (text == serverwords::kFilesMarker || text == serverwords::kVoiceMarker) text.clear();
  const QString now = _input->toPlainText();
  // Nothing of the message's own (a placeholder only): the field stays as it is.
  if (!jsTrim(now).isEmpty()) text = text.isEmpty() ? now : text + QStringLiteral("\n\n") + now;
  _input->setValue(text);
  if (_assistantMode() && taken->replyToId && taken->replyTo.is_object()) {
    ReplyTarget target;
    target.id = *taken->replyToId;
    if (const Json* seq = jsonFind(taken->replyTo, "seq"); seq && seq->is_number()) {
      const double v = seq->get<double>();
      if (std::isfinite(v) && std::abs(v) <= 9007199254740992.0) target.seq = qint64(v);
    }
    target.role = jsonString(taken->replyTo, "role").value_or(QStringLiteral("assistant"));
    target.authorName = jsonString(taken->replyTo, "author_name");
    target.snippet = jsonString(taken->replyTo, "snippet").value_or(QString());
    _quotes->setReply(_draftKey, target);
  }
  _input->setFocus(Qt::OtherFocusReason);
}
