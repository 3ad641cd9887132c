#pragma once

// The media job card of replies: the "velmora-media" fence names a job, and
// the card finds it (the job memory, the file shelf, the server), polls it
// every 2 s while it is queued or running, shows its title, makers,
// parameters, progress with cancel, the failure with recheck, and once done
// its pictures (grid, viewer, before and after), video, audio or transcript
// with save and copy, and its cost. The state lives with the feed block, so
// it keeps polling while its row is off screen; the view is made while the
// row is shown.

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <map>
#include <memory>
#include <optional>

#include "api/media_records.h"
#include "markdown/md_build.h"
#include "platform/task_set.h"
#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"

namespace rich {
struct ReplyRegistry;
}

namespace media_card {

// One load of a file's preview, shared by the tile and the video poster.
struct Preview {
  bool done = false;
  std::optional<QByteArray> bytes;
  QImage image;  // decoded at the grid's width
};

// The live part of one card.
class MediaJobCard : public QObject {
  Q_OBJECT
 public:
  MediaJobCard(feed::RichBlockContext env, QString jobId);
  ~MediaJobCard() override;

  const QString& jobId() const { return _jobId; }
  const std::optional<MediaJob>& job() const { return _job; }
  const feed::RichBlockContext& env() const { return _env; }
  bool loadFailed() const { return _loadFailed; }
  bool busy() const { return _busy; }
  bool sawRunning() const { return _sawRunning; }
  int failures() const { return _failures; }
  bool pollPending() const { return _pollPending; }
  qint64 selected() const { return _selected; }
  void select(qint64 n);
  bool promptOpen() const { return _promptOpen; }
  void togglePrompt();
  bool wordsOpen() const { return _wordsOpen; }
  void toggleWords();

  // Finds the job: the memory at once, else a poll.
  void begin();
  void retryLoad();
  void cancel();
  void recheck();
  // Runs the pending poll now (tests drive the clock instead).
  void pollNow();

  // The file a picture action means: the selected one, else the first.
  std::optional<MediaFile> shownFile() const;
  // The preview of file n, loaded on first ask; a forced one loads again.
  const Preview& preview(const MediaFile& file, int decodeWidth, bool force = false);
  QCoro::Task<std::optional<QByteArray>> loadFull(MediaFile file, bool fallbackPreview);
  void open(int index, QPointer<QWidget> context);
  void download();
  void copyImage();
  // The audio file n as the input of the chat's transcription.
  void transcribe(qint64 n);

  // Before and after of an edit.
  bool canCompare() const;
  bool comparing() const { return _comparing; }
  bool compareFailed() const { return _compareFailed; }
  const std::optional<std::pair<QByteArray, QByteArray>>& comparePair() const { return _comparePair; }
  void setComparing(bool on);

 Q_SIGNALS:
  void changed();

 private:
  friend class MediaCardView;
  QCoro::Task<> _poll();
  void _schedule();
  void _show(MediaJob job);
  void _prefetch();
  void _say(const QString& text, bool bad = true) const;
  QCoro::Task<std::optional<QByteArray>> _beforeBytes();

  feed::RichBlockContext _env;
  QString _jobId;
  std::optional<MediaJob> _job;
  bool _fetched = false, _loadFailed = false, _busy = false, _sawRunning = false, _disposed = false;
  bool _pollPending = false;
  quint64 _pollGen = 0;
  int _failures = 0;
  qint64 _selected = 0;
  bool _promptOpen = false, _wordsOpen = false;
  std::map<qint64, Preview> _previews;
  bool _comparing = false, _compareFailed = false;
  std::optional<QString> _compareKey;
  quint64 _compareGen = 0;
  std::optional<std::pair<QByteArray, QByteArray>> _comparePair;
  platform::TaskSet _tasks;
};

}  // namespace media_card

// The card of a fence body, or none for a body it cannot use.
feed::BlockPtr buildMediaBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                               const QString& body);
void registerMediaKind(rich::ReplyRegistry& registry);
