#include "main_placement.h"

#include <QDataStream>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

Q_LOGGING_CATEGORY(lcPlacement, "velmora.runner.placement")

constexpr QRect kFirstPlace(10, 10, 1280, 820);
constexpr int kSmallest = 200;
// Beyond this a coordinate or a size is taken for garbage.
constexpr int kFarthest = 1 << 20;
// Larger files are not a placement.
constexpr qint64 kMaxFile = 64 * 1024;

bool sane(qint64 v) { return v > -kFarthest && v < kFarthest; }

std::optional<int> intAt(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  const auto v = it->get<qint64>();
  if (!sane(v)) return std::nullopt;
  return int(v);
}

std::optional<QByteArray> readSmall(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFile) return std::nullopt;
  return file.read(kMaxFile);
}

std::optional<Placement> readKept(const PlacementFiles& files) {
  if (const auto text = readSmall(files.path)) return placementFromJson(*text);
  // Read once from the app's preferences when the runner has no file yet.
  const auto prefs = readSmall(files.legacyPrefs);
  if (!prefs) return std::nullopt;
  const Json values = Json::parse(prefs->toStdString(), nullptr, false);
  if (!values.is_object()) return std::nullopt;
  auto it = values.find("kavri.window");
  if (it == values.end() || !it->is_string()) return std::nullopt;
  return placementFromKeptFrame(QString::fromStdString(it->get<std::string>()));
}

}  // namespace

QString placementPath() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (!QDir::isAbsolutePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/Velmora/window.json");
}

QString legacyPrefsPath() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
      .filePath(QStringLiteral("prefs.json"));
}

std::optional<Placement> placementFromJson(const QByteArray& text) {
  const Json object = Json::parse(text.toStdString(), nullptr, false);
  if (!object.is_object()) return std::nullopt;
  const auto x = intAt(object, "x"), y = intAt(object, "y");
  const auto width = intAt(object, "width"), height = intAt(object, "height");
  if (!x || !y || !width || !height) return std::nullopt;
  Placement out;
  out.normal = QRect(*x, *y, *width, *height);
  auto max = object.find("maximized");
  out.maximized = max != object.end() && max->is_boolean() && max->get<bool>();
  return out;
}

QByteArray placementJson(const Placement& placement) {
  const Json object{{"x", placement.normal.x()},
                    {"y", placement.normal.y()},
                    {"width", placement.normal.width()},
                    {"height", placement.normal.height()},
                    {"maximized", placement.maximized}};
  return QByteArray::fromStdString(object.dump(2) + "\n");
}

std::optional<Placement> placementFromKeptFrame(const QString& base64) {
  const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (bytes.size() < 4 + 2 + 2 + 16 + 16 + 4 + 1) return std::nullopt;
  QDataStream stream(bytes);
  stream.setVersion(QDataStream::Qt_4_0);
  quint32 magic = 0;
  quint16 major = 0, minor = 0;
  stream >> magic >> major >> minor;
  if (magic != 0x1D9D0CB || major < 1 || major > 3) return std::nullopt;
  // Two rectangles as left, top, right and bottom edges; checked before a
  // QRect is made of them, whose size of garbage edges would overflow.
  qint32 frame[4] = {}, normal[4] = {};
  for (qint32& edge : frame) stream >> edge;
  for (qint32& edge : normal) stream >> edge;
  qint32 screen = 0;
  quint8 maximized = 0;
  stream >> screen >> maximized;
  if (stream.status() != QDataStream::Ok) return std::nullopt;
  Placement out;
  out.maximized = maximized != 0;
  // Saved maximised, the normal frame's own corner is all there is.
  const qint64 x = out.maximized ? normal[0] : frame[0];
  const qint64 y = out.maximized ? normal[1] : frame[1];
  const qint64 width = qint64(normal[2]) - normal[0] + 1;
  const qint64 height = qint64(normal[3]) - normal[1] + 1;
  if (!sane(x) || !sane(y) || !sane(width) || !sane(height)) return std::nullopt;
  out.normal = QRect(int(x), int(y), int(width), int(height));
  return out;
}

bool placementFits(const Placement& placement, const QList<QRect>& availableAreas) {
  const QRect& r = placement.normal;
  if (!sane(r.x()) || !sane(r.y()) || !sane(r.width()) || !sane(r.height())) return false;
  if (r.width() < kSmallest || r.height() < kSmallest) return false;
  const QPoint titleBar(r.x() + r.width() / 2, r.y() + 20);
  for (const QRect& area : availableAreas)
    if (area.contains(titleBar)) return true;
  return false;
}

QList<QRect> presentAreas() {
  QList<QRect> out;
  for (QScreen* screen : QGuiApplication::screens()) out << screen->availableGeometry();
  return out;
}

MainPlacement::MainPlacement(QWidget* window, PlacementFiles files)
    : QObject(window), _files(std::move(files)), _window(window) {
  _apply(readKept(_files));
  window->installEventFilter(this);
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { save(); });
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { save(); });
}

void MainPlacement::_apply(const std::optional<Placement>& kept) {
  if (kept && placementFits(*kept, presentAreas())) {
    _current = *kept;
  } else {
    if (kept) qCInfo(lcPlacement) << "the kept frame" << kept->normal << "fits no screen now";
    _current = {};
    _current.normal = kFirstPlace;
    // On the screen nearest the first place's corner.
    const QPoint corner = kFirstPlace.topLeft();
    QScreen* nearest = QGuiApplication::screenAt(corner);
    if (!nearest) {
      qint64 best = -1;
      for (QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        const qint64 dx = corner.x() < g.left() ? g.left() - corner.x() : std::max(0, corner.x() - g.right());
        const qint64 dy = corner.y() < g.top() ? g.top() - corner.y() : std::max(0, corner.y() - g.bottom());
        if (best < 0 || dx * dx + dy * dy < best) {
          best = dx * dx + dy * dy;
          nearest = screen;
        }
      }
      if (nearest) _current.normal.moveTopLeft(nearest->geometry().topLeft() + corner);
    }
  }
  if (_files.positions) _window->move(_current.normal.topLeft());
  _window->resize(_current.normal.size());
  if (_current.maximized) _window->setWindowState(_window->windowState() | Qt::WindowMaximized);
}

void MainPlacement::_track() {
  if (!_window || !_window->isVisible()) return;
  const Qt::WindowStates state = _window->windowState();
  if (state & Qt::WindowMinimized) return;
  _current.maximized = state & Qt::WindowMaximized;
  if (!(state & (Qt::WindowMaximized | Qt::WindowFullScreen)))
    _current.normal = QRect(_window->pos(), _window->size());
}

bool MainPlacement::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _window) return false;
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
      _track();
      break;
    case QEvent::Hide:
    case QEvent::Close:
      save();
      break;
    default:
      break;
  }
  return false;
}

bool MainPlacement::save() {
  _track();
  QDir().mkpath(QFileInfo(_files.path).absolutePath());
  QSaveFile file(_files.path);
  const QByteArray text = placementJson(_current);
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
    file.cancelWriting();
    qCInfo(lcPlacement).noquote() << "the window's place was not kept:" << file.errorString();
    return false;
  }
  return file.commit();
}
