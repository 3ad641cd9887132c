#pragma once

// The platform media player behind a small interface. Qt Multimedia and its
// widgets (and the FFmpeg and sound libraries they bring) live in the library
// velmora-media beside the app, loaded at the first audio card or video, so a
// start never pays for them.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace files {

// One player of sound and pictures. Events go to the callbacks, on the
// player's thread; a player being destroyed calls none of them.
class MediaBackend {
 public:
  enum class Status { loading, ready, ended, invalid };
  virtual ~MediaBackend() = default;
  virtual void setSource(const QUrl& url) = 0;
  // Bytes in memory; `name` (a file address) tells their kind.
  virtual void setSourceBytes(const QByteArray& bytes, const QUrl& name) = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void stop() = 0;
  virtual bool playing() const = 0;
  virtual qint64 position() const = 0;
  virtual qint64 duration() const = 0;
  virtual void setPosition(qint64 ms) = 0;
  virtual Status status() const = 0;
  virtual QString errorText() const = 0;  // empty: no error
  virtual void setLooping(bool on) = 0;
  virtual void setVolume(float volume) = 0;
  virtual void setRate(double rate) = 0;
  // The picture, made at the first call; the player deletes it when it goes.
  virtual QWidget* surface() = 0;

  std::function<void()> onChanged;  // the status, playing or the error changed
  std::function<void(qint64)> onPosition;
  std::function<void(qint64)> onDuration;
  std::function<void(QString)> onError;
};

}  // namespace files

// The library's entry: a new player the caller owns.
#define VELMORA_MEDIA_ENTRY_SYMBOL "velmora_media_open"
using VelmoraMediaEntry = files::MediaBackend* (*)();
