// Opening the picture through its decoders, the hiding layers, and export.

#include <QBuffer>
#include <QLoggingCategory>
#include <QPainter>
#include <QPointer>
#include <QCoroSignal>

#include "api/human_error.h"
#include "core/errors.h"
#include "photo_editor/photo_paint.h"
#include "photo_editor/photo_state.h"
#include "platform/worker.h"


Q_LOGGING_CATEGORY(lcPhoto, "velmora.photo")

namespace photo {

namespace {

constexpr int kSquaresCap = 44, kSquaresCell = 24;
constexpr int kBlurCap = 18, kBlurCell = 40;
constexpr int kHdQuality = 92, kSdQuality = 85;

const QString kTooBig = QStringLiteral("Фото слишком большое для правки (больше 40 Мп) — оно уйдёт как есть");
const QString kAnimated = QStringLiteral("Анимацию не изменить — она уйдёт как есть");

// Decoding and encoding run here, one job after another, off the UI thread.
platform::Worker& pixels() {
  static platform::Worker* w = new platform::Worker;
  return *w;
}

struct Decoded {
  QImage image;
  std::exception_ptr error;
};

Decoded tryDecode(const std::function<QImage()>& decode) {
  Decoded d;
  try {
    d.image = decode();
  } catch (...) {
    d.error = std::current_exception();
  }
  return d;
}

QString whatOf(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return QString::fromUtf8(x.what());
  } catch (...) {
    // A thrown value that is no exception has no text of its own.
    return QStringLiteral("unknown failure");
  }
}

template <class E>
bool is(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const E&) {
    return true;
  } catch (...) {
    // Any other failure is not of this kind.
    return false;
  }
}

QByteArray encode(const QImage& image, const char* format, int quality) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, format, quality)) throw FileError("the picture did not encode");
  return out;
}

}  // namespace

PhotoEditorState::PhotoEditorState(QString n, QByteArray b, PhotoMode m, PhotoFallback f, QObject* parent)
    : QObject(parent), name(std::move(n)), bytes(std::move(b)), fallback(std::move(f)), mode(m) {}

PhotoEditorState::~PhotoEditorState() { _closed = true; }

void PhotoEditorState::_fail(QStringList& failures, const QString& prefix, std::exception_ptr e) {
  const QString line = prefix + shortText(whatOf(e));
  if (log)
    log(line);
  else
    qCWarning(lcPhoto).noquote() << line;
  failures << humanError(e);
}

void PhotoEditorState::_finishLayers() {
  if (_layersDone) return;
  _layersDone = true;
  Q_EMIT layersReady();
}

QCoro::Task<> PhotoEditorState::open() {
  QPointer<PhotoEditorState> self(this);
  const QByteArray input = bytes;
  QStringList failures;
  QImage picture;
  bool stop = false;
  {
    auto job = pixels().run<Decoded>([input] { return tryDecode([&input] { return byEngine(input); }); });
    const Decoded d = co_await std::move(job);
    if (!self) co_return;
    if (d.error && is<TooBig>(d.error)) {
      message = kTooBig;
      stop = true;
    } else if (d.error && is<Animated>(d.error)) {
      message = kAnimated;
      stop = true;
    } else if (d.error) {
      _fail(failures, QStringLiteral("photo editor: "), d.error);
    }
    picture = d.image;
  }
  if (!stop && picture.isNull()) {
    auto job = pixels().run<Decoded>([input] {
      return tryDecode([&input]() -> QImage {
        const std::optional<qint64> n = softwareSize(input);
        if (!n) throw FormatError("unknown format");
        if (*n > kMaxPixels) throw TooBig();
        return bySoftware(input);
      });
    });
    const Decoded d = co_await std::move(job);
    if (!self) co_return;
    if (d.error && is<TooBig>(d.error)) {
      message = kTooBig;
      stop = true;
    } else if (d.error) {
      _fail(failures, QStringLiteral("photo editor (software): "), d.error);
    }
    picture = d.image;
  }
  if (!stop && picture.isNull() && fallback) {
    std::exception_ptr error;
    try {
      auto other = fallback();
      const std::optional<QByteArray> more = co_await std::move(other);
      if (!self) co_return;
      if (!more) throw FormatError("none");
      const QByteArray second = *more;
      auto job = pixels().run<Decoded>([second] { return tryDecode([&second] { return byEngine(second); }); });
      const Decoded d = co_await std::move(job);
      if (!self) co_return;
      if (d.error) std::rethrow_exception(d.error);
      picture = d.image;
    } catch (...) {
      error = std::current_exception();
    }
    if (!self) co_return;
    if (error) _fail(failures, QStringLiteral("photo editor (phone): "), error);
  }
  if (!picture.isNull()) {
    photo = picture;
    crop = QRectF(QPointF(), photo.size());
    if (mode == PhotoMode::text) newText();
    Q_EMIT changedState();
    auto job = pixels().run<std::pair<QImage, QImage>>([picture] {
      return std::pair(shrunk(picture, kSquaresCap, kSquaresCell), shrunk(picture, kBlurCap, kBlurCell));
    });
    std::optional<std::pair<QImage, QImage>> layers;
    try {
      layers = co_await std::move(job);
    } catch (const std::exception& e) {
      // The layers stay missing; an export that needs them says so.
      qCWarning(lcPhoto) << "photo editor layers:" << e.what();
    }
    if (!self) co_return;
    if (layers && !layers->first.isNull() && !layers->second.isNull()) {
      squaresLayer = layers->first;
      blurLayer = layers->second;
    }
  } else if (!stop) {
    message = QStringLiteral("Не удалось открыть «") + name + QStringLiteral("» для правки — «Готово» возьмёт его как есть");
    failures.removeDuplicates();
    if (!failures.isEmpty()) details = failures.join(QStringLiteral("; "));
  }
  _finishLayers();
  Q_EMIT changedState();
}

QCoro::Task<std::shared_ptr<const EditedPhoto>> PhotoEditorState::render() {
  QPointer<PhotoEditorState> self(this);
  if (photo.isNull()) co_return std::shared_ptr<const EditedPhoto>();
  if (!changed() && hd) co_return std::shared_ptr<const EditedPhoto>();
  const bool hides = std::any_of(marks.begin(), marks.end(), [](const MarkPtr& m) {
    return m->kind == Kind::squares || m->kind == Kind::blur;
  });
  if (hides) {
    if (!_layersDone) co_await qCoro(this, &PhotoEditorState::layersReady);
    if (!self) co_return std::shared_ptr<const EditedPhoto>();
    if (!squaresLayer || !blurLayer) throw NoLayers();
  }
  const bool png = hd && bytes.size() > 8 && quint8(bytes[0]) == 0x89 && bytes[1] == 'P';
  const qreal s = hd ? 1 : std::min(1.0, kSdSide / std::max(crop.width(), crop.height()));
  const QSize out(std::max(1, qRound(crop.width() * s)), std::max(1, qRound(crop.height() * s)));
  QImage image(out, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) throw FileError("no memory for the picture");
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.scale(s, s);
    p.translate(-crop.topLeft());
    p.setTransform(turned().matrix, true);
    if (!png) p.fillRect(QRectF(QPointF(), size()), Qt::white);
    paintScene(p, photo, squaresLayer ? &*squaresLayer : nullptr, blurLayer ? &*blurLayer : nullptr, marks);
  }
  const QString outName = png ? name : jpegName(name);
  const int quality = hd ? kHdQuality : kSdQuality;
  auto job = pixels().run<QByteArray>([image = std::move(image), png, quality]() mutable {
    if (png) return encode(image, "PNG", -1);
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    image = QImage();
    return encode(rgb, "JPEG", quality);
  });
  const QByteArray encoded = co_await std::move(job);
  co_return std::make_shared<const EditedPhoto>(EditedPhoto{outName, encoded});
}

}  // namespace photo
