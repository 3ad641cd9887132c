#pragma once

// The chat's artifacts beside (or over) the chat: one artifact at a time in
// one of its versions, stepping through versions, a line diff against the
// version before, copying, saving and asking the AI for a change. Version
// records and attachment texts are fetched once each, shared by concurrent
// askers, and kept in small first-in-first-out caches.

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/failure_kind.h"
#include "files/artifacts_api.h"
#include "platform/async.h"
#include "platform/task_set.h"
#include "reply/reply_body.h"

class Api;
class AppButton;
class AppIconButton;
class KitLabel;
class QVBoxLayout;

namespace files {

inline constexpr qint64 kArtifactTextLimit = 614400;

// The window is wide enough for the panel to stand beside the chat.
bool artifactPanelBeside(qreal windowWidth);
// Names whose text the panel shows.
bool artifactReadable(const QString& name);

// An insertion-ordered map that evicts its oldest entries.
template <class V>
struct FifoCache {
  QStringList order;
  QHash<QString, V> values;
  bool contains(const QString& k) const { return values.contains(k); }
  const V* find(const QString& k) const {
    auto it = values.find(k);
    return it == values.end() ? nullptr : &*it;
  }
  void insert(const QString& k, V v) {
    if (!values.contains(k)) order.append(k);
    values.insert(k, std::move(v));
  }
  void trim(qsizetype max, const QSet<QString>& kept) {
    for (qsizetype i = 0; qsizetype(values.size()) > max && i < order.size();) {
      if (kept.contains(order[i])) {
        ++i;
        continue;
      }
      values.remove(order[i]);
      order.removeAt(i);
    }
  }
  void clear() {
    order.clear();
    values.clear();
  }
};

// The page views of HTML artifacts, given by the feature that draws pages and
// reached through the environment's wiring. Not wired: the text as code.
struct ArtifactPages {
  static constexpr const char* kName = "files.artifactPages";
  // The JSON body of an HTML block as its card (behind its consent gate); none when it is not one.
  std::function<feed::BlockPtr(const feed::RichBlockContext& env, const QString& body)> htmlBlock;
  // HTML text as a page: the title, 360 px high, on its preview tab, without storage.
  std::function<feed::BlockPtr(const feed::RichBlockContext& env, const QString& html, const QString& title)> htmlPage;

  template <class V>
  void slots(V&& v) const {
    v("htmlBlock", htmlBlock);
    v("htmlPage", htmlPage);
  }
};

class ArtifactPanel : public QWidget {
  Q_OBJECT
 public:
  struct Config {
    std::shared_ptr<Api> api;
    QString threadId;
    std::function<void()> onClose;
    std::function<void(const QString&)> onAsk;
    std::function<void(const QString& text, NoticeMark mark)> notice;
    // The blocks' environment for the content ("artifacts"); none: the api alone.
    std::function<feed::RichBlockContext()> richEnv;
    std::optional<QString> revision;
    bool overlay = false;
  };
  explicit ArtifactPanel(Config config, QWidget* parent = nullptr);
  ~ArtifactPanel() override;

  // A new configuration from the chat screen.
  void setConfig(Config config);

  // Live state.
  const std::vector<Artifact>& artifacts() const { return _artifacts; }
  bool loading() const { return _loading; }
  const std::optional<QString>& error() const { return _error; }
  const std::optional<QString>& selectedId() const { return _selectedId; }
  std::optional<int> chosenVersion() const { return _chosenVersion; }
  bool compare() const { return _compare; }
  const Artifact* artifact() const;
  int version() const;
  std::optional<QString> textOf(const Artifact& a, int v) const;
  const FifoCache<ArtifactVersion>& versionCache() const { return _versionCache; }
  const FifoCache<QString>& textCache() const { return _textCache; }
  const QStringList& tooLarge() const { return _tooLarge; }
  int requestsMade() const { return _requests; }
  // The shown content's key ("artifact-empty", "diff-…", "md-…", "file-only", …).
  QString contentKey() const;
  QWidget* content() const { return _content; }
  QString versionLabel() const;
  QString diffSummary() const;

  QCoro::Task<> reload(bool quiet = false);
  QCoro::Task<> ensure(Artifact artifact, int n);
  void select(const QString& id);
  void go(int n);
  void toggleCompare();
  QCoro::Task<> copy();
  QCoro::Task<> save();
  void ask();

 Q_SIGNALS:
  void redrawn();

 private:
  static QString keyOf(const QString& id, int n) { return id + u'#' + QString::number(n); }
  QCoro::Task<> _loadVersions();
  void _trimCaches();
  void _redraw();
  QWidget* _body();
  void _say(const QString& text, NoticeMark mark);
  ArtifactsApi& _apiClient();

  Config _config;
  std::unique_ptr<ArtifactsApi> _client;
  std::vector<Artifact> _artifacts;
  bool _loading = true;
  std::optional<QString> _error;
  std::optional<QString> _selectedId;
  std::optional<int> _chosenVersion;
  bool _compare = false;
  FifoCache<ArtifactVersion> _versionCache;
  FifoCache<QString> _textCache;
  QStringList _tooLarge;
  QHash<QString, std::shared_ptr<platform::Completion>> _pendingVersions, _pendingTexts;
  int _reloadCount = 0;
  int _requests = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

  QVBoxLayout* _column = nullptr;
  AppIconButton* _kindIcon = nullptr;
  AppButton* _picker = nullptr;
  KitLabel* _title = nullptr;
  AppIconButton* _close = nullptr;
  QWidget* _versionBar = nullptr;
  AppIconButton *_prev = nullptr, *_next = nullptr;
  KitLabel* _versionText = nullptr;
  AppButton* _diffToggle = nullptr;
  QWidget* _content = nullptr;
  QString _contentKey;
  QWidget* _footer = nullptr;
  AppButton *_copyButton = nullptr, *_saveButton = nullptr, *_askButton = nullptr;
  platform::TaskSet _tasks;  // its artifact and version loads; they are aborted with it
};

}  // namespace files
