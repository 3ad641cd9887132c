#pragma once

// The full-screen talk with the assistant: live voice over the assistant's
// live socket when the server offers it (asked once per installation), turn
// by turn otherwise or after a fallback; the avatar with its mood, the
// caption, hints, both transcripts and the round controls.

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "api/assistant_records.h"
#include "platform/link_clock.h"
#include "platform/task_set.h"
#include "talk/live_controller.h"
#include "state/talk_face.h"
#include "talk/talk_controller.h"

class AppButton;
class AppChip;
class AppIconButton;
class AppModalHost;
class AvatarLevel;
class AssistantAvatar;
class KitLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace talk {

class RoundButton;

// The state caption of a live session.
QString liveCaption(LivePhase phase, const std::optional<QString>& endReason);
// "wss://host/v1/assistant/live/socket?ticket=…&lang=…&rate=24000".
QString liveSocketAddress(const QString& server, const QString& ticket, const QString& lang, int rate);
// The live voice consent: true only when confirmed.
QCoro::Task<bool> askLiveConsent(QWidget* context);

// What the page makes and asks; tests hand their own.
struct TalkPageDeps {
  std::function<std::unique_ptr<LiveController>(const TalkFace&)> makeLive;
  std::function<std::unique_ptr<TalkController>(const TalkFace&)> makeClassic;
  std::function<QCoro::Task<std::optional<LiveStatus>>(const TalkFace&)> liveStatus;
  std::function<QCoro::Task<bool>(QWidget*)> askConsent = &askLiveConsent;
  std::shared_ptr<platform::LinkClock> clock = platform::LinkClock::system();

  // The server's: live talk over connectTerminalSocket, classic over the
  // session's Api and the system's microphone and speech player.
  static TalkPageDeps system();
};

class TalkPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kRetryDelay{600};
  static constexpr const char* kAskedKey = "kavri.live-voice.asked";
  static constexpr std::chrono::milliseconds kNoticeShown{4000};

  // Pushes the page over the context's window; completes when it closes.
  static QCoro::Task<> open(QWidget* context, TalkFace talk);

  TalkPage(TalkFace talk, TalkPageDeps deps, AppModalHost* host = nullptr, QWidget* parent = nullptr);
  ~TalkPage() override;

  bool isLive() const;
  bool classic() const { return _classic; }
  bool connecting() const { return _connecting; }
  bool failed() const { return _failed; }
  bool retryPending() const { return bool(_retryTimer); }
  // No microphone was found: the page says so and offers typing.
  bool micMissing() const;
  LiveController* live() const { return _live.get(); }
  TalkController* talk() const { return _c.get(); }
  QString caption() const;
  QString hint() const;
  QString modeLine() const;
  // The notice shown at the bottom; empty when none.
  QString notice() const;
  // "Завершить": closes both talks and the page.
  QCoro::Task<> closePage();
  // A tap anywhere in the talk area.
  void tapArea();
  // The main round control.
  void pressMain();
  QCoro::Task<> again(bool resetRetries = true);
  QCoro::Task<> switchLiveProvider(QString id);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QCoro::Task<> _begin();
  QCoro::Task<std::optional<LiveStatus>> _askConsent(std::optional<LiveStatus> status);
  void _startClassic();
  void _syncLive();
  void _leave();
  void _refreshThreadOnExit();
  void _openLiveSettings();
  QString _heardText() const;
  QString _replyText() const;
  QString _shownProvider() const;
  void _rebuild();
  void _layoutArea();
  void _showNotice(const QString& text);
  void _placeNotice();

  TalkFace _talk;
  TalkPageDeps _deps;
  QPointer<AppModalHost> _host;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

  std::unique_ptr<TalkController> _c;
  std::unique_ptr<LiveController> _live;
  bool _connecting = false, _classic = false, _failed = false, _left = false, _closing = false;
  bool _liveMicMissing = false;  // the live session found no microphone
  int _retries = 0;
  int _generation = 0;
  std::optional<QString> _liveProvider, _shownError;
  std::shared_ptr<void> _retryTimer;

  AvatarLevel* _level = nullptr;
  QWidget* _top = nullptr;
  std::vector<std::pair<QString, AppChip*>> _chips;
  AppIconButton* _settings = nullptr;
  QWidget* _area = nullptr;
  QScrollArea *_scroll = nullptr, *_textScroll = nullptr;
  QWidget* _gap = nullptr;
  QWidget* _column = nullptr;
  AssistantAvatar* _avatar = nullptr;
  KitLabel *_name = nullptr, *_caption = nullptr, *_mode = nullptr, *_hint = nullptr, *_error = nullptr,
           *_heard = nullptr, *_reply = nullptr;
  AppButton *_reconnect = nullptr, *_systemSettings = nullptr, *_typeInstead = nullptr;
  RoundButton *_main = nullptr, *_end = nullptr;
  QWidget* _notice = nullptr;
  QTimer* _noticeTimer = nullptr;
  platform::TaskSet _tasks;  // the page's status loads; they are aborted with it
};

}  // namespace talk
