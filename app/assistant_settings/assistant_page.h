#pragma once

// The settings section "Помощник": one scrolling page over the session's
// assistant hub. Every control hands a settings patch to `put`, which merges
// it into the hub at once and sends the patches in order (the chain lives
// with the hub, so saves begun at close still end). Rebuilds keep each block
// whose values did not change, so a focused field is never remade.
// Uses the state (hub, session), the kit, the settings window's time picker
// and page stack, and the assistant's own pages (self-check, activity).

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QTime>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "api/assistant_info.h"
#include "api/assistant_records.h"
#include "core/clock.h"
#include "core/failure_kind.h"
#include "core/json.h"
#include "platform/async.h"
#include "platform/task_set.h"
#include "ui/kit/keyed_children.h"

class Api;
class AppState;
class AppTextField;
class AssistantHub;
class QSlider;
class QVBoxLayout;

namespace platform {
class Prefs;
}
namespace voice {
class SpeechPlayer;
}

namespace assistant_settings {

struct TrustedSession;

// What the page uses of the session; every member reads empty or does
// nothing once the session is gone.
struct AssistantPageSession {
  std::function<AssistantHub*()> hub;
  std::function<std::shared_ptr<Api>()> api;
  std::function<void(const Json& info)> syncThread;
  std::function<void(const QString& text, NoticeMark mark)> say;
  std::function<Json()> models;
  std::function<Json()> machines;
  std::function<QCoro::Task<>()> loadModels, loadMachines;
  // The service models page of the models settings, made to be pushed.
  std::function<QWidget*()> servicePage;
  // The session's preferences, where the live-status switches are read; none: not read.
  platform::Prefs* prefs = nullptr;

  static AssistantPageSession of(AppState& state);
};

class AssistantPage : public QWidget {
  Q_OBJECT
 public:
  using TimePicker = std::function<QCoro::Task<std::optional<QTime>>(QWidget* context, QTime at, QString help)>;
  enum class Shown { disabled, loading, unsupported, failed, shown };
  enum class TextKey { name, persona, checklist };

  explicit AssistantPage(AssistantPageSession session, int typingPauseMs = 700, QWidget* parent = nullptr,
                         core::Clock* clock = nullptr);
  ~AssistantPage() override;

  // The 24-hour picker; the settings window's dialog unless set.
  void setTimePicker(TimePicker pick) { _pickTime = std::move(pick); }
  // The consent asked before live voice goes on; the voice talk's dialog unless set.
  void setAskConsent(std::function<QCoro::Task<bool>(QWidget*)> ask) { _askConsent = std::move(ask); }
  // The speech player of a sample; the system's audio unless set.
  void setMakePlayer(std::function<std::unique_ptr<voice::SpeechPlayer>()> make) { _makePlayer = std::move(make); }
  bool previewing() const { return _previewing; }

  // The save operation: completes when this save (and every earlier one) ended.
  std::shared_ptr<platform::Completion> put(Json patch, std::optional<int> pause = std::nullopt);
  QCoro::Task<> load();
  void syncFields(const AssistantInfo& info, bool force, QList<TextKey> forceKeys = {});
  static bool missingSelectedModel(const AssistantSettings& settings, const Json& models);

  Shown shown() const;
  const std::optional<QString>& error() const { return _error; }
  AppTextField* field(TextKey key) const;
  bool pendingText(TextKey key) const;
  bool noticesOff() const { return _noticesOff; }
  const std::optional<std::vector<AssistantMonitor>>& monitors() const { return _monitors; }
  // Some load or call the page started has not ended yet.
  bool busy() const { return _tasks.size() > 0; }
  // Rebuilds now (changes rebuild on the next turn of the event loop).
  void rebuild();
  int builds() const { return _builds; }

 private:
  struct Text {
    QPointer<AppTextField> box;
    QString text;
    quint64 gen = 0;
    bool pending = false;
  };

  AssistantHub* _hub() const;
  void _changed();
  void _fill();
  void _scheduleRebuild();
  void _refocus(const QString& block, const QString& named, const char* kind);
  Text& _text(TextKey key);
  const Text& _text(TextKey key) const;
  void _typed(TextKey key, const QString& text);
  void _saveText(TextKey key);
  void _say(const QString& text, NoticeMark mark = {});
  void _pick(std::function<QCoro::Task<>(QPointer<AssistantPage>)> make);
  QWidget* _block(const QString& key, const QString& signature, const std::function<QWidget*()>& make);
  QWidget* _textBlock(TextKey key);

  // Sections.
  void _buildShown(const AssistantInfo& info);
  QWidget* _power(const AssistantInfo& info);
  QWidget* _identity();
  QWidget* _avatar(const AssistantSettings& s);
  QWidget* _where(const AssistantInfo& info);
  QWidget* _sources(const AssistantInfo& info);
  QWidget* _important(const AssistantSettings& s);
  QWidget* _quiet(const AssistantSettings& s);
  QWidget* _digests(const AssistantSettings& s);
  QWidget* _timing(const AssistantSettings& s);
  QWidget* _duty(const AssistantSettings& s);
  QWidget* _monitorsSection();
  QWidget* _weekly(const AssistantSettings& s);
  QWidget* _location(const AssistantSettings& s);
  QWidget* _learning(const AssistantInfo& info);
  TrustedSession _trusted() const;
  QWidget* _models(const AssistantInfo& info);
  QWidget* _tools(const AssistantInfo& info);
  QWidget* _routes();
  QWidget* _health();
  QWidget* _actions(const AssistantSettings& s);
  void _voice(const AssistantInfo& info);
  void _voiceLive(const AssistantInfo& info);
  void _voiceChoices(const AssistantInfo& info);
  void _voiceTail(const AssistantInfo& info);
  void _speedMoved(int step);
  QList<AssistantMachine> _offeredMachines(const AssistantInfo& info) const;

  static QCoro::Task<> _save(AssistantPageSession session, std::shared_ptr<const bool> alive, AssistantHub* hub,
                             std::shared_ptr<platform::Completion> before, Json patch, std::optional<int> pause,
                             QPointer<AssistantPage> page);
  static QCoro::Task<> _load(QPointer<AssistantPage> self);
  static QCoro::Task<> _loadNotices(QPointer<AssistantPage> self);
  static QCoro::Task<> _enableNotices(QPointer<AssistantPage> self);
  static QCoro::Task<> _loadMonitors(QPointer<AssistantPage> self);
  static QCoro::Task<> _stopMonitor(QPointer<AssistantPage> self, QString id);
  static QCoro::Task<> _run(QPointer<AssistantPage> self, bool check);
  static QCoro::Task<> _setGeo(QPointer<AssistantPage> self, bool on);
  static QCoro::Task<> _time(QPointer<AssistantPage> self, QString current, QString title, Json patchOf);
  static QCoro::Task<> _choose(QPointer<AssistantPage> self, QString title, qint64 current, QList<qint64> values,
                               int labels, Json patchOf);
  static QCoro::Task<> _machine(QPointer<AssistantPage> self);
  static QCoro::Task<> _editSource(QPointer<AssistantPage> self, int at);
  static QCoro::Task<> _modelsLoaded(QPointer<AssistantPage> self);
  static QCoro::Task<> _chooseModel(QPointer<AssistantPage> self, QString key);
  static QCoro::Task<> _setLive(QPointer<AssistantPage> self, bool on);
  static QCoro::Task<> _chooseVoice(QPointer<AssistantPage> self, QString what, QString provider);
  static QCoro::Task<> _preview(QPointer<AssistantPage> self);

  AssistantPageSession _session;
  int _pauseMs;
  core::Clock* _clock;
  TimePicker _pickTime;
  Text _name, _persona, _checklist;
  bool _filled = false;
  bool _filling = false;
  std::optional<QString> _error;
  bool _unsupported = false;
  bool _noticesOff = false, _enabling = false, _checking = false, _digesting = false, _geoBusy = false;
  std::optional<std::vector<AssistantMonitor>> _monitors;
  std::function<QCoro::Task<bool>(QWidget*)> _askConsent;
  std::function<std::unique_ptr<voice::SpeechPlayer>()> _makePlayer;
  std::unique_ptr<voice::SpeechPlayer> _player;
  bool _previewing = false, _speedOnly = false;
  QPointer<QSlider> _speed;
  int _listenToken = -1;
  std::shared_ptr<const bool> _hubAlive;
  AssistantHub* _listened = nullptr;
  bool _rebuildQueued = false;
  int _builds = 0;
  QVBoxLayout* _column;
  KeyedChildren _keyed;
  QHash<QString, QString> _signatures;
  platform::TaskSet _tasks;
};

}  // namespace assistant_settings
