#include "state/photo_shrink.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageReader>
#include <QImageWriter>
#include <QTransform>
#include <algorithm>
#include <array>
#include <deque>
#include <exception>

#include "platform/async.h"
#include "platform/worker.h"
#include "core/image_dimensions.h"

namespace photo_pack {

namespace {

constexpr std::array kNeverShrunk = {
    "gif",  "svg",  "pdf", "mp4",  "mov", "avi",  "mkv", "webm", "m4a", "mp3", "wav", "ogg",
    "aac",  "flac", "zip", "tar",  "gz",  "7z",   "rar", "apk",  "dmg", "exe", "txt", "md",
    "json", "csv",  "xml", "html", "doc", "docx", "xls", "xlsx", "ppt", "pptx"};
constexpr std::array kShrinkable = {"jpg", "jpeg", "png", "webp"};

template <std::size_t N>
bool listed(const std::array<const char*, N>& list, const QString& ext) {
  return std::any_of(list.begin(), list.end(),
                     [&](const char* e) { return ext == QLatin1String(e); });
}

// Qt refuses to allocate a decoded image above this many megabytes.
constexpr int kAllocationLimitMb = 512;

qint64 pixels(const QSize& s) { return qint64(s.width()) * s.height(); }

// Kept only when it is clearly smaller: below 85 % of the input.
bool smallEnough(qint64 result, qint64 input) { return result * 100 < input * 85; }

// The EXIF orientations applied to pixels, as the JPEG reader does.
QImage oriented(const QImage& img, int orientation) {
  switch (orientation) {
    case 2:
      return img.mirrored(true, false);
    case 3:
      return img.mirrored(true, true);
    case 4:
      return img.mirrored(false, true);
    case 5:
      return img.mirrored(false, true).transformed(QTransform().rotate(90));
    case 6:
      return img.transformed(QTransform().rotate(90));
    case 7:
      return img.mirrored(true, false).transformed(QTransform().rotate(90));
    case 8:
      return img.transformed(QTransform().rotate(270));
    default:
      return img;
  }
}

// The long side brought down to 2560 when it is longer.
QImage fitLongSide(const QImage& img) {
  if (std::max(img.width(), img.height()) <= kLongSide) return img;
  return img.width() < img.height() ? img.scaledToHeight(kLongSide, Qt::SmoothTransformation)
                                    : img.scaledToWidth(kLongSide, Qt::SmoothTransformation);
}

std::optional<QByteArray> encode(const QImage& img, const char* format, int quality) {
  if (img.isNull()) return std::nullopt;
  QByteArray out;
  QBuffer buf(&out);
  if (!buf.open(QIODevice::WriteOnly)) return std::nullopt;
  QImageWriter writer(&buf, format);
  writer.setQuality(quality);
  if (qstrcmp(format, "jpeg") == 0) writer.setOptimizedWrite(true);
  if (!writer.write(img) || out.isEmpty()) return std::nullopt;
  return out;
}

std::optional<QByteArray> encodeJpeg(const QImage& img) {
  if (img.format() == QImage::Format_Grayscale8) return encode(img, "jpeg", kJpegQuality);
  return encode(img.convertToFormat(QImage::Format_RGB32), "jpeg", kJpegQuality);
}

// PNG's quality 0 is its strongest compression.
std::optional<QByteArray> encodePng(const QImage& img) {
  return encode(img.convertToFormat(QImage::Format_ARGB32), "png", 0);
}

// A reader of exactly this format (never guessed from the content), with
// the orientation applied and the allocation bound set.
struct Reader {
  explicit Reader(const QByteArray& bytes, const char* format) {
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    reader.setDevice(&buf);
    reader.setFormat(format);
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kAllocationLimitMb);
  }
  QBuffer buf;
  QImageReader reader;
};

// A PNG or WebP still, upright; null when it does not decode, is animated or
// declares more pixels than one decode may hold.
QImage decodeStill(const QByteArray& bytes, const char* format) {
  const auto declared = image_dims::peekImageDimensions(bytes);
  if (!declared || qint64(declared->width) * declared->height > kMaxDecodePixels) return {};
  if (image_dims::pngFrameCount(bytes) > 1) return {};
  Reader r(bytes, format);
  const QSize size = r.reader.size();
  if (!size.isValid() || size.isEmpty() || pixels(size) > kMaxDecodePixels) return {};
  if (r.reader.imageCount() > 1) return {};
  QImage img;
  if (!r.reader.read(&img) || img.isNull()) return {};
  if (r.reader.transformation() == QImageIOHandler::TransformationNone) {
    if (auto o = image_dims::containerExifOrientation(bytes)) img = oriented(img, *o);
  }
  return img;
}

struct PhotoTasks {
  int running = 0;
  std::array<bool, 2> busy{};
  std::deque<std::shared_ptr<platform::Latch>> waiters;  // _photoTaskWaiters
};

PhotoTasks& photoTasks() {
  static PhotoTasks tasks;
  return tasks;
}

// Never destroyed: a job may still run when the process ends.
platform::Worker& photoWorker(int i) {
  static auto* workers = new platform::Worker[2];
  return workers[i];
}

}  // namespace

QString _extOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

QString _replaceExt(const QString& name, const QString& ext) {
  const qsizetype dot = name.lastIndexOf(u'.');
  return (dot > 0 ? name.left(dot) : name) + u'.' + ext;
}

bool _hasRealAlpha(const QImage& image) {
  const int w = image.width();
  const int h = image.height();
  if (!image.hasAlphaChannel() || w == 0 || h == 0) return false;
  // alpha / max · 255 < 250, in whole numbers.
  auto seeThrough = [&](int x, int y) {
    return quint32(image.pixelColor(x, y).rgba64().alpha()) * 255 < 250u * 65535;
  };
  if (seeThrough(0, 0) || seeThrough(w - 1, 0) || seeThrough(0, h - 1) || seeThrough(w - 1, h - 1))
    return true;
  const int step = std::max(1, std::min(w / 64, h / 64));
  for (int y = 0; y < h; y += step)
    for (int x = 0; x < w; x += step)
      if (seeThrough(x, y)) return true;
  return false;
}

std::optional<QByteArray> packJpeg(const QByteArray& bytes) {
  // Progressive and other multi-scan JPEGs hold every coefficient of the full
  // picture while decoding; sequential ones decode row by row.
  const auto frame = image_dims::jpegFrame(bytes);
  if (!frame) return std::nullopt;
  const bool sequential = frame->marker == 0xC0 || frame->marker == 0xC1;
  if (!sequential && qint64(frame->width) * frame->height > kMaxDecodePixels) return std::nullopt;

  Reader r(bytes, "jpeg");
  r.reader.setQuality(100);  // accurate transform and smooth scaling inside the reader
  const QSize stored = r.reader.size();
  if (!stored.isValid() || stored.isEmpty()) return std::nullopt;
  // Decode at 1/2, 1/4 or 1/8 while the long side stays at least 2560.
  const int longSide = std::max(stored.width(), stored.height());
  int k = 1;
  while (k < 8 && longSide / (2 * k) >= kLongSide) k *= 2;
  const QSize decoded(std::max(1, stored.width() / k), std::max(1, stored.height() / k));
  if (pixels(decoded) > kMaxDecodePixels) return std::nullopt;
  if (k > 1) r.reader.setScaledSize(decoded);
  QImage img;
  if (!r.reader.read(&img) || img.isNull()) return std::nullopt;
  return encodeJpeg(fitLongSide(img));
}

std::optional<ShrinkResult> packPhoto(const QString& name, const QByteArray& bytes) {
  const QString ext = _extOf(name);
  if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) {
    auto out = packJpeg(bytes);
    if (!out) return std::nullopt;
    return ShrinkResult{*out, name};
  }
  if (ext != QLatin1String("png") && ext != QLatin1String("webp")) return std::nullopt;
  const QImage img = decodeStill(bytes, ext == QLatin1String("png") ? "png" : "webp");
  if (img.isNull()) return std::nullopt;
  if (!_hasRealAlpha(img)) {
    auto out = encodeJpeg(fitLongSide(img));
    if (!out) return std::nullopt;
    return ShrinkResult{*out, _replaceExt(name, QStringLiteral("jpg"))};
  }
  if (std::max(img.width(), img.height()) <= kLongSide) return std::nullopt;
  auto out = encodePng(fitLongSide(img));
  if (!out) return std::nullopt;
  return ShrinkResult{
      *out, ext == QLatin1String("png") ? name : _replaceExt(name, QStringLiteral("png"))};
}

std::optional<QByteArray> readPhotoBytesForShrink(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  const QFileInfo info(path);
  if (!info.isFile() || info.size() < 1 || info.size() > kMaxReadBytes) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // One byte more than allowed tells a file that grew since.
  QByteArray bytes = file.read(kMaxReadBytes + 1);
  if (bytes.isEmpty() || bytes.size() > kMaxReadBytes) return std::nullopt;
  return bytes;
}

NativeShrink nativeShrinkPhoto(const QString&) { return {}; }

int photoTasksRunning() { return photoTasks().running; }

namespace detail {

QCoro::Task<> runPhotoJob(std::function<void()> job) {
  auto& tasks = photoTasks();
  while (tasks.running >= 2) {
    auto waiter = std::make_shared<platform::Latch>();
    tasks.waiters.push_back(waiter);
    co_await waiter->wait();
  }
  ++tasks.running;
  const int slot = tasks.busy[0] ? 1 : 0;
  tasks.busy[slot] = true;
  std::exception_ptr error;
  try {
    auto run = photoWorker(slot).run(std::move(job));
    co_await std::move(run);
  } catch (...) {
    error = std::current_exception();
  }
  tasks.busy[slot] = false;
  --tasks.running;
  while (!tasks.waiters.empty()) {
    auto next = std::move(tasks.waiters.front());
    tasks.waiters.pop_front();
    if (!next->isSet()) {
      next->set();
      break;
    }
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace detail

QCoro::Task<std::optional<ShrinkResult>> shrinkPhotoForUpload(std::optional<QByteArray> bytes,
                                                              QString name, QString path,
                                                              PhotoPacker pack) {
  try {
    const QString ext = _extOf(name);
    if (listed(kNeverShrunk, ext)) co_return std::nullopt;
    if (auto native = nativeShrinkPhoto(path); native.handled) co_return native.result;
    if (!listed(kShrinkable, ext)) co_return std::nullopt;
    // A file on disk is read on the photo thread; its length decides first.
    const bool fromDisk = !bytes && !path.isEmpty();
    if (fromDisk) {
      const QFileInfo info(path);
      if (!info.isFile() || info.size() < kMinShrinkBytes || info.size() > kMaxReadBytes)
        co_return std::nullopt;
    } else if (!bytes || bytes->size() < kMinShrinkBytes) {
      co_return std::nullopt;
    }
    if (!pack) pack = packPhoto;
    std::function<std::optional<ShrinkResult>()> job = [fromDisk, path, name,
                                                        input = bytes.value_or(QByteArray()),
                                                        pack]() -> std::optional<ShrinkResult> {
      QByteArray in = input;
      if (fromDisk) {
        auto read = readPhotoBytesForShrink(path);
        if (!read) return std::nullopt;
        in = std::move(*read);
      }
      if (in.size() < kMinShrinkBytes) return std::nullopt;
      auto out = pack(name, in);
      if (!out || out->bytes.isEmpty() || !smallEnough(out->bytes.size(), in.size()))
        return std::nullopt;
      return out;
    };
    auto task = runPhotoTask(std::move(job));
    co_return co_await std::move(task);
  } catch (...) {
    // An unshrunk photo is sent as it is.
    co_return std::nullopt;
  }
}

}  // namespace photo_pack
