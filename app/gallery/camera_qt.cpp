// The camera through Qt Multimedia: a capture session that takes one still as
// soon as the camera is ready.

#include <QCamera>
#include <QCameraDevice>
#include <QDateTime>
#include <QImage>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QStandardPaths>
#include <QTimer>
#include <memory>

#include "gallery/camera_entry.h"
#include "gallery/camera_file.h"

namespace {

constexpr int kMaxWidth = 3000;
constexpr int kQuality = 90;
constexpr int kReadyWithinMs = 15000;

class QtCameraShot : public gallery::CameraShot {
 public:
  ~QtCameraShot() override {
    _done = nullptr;
    if (_camera) _camera->stop();
  }

  void start(std::function<void(std::optional<QString>, QString)> done) override {
    _done = std::move(done);
    const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
    if (inputs.isEmpty()) return _finish(std::nullopt, QStringLiteral("no camera"));
    QCameraDevice device = QMediaDevices::defaultVideoInput();
    for (const QCameraDevice& d : inputs)
      if (d.position() == QCameraDevice::BackFace) device = d;
    _camera = std::make_unique<QCamera>(device);
    _capture = std::make_unique<QImageCapture>();
    _capture->setQuality(QImageCapture::VeryHighQuality);
    _session.setCamera(_camera.get());
    _session.setImageCapture(_capture.get());
    QObject::connect(_camera.get(), &QCamera::errorOccurred, &_guard,
                     [this](QCamera::Error, const QString& why) { _finish(std::nullopt, why); });
    QObject::connect(_capture.get(), &QImageCapture::errorOccurred, &_guard,
                     [this](int, QImageCapture::Error, const QString& why) { _finish(std::nullopt, why); });
    QObject::connect(_capture.get(), &QImageCapture::readyForCaptureChanged, &_guard, [this](bool ready) {
      if (ready && !_asked) {
        _asked = true;
        _capture->capture();
      }
    });
    QObject::connect(_capture.get(), &QImageCapture::imageCaptured, &_guard,
                     [this](int, const QImage& image) { _save(image); });
    QTimer::singleShot(kReadyWithinMs, &_guard, [this] { _finish(std::nullopt, QStringLiteral("camera not ready")); });
    _camera->start();
  }

 private:
  void _save(QImage image) {
    if (image.isNull()) return _finish(std::nullopt, QStringLiteral("empty frame"));
    if (image.width() > kMaxWidth) image = image.scaledToWidth(kMaxWidth, Qt::SmoothTransformation);
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/camera");
    const QString name = QStringLiteral("IMG_") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss_zzz")) +
                         QStringLiteral(".jpg");
    const std::optional<QString> file = gallery::saveShotFile(image, dir, name, kQuality);
    if (!file) return _finish(std::nullopt, QStringLiteral("not saved"));
    _finish(file, QString());
  }

  void _finish(std::optional<QString> file, QString why) {
    if (!_done) return;
    auto done = std::exchange(_done, nullptr);
    if (_camera) _camera->stop();
    done(std::move(file), std::move(why));
  }

  std::function<void(std::optional<QString>, QString)> _done;
  QObject _guard;  // the connections end with the shot
  QMediaCaptureSession _session;
  std::unique_ptr<QCamera> _camera;
  std::unique_ptr<QImageCapture> _capture;
  bool _asked = false;
};

}  // namespace

extern "C" Q_DECL_EXPORT gallery::CameraShot* velmora_camera_open() { return new QtCameraShot(); }
