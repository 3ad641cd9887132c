#include "chat/chat_state.h"

#include "state/live_turn.h"
#include "ui/kit/announcer.h"

#include "state/session_companions.h"
#include "composer/quoting.h"
#include "chat/chat_voice.h"
#include "chat/composer_box.h"
#include "platform/async.h"
#include "platform/next_paint.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimeZone>
#include <QWindow>

#include "core/js_text.h"
#include "core/wiring.h"
#include "platform/hand_out.h"
#include "state/live_face.h"
#include "state/uploads_face.h"
#include "terminal/terminal_pane.h"
#include "chat/chat_header.h"
#include "feed/message_tools.h"
#include "feed/reply_labels.h"
#include "files/picture_view.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

ChatState::ChatState(Chat view, ChatHooks hooks, QWidget* parent)
    : QWidget(parent), _view(std::move(view)), _hooks(std::move(hooks)) {
  if (const QStringList missing = _hooks.missing(); !missing.isEmpty())
    qFatal("a chat screen needs every hook of the wiring's chat screen parts; missing: %s", qPrintable(missing.join(u' ')));
  setObjectName(QStringLiteral("chat-screen"));
  AppState* state = _view.state;
  _quotes = new QuoteHolder(this);
  connect(_quotes, &QuoteHolder::changed, this, [this] {
    if (_mounted()) scheduleBuild();
  });
  _buildChat();  // makes the column's widgets, the composer field among them

  // 1. The draft of the open chat.
  if (state) {
    _draftKey = _currentDraftKey();
    _draftsRestoredSeen = state->draftsRestored;
    _input->setValue(_restored(_draftKey));
    // 2. The media composer, its guard and its draft; the draft's workspace
    // is asked once the chat has painted.
    QPointer<ChatState> painter(this);
    _hooks.media->hooks.afterPaint = [painter](std::function<void()> load) {
      platform::afterNextPaint(painter, std::move(load));
    };
    // The session's drafts own the text: the server's copy replaces one only
    // when it is newer.
    QPointer<AppState> owner(state);
    _hooks.media->hooks.draftRevision = [owner](const QString& key) -> qint64 {
      return owner ? owner->drafts.revision(key) : 0;
    };
    _hooks.media->hooks.adoptDraft = [owner](const QString& key, const QString& text, qint64 revision) {
      return !owner || owner->drafts.adopt(key, text, revision);
    };
    _hooks.media->hooks.draftSent = [owner](const QString& key, const QString& text) {
      return owner && owner->drafts.sentTexts.value(key).contains(text);
    };
    // One media job goes at a time: once armed, its prompt is no longer held.
    _hooks.media->hooks.armed = [owner](const QString&) {
      if (owner) owner->drafts.held.clear();
    };
    _hooks.media->bind(*state, _draftKey, _input->toPlainText(), UploadsFace(state).attachments());
    _restoreMediaField();
    QPointer<ChatState> guard(this);
    QPointer<AppState> session(state);
    MediaScreenHooks& media = _hooks.media->hooks;
    media.changeGuard = [guard] { return guard && guard->_beforeMediaChange(); };
    media.filesSettled = [session] {
      return !session || UploadsFace(session).settled();
    };
    media.currentTextModel = [session]() -> std::optional<QString> {
      return session ? session->composerModel : std::nullopt;
    };
    media.modelLabelOf = [session](const QString& id) {
      return session ? modelLabel(session->modelList(), id) : id;
    };
    media.onModeSaved = [session](const QString& chatId, const QString& kind) {
      if (session && !session->disposed) session->mediaModeSaved(chatId, kind);
    };
    media.afterSubmit = [session](QString chatId) -> QCoro::Task<> {
      if (!session || session->disposed) co_return;
      co_await session->saveSession();
      if (session && !session->disposed && session->currentThreadId() == chatId) co_await session->loadMessages();
    };
    // 4. What the session holds for the composer.
    _takeInsert();
    _takeDictated();
    // 5. to 9. The session's listeners.
    _connectState(state);
    _wasLive = !state->liveTurn.is_null();
  }
  _syncNoticeClearTimer();
  // The app going to the background may be the last chance to keep the text.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState now) {
    if (now != Qt::ApplicationActive && _mounted()) _saveDraftsIfTyped();
  });
  // So may this window losing the focus, and the quit.
  connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* now) {
    if (_mounted() && window()->windowHandle() != now) _saveDraftsIfTyped();
  });
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
    if (_mounted()) _saveDraftsIfTyped();
  });
  // The picture viewer asks about a picture here while the screen is up.
  files::PictureAsk::hold(this, [self = QPointer<ChatState>(this)](QString name, QByteArray bytes) -> QCoro::Task<> {
    if (!self) co_return;
    auto asking = self->_askPicture(std::move(name), std::move(bytes));
    co_await std::move(asking);
  });
  // 13. The midnight redraw.
  _atMidnight();
  // 14. After the first frame.
  QPointer<ChatState> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && self->_mounted()) self->_follow();
  });
  build();
}

ChatState::~ChatState() { _dispose(); }

ChatPage makeChatPage(Chat view, QWidget* parent) {
  AppState* state = view.state;
  if (!state) qFatal("a chat page needs a session state");
  const ChatScreenParts* parts = core::findFace<ChatScreenParts>(state->wiring().get());
  if (!parts || !parts->hooks || !parts->page) qFatal("a chat page needs the chat screen parts of the state's wiring");
  ChatPage made;
  made.screen = new ChatState(std::move(view), parts->hooks(*state));
  made.page = parts->page(*state, made.screen, parent);
  return made;
}

void ChatState::_connectState(AppState* state) {
  if (!state) return;
  _connected = state;
  connect(state, &AppState::changed, this, &ChatState::_follow);
  connect(&state->liveTick, &IntNotifier::changed, this, [this] {
    if (_mounted()) _liveTick();
  });
  state->draftFlush = [self = QPointer<ChatState>(this)] {
    if (self) self->_flush();
  };
  state->chatPainted = [self = QPointer<QWidget>(this)] { return platform::nextPaint(self); };
  _listenApprovals();
}

void ChatState::_listenApprovals() {
  // Only a hub someone made is listened to; the screen never makes one itself.
  AppState* state = _connected;
  if (!state || _approvalsFrom == state || !state->assistantIfMade()) return;
  _approvalsFrom = state;
  // The hub keeps its listeners: this one checks that the screen and its state are still the same.
  state->assistant().listen([self = QPointer<ChatState>(this), from = QPointer<AppState>(state)] {
    if (self && from && self->_connected == from) self->_approvalsChanged();
  });
}

void ChatState::_approvalsChanged() {
  AppState* s = _view.state;
  const AssistantHub* hub = s ? s->assistantIfMade() : nullptr;
  const int n = hub ? int(hub->approvals().size()) : 0;
  if (n == _approvalsSeen || !_mounted() || !_assistantMode()) return;
  _approvalsSeen = n;
  scheduleBuild();
}

void ChatState::_disconnectState(AppState* state) {
  if (!state) return;
  disconnect(state, nullptr, this, nullptr);
  disconnect(&state->liveTick, nullptr, this, nullptr);
  // Only this screen's hook is taken back.
  if (state->draftFlush && _connected == state) state->draftFlush = nullptr;
  if (state->chatPainted && _connected == state) state->chatPainted = nullptr;
}

void ChatState::setView(Chat view) {
  Chat previous = std::exchange(_view, std::move(view));
  _reconfigure(previous);
  scheduleBuild();
}

void ChatState::openChatList() {
  if (_input) _input->clearFocus();
  if (_view.onMenu) _view.onMenu();
}

void ChatState::openSettings(const QString& section, int toolsTab) {
  if (_view.onSettings) _view.onSettings(section, toolsTab);
}

void ChatState::_reconfigure(const Chat& previous) {
  if (previous.state == _view.state) return;
  _disconnectState(previous.state);
  AppState* state = _view.state;
  _connectState(state);
  _wasLive = state && !state->liveTurn.is_null();
  _noticeSeqSeen = -1;
  _syncNoticeClearTimer();
  _switchDraft();
}

void ChatState::_announceReply(bool live) {
  AppState* state = _view.state;
  if (!_announcer) _announcer = new KitAnnouncer(this);
  const auto openId = state->currentThreadId();
  if (live) {
    if (!_wasLive) _liveChatId = openId;
    if (const LiveTurn* turn = state->live.get())
      for (const auto& [id, action] : turn->actions) {
        if (jsonString(action, "status") != QStringLiteral("waiting") || _askedAloud.contains(id)) continue;
        _askedAloud.insert(id);
        const QString what = jsTrim(jsonString(action, "summary").value_or(QString()));
        _announcer->say(what.isEmpty() ? QStringLiteral("Нужно ваше решение")
                                       : QStringLiteral("Нужно ваше решение: ") + what);
      }
    return;
  }
  // The reply ended in the chat it ran in: said once, whatever the stream said before.
  if (_wasLive && openId && openId == _liveChatId)
    _announcer->say(state->unansweredTurn.is_object() ? QStringLiteral("Ответ не получен")
                                                      : QStringLiteral("Ответ готов"));
  _liveChatId.reset();
  _askedAloud.clear();
}

void ChatState::scheduleBuild() {
  if (_buildQueued || _disposed) return;
  _buildQueued = true;
  QPointer<ChatState> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->_mounted() || !self->_buildQueued) return;
    self->_buildQueued = false;
    self->build();
  });
}

void ChatState::flushBuild() {
  if (!_buildQueued || !_mounted()) return;
  _buildQueued = false;
  build();
}

void ChatState::_dispose() {
  if (_disposed) return;
  files::PictureAsk::release(this);
  _resetPermissionBatch();
  // 1. The draft is saved.
  if (AppState* state = _view.state) {
    _flush();
    _saveDraftsIfTyped();
    _disconnectState(state);
    // 3. The media composer's callbacks.
    _hooks.media->unbind(*state);
  }
  _disposed = true;
  _feedCache.reset();
  // 8. Timers.
  if (_midnightTimer) _midnightTimer->stop();
  if (_noticeTimer) {
    _noticeTimer->stop();
    _noticeTimer->deleteLater();
    _noticeTimer = nullptr;
  }
  // 12. The selection's last report.
  if (_selectionReported) {
    _selectionReported = false;
    if (_view.onSelectionActive) _view.onSelectionActive(false);
  }
  // 14. A running recording is dropped, never sent.
  if (_recording) platform::outliving([&] { return _voiceStop(false); });
}

// ---- Following the session -------------------------------------------------

void ChatState::_follow() {
  AppState* state = _view.state;
  if (!state || _disposed || state->disposed) return;
  _listenApprovals();
  // 1. A live reply ended in a chat with a host's model.
  const bool live = !state->liveTurn.is_null();
  if (_wasLive && !live && state->fedHostModel())
    platform::outliving([&] { return state->loadFedSponsor(); });
  _announceReply(live);
  _wasLive = live;
  // 2. The budget question of a federated chat.
  if (state->fedBudgetPrompt) _askBudget();
  // 3. A recording in another chat.
  const auto openId = state->currentThreadId();
  if (_recording && openId != _recordChatId) {
    platform::outliving([&] { return _voiceStop(false); });
    state->say(QStringLiteral("Запись отменена: открыт другой чат"));
  }
  // 4. The draft; drafts kept from the last run fill an empty field.
  _switchDraft();
  if (state->draftsRestored != _draftsRestoredSeen) {
    _draftsRestoredSeen = state->draftsRestored;
    if (_input && _input->toPlainText().isEmpty() && !_restored(_draftKey).isEmpty()) {
      _input->setValue(_restored(_draftKey));
    }
  }
  // 5. What the session holds for the composer.
  _captureMedia();
  _takeInsert();
  _takeDictated();
  _takeCompose();
  // 6. Chat switch.
  if (openId != _shownChatId) {
    _keepPlace(_shownChatId);
    _shownChatId = openId;
    _resetFloatDate();
    if (_voice) _voice->problem.clear();  // the microphone's last failure was said in the chat left
    _placePending = true;
    _placeRetry = true;
    _loadSeen = state->messages.empty() ? qint64(state->loadGen) : -1;
    _unreadFrom.reset();
    if (_place) _place->_placeNeedsOlder = false;
    _clearDesktopSelection();
    if (_watch) _watch->switched();
    _rowPrints.clear();
    _editingId.reset();
    if (openId) {
      // Asked once the chat has painted what it keeps.
      QPointer<ChatState> self(this);
      QPointer<AppState> session(state);
      platform::afterNextPaint(this, [self, session, openId] {
        if (!self || !session || !self->_mounted() || session->currentThreadId() != openId) return;
        self->_tasks.start([session, self] {
          return feed::loadMarks(*session, [self] {
            if (self && self->_mounted()) self->scheduleBuild();
          });
        });
      });
    }
    if (_feed && _place) {
      const int seq = ++_place->_scrollSeq;
      _place->_autoScrolling = true;
      _feed->jumpTo(0);
      QPointer<ChatState> self(this);
      QTimer::singleShot(0, this, [self, seq] {
        if (self && self->_mounted() && self->_place && self->_place->_scrollSeq == seq)
          self->_place->_autoScrolling = false;
      });
    }
  }
  // 7. Focus request.
  if (state->focusSerial != _focusSeen) {
    _focusSeen = state->focusSerial;
    if (!_placePending) {
      QPointer<ChatState> self(this);
      QTimer::singleShot(0, this, [self] {
        if (self && self->_mounted()) self->_toFocus();
      });
    }
  }
  // 8. Scroll to the newest.
  if (state->scrollSerial != _toBottomSeen) {
    _toBottomSeen = state->scrollSerial;
    QPointer<ChatState> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self && self->_mounted()) self->_toLatest();
    });
  }
  // 9. Place restore.
  const bool due = (_placePending || _placeRetry || state->openedFromAssistantNotice) &&
                   qint64(state->loadGen) != _loadSeen;
  if (due) _placePending = false;
  _loadSeen = qint64(state->loadGen);
  if (due) _openPlace();
  // 10.
  _syncNoticeClearTimer();
}

// ---- Timers -----------------------------------------------------------------

qint64 ChatState::midnightDelayMs(const QDateTime& now) {
  const QDate today = now.date();
  // Year, month and day + 1: month and year ends roll over.
  const QDateTime next(today.addDays(1), QTime(0, 0), now.timeZone());
  return std::max<qint64>(0, now.msecsTo(next)) + 1000;
}

void ChatState::_atMidnight() {
  if (!_midnightTimer) {
    _midnightTimer = new QTimer(this);
    _midnightTimer->setSingleShot(true);
    _midnightTimer->setTimerType(Qt::PreciseTimer);
    connect(_midnightTimer, &QTimer::timeout, this, [this] {
      if (!_mounted()) return;
      build();
      _atMidnight();
    });
  }
  const qint64 delay = midnightDelayMs(clock());
  _midnightTimer->start(int(std::min<qint64>(delay, std::numeric_limits<int>::max())));
}

void ChatState::_syncNoticeClearTimer() {
  AppState* state = _view.state;
  if (!state) return;
  if (state->noticeSerial == _noticeSeqSeen && state->notice == _noticeTextSeen &&
      state->noticeBad == _noticeBadSeen)
    return;
  _noticeSeqSeen = state->noticeSerial;
  _noticeTextSeen = state->notice;
  _noticeBadSeen = state->noticeBad;
  if (_noticeTimer) {
    _noticeTimer->stop();
    _noticeTimer->deleteLater();
    _noticeTimer = nullptr;
  }
  if (!state->notice.isEmpty() && !state->noticeBad) _setNoticeTimer(state->noticeSerial, state->notice);
}

void ChatState::_setNoticeTimer(int seq, const QString& text) {
  _noticeTimer = new QTimer(this);
  _noticeTimer->setSingleShot(true);
  QTimer* timer = _noticeTimer;
  connect(timer, &QTimer::timeout, this, [this, timer, seq, text] {
    if (_noticeTimer == timer) _noticeTimer = nullptr;
    timer->deleteLater();
    AppState* state = _view.state;
    if (!_mounted() || !state) return;
    if (!state->noticeBad && state->noticeSerial == seq && state->notice == text) state->clearNotice();
  });
  timer->start(3000);
}

void ChatState::_notifySelectionActive(bool active) {
  if (active == _selectionReported) return;
  _selectionReported = active;
  if (_view.onSelectionActive) _view.onSelectionActive(active);
}

// ---- Reading place (the least of it until the feed keeps places) ------------

// One side panel at a time: the artifacts close the window's document and
// browser panels, and either of those, opened for this chat, closes them.
void ChatState::_openArtifacts() {
  AppState* state = _view.state;
  const auto* others = state ? core::findFace<terminal::OtherPanels>(state->wiring().get()) : nullptr;
  if (others && others->watch && !_watchingPanels) {
    _watchingPanels = true;
    QPointer<ChatState> self(this);
    others->watch(this, [self, others] {
      AppState* st = self ? self->_view.state : nullptr;
      if (!st || !self->_artifactsOpen || !others->inUse || !others->inUse(self, LiveFace(*st))) return;
      self->_artifactsOpen = false;
      self->build();
    });
  }
  _artifactsOpen = true;
  if (others && others->close) others->close(this);
  build();
}

std::optional<FedChat> ChatState::_fed() const {
  AppState* state = _view.state;
  return state ? FedChat::of(state->currentThread) : std::nullopt;
}

// ---- Links ------------------------------------------------------------------

QCoro::Task<> ChatState::_confirmOpen(QString link) {
  QPointer<ChatState> self(this);
  AppState* state = _view.state;
  if (!state) co_return;
  if (_hooks.panels->openLinkHere(this, *state, link)) co_return;
  if (!_mounted()) co_return;
  AppModalBuilder make = [link](AppModalHost* host) -> QWidget* {
    auto* copy = new AppButton(
        QStringLiteral("Скопировать"), [host] { host->close(false); }, AppButtonKind::text);
    auto* open = new AppButton(
        QStringLiteral("Открыть в браузере"), [host] { host->close(true); }, AppButtonKind::primary);
    copy->setObjectName(QStringLiteral("link-copy"));
    open->setObjectName(QStringLiteral("link-open"));
    // Selectable, and never read as rich text.
    auto* text = new QLabel(link);
    text->setObjectName(QStringLiteral("link-text"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFont(AppText::body().font());
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, AppTokens::of(host).text);
    text->setPalette(palette);
    AppDialog::Options o;
    o.title = QStringLiteral("Открыть ссылку?");
    o.content = text;
    o.actions = {copy, open};
    o.width = 400;
    return new AppDialog(std::move(o), host);
  };
  auto asked = showAppDialog<bool>(this, std::move(make));
  const std::optional<bool> answer = co_await std::move(asked);
  if (!answer || !self || !self->_mounted()) co_return;
  QPointer<AppState> session = self->_view.state;
  if (!session) co_return;
  if (*answer) {
    const auto& outside = core::faceOf<ChatScreens>(session->wiring().get()).openOutside;
    if (outside && outside(link)) co_return;
    QGuiApplication::clipboard()->setText(link);
    session->say(QStringLiteral("Не открылось — ссылка скопирована"), FailureKind::other);
  } else {
    QGuiApplication::clipboard()->setText(link);
    session->say(QStringLiteral("Ссылка скопирована"));
  }
}
