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
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "api/media_records.h"
#include "core/failure_kind.h"
#include "markdown/md_build.h"
#include "platform/task_set.h"
#include "reply/reply_body.h"
#include "state/studio_face.h"
#include "ui/blocks/feed_block.h"

class Api;
class MediaComposer;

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
  // The transcript into the chat's speech task.
  void speak(const QString& text);
  // Result file n as an input picture of the chat's task.
  void addRef(qint64 n);

  // Repeats and follow-ups; `context` holds their questions, menus and sheets.
  // The chat's media space of the job keeps a repeat's marker until the
  // server accepted or surely refused it.
  void again(QPointer<QWidget> context);
  void againWithModel(const QString& model, QPointer<QWidget> context);
  // The menu of other models under `anchor`.
  void otherModel(QPointer<QWidget> anchor);
  // The mode's whole model list in a sheet.
  void tryAnotherModel(QPointer<QWidget> context);
  // The job's request back into the composer, then the mode and model picker.
  void openStudio(std::optional<MediaMode> mode, QPointer<QWidget> context);
  // A follow-up mode with the selected result as its input.
  void continueMode(const QString& modeId);
  void discussPhoto(qint64 n);
  void discussVideo(qint64 n);
  void discussAudio(std::optional<qint64> n);
  // An entry of the more menu: "copy_image", "background", "enhance", "discuss", "copy_prompt".
  void moreAction(const QString& value);
  // The composer's key of the card's chat.
  QString chatKey() const;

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
  void _say(const QString& text, NoticeMark mark) const;
  // Runs `then` once the composer's catalogue is loaded (or failed to load),
  // if the card is still shown and, when `needsJob`, still has its job.
  void _afterCatalog(bool needsJob, std::function<void(MediaJobCard& card, MediaComposer& composer)> then);
  QCoro::Task<std::optional<QByteArray>> _beforeBytes();
  // One repeat: where its marker lives and whom to tell.
  struct RepeatRun {
    std::shared_ptr<Api> api;
    std::shared_ptr<MediaComposer> composer;
    StudioFace studio;
    QPointer<MediaJobCard> card;
    QString chat, key, jobId;
  };
  QCoro::Task<> _repeat(std::optional<QString> model, QPointer<QWidget> context);
  // Sends a recorded repeat and settles it; runs to its end when the card goes.
  static QCoro::Task<> _sendRepeat(RepeatRun run, Json request);
  // The marker kept, marked for a new quote or forgotten; the failure told.
  static QCoro::Task<> _repeatFailed(RepeatRun run, std::exception_ptr failure);
  static void _tell(const RepeatRun& run, const QString& text, NoticeMark mark);
  // The end of a repeat while the card lives.
  void _repeatDone();

  feed::RichBlockContext _env;
  QString _jobId;
  std::optional<MediaJob> _job;
  bool _fetched = false, _loadFailed = false, _busy = false, _sawRunning = false, _disposed = false;
  bool _pollPending = false;
  // The serial of the notice a failed repeat told, until a repeat goes through.
  std::optional<int> _failureNotice;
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
