#pragma once

// Media in place: the inline audio card (waveform seek, speed, download,
// played from the disk audio cache), the inline video card (open, download
// from the disk video cache first, optionally an inline player), and the
// one-medium-at-a-time rule between them and the voice deck.

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "files/media_player.h"
#include "platform/task_set.h"
#include "state/files_face.h"
#include "ui/blocks/feed_block.h"
#include "voice/voice_deck.h"

class AppButton;
class AppIconButton;
class KitLabel;

namespace voice {
class DiskAudioCache;
class DiskVideoCache;
}  // namespace voice

namespace files {

class VideoView;

// Keeps one medium playing: a video's claim runs the pausers of the other
// media (the audio cards add theirs), and audio takes the right away with
// `pauseAll`.
class VideoPlaybackCoordinator {
 public:
  static VideoPlaybackCoordinator& instance();
  void claim(MediaPlayer* player);
  void release(MediaPlayer* player);
  // Pauses the current video and drops it.
  void pauseAll();
  MediaPlayer* current() const { return _current; }
  // Never removed.
  void addPauser(std::function<void()> pause) { _pausers.push_back(std::move(pause)); }

 private:
  QPointer<MediaPlayer> _current;
  std::vector<std::function<void()>> _pausers;
};

// The 24 levels drawn when a card has no bars of its own.
const std::vector<int>& fallbackBars();
// "1×", "1,25×", "2×".
QString formatRate(double rate);

// The waveform's lines for a canvas: vertical strokes of `stroke` width.
struct WaveLine {
  qreal x, top, bottom;
  bool played;
};
std::vector<WaveLine> waveLines(const std::vector<int>& bars, QSizeF size, double progress, qreal* stroke = nullptr);

namespace detail {
class AudioWave;
class AudioPlayButton;
class AudioRateChip;
}  // namespace detail
class VideoSeekBar;

// The speeds a tap on a speed chip steps through, wrapping; a speed not in
// the list gives 1.
double nextRate(double rate);

class InlineAudioCard : public QWidget {
  Q_OBJECT
 public:
  using Load = std::function<QCoro::Task<std::optional<QByteArray>>()>;
  struct Config {
    QString cacheKey;  // empty: no caching
    QString name;
    Load load;
    std::optional<std::vector<int>> bars;
    std::optional<double> seconds;
    std::optional<QString> title;
    std::function<QCoro::Task<>()> onDownload;
    // None: the app's cache, the system's player and the app's deck.
    voice::DiskAudioCache* cache = nullptr;
    voice::MakeAudio makeAudio;
    voice::VoiceDeck* deck = nullptr;
  };
  static constexpr int kMaxWidth = 440;

  explicit InlineAudioCard(Config config, QWidget* parent = nullptr);
  ~InlineAudioCard() override;

  // A new configuration: another key drops what plays.
  void setConfig(Config config);
  const Config& config() const { return _config; }

  void toggle();
  void seekToFraction(double fraction);
  void cycleRate();
  QCoro::Task<> download();

  bool loading() const { return _loading; }
  bool playing() const { return _playing; }
  bool failed() const { return _failed; }
  // The last start found nowhere to play sound; a tap tries again.
  bool noSound() const { return _noSound; }
  static QString noSoundText() { return QStringLiteral("Нет звука: звуковой сервер не найден"); }
  bool downloading() const { return _downloading; }
  bool hasPlayer() const { return bool(_players); }
  std::chrono::milliseconds position() const { return _position; }
  std::chrono::milliseconds duration() const { return _duration; }
  double rate() const { return _rate; }
  int generation() const { return _generation; }
  // The folder the playing file sits in (tests).
  QString tempFolder() const;
  QString timeText() const;
  QString titleText() const;
  QString buttonLabel() const;
  QString rateText() const { return formatRate(_rate); }
  double progress() const;
  const std::vector<int>& shownBars() const;

  // Pauses for another medium: a running load is abandoned.
  void pauseFromExternal();

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  QCoro::Task<> _startPlayback(std::optional<double> fraction);
  void _releaseAudio();
  void _maybePrefetch();
  void _onDeck();
  void _refresh();
  void _playerCall(QCoro::Task<> task);
  voice::VoiceDeck& _deck() const;

  Config _config;
  std::unique_ptr<voice::Players> _players;
  std::optional<voice::AudioTempHandle> _temp;
  bool _loading = false, _playing = false, _failed = false, _downloading = false, _noSound = false;
  std::chrono::milliseconds _position{0}, _duration{0};
  double _rate = 1.0;
  int _generation = 0;
  bool _shown = false;

  detail::AudioPlayButton* _button = nullptr;
  detail::AudioWave* _wave = nullptr;
  KitLabel* _time = nullptr;
  detail::AudioRateChip* _chip = nullptr;
  AppIconButton* _download = nullptr;
  KitLabel* _title = nullptr;
  platform::TaskSet _tasks;  // its playback's load; it is aborted with it
};

// One video file in the chat: its name, «Открыть» (the caller's) and a
// download that takes the disk video cache's copy first. With
// `inlinePlayer` it plays above its row instead of offering «Открыть».
class InlineVideoCard : public QWidget {
  Q_OBJECT
 public:
  struct Config {
    FilesFace state;
    QString name;
    QString streamPath;
    QString cacheKey;
    std::function<QCoro::Task<QByteArray>()> loadBytes;
    std::function<void()> onOpen;
    double aspect = 16.0 / 9.0;
    int maxWidth = 420;
    bool inlinePlayer = false;
    voice::DiskVideoCache* cache = nullptr;  // none: the app's
  };

  explicit InlineVideoCard(Config config, QWidget* parent = nullptr);

  QCoro::Task<> download();
  bool downloading() const { return _downloading; }
  AppButton* openButton() const { return _open; }
  AppIconButton* downloadButton() const { return _save; }
  VideoView* player() const { return _player; }
  const Config& config() const { return _config; }
  // With the inline player: seeks to a fraction of the length, steps the speed.
  void seekToFraction(double fraction);
  void cycleRate();
  double rate() const { return _rate; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  int _playerHeight(int width) const;
  void _refresh();
  void _attach();
  Config _config;
  bool _downloading = false;
  AppButton* _open = nullptr;
  AppIconButton* _save = nullptr;
  KitLabel* _name = nullptr;
  VideoView* _player = nullptr;
  VideoSeekBar* _seek = nullptr;
  detail::AudioRateChip* _chip = nullptr;
  QPointer<MediaPlayer> _attached;
  double _rate = 1.0;
};

// The video card of an attachment: "/v1/attachments/<id>/view", key
// "att-<id>", the ranged download, opened in the viewer.
InlineVideoCard::Config attachmentVideoCard(QPointer<QWidget> context, FilesFace state, const QString& attachmentId,
                                            const QString& name);

// A feed block holding the card while its row is on screen. Cards of the
// same key share one block while any of them is shown, so a rebuilt row
// keeps its player.
feed::BlockPtr videoCardBlock(InlineVideoCard::Config config);

}  // namespace files
