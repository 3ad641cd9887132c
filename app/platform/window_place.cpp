#include "platform/window_place.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "platform/prefs.h"

namespace platform {

namespace {

// Longest frame text kept: saveGeometry's is well under 100 bytes.
constexpr qsizetype kMaxKept = 1024;

class WindowPlace : public QObject {
 public:
  WindowPlace(QWidget* window, Prefs& prefs, QString key)
      : QObject(window), _window(window), _prefs(prefs), _key(std::move(key)) {
    // A burst of moves or resizes is written once.
    _later.setSingleShot(true);
    _later.setInterval(500);
    connect(&_later, &QTimer::timeout, this, &WindowPlace::_keep);
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != _window) return false;
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::WindowStateChange:
        if (_window->isVisible()) _later.start();
        break;
      case QEvent::Close:
        _later.stop();
        _keep();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void _keep() {
    if (!_window->isVisible()) return;
    _prefs.setString(_key, QString::fromLatin1(_window->saveGeometry().toBase64()));
  }

  QWidget* _window;
  Prefs& _prefs;
  QString _key;
  QTimer _later;
};

}  // namespace

void keepWindowPlace(QWidget* window, Prefs& prefs, const QString& key) {
  if (!window) return;
  if (const auto kept = prefs.getString(key); kept && !kept->isEmpty() && kept->size() <= kMaxKept) {
    const QByteArray frame = QByteArray::fromBase64(kept->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!frame.isEmpty()) window->restoreGeometry(frame);
  }
  new WindowPlace(window, prefs, key);
}

}  // namespace platform
