#pragma once

// A reply drawn once more, off screen, for a long picture: fences of
// interactive blocks become static plates, pictures show only when their
// bytes are already in memory (nothing is downloaded), and each picture's
// decode is registered with the capture's waiter so the capture starts
// after the last one.
//
//   auto waiter = std::make_shared<rich::SnapshotWaiter>();
//   auto body = feed::buildReplyBody(style, text, env, waiter);
//   QImage image = co_await rich::captureSnapshot(body, waiter, {.width = 720});
//
// UI thread only; decodes run on the feed's picture threads.

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QMarginsF>
#include <QSize>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/async.h"
#include "ui/blocks/feed_block.h"
#include "reply/reply_body.h"
#include "markdown/md_build.h"

namespace rich {

// ---- Plates for interactive fences ---------------------------------------------------

struct PlateLook {
  QString icon;
  QString label;
  bool operator==(const PlateLook&) const = default;
};
// The plate of a fence language, or none (the fence renders as usual).
std::optional<PlateLook> plateFor(const QString& language);
// The fence language of a "pre" element: its first child's class after
// "language-", else "".
QString languageOf(const md::Node& pre);

// "pre" for a snapshot: a plate for a listed language, else what `fallback`,
// the host's ordinary "pre" builder, gives (null: the code block).
std::shared_ptr<md::ElementBuilder> snapshotPreBuilder(const feed::RichBlockContext& env,
                                                       std::shared_ptr<md::ElementBuilder> fallback);

// ---- The capture's waiter --------------------------------------------------------------

// What a capture waits for: the decodes of the pictures in its body. The list
// only grows; every task completes without a value and never fails.
class SnapshotWaiter {
 public:
  void add(std::shared_ptr<platform::Completion> task);
  const std::vector<std::shared_ptr<platform::Completion>>& tasks() const { return _tasks; }
  // The capture's pixel ratio: pictures decode for it.
  qreal pixelRatio = 2;

 private:
  std::vector<std::shared_ptr<platform::Completion>> _tasks;
};

// ---- Painted blocks ----------------------------------------------------------------------

struct SnapshotMetrics {
  qreal plateGap = 6;       // above and below a plate
  qreal platePadding = 14;
  qreal radius = 12;
  qreal iconBox = 36;
  qreal iconBoxRadius = 8;
  qreal icon = 18;
  qreal iconGap = 12;
  qreal lineGap = 2;
  qreal pictureGap = 4;     // above and below a picture or its plate
  qreal picturePlateHeight = 64;
  qreal picturePlateIconGap = 8;
  qreal picturePlatePadding = 12;
};
const SnapshotMetrics& snapshotMetrics();

inline const QString kPlateNote = QStringLiteral("Интерактивный блок — откройте в приложении");

// A static plate in place of an interactive block.
class SnapshotPlate : public feed::Block {
 public:
  explicit SnapshotPlate(PlateLook look) : _look(std::move(look)) {}
  static QString key() { return QStringLiteral("snapshot-plate"); }
  const PlateLook& look() const { return _look; }

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  QString plainText() const override { return _look.label; }

 protected:
  QSizeF layout(qreal width) override;

 private:
  PlateLook _look;
};

// The labelled plate of a picture that cannot be shown.
class SnapshotPlateImage : public feed::Block {
 public:
  explicit SnapshotPlateImage(QString label) : _label(std::move(label)) {}
  const QString& label() const { return _label; }

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  QString plainText() const override { return _label; }

 protected:
  QSizeF layout(qreal width) override;

 private:
  QString _label;
};

// A picture from bytes in memory, scaled down to fit the width and its
// maximum height, never cropped; the labelled plate without bytes or when
// they do not decode. Its decode starts at the first layout, once, and is
// registered with the waiter.
class SnapshotImage : public feed::Block {
 public:
  SnapshotImage(std::optional<QByteArray> bytes, QString label, qreal maxHeight,
                std::weak_ptr<SnapshotWaiter> waiter = {});

  const std::optional<QByteArray>& bytes() const { return _bytes; }
  const QString& label() const { return _label; }
  qreal maxHeight() const { return _maxHeight; }
  bool started() const { return _started; }
  bool failed() const { return _failed; }
  // The decoded picture (null before the decode ends or when it failed).
  const QImage& decoded() const { return _image; }
  // The picture's box in block coordinates after the last layout (empty: the plate shows).
  QRectF pictureRect() const { return _picture; }
  bool showsPlate() const { return !_bytes || _failed || (!_dims && _image.isNull()); }

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  QString plainText() const override { return showsPlate() ? _label : QString(); }

 protected:
  QSizeF layout(qreal width) override;

 private:
  void _start(qreal width);
  std::weak_ptr<SnapshotImage> _weak() const;

  std::optional<QByteArray> _bytes;
  QString _label;
  qreal _maxHeight;
  std::weak_ptr<SnapshotWaiter> _waiter;
  std::optional<QSize> _dims;  // the picture's own size, from its header or the decode
  bool _started = false, _failed = false;
  QImage _image;
  QRectF _picture;
  std::shared_ptr<SnapshotPlateImage> _plate;
};

inline constexpr qreal kSnapshotPictureHeight = 420;

// A web picture already loaded for the context's chat (never a download);
// labelled with the alt text, else "Картинка из интернета".
std::shared_ptr<SnapshotImage> snapshotWebImage(const feed::RichBlockContext& env, const QString& url,
                                                const std::optional<QString>& alt,
                                                std::weak_ptr<SnapshotWaiter> waiter = {});
// A project picture the session keeps in memory for (path, turn, the context's
// chat); labelled "Картинка: " and the file name.
std::shared_ptr<SnapshotImage> snapshotProjectPicture(const feed::RichBlockContext& env, const QString& path,
                                                      const QString& turnId,
                                                      std::weak_ptr<SnapshotWaiter> waiter = {});

// ---- Capture -------------------------------------------------------------------------------

// Time as the capture measures its budget; tests drive their own.
struct SnapshotClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<QCoro::Task<>(std::chrono::milliseconds)> wait;  // resumes after about the given time
  static SnapshotClock steady();
};

struct SnapshotCapture {
  qreal width = 720;
  qreal pixelRatio = 2;
  QMarginsF padding{24, 24, 24, 24};
  const AppTokens* tokens = nullptr;  // none: the light set
  std::chrono::milliseconds budget{8000};
  SnapshotClock clock = SnapshotClock::steady();
  // Larger pictures are drawn at a lower ratio, then cut.
  int maxPixelHeight = 32000;
  qint64 maxPixels = 30'000'000;
};

// Lays the body out at the width, waits for the waiter's tasks (again while
// the list grows) until the budget is spent, then paints the body into a
// picture. Never fails; a body that paints nothing still gives the background.
QCoro::Task<QImage> captureSnapshot(feed::BlockPtr body, std::shared_ptr<SnapshotWaiter> waiter,
                                    SnapshotCapture capture = {});

}  // namespace rich
