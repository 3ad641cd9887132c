#pragma once

// The chat screen: one long-lived state widget that follows the session's
// open chat. The host hands it a new Chat (its configuration) on every change
// of AppState; the screen turns a change of the open chat into a chat switch
// and rebuilds its column in place.
//
//   const ChatPage made = makeChatPage(Chat{.state = state, .onMenu = openDrawer}, parent);
//   connect(state, &AppState::changed, made.screen, [=] { made.screen->setView(chatFor(state)); });

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"
#include "state/app_state.h"
#include "ui/blocks/feed_list.h"
#include "chat/chat_hooks.h"
#include "chat/chat_screen_faces.h"
#include "chat/composer_host.h"
#include "composer/composer_fit.h"
#include "composer/voice_recorder.h"
#include "photo_editor/photo_editor.h"
#include "ui/blocks/feed_block.h"
#include "feed/message_rows.h"
#include "ui/blocks/feed_view.h"
#include "feed/feed_anchor.h"
#include "feed/feed_place.h"
#include "steps/step_blocks.h"

namespace steps {
class TimelineCache;
}
struct LiveRowParts;
class QPlainTextEdit;
class QStackedLayout;
class QVBoxLayout;
class QHBoxLayout;
class KitLabel;
class AppSearchField;
class Pressable;
class ChatHeader;
class ChatBars;
namespace voice {
class VoiceMiniBar;
}
class FedSponsorBar;
class NewChatHero;
class SuggestionChips;
class ComposerArea;
class DatePill;
class NewBelowBadge;
struct ComposerFit;
class ComposerField;
class ComposerPart;
struct ChatVoice;
struct ChatAttachments;
struct ChatPaste;
struct ChatMentions;
struct ChatPlus;
struct ChatMediaSend;
class QKeyEvent;
struct ReplyTarget;
class NoticeLine;
class KeptNotices;
class ToLatestButton;
class QuoteHolder;
class DesktopSelectionBar;
class ChatPullController;
class ChatPullRefresh;
namespace feed {
class FeedView;
class ReplyScopes;
struct PictureViewing;
struct OutboxFacts;
}
namespace chat_parts {
class MediaPlate;
}

// The screen's configuration, fixed for one build.
struct Chat {
  QPointer<AppState> state{};
  std::function<void()> onFacts{};       // the memory section of the settings; none: no "facts"
  std::function<void()> onOpenWindow{};  // the open chat in its own window; none: cannot
  std::function<bool(const Json& chat)> canOpenWindow{};  // this chat can; none: none can
  std::function<void(const QString& section, int toolsTab)> onSettings{};
  std::function<void(QPointF globalPosition)> onChatMenu{};  // the host's own menu of the chat
  std::function<void()> onMenu{};                            // the chat list drawer; only with one
  std::function<void(bool active)> onSelectionActive{};
};

// What makes the to-latest button show.
using AwayState = feed::AwayState;

struct ChatStatePeer;

class KitAnnouncer;

class ChatState : public QWidget,
                  public ComposerHost,
                  public ChatHeaderHost,
                  public ChatVoiceHost,
                  public MediaPlateHost {
  Q_OBJECT

 public:
  // `hooks`: every one of them set (the wiring's ChatScreenParts), else a fatal error.
  ChatState(Chat view, ChatHooks hooks, QWidget* parent = nullptr);
  ~ChatState() override;

  // Reconfiguration: a new view from the host; then a build.
  void setView(Chat view);
  const Chat& view() const { return _view; }
  AppState* state() const override { return _view.state; }
  ChatHooks& hooks() override { return _hooks; }

  // One build of the chat column (the feed list is made at most once per build).
  void build();
  // A build once the current event is done; several requests make one build.
  void scheduleBuild() override;
  // The queued build now, when one is queued: the host has placed the screen
  // and the build joins the host's own work ahead of the next frame.
  void flushBuild();
  int buildCount() const { return _buildSeq; }

  // The local time; replaceable (tests).
  std::function<QDateTime()> clock = &QDateTime::currentDateTime;

  // ---- State and lifecycle (chat_state.cpp) -------------------------------
  // The delay from `now` to one second after the next local midnight.
  static qint64 midnightDelayMs(const QDateTime& now);
  QTimer* midnightTimer() const { return _midnightTimer; }
  QTimer* noticeTimer() const { return _noticeTimer; }

  // ---- Composer (chat_composer.cpp, chat_drafts.cpp, chat_send.cpp) -----
  using ComposerFlags = ::ComposerFlags;
  // The drafts' own file is written a pause after typing stops; the session
  // record keeps them too, written at once on a chat switch, a send attempt,
  // the field losing focus and the app going inactive; drafts kept from the
  // last run come back once.
  std::chrono::milliseconds draftPause{300};
  // Replaces the camera picker (tests): the photo taken, or none; throws on failure.
  std::function<QCoro::Task<std::vector<PickedFilePtr>>()> cameraHook;
  ComposerArea* composerView() const { return _composer; }
  // The composer's text field; null before the first build.
  ComposerField* composerField() const override { return _input; }
  // Not yet disposed.
  bool mounted() const { return !_disposed; }
  // A voice recording is under way.
  bool recording() const { return _recording; }
  // Makes the recorder of each voice message; none: no microphone.
  MakeVoice makeVoice = &micVoice;
  // The attach menu's state and hooks; made on first use.
  ChatPlus& plusState();
  // Puts the typing focus into the composer (after sign-in, from the sidebar).
  void focusComposer();
  // The artifact panel's change request into the composer.
  void askAboutArtifact(const QString& text) { _askAboutArtifact(text); }
  QString assistantName() const override;







  // ---- Media dialogs, lyrics, prompt and studio pickers (chat_media_send.cpp) ----
  enum class MediaDialog { video, photo, audio };
  // Replaces the studio's open-files dialog (tests): (group label, patterns
  // such as "*.png") → the chosen paths; throws on failure.
  std::function<QCoro::Task<QStringList>(QString label, QStringList patterns)> studioFilesHook;
  // ---- end media ----

  DesktopSelectionBar* selectionBar() const { return _selectionBar; }

  // In-chat search (chat_search.cpp): the bar under the header bars, the
  // loaded messages that hold the query and the current one of them.
  class SearchField : public QWidget {  // the bar's query field: a dense line without a border
   public:
    explicit SearchField(QWidget* parent);
    class QLineEdit* lineEdit() const { return _line; }

   private:
    class QLineEdit* _line;
  };

  DatePill* datePill() const { return _datePill; }
  NewBelowBadge* newBelowBadge() const { return _newBelowBadge; }
  feed::FeedPlace* placeKeeper() const { return _place.get(); }
  feed::BottomWatch* bottomWatch() const { return _watch.get(); }
  feed::FeedAnchor* feedAnchor() const { return _anchor.get(); }
  // Counts of what the place logic did (tests).
  int placeRestores = 0, focusJumps = 0, latestJumps = 0;


  // ---- Rows (chat_rows.cpp) -----------------------------------------------
  // Replaces the system save dialog (tests): the chosen path, or none.
  std::function<QCoro::Task<std::optional<QString>>(QString fileName, QByteArray bytes)> saveBytesHook;
  feed::FeedView* feedRows() const { return _feedView; }
  QuoteHolder* quotes() const override { return _quotes; }

  // ---- Waiting bubbles and pull to refresh (chat_waiting.cpp, chat_pull.cpp) ----
  // Replaces the whole-text dialog (tests).
  std::function<void(const QString& title, const QString& text)> showWaitingHook;
  ChatPullRefresh* pullView() const { return _pullView; }

  // ---- Layout (chat_layout.cpp) -------------------------------------------
  struct BuildValues {
    Json project;  // null when none
    QString title;
    bool narrow = false;
    qreal pad = 20;
    bool fresh = false;
  };
  // The feed list as last made, and its view.
  std::shared_ptr<const FeedList> feedList() const { return _feedCache; }
  ChatFeedView* feedView() const { return _feed; }

  // ---- Actions (chat_actions.cpp) -----------------------------------------
  // Opens a Telegram link; answers whether it did; empty: the desktop's handler (tests put their own).
  std::function<bool(const QString&)> telegramOpenUrl;
  // Edits a picture chip; empty: the photo editor (tests put their own).
  std::function<QCoro::Task<std::optional<EditedPhoto>>(QWidget* context, QString name, QByteArray bytes)>
      photoEditor;
  // The waits between the Google reconnect's reloads; empty: timers.
  std::function<QCoro::Task<>(std::chrono::milliseconds)> googleWait;

  // ---- Chat menu (chat_menu.cpp) ------------------------------------------

  // Widgets of the column; found by tests through objectName too.
  ChatHeader* headerView() const { return _header; }
  ChatBars* barsView() const { return _bars; }
  QWidget* columnView() const { return _column; }
  QWidget* freshBodyView() const { return _freshBody; }
  NewChatHero* heroView() const { return _hero; }
  SuggestionChips* tilesView() const { return _tiles; }

 Q_SIGNALS:
  // After every build of the column.
  void built();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend struct ChatStatePeer;

  // ---- State and lifecycle (chat_state.cpp) -------------------------------
  void _follow();
  void _atMidnight();
  void _syncNoticeClearTimer();
  void _reconfigure(const Chat& previous);
  void _dispose();
  QCoro::Task<> _confirmOpen(QString link);
  std::optional<FedChat> _fed() const;
  bool _mounted() const { return !_disposed; }

  // ---- Composer (chat_composer.cpp, chat_drafts.cpp, chat_send.cpp) -----
  ComposerField* _input = nullptr;  // the composer's text and selection
  QString _draftKey;
  ComposerFlags _composerFlags() const;
  bool _hasContent() const;
  bool _fedMirror() const;
  bool _hideModel() const;
  // Drafts and hand-overs.
  bool _restoring = false;
  std::optional<quint64> _mediaRevisionSeen;
  QTimer* _draftSave = nullptr;
  // The drafts' own file took typing that the session record has not yet.
  bool _typedSinceSave = false;
  quint64 _draftsRestoredSeen = 0;
  void _saveDraftsSoon();
  void _saveDrafts();
  // Writes now when typing is still waiting for its pause.
  void _saveDraftsIfTyped();
  QString _restored(const QString& key) const;
  void _flush();
  void _captureMedia();
  void _switchDraft();
  void _restoreMediaField();
  void _mediaChanged();
  bool _beforeMediaChange();
  void _takeInsert();
  void _takeDictated();
  void _takeCompose();
  QCoro::Task<> _camera();
  void _quoteChanged();
  void _onComposerFocus();
  void _onComposerBlur();
  QString _currentDraftKey() const;
  bool _assistantMode() const;
  bool _mediaOn() const;
  // Back to text from the studio, as its close button does; false when it stays.
  // The studio as a reader is told of it while a media mode is on.
  QString _studioName() const;
  bool _leaveStudio();
  // The last attachment chip's remove; false without one.
  bool _removeLastAttachment();
  std::optional<QString> _mediaWhy() const;
  bool _hasAudio() const;
  bool _hasVideo() const;
  bool _hasImage() const;
  // The box and its field.
  void _suggest(const QString& text);
  void _composerText();  // after every change of the composer text
  bool _composerKey(QKeyEvent* event);
  QCoro::Task<> _fieldMenu(QPoint global);
  // Sending.
  bool _emptiedByShown = false;
  bool _budgetAsking = false;
  void _setSentByMe(bool on);
  void _post(std::optional<bool> steer);
  QCoro::Task<> _send();
  void _askBudget();
  void _takeBack(const OutboxItem& item);
  // The chip row and its controls.
  void _submit(std::optional<bool> steer = std::nullopt);
  QCoro::Task<> _submitAsked();
  QCoro::Task<std::optional<bool>> _askBusyKind();
  ComposerFit _fit(bool busy, bool narrow, qreal width) const;
  void _agentChanged(bool on);
  QCoro::Task<> _toggleAutopilot();
  QCoro::Task<> _openModelPicker(bool withEffort);
  // The header's limit chip: schedules fresh limits after the frame.
  void _limitChip();
  qreal _bodyHeight() const;
  // The most the notices kept until read may take: a third of the chat.
  int _keptNoticesLimit() const;

  // ---- The composer's column pieces, each made once by the box -----------
  ComposerPart* _attachmentsStrip(QWidget* parent);  // chat_attachments.cpp
  ComposerPart* _dictationLines(QWidget* parent);    // chat_voice.cpp
  ComposerPart* _recordingStrip(QWidget* parent);    // chat_voice.cpp
  ComposerPart* _micButton(QWidget* parent);         // chat_voice.cpp
  ComposerPart* _mediaPlate(QWidget* parent);        // chat_media_send.cpp
  ComposerPart* _mentionList(QWidget* parent);       // chat_mentions.cpp

  // ---- Voice recording and dictation (chat_voice.cpp) ----
  bool _recording = false;  // the gesture's phase is not idle
  std::optional<QString> _recordChatId;
  std::shared_ptr<ChatVoice> _voice;
  ChatVoice& _voiceState();
  // The microphone's raw pointer events.
  void _voiceDown(QSinglePointEvent* event);
  void _voiceMove(QSinglePointEvent* event);
  void _voiceUp(QSinglePointEvent* event);
  void _voiceLost();
  QCoro::Task<> _voiceBegin(QPointF at = {}, bool handsFree = false);
  QCoro::Task<> _voiceStop(bool send);
  void _postRecording(AppState& state, const QString& key, const QByteArray& bytes, const std::vector<double>& levels,
                      const ReplyTarget* reply, qint64 ms);
  // Refreshes the microphone and the strip; `build`: the composer too.
  void _voiceRefresh(bool build);
  void _voiceTick();
  ComposerPart* _dictationLine(QWidget* parent, const AppState::DictationPtr& dictation);
  // The voice mini player's open action: the item's message into view.
  void _openVoice(const feed::VoiceItem& item);

  // ---- Attachment strip (chat_attachments.cpp) ----
  std::shared_ptr<ChatAttachments> _attachments;
  std::shared_ptr<ChatAttachments> _attachmentsState();
  // The chip of one upload; `sent`: the read-only form of unsent messages.
  ComposerPart* _uploadChip(QWidget* parent, const UploadPtr& upload, bool sent = false);
  // The chip of one ready attachment record.
  ComposerPart* _pendingChip(QWidget* parent, const Json& record);
  // The small round remove button over picture chips.
  QWidget* _removeDot(QWidget* parent, std::function<void()> action);
  // One photo editor at a time; its result replaces the target.
  QCoro::Task<> _editPhoto(std::variant<UploadPtr, Json> target, QString name, QByteArray bytes);

  // ---- Clipboard paste (chat_paste.cpp) ----
  bool _clipboardHasFile = false;
  void _refreshClipboardAvailability();
  void _handleSmartPaste();
  // Whether something was attached or inserted.
  QCoro::Task<bool> _pasteFromClipboard(bool fileFlag);
  void _insertTextAtSelection(const QString& text);
  void _onKeyboardContentInserted(QByteArray bytes, QString address, QString type);
  static QString _pastedContentName(const QString& address, const QString& type, const QTime& now);
  std::shared_ptr<ChatPaste> _paste;
  std::shared_ptr<ChatPaste> _pasteState();

  // ---- Mentions (chat_mentions.cpp) ----
  // The mention list gets key presses first; true when it used the key.
  bool _mentionKey(QKeyEvent* event);
  std::shared_ptr<ChatMentions> _mentions;

  // ---- Attach menu, plus popover, gallery, drop (chat_plus.cpp) ----
  void _attachMenu();
  // The popover and the chosen action; completes when that is carried out.
  QCoro::Task<> _plusMenu();
  QCoro::Task<> _fromGallery();
  // Wraps the chat body in the drop target for files from the desktop.
  void _dropTarget(QWidget* child);
  void _prefetchPlus();
  std::shared_ptr<ChatPlus> _plus;

  // ---- Media dialogs, lyrics, prompt and studio pickers (chat_media_send.cpp) ----
  std::shared_ptr<ChatMediaSend> _mediaSend;
  QCoro::Task<> _sendMediaDialog(MediaDialog kind, QString text);
  void _mediaDialogSent(AppState& state, ChatMediaHooks& media, const QString& key, const QString& text,
                        const QString& chatId, const Json& sent, const Json& sources);
  QCoro::Task<> _sendVideoDialog(QString text);
  QCoro::Task<> _sendPhotoDialog(QString text);
  QCoro::Task<> _sendAudioDialog(QString text);
  QCoro::Task<> _writeLyrics(QString text);
  // A priced media job: quoted, confirmed and submitted with its marker.
  QCoro::Task<> _sendMediaJob(QString text);
  QCoro::Task<> _enhanceMediaPrompt();
  void _undoMediaPrompt();
  QCoro::Task<> _attachPhotoForStudio();
  QCoro::Task<> _attachMediaForVideoStudio();
  QCoro::Task<> _attachAudioForStudio();
  QCoro::Task<> _attachForStudio(QString label, QStringList extensions);
  ChatMediaSend& _mediaSendState();
  // After a failed direct send whose text the shown callback emptied: the
  // text goes back into the composer when it still shows the message's chat
  // (the key it was written under, or the chat it was shown in) and is
  // empty; shown elsewhere by now, it is kept as that chat's draft.
  void _giveBack(const QString& key, const QString& text, const std::optional<QString>& shownIn);
  // The shown callback of a direct send: notes the chat in `shownIn` and
  // empties the composer when it still holds `text` for that send.
  std::function<void(const QString&)> _emptyWhenShown(QString key, QString text,
                                                       std::shared_ptr<std::optional<QString>> shownIn);
  // True when there is nothing to send: no text, file or quote, and not
  // `more`; a reply being written then asks for its text.
  bool _nothingToSend(AppState& state, const QString& text, bool more, bool replying);
  // A direct send of `message` (the composer's `text` under `key`) answering
  // `reply`: the composer empties once the message shows, and a failure gives
  // the text back. The chat it went to; none when it failed or was refused,
  // or when the chat state or the client state went meanwhile.
  QCoro::Task<std::optional<QString>> _sendOrGiveBack(QPointer<AppState> state, QString key, QString text,
                                                      QString message, std::optional<ReplyTarget> reply,
                                                      AppState::SendOptions options);

  // ---- end media ----
  // Feed selection
  QString _selectedText;
  bool _selectionReported = false;
  bool _mouseSelecting = false, _touchSelecting = false, _selectionMenuOpen = false;
  void _notifySelectionActive(bool active);
  // The rest in chat_selection.cpp. `_selectedText` is the selected fragment;
  // the bar shows it unless `_selectionBarHidden`.
  bool _selectionBarHidden = false;
  QString _pressedFragment;  // seen at a right press on the selection
  DesktopSelectionBar* _selectionBar = nullptr;
  void _chatSelection(feed::FeedView* feed);
  DesktopSelectionBar* _ensureSelectionBar();  // made at the first selection
  void _wireSelectionBar();
  void _selectionChanged();
  void _setSelectedFragment(const QString& text);
  void _clearDesktopSelection();
  void _copyDesktopFragment(const QString& text);
  void _syncDesktopBarSuppressed();
  bool _isOnSelection(QPointF viewportPoint) const;
  QCoro::Task<> _selectionMenu(QPoint global);
  void _quoteSelected(const QString& text, bool ask = false);
  SearchField* _searchField = nullptr;
  bool _searchOpen = false;
  QStringList _searchHits;                // message ids, oldest first
  std::optional<QString> _searchCurrent;  // the current match
  int _searchJumps = 0;                   // a new jump stops the one before
  QWidget* _makeSearchBar(QWidget* parent);
  void _makeSearchKeys();  // the screen's Ctrl+F and Escape
  void _ensureSearchBar();  // made when search first opens
  void _refreshSearchBar();
  void _openSearch();
  void _closeSearch();
  // The query trimmed and lower-cased while the search is open, else "".
  QString _needle() const;
  // The index of the current match among the matches, or -1.
  int _matchAt() const;
  QStringList _matches() const;
  // "нет совпадений", "3 из 12" or "".
  QString _searchCount() const;
  void _runSearch(const QString& query);
  void _stepMatch(int step);
  // Scrolls a message (the current match when none) into view after the next frame.
  void _jumpAfterBuild(std::optional<QString> id = std::nullopt, int tries = 60);
  void _jumpStep(const QString& id, int tries, int jump, bool settle = false);
  // Feed place, anchoring and rows
  qint64 _loadSeen = -1;
  std::optional<QString> _shownChatId;
  bool _placePending = true;
  // Until the user scrolls a newly opened chat, each fresh load of its
  // messages restores the place again (a reload replaces the list under it).
  bool _placeRetry = false;
  int _toBottomSeen = 0;
  int _focusSeen = 0;
  std::optional<QString> _unreadFrom;
  std::optional<QString> _highlightId;
  AwayState _awayState;
  // The anchor, the bottom watch and the scroll routines (chat_place.cpp).
  std::unique_ptr<feed::FeedAnchor> _anchor;
  std::unique_ptr<feed::BottomWatch> _watch;
  std::unique_ptr<feed::AnchoredFeedPhysics> _physics;
  std::unique_ptr<feed::FeedPlace> _place;
  void _makePlace();
  void _showAway();
  // The floating date (chat_float_date.cpp).
  std::optional<std::pair<QString, bool>> _datePillNote;
  bool _floatScheduled = false;
  qint64 _floatArmedAt = 0;
  QTimer* _floatHideTimer = nullptr;
  DatePill* _datePill = nullptr;
  NewBelowBadge* _newBelowBadge = nullptr;
  void _scheduleFloatDate();
  void _floatDate(bool force);
  void _armFloatHide();
  // The feed came to rest: the pill goes at once, so it never lies over rows being read or used.
  void _restFloatDate();
  // The pointer over the feed at `at`: the chip gives way to what it covers.
  void _pointerOverFeed(QPoint at);
  void _resetFloatDate();
  void _watchBottom();
  int _buildSeq = 0;
  int _feedBuiltAt = -1;
  std::optional<qreal> _feedWidth;
  std::shared_ptr<FeedList> _feedCache;
  FeedMemo _feedMemo;
  std::optional<QString> _editingId;
  void _keepPlace(const std::optional<QString>& chatId);
  void _openPlace();
  void _toFocus();
  void _toLatest();
  // The oldest end: every older page loaded, then the top of the feed.
  QCoro::Task<> _toOldest();
  int _oldestJumps = 0;
  // Screen shell
  QTimer* _midnightTimer = nullptr;
  QTimer* _noticeTimer = nullptr;
  int _noticeSeqSeen = -1;
  QString _noticeTextSeen;
  bool _noticeBadSeen = false;
  int _approvalsSeen = 0;
  // The assistant hub's approvals changed: the assistant's own chat rebuilds.
  void _approvalsChanged();
  void _listenApprovals();
  QPointer<AppState> _approvalsFrom;
  // The permission batch: two counters and the actions taken in it.
  struct PermissionBatch {
    int allowed = 0, declined = 0;
    std::vector<Json> actions;
  };
  PermissionBatch _permissionBatch;
  void _resetPermissionBatch() { _permissionBatch = PermissionBatch(); }
  bool _wasLive = false;
  // What a screen reader is told of the reply without the focus moving: its end,
  // and each request for a decision once.
  void _announceReply(bool live);
  KitAnnouncer* _announcer = nullptr;
  std::optional<QString> _liveChatId;
  QSet<QString> _askedAloud;
  bool _artifactsOpen = false;
  bool _watchingPanels = false;  // the window's other side panels are watched
  void _openArtifacts();

  // ---- Bookmarks and row actions (chat_row_actions.cpp) --------------------
  // The voice notes of the loaded messages while `madeFor` is still the open
  // chat; empty once another chat is open.
  std::vector<feed::VoiceItem> _voicesNext(const std::optional<QString>& madeFor) const;
  // The composer's text (trimmed), a blank line and `text`, the caret at the
  // end and the focus in the composer; the panel closes when it stands over
  // the chat.
  void _askAboutArtifact(const QString& text);

  // ---- Rows (chat_rows.cpp) -----------------------------------------------
  QuoteHolder* _quotes = nullptr;
  QString _editInput;  // the inline editor's text
  QSet<QString> _allPicturesShown;
  std::shared_ptr<QSet<QString>> _openingPicturesShared = std::make_shared<QSet<QString>>();
  QHash<QString, QByteArray> _rowPrints;  // what each made row showed
  std::shared_ptr<StepStates> _stepStates;  // the step views' open blocks and loads
  std::shared_ptr<feed::ReplyScopes> _replyScopes;  // the reply bodies' block scopes
  feed::RowContext _rowCtx;               // of the last build of the feed
  std::function<QString(const FeedEntry&)> _feedDayLabel;
  feed::RowContext _makeRowContext();
  // The actions of pictures, files, voice and details (chat_row_actions.cpp).
  void _rowActions(feed::RowContext& c);
  feed::PictureViewing _pictureViewing();
  // The picture viewer's ask: attaches the picture to the composer, then focuses the input.
  QCoro::Task<> _askPicture(QString name, QByteArray bytes);
  void _pictureActions(feed::RowContext& c);
  void _fileActions(feed::RowContext& c);
  void _toolActions(feed::RowContext& c);
  feed::BlockPtr _makeRow(const FeedEntry& entry, const feed::BlockPtr& old);
  // The running reply's row (chat_live.cpp): `_liveMessage` is the row the
  // feed holds; a live tick rebuilds only its body, each second only its clock.
  feed::BlockPtr _liveMessage();
  feed::BlockPtr _liveBody();
  std::function<QDateTime()> _spanClock() const;
  feed::BlockPtr _assistantLive();
  // What stands under the timeline while a consilium answers; none: nothing.
  feed::BlockPtr _liveExtra(const LiveTurn& live);
  void _liveTick();
  std::shared_ptr<steps::LiveBlock> _liveHolder;
  QString _liveHolderId;
  std::weak_ptr<steps::LiveBlock> _liveClockRow;
  std::shared_ptr<steps::TimelineCache> _liveItems;  // the live timeline's item views
  std::shared_ptr<LiveRowParts> _liveParts;          // what the row keeps between ticks
  // Ticks each second while the live row is shown; stops once no reply runs.
  QTimer* _liveClock = nullptr;
  void _keepLiveClock();
  QTimer* liveClock() const { return _liveClock; }
  void _loadOlderFromRow();
  void _copy(const QString& text);
  void _copyLink(const QString& link);
  QCoro::Task<> _saveBytes(QString fileName, QByteArray bytes);
  static QCoro::Task<> _saveOn(QPointer<ChatState> screen, QString fileName, QByteArray bytes);
  QCoro::Task<> _hide(Json message);
  QCoro::Task<> _submitEdit(Json message, QString text);
  void _replyToMessage(const Json& message, const std::optional<QString>& snippet = std::nullopt);

  // ---- Waiting bubbles and pull to refresh (chat_waiting.cpp, chat_pull.cpp) ----
  feed::BlockPtr _retryRow();
  feed::BlockPtr _waitingRow();
  feed::BlockPtr _outboxBubble(const OutboxItem& item);
  std::function<void()> _outboxAction(const OutboxItem& item, const QString& action);
  feed::BlockPtr _outboxVoiceBubble(const OutboxItem& item, const feed::OutboxFacts& facts,
                                    const std::vector<AppState::UnsentFile>& files, const QString& time,
                                    std::vector<feed::ToolEntry> tools);
  feed::BlockPtr _queuedBubble(const QString& text);
  QCoro::Task<> _unqueue();
  void _showWaiting(const QString& title, const QString& text);
  // What the rows show, so that they are made again only when it changes.
  QByteArray _waitingPrint() const;
  QByteArray _retryPrint() const;
  // Whether each waiting bubble's text was cut, by its key.
  QHash<QString, bool> _waitingCut;
  // The actions each waiting bubble offers, by its key, as last made (tests).
  QHash<QString, std::vector<feed::ToolEntry>> _waitingActions;
  QMetaObject::Connection _uploadTick;
  QPointer<AppState> _uploadTickFor;
  ChatPullController* _pull = nullptr;
  ChatPullRefresh* _pullView = nullptr;
  ChatPullController* _pullController();
  // The indicator over the feed and the feed's pull past its oldest end.
  void _makePull();
  std::function<QCoro::Task<>()> _pullReload();

  // ---- Layout (chat_layout.cpp) -------------------------------------------
  BuildValues _values() const;
  void _buildChat();
  void _buildFeed(qreal availableWidth);
  feed::RowSource _rowSource();
  // The growth reports and the anchor's correction (chat_place.cpp).
  void _anchorSource(feed::RowSource& source);
  qreal _estimateRow(const FeedEntry& entry, qreal width) const;
  void _layoutPanel();
  void _refreshFreshBody(bool narrow, const Json& project);
  bool _hasWaiting() const;

  // ---- Actions (chat_actions.cpp) -----------------------------------------
  QCoro::Task<> _renameChatDialog(QWidget* context, Json chat);
  QCoro::Task<> _autoTitle(Json chat);
  QCoro::Task<> _chooseProject();
  QCoro::Task<> _pickNotifyMode(QWidget* context, Json chat, std::optional<QPointF> at = std::nullopt);
  QCoro::Task<> _markUnread(Json chat);
  QCoro::Task<bool> _telegramLinked();
  QCoro::Task<> _openInTelegram();
  QCoro::Task<> _reconnectGoogle();
  void _openTaskChat(const Json& task);

  // ---- Chat menu (chat_menu.cpp) ------------------------------------------
  QCoro::Task<> _moreMenu(QWidget* anchor, bool withSearch = true);

  // ---- The composer's host ----
  ComposerFlags composerFlags() const override { return _composerFlags(); }
  QString composerDraftKey() const override { return _draftKey; }
  bool assistantChat() const override { return _assistantMode(); }
  std::optional<FedChat> fedChat() const override { return _fed(); }
  void composerFocused() override { _onComposerFocus(); }
  void composerBlurred() override { _onComposerBlur(); }
  ComposerPart* makeDictationLines(QWidget* parent) override { return _dictationLines(parent); }
  ComposerPart* makeMediaPlate(QWidget* parent) override { return _mediaPlate(parent); }
  ComposerPart* makeAttachmentsStrip(QWidget* parent) override { return _attachmentsStrip(parent); }
  ComposerPart* makeMentionList(QWidget* parent) override { return _mentionList(parent); }
  ComposerPart* makeRecordingStrip(QWidget* parent) override { return _recordingStrip(parent); }
  ComposerPart* makeMicButton(QWidget* parent) override { return _micButton(parent); }
  ComposerFit composerFit(bool busy, bool narrow, qreal width) const override { return _fit(busy, narrow, width); }
  void agentChanged(bool on) override { _agentChanged(on); }
  QCoro::Task<> toggleAutopilot() override { return _toggleAutopilot(); }
  void attachMenu() override { _attachMenu(); }
  void submit() override { _submit(); }
  QCoro::Task<> submitAsked() override { return _submitAsked(); }
  QCoro::Task<> openModelPicker(bool withEffort) override { return _openModelPicker(withEffort); }

  // ---- The header band's host (chat_header.cpp's pieces) ----
  QWidget* screenWidget() override { return this; }
  bool hasChatList() const override { return bool(_view.onMenu); }
  void openChatList() override;
  void openSettings(const QString& section, int toolsTab) override;
  bool searchOpen() const override { return _searchOpen; }
  void toggleSearch() override;
  void beginHeaderPull() override;
  void updateHeaderPull(qreal delta) override;
  QCoro::Task<> endHeaderPull() override;
  QCoro::Task<> pickNotifyMode(QWidget* context, Json chat) override { return _pickNotifyMode(context, chat); }
  QCoro::Task<> moreMenu(QWidget* anchor, bool withSearch) override { return _moreMenu(anchor, withSearch); }
  QCoro::Task<> renameChat(QWidget* context, Json chat) override { return _renameChatDialog(context, chat); }
  QCoro::Task<> chooseProject() override { return _chooseProject(); }
  QCoro::Task<> reconnectGoogle() override { return _reconnectGoogle(); }
  QCoro::Task<> markUnread(Json chat) override { return _markUnread(chat); }
  void openTaskChat(const Json& task) override { _openTaskChat(task); }

  // ---- The voice parts' host (chat_voice.cpp) ----
  QMetaObject::Connection onBuilt(QObject* context, std::function<void()> slot) override;
  ChatVoice& voice() override { return _voiceState(); }
  std::shared_ptr<ChatVoice> heldVoice() const override { return _voice; }
  bool mediaOn() const override { return _mediaOn(); }
  bool mediaBoundHere() const override { return _hooks.media->boundKey() == _draftKey; }
  QDateTime now() const override { return clock(); }
  void voiceDown(QSinglePointEvent* event) override { _voiceDown(event); }
  void voiceMove(QSinglePointEvent* event) override { _voiceMove(event); }
  void voiceUp(QSinglePointEvent* event) override { _voiceUp(event); }
  void voiceLost() override { _voiceLost(); }
  QCoro::Task<> voiceBegin(QPointF at, bool handsFree) override { return _voiceBegin(at, handsFree); }
  QCoro::Task<> voiceStop(bool send) override { return _voiceStop(send); }
  ComposerPart* makeDictationLine(QWidget* parent, const AppState::DictationPtr& dictation) override {
    return _dictationLine(parent, dictation);
  }

  // ---- The media plate's host (chat_media_send.cpp) ----
  bool improvingPrompt() override;
  std::optional<QString> mediaWhy() const override { return _mediaWhy(); }
  bool attachedImage() const override { return _hasImage(); }
  bool attachedVideo() const override { return _hasVideo(); }
  bool attachedAudio() const override { return _hasAudio(); }
  QCoro::Task<> enhanceMediaPrompt() override { return _enhanceMediaPrompt(); }
  void undoMediaPrompt() override { _undoMediaPrompt(); }
  QCoro::Task<> attachPhotoForStudio() override { return _attachPhotoForStudio(); }
  QCoro::Task<> attachMediaForVideoStudio() override { return _attachMediaForVideoStudio(); }
  QCoro::Task<> attachAudioForStudio() override { return _attachAudioForStudio(); }
  QCoro::Task<> pasteForStudio() override;
  QCoro::Task<> openTextModelSheet() override { return _openModelPicker(false); }

  void _makeColumn();
  void _connectState(AppState* state);
  void _disconnectState(AppState* state);
  void _setNoticeTimer(int seq, const QString& text);

  Chat _view;
  ChatHooks _hooks;
  bool _disposed = false;
  bool _buildQueued = false;
  QPointer<AppState> _connected;

  // Widgets
  QHBoxLayout* _row = nullptr;  // the column, then the panel beside
  QWidget* _column = nullptr;
  QVBoxLayout* _columnLayout = nullptr;
  ChatHeader* _header = nullptr;
  ChatBars* _bars = nullptr;
  voice::VoiceMiniBar* _voiceBar = nullptr;
  QWidget* _searchBar = nullptr;
  int _searchBarAt = 0;  // its place in the column
  QStackedLayout* _body = nullptr;
  QWidget* _freshBody = nullptr;
  NewChatHero* _hero = nullptr;
  QWidget* _feedStack = nullptr;
  ChatFeedView* _feed = nullptr;  // its widget is a child
  feed::FeedView* _feedView = nullptr;  // the same view
  ToLatestButton* _toLatestButton = nullptr;
  NoticeLine* _notice = nullptr;
  KeptNotices* _keptNotices = nullptr;
  SuggestionChips* _tiles = nullptr;
  QWidget* _tilesBox = nullptr;
  FedSponsorBar* _sponsor = nullptr;  // above the composer in mirror chats
  ComposerArea* _composer = nullptr;
  QWidget* _panelDivider = nullptr;
  QPointer<QWidget> _panel;
  QString _panelChatId;
  bool _panelOver = false;

  // Steps of the chat menu (chat_menu.cpp).
  struct MenuFacts;
  static bool _menuAlive(const QPointer<ChatState>& self, const QPointer<AppState>& state);
  QCoro::Task<> _moreMenuAction(QString value, MenuFacts f, QPointF at, QPointer<QWidget> button);
  QCoro::Task<> _manageChat(QString value, MenuFacts f, QPointF at, QPointer<QWidget> button);
  QCoro::Task<> _revokeAllShares(MenuFacts f);
  QCoro::Task<> _leaveSharedChat(MenuFacts f);
  QCoro::Task<> _moveToProject(MenuFacts f, QPointF at);
  QCoro::Task<> _deleteFromMenu(MenuFacts f);
  platform::TaskSet _tasks;  // the screen's own loads; aborted with it
};

// A chat screen over view.state made by the state's wiring (ChatScreenParts): the
// screen with its hooks and the page of side panels holding it, in `parent`.
// A state whose wiring has no chat screen parts is a fatal error.
struct ChatPage {
  ChatState* screen = nullptr;
  QWidget* page = nullptr;
};
ChatPage makeChatPage(Chat view, QWidget* parent);

// Column width of the feed: the whole width when narrow, in the assistant's
// chat, unbounded or at most 728; else 48 less, held within 680..1280.
qreal chatColumnWidth(bool assistantChat, bool narrow, qreal width);
// The artifact panel stands beside the chat from 820 px, at 0.42 of the
// window (340..640).
bool artifactPanelBeside(qreal windowWidth);
qreal artifactPanelWidth(qreal windowWidth);
