// The chat screen's rows: the row context of a build, the rows of the feed's
// entries, and the actions rows call (copy, save, hide, edit, reply).

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "agentask/card_block.h"
#include "api/human_error.h"
#include "assistant/approvals_block.h"
#include "assistant/bubbles.h"
#include "assistant/typing_bubble.h"
#include "chat/chat_state.h"
#include "chat/composer_box.h"
#include "chat/live_clock.h"
#include "composer/quoting.h"
#include "core/failure_kind.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "feed/message_parts.h"
#include "feed/message_rows.h"
#include "feed/reply_scopes.h"
#include "feed/waiting.h"
#include "platform/hand_out.h"
#include "platform/platform_utils.h"
#include "state/assistant_hub.h"
#include "state/live_turn.h"
#include "steps/live_status.h"
#include "steps/step_env.h"
#include "ui/blocks/feed_view.h"
#include "ui/kit/field.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.chat")

using platform::quietly;

// The screen may go while the dialog is open; _saveBytes checks its own state.
QCoro::Task<> ChatState::_saveOn(QPointer<ChatState> screen, QString fileName, QByteArray bytes) {
  if (!screen) co_return;
  auto save = screen->_saveBytes(std::move(fileName), std::move(bytes));
  co_await std::move(save);
}

feed::RowContext ChatState::_makeRowContext() {
  feed::RowContext c;
  AppState* state = _view.state;
  c.state = state;
  c.screen = this;
  if (!_stepStates) _stepStates = std::make_shared<StepStates>();
  c.stepStates = _stepStates;
  if (!_replyScopes) _replyScopes = std::make_shared<feed::ReplyScopes>();
  c.scopes = _replyScopes;
  if (!state) return c;
  c.messages = &state->messages;
  c.chat = state->currentThread;
  c.assistantMode = _hooks.assistant->assistantMode(*state);
  c.idle = state->liveTurn.is_null() && !state->sending();
  c.narrow = isNarrow(this);
  if (const auto id = jsonNonEmpty(state->me, "id")) c.accountId = *id;
  c.editingId = _editingId;
  if (_searchOpen && _searchField) c.needle = jsTrim(_searchField->lineEdit()->text()).toLower();
  c.allPicturesShown = _allPicturesShown;
  c.dpr = devicePixelRatioF();

  QPointer<ChatState> self(this);
  c.copy = [self](const QString& text) {
    if (self) self->_copy(text);
  };
  c.reply = [self](const Json& message, std::optional<QString> snippet) {
    if (self) self->_replyToMessage(message, snippet);
  };
  c.startEdit = [self](const Json& message, const QString& text) {
    if (!self) return;
    self->_editingId = jsonString(message, "id");
    self->_editInput = text;
    self->scheduleBuild();
  };
  c.cancelEdit = [self] {
    if (!self || !self->_editingId) return;
    self->_editingId.reset();
    self->scheduleBuild();
  };
  c.submitEdit = [self](const Json& message, const QString& text) {
    if (self) platform::outliving([&] { return self->_submitEdit(message, text); });
  };
  c.editorText = [self] { return self ? self->_editInput : QString(); };
  c.setEditorText = [self](const QString& text) {
    if (self) self->_editInput = text;
  };
  c.hide = [self](const Json& message) {
    if (self) platform::outliving([&] { return self->_hide(message); });
  };
  c.regenerate = [self] {
    if (self && self->_view.state) platform::outliving([&] { return self->_view.state->regenerate(); });
  };
  c.focus = [self](const QString& id) {
    if (self && self->_view.state) self->_view.state->focusMessage(id);
  };
  c.openLink = [self](const QString& link) {
    if (self) self->_tasks.start([&] { return self->_confirmOpen(link); });
  };
  c.saveBytes = [self](QString fileName, QByteArray bytes) {
    return _saveOn(self, std::move(fileName), std::move(bytes));
  };
  c.showAllPictures = [self](const QString& key) {
    if (!self) return;
    self->_allPicturesShown.insert(key);
    self->scheduleBuild();
  };
  c.loadOlder = [self] {
    if (self) self->_loadOlderFromRow();
  };
  _rowActions(c);
  return c;
}

feed::BlockPtr ChatState::_makeRow(const FeedEntry& entry, const feed::BlockPtr& old) {
  AppState* state = _view.state;
  if (!state) return nullptr;
  const Json& messages = state->messages;
  const Json* message = (entry.message >= 0 && messages.is_array() && std::size_t(entry.message) < messages.size())
                            ? &messages[std::size_t(entry.message)]
                            : nullptr;
  // A row keeps its blocks while nothing it shows changed.
  QByteArray print;
  switch (entry.kind) {
    case FeedEntryKind::message:
      if (!message) return nullptr;
      print = feed::rowPrint(*message, _rowCtx);
      break;
    case FeedEntryKind::day:
      print = (_feedDayLabel ? _feedDayLabel(entry) : QString()).toUtf8();
      break;
    case FeedEntryKind::older:
      print = QByteArray(state->loadingOlder ? "l" : "-") + state->olderError.value_or(QString()).toUtf8();
      break;
    case FeedEntryKind::missing:
      print = state->refreshingChat ? "r" : "-";
      break;
    case FeedEntryKind::live:
      // The row stays; its body follows the reply (rebuilt below or on a tick).
      print = state->live ? state->live->id.toUtf8() : QByteArray();
      break;
    case FeedEntryKind::waiting:
      print = _waitingPrint();
      break;
    case FeedEntryKind::retry:
      print = _retryPrint();
      break;
    default:
      print = QByteArray::number(int(entry.kind));
      break;
  }
  // Every row is made anew at another text scale.
  print += '|' + QByteArray::number(AppTextScale::instance().effective());
  auto kept = _rowPrints.find(entry.key);
  if (old && kept != _rowPrints.end() && *kept == print) {
    if (entry.kind == FeedEntryKind::live && old == _liveHolder) {
      if (_liveParts) _liveParts->link = nullptr;  // its context is this build's
      _liveHolder->rebuild();
    }
    return old;
  }
  _rowPrints.insert(entry.key, print);

  QPointer<ChatState> self(this);
  switch (entry.kind) {
    case FeedEntryKind::message:
      return feed::messageRow(*message, _rowCtx);
    case FeedEntryKind::day:
      return feed::dayLineRow(_feedDayLabel ? _feedDayLabel(entry) : QString());
    case FeedEntryKind::unreadLine:
      return feed::unreadLineRow();
    case FeedEntryKind::older:
      return feed::olderRow(state->loadingOlder, state->olderError, [self] {
        if (self) self->_loadOlderFromRow();
      });
    case FeedEntryKind::missing:
    case FeedEntryKind::loadingHistory:
    case FeedEntryKind::empty: {
      const QString key = entry.kind == FeedEntryKind::missing
                              ? QStringLiteral("missing")
                              : (entry.kind == FeedEntryKind::empty ? QStringLiteral("empty")
                                                                    : QStringLiteral("loading-history"));
      return feed::statusRow(key, state->refreshingChat, [self] {
        if (self && self->_view.state) platform::outliving([&] { return self->_view.state->refreshChat(); });
      });
    }
    case FeedEntryKind::live:
      return _liveMessage();
    case FeedEntryKind::typing:
      if (_assistantMode()) return assistant::typingRow();
      return feed::noteRow(QStringLiteral("…"));
    case FeedEntryKind::retry:
      return _retryRow();
    case FeedEntryKind::approvals: {
      QPointer<AppState> session(state);
      return std::make_shared<agentask::WidgetBlock>([session]() -> QWidget* {
        return session ? new assistant::ApprovalsBlock(session->assistant()) : nullptr;
      });
    }
    case FeedEntryKind::waiting:
      return _waitingRow();
  }
  return nullptr;
}

void ChatState::_loadOlderFromRow() {
  AppState* state = _view.state;
  if (!state || state->loadingOlder) return;
  QPointer<ChatState> self(this);
  const auto chatId = state->currentThreadId();
  const quint64 gen = state->loadGen;
  [](QPointer<ChatState> self, std::optional<QString> chatId, quint64 gen) -> QCoro::Task<> {
    AppState* state = self ? self->_view.state.data() : nullptr;
    if (!state) co_return;
    QPointer<AppState> session(state);
    try {
      auto load = state->loadOlder();
      co_await std::move(load);
    } catch (...) {
      logDropped(lcArea(), "loadOlder");
    }
    if (!self || !self->_mounted() || !session) co_return;
    if (session->olderError || session->currentThreadId() != chatId || session->loadGen != gen) co_return;
    if (session->focusId) self->_toFocus();
    else if (self->_place && self->_place->_placeNeedsOlder) self->_openPlace();
  }(self, chatId, gen);
}

// The live line tells elapsed times: redrawn each second while a reply runs.
void ChatState::_keepLiveClock() {
  if (!_liveClock) {
    _liveClock = new QTimer(this);
    _liveClock->setInterval(1000);
    connect(_liveClock, &QTimer::timeout, this, [this] {
      AppState* state = _view.state;
      if (!_mounted() || !state || !state->live) {
        _liveClock->stop();
        return;
      }
      if (_liveParts && _liveParts->clock && _liveClockRow.lock()) _liveParts->clock->refresh();
      else scheduleBuild();
    });
  }
  if (!_liveClock->isActive()) _liveClock->start();
}

// ---- Actions -------------------------------------------------------------------

void ChatState::_copy(const QString& text) {
  QGuiApplication::clipboard()->setText(text);
  if (AppState* state = _view.state) state->say(QStringLiteral("Скопировано"));
}

void ChatState::_copyLink(const QString& link) {
  QGuiApplication::clipboard()->setText(link);
  if (AppState* state = _view.state) state->say(QStringLiteral("Ссылка скопирована"));
}

QCoro::Task<> ChatState::_saveBytes(QString fileName, QByteArray bytes) {
  QPointer<ChatState> self(this);
  QPointer<AppState> state = _view.state;
  std::optional<QString> path;
  try {
    const platform::Desktop& desktop = state ? *state->desktop : platform::systemDesktop();
    auto save = saveBytesHook ? saveBytesHook(fileName, bytes) : saveBytes(safeFileName(fileName), bytes, desktop);
    path = co_await std::move(save);
  } catch (...) {
    if (state)
      state->say(failureLine(FailureKind::saveFailed, humanError(std::current_exception())),
                 std::current_exception());
    co_return;
  }
  if (!path || !state) co_return;
  const qsizetype slash = path->lastIndexOf(u'/');
  state->say(QStringLiteral("Сохранено: ") + (slash >= 0 ? path->mid(slash + 1) : *path));
}

QCoro::Task<> ChatState::_hide(Json message) {
  QPointer<ChatState> self(this);
  auto ask = AppDialog::confirm(
      this, QStringLiteral("Участники чата и модели его больше не увидят. Сообщения после него останутся."),
      QStringLiteral("Скрыть"), QStringLiteral("Скрыть сообщение?"), QStringLiteral("Отмена"), true);
  const bool yes = co_await std::move(ask);
  if (!yes || !self || !self->_mounted()) co_return;
  QPointer<AppState> state = self->_view.state;
  if (!state) co_return;
  auto hide = state->hideMessage(std::move(message));
  co_await std::move(hide);
}

QCoro::Task<> ChatState::_submitEdit(Json message, QString text) {
  QPointer<ChatState> self(this);
  const QString was = jsTrim(jsonString(message, "text").value_or(QString()));
  if (jsTrim(text) == was) {
    _editingId.reset();
    scheduleBuild();
    co_return;
  }
  QPointer<AppState> state = _view.state;
  if (!state) co_return;
  _editInput = text;
  auto edit = state->edit(std::move(message), text);
  const bool ok = co_await std::move(edit);
  if (!self || !self->_mounted()) co_return;
  if (ok) {
    self->_editingId.reset();
    self->_editInput.clear();
  }
  self->scheduleBuild();
}

void ChatState::_replyToMessage(const Json& message, const std::optional<QString>& snippet) {
  AppState* state = _view.state;
  if (!state || !feed::canReplyTo(message, _rowCtx)) return;
  const AssistantHub* hub = state->assistantIfMade();
  const QString name = hub ? hub->name() : QStringLiteral("Помощник");
  const auto bubbles = [](const QString& text) {
    QStringList parts;
    for (const auto& part : assistant::splitAssistantPartsAnew(assistant::assistantVisibleText(text)))
      if (part.kind == assistant::AssistantPartKind::bubble) parts << part.text;
    return parts.join(QStringLiteral("\n\n"));
  };
  const ReplyTarget target = replyTargetOf(message, name, assistant::isAutoMessage, snippet, bubbles);
  _quotes->setReply(_draftKey, target);
  if (_input) _input->setFocus(Qt::OtherFocusReason);
}

// ---- Rows of the bottom ------------------------------------------------------------

