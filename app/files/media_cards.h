#pragma once

// Media in place: the inline audio card (play, pause, seek), the inline
// video card that hands a video to the user's
// program, and the one-medium-at-a-time rule between them.

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "files/media_player.h"

class QSlider;
class AppIconButton;
class KitLabel;

namespace files {

// Keeps one medium playing: a claim pauses the others.
class PlaybackCoordinator {
 public:
  static PlaybackCoordinator& instance();
  void claim(MediaPlayer* player);
  void release(MediaPlayer* player);
  void pauseAll();
  MediaPlayer* current() const { return _current; }

 private:
  QPointer<MediaPlayer> _current;
};

class InlineAudioCard : public QWidget {
  Q_OBJECT
 public:
  // From bytes in memory or from a file on disk.
  InlineAudioCard(QString name, QByteArray bytes, QWidget* parent = nullptr);
  InlineAudioCard(QString name, QString localFile, QWidget* parent = nullptr);
  ~InlineAudioCard() override;

  void play();
  void pause();
  void toggle();
  bool playing() const;
  bool failed() const { return _failed; }
  qint64 durationMs() const;
  MediaPlayer* player() const { return _player; }
  QString timeText() const;  // "0:07 / 1:30"

 private:
  void _build();
  void _refresh();
  QString _name;
  MediaPlayer* _player = nullptr;
  AppIconButton* _button = nullptr;
  QSlider* _seek = nullptr;
  KitLabel* _time = nullptr;
  bool _failed = false;
};

// A video block's card: its name and an open action; opening fetches the
// bytes once and hands them to the user's program, or saves them.
class InlineVideoCard : public QWidget {
  Q_OBJECT
 public:
  using Fetch = std::function<QCoro::Task<QByteArray>()>;
  InlineVideoCard(QString name, Fetch fetch, std::function<void()> onSaveFallback, QWidget* parent = nullptr);
  QCoro::Task<bool> open();  // true when handed to the program

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QString _name;
  Fetch _fetch;
  std::function<void()> _fallback;
  bool _busy = false;
};

}  // namespace files
