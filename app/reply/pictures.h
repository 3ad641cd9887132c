#pragma once

// Pictures, albums and file cards inside the feed's rows: a picture block that
// loads with retries and remembers picture sizes so rows keep their height, the
// album grid, the file card, the composer's stable picture bytes, and opening
// the picture viewer on a message's gallery.
//
//   auto pic = feed::PictureBlock::create({.id = id, .load = ..., .kept = ...,
//                                          .maxWidth = 160, .maxHeight = 200,
//                                          .placeholder = {120, 90}});
//   row->add(pic);

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <QCoreApplication>
#include <QCoroTask>
#include <QMetaObject>
#include <QThreadPool>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "core/failure_kind.h"
#include "core/file_names.h"
#include "core/json.h"
#include "state/open_chat_face.h"
#include "ui/blocks/feed_block.h"

namespace feed {

// The picture decoders' threads. The application waits for them as it goes,
// so no result is posted to it once it is gone.
QThreadPool& decodePool();

// Runs `work` on the decoders' threads and hands its result to `done` on the
// UI thread (at once on this thread when there is no application).
template <typename R>
void offThread(std::function<R()> work, std::function<void(R)> done) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    done(work());
    return;
  }
  decodePool().start([work = std::move(work), done = std::move(done), app]() mutable {
    R result = work();
    QMetaObject::invokeMethod(
        app, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
        Qt::QueuedConnection);
  });
}

// ---- Loading --------------------------------------------------------------------

// What a picture load yields: nothing (a failed attempt), the session's refusal
// to show it inline, or the bytes.
struct PictureResult {
  enum class Kind { none, tooBig, bytes };
  Kind kind = Kind::none;
  QByteArray bytes;

  static PictureResult nothing() { return {}; }
  static PictureResult refused() { return {Kind::tooBig, {}}; }
  static PictureResult of(QByteArray bytes) { return {Kind::bytes, std::move(bytes)}; }
};

using PictureLoader = std::function<QCoro::Task<PictureResult>()>;
using PictureReader = std::function<std::optional<QByteArray>()>;
// A pause of the given length; tests pass one they release themselves.
using WaitFn = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
// The default pause: a single-shot timer on the event loop.
QCoro::Task<> timerWait(std::chrono::milliseconds delay);

// ---- Picture sizes ----------------------------------------------------------------

// Pixel sizes of pictures by id for the whole process, least recently used
// first, at most 400.
namespace known_dims {
inline constexpr std::size_t kLimit = 400;
// The size under an id; a hit becomes the most recent.
std::optional<QSize> take(const QString& id);
// The same without touching the order (layout).
std::optional<QSize> peek(const QString& id);
void remember(const QString& id, QSize size);
std::size_t count();
void clear();
}  // namespace known_dims

// The decode size of a tile: the picture's size w × h scaled to cover the box
// W × H at the ratio, never above the picture's own size, at most 2048 a side.
QSize coverDecode(QSize picture, QSizeF box, qreal dpr);
// The decode size of a whole picture shown in max w × h (height may be
// infinite): the limits times the ratio clamped to 1..3, in proportion, never
// above the picture's own size.
QSize wholeDecode(QSize picture, qreal maxWidth, qreal maxHeight, qreal dpr);

// A decode off the UI thread's hands: the picture at most `target` (kept in
// proportion; empty target: its own size), and its own shown size. The decode
// is refused for pictures whose pixels would not fit the allocation limit.
struct DecodedPicture {
  QImage image;  // null: the bytes did not decode
  QSize original;
};
DecodedPicture decodePicture(const QByteArray& bytes, QSize target);
// The shown size of a picture by its header or, failing that, a full decode
// under the same limit; none when the bytes are not a picture.
std::optional<QSize> probePictureSize(const QByteArray& bytes);

// ---- The picture block --------------------------------------------------------------

struct PictureSpec {
  QString id;          // the attachment id or project picture id; the size cache key
  PictureLoader load;  // fetches the bytes
  PictureReader kept;  // the bytes already in memory
  qreal maxWidth = 0;  // the limit (whole) or tile width
  qreal maxHeight = 0; // the limit (may be infinite) or tile height
  QSizeF placeholder;  // the box before the size is known
  bool tile = false;   // a fixed box with cover fit (album cells)
};

// One picture: loads at once (kept bytes first, else the loader with retries
// after 2, 4 and 8 s, giving up after the fourth failure), decodes off the UI
// thread at the size it is shown at, and paints the picture, its placeholder,
// the retry box or the too-big note.
class PictureBlock : public Block {
 public:
  static std::shared_ptr<PictureBlock> create(PictureSpec spec, WaitFn wait = {});

  // A new id forgets the picture and loads again; a block that becomes a tile
  // while it holds a picture looks its size up again.
  void update(PictureSpec spec);
  // The retry box's action: a fresh count and a load at once.
  void retry();

  const PictureSpec& spec() const { return _spec; }
  bool hasImage() const { return _image.has_value(); }
  bool failed() const { return _failed; }
  bool tooBig() const { return _tooBig; }
  int attempts() const { return _attempts; }
  std::optional<QSize> dims() const { return _dims; }
  // The decoded picture on screen (null before the first decode).
  const QImage& shown() const { return _shown; }
  bool decoding() const { return _pending.has_value(); }
  // Starts the decode the block needs at a ratio, if any; paint calls it.
  void requestDecode(qreal dpr) const;
  // Whole mode: the box of the placeholder (no picture yet).
  QSizeF placeholderSize() const;

  static QString retryKey(const QString& id) { return QStringLiteral("picture-retry-") + id; }

  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override;
  std::optional<Hit> hitTest(QPointF point) const override;

 protected:
  QSizeF layout(qreal width) override;

 private:
  PictureBlock(PictureSpec spec, WaitFn wait);
  static QCoro::Task<> _load(std::weak_ptr<PictureBlock> weak, bool rebuild);
  void _takeImage(QByteArray bytes, bool rebuild);
  void _coverDims();
  void _readDims();
  void _forget();
  QSizeF _box(qreal width) const;
  QRectF _retryRect() const;
  std::weak_ptr<PictureBlock> _weak() const;

  PictureSpec _spec;
  WaitFn _wait;
  std::optional<QByteArray> _image;
  bool _failed = false, _tooBig = false;
  int _attempts = 0;
  std::optional<QSize> _dims;
  std::uint64_t _imageGen = 0;  // bumped for every new image
  std::uint64_t _dimsOf = 0;    // the image whose size was last looked up
  std::uint64_t _loadGen = 0;   // bumped when a load is superseded

  // The decode on screen and the one running, each named by image and size.
  struct DecodeKey {
    std::uint64_t image = 0;
    QSize size;
    bool operator==(const DecodeKey&) const = default;
  };
  mutable QImage _shown;
  mutable DecodeKey _shownKey;
  mutable QSize _shownOriginal;  // the shown picture's own size
  mutable std::optional<DecodeKey> _pending;
};

// ---- Albums -------------------------------------------------------------------------

// Tiles per row of an album of n pictures, top to bottom.
std::vector<int> albumRows(int n);

// Several pictures of one message in rows of one to three tiles.
class AlbumBlock : public Block {
 public:
  using ThumbOf = std::function<QCoro::Task<PictureResult>(QString id)>;
  using KeptOf = std::function<std::optional<QByteArray>(const QString& id)>;
  AlbumBlock(std::vector<Json> items, qreal width, ThumbOf thumbOf, KeptOf keptOf,
             std::function<void(const Json& item)> onOpen, WaitFn wait = {});

  QString key() const;  // "album-" + the first id
  const std::vector<std::shared_ptr<PictureBlock>>& tiles() const { return _pictures; }
  QRectF tileRect(std::size_t i) const { return i < _rects.size() ? _rects[i] : QRectF(); }

  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override;
  std::optional<Hit> hitTest(QPointF point) const override;

 protected:
  QSizeF layout(qreal width) override;

 private:
  std::vector<Json> _items;
  qreal _width;
  std::vector<std::shared_ptr<PictureBlock>> _pictures;
  std::vector<BlockPtr> _cells;  // the pictures inside their press targets
  std::vector<QRectF> _rects;
};

// ---- File kinds (the small rules every file surface shares) ----------------------

enum class FileKind { picture, pdf, doc, sheet, slides, archive, audio, video, markdown, table, code, text, other };
QString extOf(const QString& name);
FileKind kindOf(const QString& name);
QString iconOfKind(FileKind kind);
QString labelOf(const QString& name);  // the extension in capitals, else "Файл"
using ::sizeText;
QString middleEllipsis(const QString& name);

// ---- File cards ---------------------------------------------------------------------

// A card for a file that is not shown as a picture: the full card in bubbles, a
// compact chip where room is short.
class FileCardBlock : public Block {
 public:
  struct Spec {
    QString name;
    // The file name the kind, icon and label are read from; empty: `name`
    // (a link's text may name a file without its extension).
    QString kindName;
    std::optional<qint64> size;
    std::function<void()> onRemove, onOpen, onDownload;
    bool compact = false;
  };
  explicit FileCardBlock(Spec spec);

  static QString iconFor(const QString& name) { return iconOfKind(kindOf(name)); }
  struct Tint {
    QColor background, foreground;
  };
  static Tint tint(const AppTokens& t, FileKind kind);
  // The full card's second line: the kind label, and " · " and the size when
  // it is above 0.
  QString metaLine() const;
  // The name as the full card shows it.
  QString shownName() const { return middleEllipsis(_spec.name); }
  const QString& kindName() const { return _spec.kindName.isEmpty() ? _spec.name : _spec.kindName; }

  static constexpr const char* kOpenKey = "file-card-open";
  static constexpr const char* kDownloadKey = "file-card-btn-download";
  static constexpr const char* kRemoveKey = "file-card-btn-remove";

  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override;
  std::optional<Hit> hitTest(QPointF point) const override;
  QString plainText() const override { return _spec.name; }
  // The remove button's box in the last layout; empty without one.
  QRectF removeRect() const { return _remove; }

 protected:
  QSizeF layout(qreal width) override;

 private:
  Spec _spec;
  QRectF _download, _remove;  // button rects of the last layout
};

// Whether a file name names a picture (the composer's chips).
bool looksLikePicture(const QString& name);

// ---- Stable picture bytes for the composer ---------------------------------------

// The bytes of pending pictures by key, handed back as the same instance on
// later rebuilds so the picture views do not load again. Entries the caller
// still shows (in the composer or the outbox) stay; the others are kept up to a
// byte budget, least recently used dropped first (they load again through the
// thumbnails).
class PictureBytesKeeper {
 public:
  static constexpr qint64 kBudget = 64LL * 1024 * 1024;
  explicit PictureBytesKeeper(std::function<bool(const QString& key)> pinned = {},
                              qint64 budget = kBudget);

  QByteArray stable(const QString& key, const QByteArray& bytes);
  std::optional<QByteArray> kept(const QString& key) const;
  // Drops unpinned entries beyond the budget; stable() does it too.
  void trim();
  std::size_t count() const { return _order.size(); }
  qint64 unpinnedBytes() const;

 private:
  struct Entry {
    QString key;
    QByteArray bytes;
  };
  std::function<bool(const QString&)> _pinned;
  qint64 _budget;
  std::list<Entry> _order;  // oldest first
  QHash<QString, std::list<Entry>::iterator> _index;
};

// ---- Opening pictures -----------------------------------------------------------------

// One entry of the picture viewer's gallery.
struct ShownPicture {
  QString name;
  std::function<QCoro::Task<std::optional<QByteArray>>()> load;
};

// The session's picture calls the views use.
struct PictureSource {
  std::function<QCoro::Task<std::optional<QByteArray>>(QString id)> thumb;
  std::function<std::optional<QByteArray>(const QString& id)> keptThumb;
  // `automatic`: a load the view starts itself, refused (tooBig) for big files.
  std::function<QCoro::Task<PictureResult>(QString path, QString turn, std::optional<QString> chat,
                                           bool automatic)>
      projectPicture;
  std::function<std::optional<QByteArray>(const QString& path, const QString& turn,
                                          const std::optional<QString>& chat)>
      keptPicture;
  std::function<QString()> projectId;  // "general" outside a project
  std::function<std::optional<QString>()> openChat;
};
// The calls of a session; they answer nothing once it is gone.
PictureSource pictureSourceOf(OpenChatFace chat);
// The session's thumbnails as picture loads (album cells, unsent bubbles).
AlbumBlock::ThumbOf thumbLoads(const PictureSource& source);

// What opening the viewer needs from the chat screen.
struct PictureViewing {
  PictureSource source;
  std::function<bool()> shown;  // the screen is still up
  std::function<void(const QString& text, NoticeMark mark)> say;
  std::shared_ptr<QSet<QString>> opening;  // keys whose open is running
  std::function<void(QList<ShownPicture> pictures, int index)> view;
  WaitFn wait;  // the delay of the loading notice; the timer when empty
};

// Keys of a project picture: the picture id, the view key and the opening key.
struct ProjectPictureKeys {
  QString picture, view, opening, name;
};
ProjectPictureKeys projectPictureKeys(const PictureSource& source, const QString& path,
                                      const QString& turn, const std::optional<QString>& chat);

// The viewer's list: linked project pictures first, then attached ones; the
// current picture (current key "p|" + path or "a|" + id) uses the given bytes.
QList<ShownPicture> gallery(const PictureSource& source, const QStringList& linked,
                            const std::vector<Json>& attached, const QString& tag,
                            const QString& currentKey, const QByteArray& bytes,
                            std::optional<QString> chat = std::nullopt);

QCoro::Task<> openProjectPicture(PictureViewing ctx, QString path, QString turn,
                                 std::optional<QString> chat = std::nullopt,
                                 std::optional<QStringList> linked = std::nullopt,
                                 std::vector<Json> attached = {});
QCoro::Task<> openPicture(PictureViewing ctx, Json attachment, std::vector<Json> pictures,
                          QStringList linked = {}, QString tag = {});

// A linked project picture in a reply, 420 × 360 at most, opening the viewer
// when pressed.
BlockPtr projectPicture(const PictureViewing& ctx, const QString& path, const QString& turn,
                        std::optional<QStringList> linked = std::nullopt,
                        std::vector<Json> attached = {},
                        std::optional<QString> chat = std::nullopt, WaitFn wait = {});

}  // namespace feed
