#include "notify_channel.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTask>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QImage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include "background_channel.h"
#include "instance_frame.h"
#include "platform/async_mutex.h"
#include "platform/method_channel.h"
#include "window_channel.h"
#include "core/text_cut.h"

// The "image-data" hint: raw RGBA rows, as the notification service reads them.
struct NoticeImage {
  int width = 0, height = 0, stride = 0;
  bool alpha = true;
  int bits = 8, channels = 4;
  QByteArray data;
};
Q_DECLARE_METATYPE(NoticeImage)

QDBusArgument& operator<<(QDBusArgument& out, const NoticeImage& image) {
  out.beginStructure();
  out << image.width << image.height << image.stride << image.alpha << image.bits << image.channels << image.data;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, NoticeImage& image) {
  in.beginStructure();
  in >> image.width >> image.height >> image.stride >> image.alpha >> image.bits >> image.channels >> image.data;
  in.endStructure();
  return in;
}

namespace {

const QString kChannel = QStringLiteral("kavri/notify");
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kTitleLimit = 63;
constexpr int kBodyLimit = 255;
constexpr int kCallTimeoutMs = 10000;

// An argument that is not a map reads as an empty one.
const Json* argumentOf(const Json& argument, const char* key) {
  return argument.is_object() ? jsonFind(argument, key) : nullptr;
}

QString textArgument(const Json& argument, const char* key) {
  const Json* v = argumentOf(argument, key);
  return v && v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString();
}

bool flagArgument(const Json& argument, const char* key, bool fallback) {
  const Json* v = argumentOf(argument, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// The program's icon at 64 px, so the service shows the notice as Velmora's.
QVariant iconHint() {
  static const QVariant hint = [] {
    qDBusRegisterMetaType<NoticeImage>();
    QImage image = appIcon().pixmap(64, 64).toImage();
    if (image.size() != QSize(64, 64)) image = image.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image = image.convertToFormat(QImage::Format_RGBA8888);
    NoticeImage out;
    out.width = image.width();
    out.height = image.height();
    out.stride = int(image.bytesPerLine());
    out.data = QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    return QVariant::fromValue(out);
  }();
  return hint;
}

}  // namespace

struct DesktopNotices::State {
  platform::MethodChannels* channels = nullptr;
  // The bus is opened at the first call that needs it: connecting costs the
  // start a round trip (or a failed autolaunch where there is no bus).
  std::function<QDBusConnection()> openBus;
  std::optional<QDBusConnection> bus;
  QPointer<DesktopNotices> owner;
  std::optional<QString> startTarget;
  uint shownId = 0;
  QString target;
  // One Notify at a time, so each replaces the one before.
  platform::AsyncMutex order;

  explicit State(std::function<QDBusConnection()> open) : openBus(std::move(open)) {}

  // Clicks are followed from the bus's opening on: only a notification sent
  // on it can be clicked.
  QDBusConnection& theBus() {
    if (!bus) {
      bus = openBus();
      if (owner)
        bus->connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), owner.data(),
                     SLOT(_actionInvoked(uint, QString)));
    }
    return *bus;
  }
};

namespace {

using State = DesktopNotices::State;

QCoro::Task<Json> show(std::shared_ptr<State> st, Json argument) {
  QString title = textArgument(argument, "title");
  if (title.isEmpty()) title = QStringLiteral("Velmora");
  QString body = textArgument(argument, "body");
  if (body.isEmpty()) body = title;
  const QString thread = textArgument(argument, "thread");
  const QString project = textArgument(argument, "project");
  const bool quiet = flagArgument(argument, "quiet", false);

  QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("velmora")},
                    {QStringLiteral("image-data"), iconHint()}};
  if (quiet) hints.insert(QStringLiteral("suppress-sound"), true);

  auto guard = co_await st->order.lock();
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  call << QStringLiteral("Velmora") << st->shownId << QString() << cutText(title, kTitleLimit)
       << escapeMarkup(cutText(body, kBodyLimit))
       << QStringList{QStringLiteral("default"), QStringLiteral("Открыть")} << hints << -1;
  QDBusPendingCall pending = st->theBus().asyncCall(call, kCallTimeoutMs);
  QDBusPendingCallWatcher watcher(pending);
  if (!watcher.isFinished()) co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
  QDBusPendingReply<uint> reply = pending;
  if (reply.isError())
    throw platform::PlatformError(QStringLiteral("notify_failed"), reply.error().message());
  st->shownId = reply.value();
  if (!thread.isEmpty())
    st->target = thread;
  else if (!project.isEmpty())
    st->target = QStringLiteral("project:") + project;
  else
    st->target.clear();
  co_return Json(true);
}

QCoro::Task<Json> cancelAll(std::shared_ptr<State> st) {
  auto guard = co_await st->order.lock();
  if (st->shownId != 0) {
    QDBusMessage close = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                        QStringLiteral("CloseNotification"));
    close << st->shownId;
    st->theBus().send(close);  // no answer awaited; a failure changes nothing
  }
  st->shownId = 0;
  st->target.clear();
  co_return Json(nullptr);
}

QCoro::Task<Json> handle(std::shared_ptr<State> st, QString method, Json argument) {
  if (method == QLatin1String("show")) {
    auto t = show(st, std::move(argument));
    co_return co_await std::move(t);
  }
  if (method == QLatin1String("permit")) co_return Json(true);
  if (method == QLatin1String("status")) co_return Json{{"authorization", "authorized"}};
  if (method == QLatin1String("cancelAll")) {
    auto t = cancelAll(st);
    co_return co_await std::move(t);
  }
  if (method == QLatin1String("take")) {
    auto target = std::exchange(st->startTarget, std::nullopt);
    co_return target ? jsonValue(*target) : Json(nullptr);
  }
  throw platform::NotImplemented(method);
}

}  // namespace

std::optional<QString> findOpenArgument(const QStringList& args) {
  std::vector<QByteArray> utf8;
  utf8.reserve(std::size_t(args.size()));
  for (const QString& a : args) utf8.push_back(a.toUtf8());
  std::vector<std::string_view> views;
  for (const QByteArray& a : utf8) views.emplace_back(a.constData(), std::size_t(a.size()));
  const auto payload = instance_frame::openPayloadOf(views);
  if (!payload) return std::nullopt;
  return QString::fromUtf8(payload->data(), qsizetype(payload->size()));
}

QString cutText(const QString& text, int limit) { return cutWithEllipsis(text, limit); }

QString escapeMarkup(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    if (c == QLatin1Char('&'))
      out += QLatin1String("&amp;");
    else if (c == QLatin1Char('<'))
      out += QLatin1String("&lt;");
    else if (c == QLatin1Char('>'))
      out += QLatin1String("&gt;");
    else
      out += c;
  }
  return out;
}

DesktopNotices::DesktopNotices(platform::MethodChannels& channels, std::function<QDBusConnection()> openBus,
                               std::optional<QString> startTarget, QObject* parent)
    : QObject(parent), _state(std::make_shared<State>(std::move(openBus))) {
  _state->channels = &channels;
  _state->startTarget = std::move(startTarget);
  _state->owner = this;
  channels.serve(kChannel, [st = _state](QString method, Json argument) {
    return handle(st, std::move(method), std::move(argument));
  });
}

DesktopNotices::~DesktopNotices() {
  if (_state->bus)
    _state->bus->disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                            SLOT(_actionInvoked(uint, QString)));
}

uint DesktopNotices::shownId() const { return _state->shownId; }
QString DesktopNotices::clickTarget() const { return _state->target; }

void DesktopNotices::_actionInvoked(uint id, const QString& action) {
  if (id == 0 || id != _state->shownId || action != QLatin1String("default")) return;
  const QString target = std::exchange(_state->target, QString());
  if (QWidget* window = processMainWindow()) {
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
  }
  if (!target.isEmpty())
    _state->channels->tell(kChannel, QStringLiteral("open"), jsonValue(target));
}

void installNotifyChannel(platform::MethodChannels& channels, const QStringList& args) {
  new DesktopNotices(channels, [] { return QDBusConnection::sessionBus(); }, findOpenArgument(args), qApp);
}

DesktopNotices* installNotifyChannel(platform::MethodChannels& channels, const QStringList& args,
                                     QDBusConnection bus) {
  return new DesktopNotices(channels, [bus] { return bus; }, findOpenArgument(args), qApp);
}
