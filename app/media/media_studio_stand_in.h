#pragma once

// The media composer the chat screen talks to until the studio itself is
// built: per draft key one space with a profile per kind (mode, model,
// options, chat mode, draft, lyrics, style, stage), the catalogue of
// GET /v1/media/modes, and prompt improvement with its undo. It runs no
// priced jobs and keeps no server workspace.

#include <QHash>
#include <map>
#include <memory>

#include "media/media_hooks.h"

class Api;

class MediaStudioStandIn : public ChatMediaHooks {
 public:
  MediaStudioStandIn() = default;
  ~MediaStudioStandIn() override;

  void bind(SendingFace sending, const QString& draftKey, const QString& initialText,
            const Json& initialFiles) override;
  void unbind(SendingFace sending) override;
  std::optional<QString> boundKey() const override { return _key; }
  bool active() const override;
  quint64 revision() const override { return _revision; }
  QString draft() const override;
  Json files() const override;
  void capture(const QString& text, const Json& attachments) override;
  void applyDeferred() override {}
  std::optional<QString> blocked(bool audio, bool picture, bool video) const override;
  void rekey(SendingFace sending, const QString& from, const QString& chatId) override;

  int listen(std::function<void()> listener) override;
  void unlisten(int id) override;
  const std::optional<MediaCatalog>& catalog() const override { return _catalog; }
  bool catalogAnswered() const override { return _answered; }
  bool catalogFailed() const override { return _failed; }
  void refresh(SendingFace sending) override;
  bool loading() const { return _loading; }

  bool pick(SendingFace sending, const MediaMode& mode, const QString& draftKey,
            const std::optional<QString>& stylePreset = std::nullopt,
            const std::optional<QString>& withModel = std::nullopt) override;
  bool leave(SendingFace sending) override;
  void setChatMode(const QString& value) override;
  QString activeKind() const override;
  std::optional<MediaMode> mode() const override;
  bool isVideoDialog() const override { return _dialogOf("video"); }
  bool isPhotoDialog() const override { return _dialogOf("image"); }
  bool isAudioDialog() const override { return _dialogOf("audio"); }
  bool songWriting() const override;
  QString model() const override;
  Json options() const override;
  Json sources() const override;
  QString lyrics() const override;
  Json profile() const override;
  void clearSources() override;
  void lyricsSent(const QString& draftKey, const QString& chatId, const QString& task) override;

  QCoro::Task<std::optional<EngineeredPrompt>> engineerPrompt(SendingFace sending,
                                                              EngineerRequest request) override;
  std::optional<QString> undoEngineeredPrompt() override;
  bool canUndoEngineeredPrompt() const override;

  // Sets one value of the active kind's profile ("lyrics", "style", "stage",
  // "text_model" …) and tells the listeners; nothing in text mode.
  void setValue(const QString& key, Json value);
  // An earlier job file as input of the active kind (no duplicates by "id").
  void addSource(const Json& file);

 private:
  struct Space {
    QString kind = QStringLiteral("text");
    // "text", "image", "video", "audio" → the profile map.
    std::map<QString, Json> profiles;
    std::map<QString, MediaMode> modes;  // the mode picked per kind
    // What an improvement replaced, per kind.
    std::map<QString, Json> undo;
  };
  Space* _space();
  const Space* _space() const;
  Json* _active();
  const Json* _activeProfile() const;
  bool _dialogOf(const char* kind) const;
  void _notify();
  QCoro::Task<> _load(std::shared_ptr<Api> api);

  std::optional<QString> _key;
  quint64 _revision = 0;
  std::map<QString, Space> _spaces;
  std::optional<MediaCatalog> _catalog;
  Json _lastAnswer;
  bool _answered = false, _failed = false, _loading = false, _improving = false;
  std::map<int, std::function<void()>> _listeners;
  int _nextListener = 1;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
