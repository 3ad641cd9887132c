#pragma once

// Large photos made smaller before they are uploaded. The decoding and
// re-encoding run on background threads, at most two photos at a time in the
// whole process; callers wait their turn in arrival order.

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace photo_pack {

// The re-encoded picture and its file name (a new extension when the format
// changed).
struct ShrinkResult {
  QByteArray bytes;
  QString name;
  friend bool operator==(const ShrinkResult&, const ShrinkResult&) = default;
};

// Smaller files are never decoded.
inline constexpr qint64 kMinShrinkBytes = 1'228'800;
// A file on disk is read for shrinking only up to this length.
inline constexpr qint64 kMaxReadBytes = 125'829'120;
inline constexpr int kLongSide = 2560;
inline constexpr int kJpegQuality = 85;
// The most pixels one decode may hold (about 400 MB at four bytes a pixel);
// larger pictures are sent as they are.
inline constexpr qint64 kMaxDecodePixels = 100'000'000;

// Runs on a background thread: (name, bytes) → result or none.
using PhotoPacker = std::function<std::optional<ShrinkResult>(const QString&, const QByteArray&)>;

// The smaller picture to upload in place of the file, or none to send it as
// it is. bytes: the content in memory, or none to read it from path (empty
// for no path). Never throws. `pack` stands in for packPhoto in tests.
QCoro::Task<std::optional<ShrinkResult>> shrinkPhotoForUpload(std::optional<QByteArray> bytes,
                                                              QString name, QString path,
                                                              PhotoPacker pack = {});

// By the name's extension: a JPEG re-encoded, an opaque PNG or WebP as JPEG,
// a transparent one over 2560 pixels as a smaller PNG. Background thread.
std::optional<ShrinkResult> packPhoto(const QString& name, const QByteArray& bytes);
// The JPEG upright, its long side at most 2560, at quality 85; none when it
// does not decode within the memory bound.
std::optional<QByteArray> packJpeg(const QByteArray& bytes);

// Transparency that shows: a corner or a pixel of a grid of about 64 × 64
// samples with an alpha below 250 of 255.
bool _hasRealAlpha(const QImage& image);
// The text after the last dot in lower case; empty without a dot.
QString _extOf(const QString& name);
// The name without its last extension (kept when its only dot is the first
// character), a dot and ext.
QString _replaceExt(const QString& name, const QString& ext);

// The file's bytes when it exists and holds 1 to kMaxReadBytes bytes.
std::optional<QByteArray> readPhotoBytesForShrink(const QString& path);

// A platform's own photo shrinking. This desktop has none: never handled.
struct NativeShrink {
  bool handled = false;
  std::optional<ShrinkResult> result;
};
NativeShrink nativeShrinkPhoto(const QString& path);

// Photo tasks running now (UI thread).
int photoTasksRunning();

namespace detail {
QCoro::Task<> runPhotoJob(std::function<void()> job);
}

// Runs job on a photo thread once fewer than two photo tasks run, and ends on
// the UI thread with its value or its exception. Call from the UI thread.
template <typename T>
QCoro::Task<T> runPhotoTask(std::function<T()> job) {
  if constexpr (std::is_void_v<T>) {
    auto task = detail::runPhotoJob(std::move(job));
    co_await std::move(task);
  } else {
    auto out = std::make_shared<std::optional<T>>();
    std::function<void()> body = [out, job = std::move(job)] { out->emplace(job()); };
    auto task = detail::runPhotoJob(std::move(body));
    co_await std::move(task);
    co_return std::move(**out);
  }
}

}  // namespace photo_pack
