#pragma once

// One file on its way into a message: picked in the composer, uploading,
// finished or failed. Shared between the composer lists and the outbox
// item it is held for.
//
//   auto u = std::make_shared<Upload>(QStringLiteral("scan.png"));
//   u->bytes = content;
//   state._upload(u);

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "api/transfer_types.h"
#include "core/json.h"
#include "platform/async.h"
#include "state/photo_shrink.h"

// A file from the system picker or a drop. Without a path its content is
// reached only through the picker's readers.
struct PickedFile {
  QString path;  // empty when the platform gives none
  QString name;
  qint64 size = 0;
  std::function<QCoro::Task<QByteArray>()> read;  // the whole content; throws on failure
  OpenRange openRange;                            // [start, end) as chunks
};
using PickedFilePtr = std::shared_ptr<PickedFile>;

struct Upload {
  explicit Upload(QString name = QString(), std::optional<qint64> seq = std::nullopt)
      : name(std::move(name)), seq(seq ? *seq : nextSeq()) {}

  // The attach order of the process: each call gives the next number.
  static qint64 nextSeq() {
    static std::atomic<qint64> counter{0};
    return counter++;
  }

  QString name;  // shown and sent; the photo shrink may change it
  qint64 seq;
  // The name an outbox item's `missing` lists it under (its name when posted).
  std::optional<QString> listedAs;
  Json voiceBars;  // level bars of a voice message, or null
  std::optional<double> voiceSeconds;

  // The source: bytes in memory, else a file on disk (by path), else a
  // picked file of `xfileSize` bytes.
  std::optional<QByteArray> bytes;
  bool shrinkTried = false;
  std::optional<QString> file;
  PickedFilePtr xfile;
  qint64 xfileSize = 0;

  std::optional<QString> key;     // the composer key it belongs to
  std::optional<QString> itemId;  // the outbox item it is held for
  std::optional<double> progress;  // share sent in this attempt; none before the first report
  bool waitingSlot = false;
  bool failed = false;     // the last attempt failed for good
  bool retryable = false;  // ...with a transient error
  bool stopped = false;    // cancelled: never starts again
  std::optional<UploadCancel> cancel;
  std::shared_ptr<platform::Latch> slotWait, backoffWait;
  Json record;  // the server's attachment record once uploaded

  // Counted in failedUploadCounts under its key.
  bool countedFailed = false;
  // The attempt under way with its automatic retries; ends when they do.
  std::shared_ptr<platform::Completion> run;

  // Goes with a message posted now, which waits for it: not cancelled, and
  // not failed for good.
  bool goesWithPost() const { return !stopped && (!failed || retryable); }
};
using UploadPtr = std::shared_ptr<Upload>;
