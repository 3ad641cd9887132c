#pragma once

// The media studio's composer state, one per Api: a media space per chat key
// (the chat id, or "new:" and the project id before the chat exists) with
// the chat's active kind and a profile per kind, the catalogue and every
// mode seen, the hooks the chat screen installs, and the workspace kept on
// the server per chat (read on bind, saved 650 ms after the last change
// against the revision last accepted, merged field by field, a conflict only
// where another device changed the same field), the quote of the request
// 450 ms after the last change, and the markers of submissions whose outcome
// is not known. Observable: `changed()` and
// the listeners of ChatMediaHooks. Uses the server client (api) and the
// state's faces.
//
//   auto composer = MediaComposer::of(api);
//   composer->bind(chatKey, text, attachments);
//   composer->capture(field->toPlainText(), attachments);

#include <QObject>
#include <QPointer>
#include <map>
#include <memory>
#include <vector>

#include "api/media_api.h"
#include "core/clock.h"
#include "media/media_hooks.h"
#include "platform/task_set.h"

class Api;

class MediaComposer : public QObject, public ChatMediaHooks, public std::enable_shared_from_this<MediaComposer> {
  Q_OBJECT

 public:
  static std::shared_ptr<MediaComposer> of(const std::shared_ptr<Api>& api);
  // Disposes the composer of the Api and drops the media client's caches.
  static void disposeOf(const Api* api);

  explicit MediaComposer(std::shared_ptr<Api> api, core::Clock& clock = core::systemClock());
  ~MediaComposer() override;
  void dispose();
  bool disposed() const { return _disposed; }

  static constexpr int kSaveDelayMs = 650;
  static constexpr int kMaxUnconfirmed = 20;
  // A workspace document larger than this (as JSON text) is not taken.
  static constexpr qsizetype kMaxDocumentBytes = 2 * 1024 * 1024;

  // ---- Binding and spaces ----
  void bind(const QString& key, const QString& initialText = QString(), const Json& initialFiles = Json::array(),
            bool synchronize = true);
  void rekey(const QString& from, const QString& to);
  void forget(const QString& key);
  QString kindFor(const QString& key, const QString& fallback) const;
  Json profileOf(const QString& kind) const;
  std::optional<QString> thread() const { return _thread; }
  quint64 generation() const { return _generation; }

  // ---- Catalogue ----
  QCoro::Task<> refresh();
  MediaApi& net() const;
  bool catalogLoaded() const { return _catalogLoaded; }
  bool refreshing() const { return _refreshing; }
  const std::map<QString, MediaMode>& knownModes() const { return _knownModes; }

  // ---- Editing ----
  void capture(const QString& text, const Json& attachments) override;
  // Back to text mode; the media profiles stay for the next switch.
  void clear();
  // One profile key of the active kind, as the studio sets it.
  void setValue(const QString& key, Json value);
  // Several keys of the active kind in one edit: one save, one notification.
  void setValues(const Json& changes);

  // ---- Model choice and options (media_composer_models.cpp) ----
  // The chosen model of the active task; none for an id the task lacks.
  std::optional<MediaModel> chosen() const;
  QString modelLabel() const override;
  QStringList recentModels() const;
  static constexpr int kRecentModels = 8;
  // Stores the model and fits the options to its capabilities.
  void setModel(const QString& id) override;
  // Null removes the key.
  void setOption(const QString& key, Json value);
  void setOptions(const Json& values);
  void setDuration(Json seconds);
  void setResolution(const QString& value);
  QString resolution() const;
  void setSound(std::optional<bool> value);
  void setTransparent(bool value);
  bool transparent() const;
  // The value already set clears it.
  void setStylePreset(const QString& value);
  QString stylePreset() const;
  void setCameraMotion(const QString& value);
  QString cameraMotion() const;
  void setEndFrame(bool value);
  bool endFrame() const;
  void setUseContext(bool value);
  bool useContext() const;
  void setAudioSpeed(double value);
  double audioSpeed() const;
  void setAudioTimestamps(bool value);
  bool audioTimestamps() const;
  void setAudioLanguage(const QString& value);
  QString audioLanguage() const;
  void setAudioVoice(const QString& value);
  QString audioVoice() const;
  // Option values the candidate can take, for the options it cannot.
  Json suggestedOptions(const std::optional<MediaModel>& candidate) const;
  // The first ready model of "image.edit" (or the current task) taking pictures.
  std::optional<MediaModel> compatibleEditModel() const;

  // ---- Getters of the bound space (copies) ----
  QString kind() const;
  bool active() const override { return kind() != QLatin1String("text"); }
  Json profile() const override;
  QString draft() const override;
  bool hasDraft() const;
  bool uncertain() const override;
  // The session record's "media_workspace": chat key → the space's fields.
  Json saved() const;

  // ---- Workspace sync ----
  void applyDeferred() override;
  // Keeps the local changes (true) or the other device's (false); throws
  // when the workspace cannot be read.
  QCoro::Task<> resolveConflict(bool keepMine);
  QCoro::Task<> retrySync();
  bool conflicted() const;
  std::optional<QString> syncError() const override;

  // ---- Inputs, chat modes and sent texts (media_composer_inputs.cpp) ----
  // A result file of a job as the input of the chat's task.
  void addSource(const QString& job, int n, const QString& chatKey, bool switchToEdit = true);
  Json reusableTextFiles() const override;
  void reuseTextFiles() override;
  void setPhotoChatMode(const QString& value) { setChatMode(value); }
  void setVideoChatMode(const QString& value) { setChatMode(value); }
  void setAudioChatMode(const QString& value) { setChatMode(value); }
  QString audioChatMode() const;
  bool isMediaDialog() const { return isPhotoDialog() || isVideoDialog() || isAudioDialog(); }
  void openAudioDialog(const QString& chatKey, const std::optional<QString>& modeId,
                       const std::optional<QString>& job, int n);
  void openVideoDialog(const QString& chatKey, const QString& job, int n);
  void startAudioTranscribe(const QString& chatKey, const QString& job, int n);
  void startAudioSpeech(const QString& text, const QString& chatKey);
  void insertPrompt(const QString& text);
  // A sent chat message is no draft any more where a space still holds it.
  void textSent(const QString& draftKey, const QString& chatKey, const QString& text);

  // ---- Request body, quotes and submission safety (media_composer_quote.cpp) ----
  static constexpr int kQuoteDelayMs = 450;
  // The request that is quoted and then submitted; a deep copy.
  Json body(const QString& text, const Json& attachments) const;
  QCoro::Task<> refreshQuote();
  const std::optional<MediaQuote>& currentQuote() const { return _currentQuote; }
  std::optional<QString> quoteError() const override { return _quoteError; }
  bool quoting() const { return _quoting; }
  quint64 quoteGeneration() const { return _quoteGeneration; }
  // What a failed quote request shows.
  static QString quoteFailureText(const std::exception_ptr& error);
  QString priceLabel() const override;
  // The amount of the current quote while it is fresh.
  std::optional<double> estimate() const;
  // The uncertain submission of a chat: kept until its outcome is known.
  void armSubmission(const QString& chatId, const Json& body);
  void settleSubmission(const QString& chatId, const QString& submissionId);
  bool uncertainIn(const QString& chatId) const;
  QCoro::Task<> recoverSubmission() override;
  QCoro::Task<> allowSeparateSubmission() override;
  void armRepeat(const QString& chatId, const QString& key, const Json& request);
  void settleRepeat(const QString& chatId, const QString& key);
  std::optional<Json> repeatRequest(const QString& chatId, const QString& key) const;
  // Puts a past job's request into the chat's profile of its task.
  bool restoreRequest(const Json& request, const QString& chatKey);
  bool hasRequestDraftConflict(const Json& request, const QString& chatKey) const;
  // The markers of a session record's "media_workspace"; drafts come from
  // the server's workspace.
  void restoreMarkers(const Json& saved);
  static constexpr int kMaxRestoredSpaces = 500;
  static constexpr int kMaxRepeats = 200;
  static constexpr size_t kMaxMarkerBytes = 1024 * 1024;

  // ---- What the chat screen calls (ChatMediaHooks) ----
  void bind(SendingFace sending, const QString& draftKey, const QString& initialText,
            const Json& initialFiles) override;
  void unbind(SendingFace sending) override;
  std::optional<QString> boundKey() const override { return _thread; }
  quint64 revision() const override { return _generation; }
  Json files() const override;
  std::optional<QString> blocked(bool audio, bool picture, bool video) const override;
  void rekey(SendingFace sending, const QString& from, const QString& chatId) override;
  int listen(std::function<void()> listener) override;
  void unlisten(int id) override;
  const std::optional<MediaCatalog>& catalog() const override { return _catalog; }
  bool catalogAnswered() const override { return _catalogLoaded; }
  bool catalogFailed() const override { return _catalogFailed; }
  void refresh(SendingFace sending) override;
  bool loading() const { return _refreshing; }
  bool pick(SendingFace sending, const MediaMode& mode, const QString& draftKey,
            const std::optional<QString>& stylePreset = std::nullopt,
            const std::optional<QString>& withModel = std::nullopt) override;
  // `pick` with a job's result file ({"job", "n"}) as the task's input.
  bool pickFrom(SendingFace sending, const MediaMode& mode, const QString& draftKey, const Json& from);
  bool leave(SendingFace sending) override;
  void setChatMode(const QString& value) override;
  QString activeKind() const override { return kind(); }
  std::optional<MediaMode> mode() const override;
  bool isVideoDialog() const override { return _dialogOf("video"); }
  bool isPhotoDialog() const override { return _dialogOf("image"); }
  bool isAudioDialog() const override { return _dialogOf("audio"); }
  bool songWriting() const override;
  QString model() const override;
  Json options() const override;
  // Earlier results taken as input: "sources" then "source", repeats skipped.
  Json sources() const override;
  static constexpr int kMaxSources = 14;
  std::optional<Json> source() const;
  bool hasAnySource() const { return !sources().empty(); }
  void removeSource(const QString& job, int n);
  QString lyrics() const override;
  void clearSources() override;
  void lyricsSent(const QString& draftKey, const QString& chatId, const QString& task) override;

  // ---- Prompt improvement (media_composer_prompt.cpp) ----
  QCoro::Task<std::optional<EngineeredPrompt>> engineerPrompt(SendingFace sending,
                                                              EngineerRequest request) override;
  void applyEnhanceResult(const EngineeredPromptResult& result, const QString& restore);
  std::optional<QString> undoEngineeredPrompt() override;
  bool canUndoEngineeredPrompt() const override { return canUndoPrompt(); }
  bool canUndoPrompt() const;
  void clearPromptBanner() override;
  std::optional<QString> promptBanner() const override { return _promptBanner; }
  QStringList promptApplied() const override { return _promptApplied; }
  bool enhancing() const { return _enhancing; }

 Q_SIGNALS:
  void changed();

 private:
  friend struct MediaComposerPeer;
  struct Space {
    QString active = QStringLiteral("text");
    Json profiles = Json::object();
    Json files = Json::object();
    Json pending = Json::object();
    Json repeats = Json::object();
    Json uncertain;  // null: none
    std::optional<Json> deferred;
    bool deferredFromSync = false;
    std::optional<QString> pendingActive;
    qint64 revision = 0;
    bool loaded = false, loading = false, syncing = false, synchronize = false;
    bool unsupported = false, conflicted = false;
    std::optional<Json> seen;
    bool lenient = false;
    Json unconfirmed = Json::array();
    std::optional<QString> syncError;
    // The armed save: a later whose generation no longer matches does nothing.
    quint64 timerGen = 0;
    bool timerArmed = false;
  };
  using SpacePtr = std::shared_ptr<Space>;

  SpacePtr _space();
  SpacePtr _spaceAt(const QString& key) const;
  const Space* _bound() const;
  static Json _profileIn(const Space& space, const QString& kind);
  static void _merge(Space& space, const Json& changes);
  void _edit(const Json& changes, bool notify = true);
  // `_edit` for any space and kind: the kept changes (none when nothing changed).
  Json _editSpace(const QString& key, const SpacePtr& space, const QString& kind, const Json& changes);
  void _invalidateQuote();
  bool _quotable() const;
  SpacePtr _spaceFor(const QString& key);
  void _notify();
  bool _guard() const;
  bool _pick(SendingFace sending, const MediaMode& mode, const QString& draftKey,
             const std::optional<QString>& stylePreset, const std::optional<QString>& withModel, const Json* from);
  // Binds the key without sync when another chat is bound.
  void _bindFor(const QString& key);
  void _appendSource(const QString& job, int n);
  std::optional<MediaMode> _modeOf(const QString& id, bool known = false) const;
  bool _dialogOf(const char* kind) const;
  static void _cancelTimer(Space& space);
  // Writes the options map as given; keys it lacks are removed.
  void _putOptions(const Json& next);
  QString _optionText(const char* key) const;
  bool _optionTrue(const char* key) const;

  // Short labels of what an improvement changed, in a fixed order.
  QStringList _formatAppliedOptions(const Json& options, const std::optional<QString>& lyrics,
                                    const std::optional<QString>& style) const;

  // Sync (media_composer_sync.cpp).
  void _schedule(const std::optional<QString>& key, const SpacePtr& space);
  QCoro::Task<> _sync(QString key, SpacePtr space);
  QCoro::Task<> _load(QString key, SpacePtr space);
  void _startLoad(const QString& key, const SpacePtr& space);
  void _accept(const SpacePtr& space, const Json& document, bool fromSync = false);
  bool _clash(const Space& space, const Json& document) const;
  static Json _unsent(const Space& space, const Json& serverProfiles);
  bool _shows(const Space& space, const Json& document) const;
  bool _waiting(const Space& space) const;
  std::optional<QString> _keyOf(const SpacePtr& space) const;
  // The text mode's draft revision of a key: the session's, 0 without it.
  qint64 _draftRevision(const QString& key) const;
  // Keeps the shown kind's local draft over the server's when that is no
  // newer, and clears the server's drafts that went out.
  void _keepNewerDraft(const SpacePtr& space, const Json& serverProfiles, const QString& theirKind);

  std::shared_ptr<Api> _apiRef() const { return _api.lock(); }

  std::weak_ptr<Api> _api;
  core::Clock* _clock;
  std::vector<std::pair<QString, SpacePtr>> _spaces;
  std::map<QString, MediaMode> _knownModes;
  std::optional<QString> _thread;
  quint64 _generation = 0;
  std::optional<MediaCatalog> _catalog;
  bool _catalogLoaded = false, _refreshing = false, _disposed = false, _catalogFailed = false;
  QString _catalogText;
  quint64 _quoteGeneration = 0;
  std::optional<MediaQuote> _currentQuote;
  std::optional<QString> _quoteError;
  bool _quoting = false;
  bool _enhancing = false;
  std::optional<QString> _promptBanner;
  QStringList _promptApplied;
  // What the last improvement replaced; undo works in its kind only.
  std::optional<QString> _undoText, _undoKind, _undoLyrics, _undoStyle, _undoStage;
  std::optional<Json> _undoOptions;
  std::map<int, std::function<void()>> _listeners;
  int _nextListener = 1;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  // The workspace reads; dispose aborts them at the transport. Saves are not here: one in flight
  // still lands.
  platform::TaskSet _reads;
};
