#include "background_channel.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QSaveFile>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include "platform/method_channel.h"
#include "window_channel.h"

namespace {

// Characters that make an Exec argument need quotes.
bool needsQuotes(const QString& arg) {
  static const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  if (arg.isEmpty()) return true;
  for (const QChar c : arg)
    if (kReserved.contains(c)) return true;
  return false;
}

QString quotedArg(const QString& arg) {
  QString out = QStringLiteral("\"");
  for (const QChar c : arg) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') out += u'\\';
    out += c;
  }
  out += u'"';
  return out;
}

// The string-value escapes of a desktop entry.
QString valueEscaped(const QString& text) {
  QString out;
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '\\':
        out += QStringLiteral("\\\\");
        break;
      case '\n':
        out += QStringLiteral("\\n");
        break;
      case '\t':
        out += QStringLiteral("\\t");
        break;
      case '\r':
        out += QStringLiteral("\\r");
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

QIcon appIcon() {
  QIcon icon = QApplication::windowIcon();
  if (!icon.isNull()) return icon;
  // Drawn on a 32-unit grid at 64 px: sharp in a notification, scaled down in a tray.
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(2, 2);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x4f, 0x46, 0xe5));
  p.drawEllipse(QRectF(2, 2, 28, 28));
  p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(10, 10), QPointF(16, 22), QPointF(22, 10)}));
  return QIcon(pixmap);
}

namespace {

bool flag(const Json& argument, const char* key) {
  if (!argument.is_object()) return true;
  auto it = argument.find(key);
  return it == argument.end() || !it->is_boolean() || it->get<bool>();
}

QCoro::Task<Json> handleBackgroundCall(QPointer<BackgroundMode> mode, QString method,
                                       Json argument) {
  if (!mode) throw platform::MissingChannel(QStringLiteral("kavri/background"));
  if (method == QLatin1String("configure")) {
    const bool done = mode->configure(flag(argument, "background"), flag(argument, "autostart"));
    co_return Json{{"autostart", done}};
  }
  if (method == QLatin1String("show")) {
    mode->showMain();
    co_return Json();
  }
  throw platform::NotImplemented(method);
}

}  // namespace

QString desktopExec(const QStringList& command) {
  QStringList args;
  for (const QString& arg : command) {
    // The program is always quoted; the others when they must be.
    QString shown = args.isEmpty() || needsQuotes(arg) ? quotedArg(arg) : arg;
    args << shown.replace(u'%', QStringLiteral("%%"));
  }
  return valueEscaped(args.join(u' '));
}

QString autostartEntry(const QString& program) {
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Velmora\n"
             "Exec=%1\n"
             "X-GNOME-Autostart-enabled=true\n")
      .arg(desktopExec({program, QStringLiteral("--background")}));
}

BackgroundMode::BackgroundMode(BackgroundOptions options, QObject* parent)
    : QObject(parent), _o(std::move(options)) {
  if (_o.program.isEmpty()) _o.program = QCoreApplication::applicationFilePath();
  if (!_o.trayAvailable) _o.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  if (_o.autostartDir.isEmpty()) {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
    _o.autostartDir = config + QStringLiteral("/autostart");
  }
  _recheck = new QTimer(this);
  _recheck->setInterval(std::max(_o.trayRecheckMs, 1));
  connect(_recheck, &QTimer::timeout, this, &BackgroundMode::recheckTray);
  qApp->installEventFilter(this);
  if (_o.startHidden) {
    _background = true;
    recheckTray();
  }
}

BackgroundMode::~BackgroundMode() { _setTray(false); }

QString BackgroundMode::entryPath() const {
  return _o.autostartDir + QStringLiteral("/velmora.desktop");
}

bool BackgroundMode::configure(bool background, bool autostart) {
  const bool wasHidden = _background && _hidden && !_hidden->isVisible();
  _background = background;
  recheckTray();
  // The window must not stay where nobody can reach it.
  if (!_background && wasHidden) showMain();
  return autostart ? _writeEntry() : _removeEntry();
}

void BackgroundMode::recheckTray() {
  _setTray(_background && (_tray || _o.trayAvailable()));
  if (_background && !_tray)
    _recheck->start();
  else
    _recheck->stop();
}

void BackgroundMode::showMain() {
  QWidget* window = _hidden ? _hidden.data() : processMainWindow();
  _hidden = nullptr;
  if (!window) return;
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
}

bool BackgroundMode::eventFilter(QObject* watched, QEvent* event) {
  // Only the window system's close (the user's) hides; a close the program
  // makes, as a quit or a signal does, goes through.
  if (event->type() != QEvent::Close || !event->spontaneous() || !_background || _quitting ||
      !watched->isWidgetType())
    return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (!widget->isWindow() || widget != processMainWindow()) return false;
  // No tray host shows the icon: nothing would bring a hidden window back (nor,
  // without a task bar, a minimised one), so closing quits.
  if (!_tray || !_o.trayAvailable()) return false;
  event->ignore();
  widget->hide();
  _hidden = widget;
  return true;
}

void BackgroundMode::_setTray(bool on) {
  if (on == (_tray != nullptr)) return;
  if (!on) {
    _tray->hide();
    delete _tray;
    _tray = nullptr;
    return;
  }
  _tray = new QSystemTrayIcon(appIcon(), this);
  _tray->setToolTip(QStringLiteral("Velmora"));
  auto* menu = new QMenu();
  connect(_tray, &QObject::destroyed, menu, &QObject::deleteLater);
  connect(menu->addAction(QStringLiteral("Открыть Velmora")), &QAction::triggered, this,
          [this] { showMain(); });
  menu->addSeparator();
  connect(menu->addAction(QStringLiteral("Выйти")), &QAction::triggered, this, [this] {
    _quitting = true;
    QCoreApplication::quit();
  });
  _tray->setContextMenu(menu);
  connect(_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) showMain();
  });
  _tray->show();
}

bool BackgroundMode::_writeEntry() {
  if (!QDir().mkpath(_o.autostartDir)) return false;
  QSaveFile file(entryPath());
  if (!file.open(QIODevice::WriteOnly)) return false;
  const QByteArray text = autostartEntry(_o.program).toUtf8();
  if (file.write(text) != text.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

bool BackgroundMode::_removeEntry() {
  const QString path = entryPath();
  QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) return true;
  return QFile::remove(path);
}

BackgroundMode* installBackgroundChannel(platform::MethodChannels& channels,
                                         BackgroundOptions options) {
  auto* mode = new BackgroundMode(std::move(options), qApp);
  QPointer<BackgroundMode> guard(mode);
  channels.serve(QStringLiteral("kavri/background"), [guard](QString method, Json argument) {
    return handleBackgroundCall(guard, std::move(method), std::move(argument));
  });
  return mode;
}
