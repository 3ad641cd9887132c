#pragma once

// The app's media player: a QObject over the platform player of
// velmora-media (media_entry.h), loaded at the first player. Without the
// library a player plays nothing and reports the error once, as a medium
// that cannot be read.

#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>

#include "files/media_entry.h"

class QWidget;

namespace files {

class MediaPlayer : public QObject {
  Q_OBJECT
 public:
  using Status = MediaBackend::Status;
  // On the platform player of the library.
  explicit MediaPlayer(QObject* parent = nullptr);
  // On a given player; none: a player that plays nothing and says nothing.
  MediaPlayer(std::unique_ptr<MediaBackend> backend, QObject* parent);
  ~MediaPlayer() override;

  void setSource(const QUrl& url);
  void setSourceBytes(const QByteArray& bytes, const QUrl& name);
  void play();
  void pause();
  void stop();
  bool playing() const;
  qint64 position() const;
  qint64 duration() const;
  void setPosition(qint64 ms);
  Status status() const;
  QString errorText() const;
  void setLooping(bool on);
  void setVolume(float volume);
  void setRate(double rate);
  double rate() const { return _rate; }
  // The picture, made once; null without a player.
  QWidget* surface();

 Q_SIGNALS:
  void changed();
  void positionChanged(qint64 ms);
  void durationChanged(qint64 ms);
  void errorOccurred(const QString& text);

 private:
  void _attach();
  std::unique_ptr<MediaBackend> _backend;
  QString _broken;  // why there is no player
  double _rate = 1.0;
  bool _counted = false;  // a platform player, counted for the media stack's page-out
};

// The library's path (empty: the one beside the program); tests point it elsewhere.
QString& mediaLibraryPath();

// Pages the media stack out again, as the last player's going did, unless a
// player lives: for what read it in the meantime (another library's load).
void letGoOfMediaPages();

}  // namespace files
