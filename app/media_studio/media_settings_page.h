#pragma once

// The settings window's «Фото и видео» page: the amount a media job may cost
// without asking and the daily limit (saved 700 ms after the last valid
// keystroke, and at once when the page closes with one pending), what was
// spent today, the subscriptions-first switch, the default model of each
// task, the media state of the provider subscriptions with the Grok ZDR
// action, and the Eleven Music connection row. Talks to the server through
// MediaApi only.

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "api/media_records.h"
#include "core/clock.h"
#include "platform/task_set.h"

class Api;
class AppTextField;
class KitLabel;
class QStackedLayout;
class QVBoxLayout;

class MediaSettingsPage : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSaveDelayMs = 700;

  explicit MediaSettingsPage(std::shared_ptr<Api> api, QWidget* parent = nullptr,
                             core::Clock& clock = core::systemClock());
  ~MediaSettingsPage() override;

  const std::optional<MediaSettings>& settings() const { return _settings; }
  const std::optional<MediaCatalog>& catalog() const { return _catalog; }
  const std::optional<QString>& error() const { return _error; }
  bool saving() const { return _saving > 0; }
  bool zdrBusy() const { return _zdrBusy; }
  bool savePending() const { return _debounce.has_value(); }

 private:
  friend class MediaSettingsPagePeer;
  enum class Amount { autoStart, day };

  QCoro::Task<> _load();
  void _change(MediaSettings next, bool now = true);
  void _field(const QString& text, Amount which);
  static std::optional<double> _parse(const QString& text);
  void _push();
  QCoro::Task<> _save(MediaSettings sent, quint64 edit);
  QCoro::Task<> _pickDefault(MediaMode mode);
  static QString _modelLabel(const MediaMode& mode, const QString& choice);
  static QString _subSummary(const MediaSubscriptionStatus& s);
  static QString _subSubtitle(const MediaSubscriptionStatus& s);
  static QString _subIcon(const MediaSubscriptionStatus& s);
  QCoro::Task<> _disableGrokZdr();
  static QString _plain(const Json& amount);

  void _show();
  void _rebuildTop();
  void _rebuildDefaults();
  void _rebuildSubscriptions();
  void _showLines();

  std::shared_ptr<Api> _api;
  core::Clock& _clock;
  std::optional<MediaSettings> _settings;
  std::optional<MediaCatalog> _catalog;
  std::optional<QString> _error;
  // The generation of the pending delayed save; none when nothing waits.
  std::optional<quint64> _debounce;
  quint64 _debounceGen = 0;
  // Counts changes, so a save's late answer does not undo a newer one.
  quint64 _edits = 0;
  int _saving = 0;
  bool _zdrBusy = false;
  bool _loading = true;

  QStackedLayout* _screens = nullptr;
  QWidget* _spinnerScreen = nullptr;
  QWidget* _failedScreen = nullptr;
  KitLabel* _failedText = nullptr;
  QWidget* _listScreen = nullptr;
  QWidget* _top = nullptr;
  QWidget* _defaults = nullptr;
  QWidget* _subscriptions = nullptr;
  AppTextField* _autoField = nullptr;
  AppTextField* _dayField = nullptr;
  KitLabel* _errorLine = nullptr;
  KitLabel* _savingLine = nullptr;
  platform::TaskSet _tasks;
};
