// The position source behind the device's geolocation: Qt Positioning, in the library
// velmora-geo beside the app (and linked into the tests that replay positions).

#include "platform/geo_platform.h"

#include <QCoreApplication>
#include <QGeoPositionInfoSource>
#include <QMetaObject>
#include <QTimer>
#include <cmath>
#include <limits>

#include "platform/async.h"
#include "platform/geo_entry.h"

namespace platform {

namespace {

using Source = QGeoPositionInfoSource;

QString errorName(Source::Error e) {
  switch (e) {
    case Source::AccessError: return QStringLiteral("access error");
    case Source::ClosedError: return QStringLiteral("closed");
    case Source::UpdateTimeoutError: return QStringLiteral("time-out");
    case Source::UnknownSourceError: return QStringLiteral("unknown source error");
    case Source::NoError: break;
  }
  return QStringLiteral("no error");
}

std::optional<GeoFix> fixOf(const QGeoPositionInfo& info) {
  // A sentence without a date still places the device.
  if (!info.coordinate().isValid()) return std::nullopt;
  const double accuracy = info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy)
                              ? info.attribute(QGeoPositionInfo::HorizontalAccuracy)
                              : std::numeric_limits<double>::quiet_NaN();
  return GeoFix{info.coordinate().latitude(), info.coordinate().longitude(), accuracy};
}

}  // namespace

struct PositionGeoPlatform::Impl {
  SourceFactory make;
  std::unique_ptr<QObject> owner = std::make_unique<QObject>();
  Source* source = nullptr;
  bool made = false;
  // The last refusal the source reported (NoError: none), and whether the
  // user was asked before it.
  Source::Error refusal = Source::NoError;
  bool refusedWhenAsked = false;
};

PositionGeoPlatform::PositionGeoPlatform(SourceFactory makeSource) : _d(std::make_shared<Impl>()) {
  _d->make = makeSource ? std::move(makeSource) : [](QObject* parent) { return Source::createDefaultSource(parent); };
}

PositionGeoPlatform::~PositionGeoPlatform() = default;

QGeoPositionInfoSource* PositionGeoPlatform::_source() {
  if (!_d->made) {
    _d->made = true;
    _d->source = _d->make(_d->owner.get());
    if (_d->source) _d->source->setPreferredPositioningMethods(Source::AllPositioningMethods);
  }
  return _d->source;
}

QCoro::Task<GeoPerm> PositionGeoPlatform::check() {
  Source* s = _source();
  if (!s) throw GeoUnavailable();
  Source::Error seen = _d->refusal;
  if (seen == Source::NoError) seen = s->error();
  switch (seen) {
    case Source::ClosedError: co_return GeoPerm::serviceOff;
    case Source::AccessError: co_return _d->refusedWhenAsked ? GeoPerm::deniedForever : GeoPerm::denied;
    default: co_return GeoPerm::granted;
  }
}

QCoro::Task<GeoPerm> PositionGeoPlatform::request() {
  const auto d = _d;
  const GeoPerm now = co_await check();
  if (now != GeoPerm::denied) co_return now;
  // Asking for a position is what makes the platform's agent ask the user.
  d->refusal = Source::NoError;
  try {
    co_await current(std::chrono::seconds(10));
  } catch (const GeoFailure&) {
    // read below through the refusal it left
  }
  if (d->refusal == Source::AccessError) {
    d->refusedWhenAsked = true;
    co_return GeoPerm::deniedForever;
  }
  co_return d->refusal == Source::ClosedError ? GeoPerm::serviceOff : GeoPerm::granted;
}

QCoro::Task<std::optional<GeoFix>> PositionGeoPlatform::current(std::chrono::milliseconds timeout) {
  const auto d = _d;
  Source* s = _source();
  if (!s) throw GeoUnavailable();

  struct Wait {
    Latch done;
    bool answered = false;
    std::optional<QGeoPositionInfo> info;
    Source::Error error = Source::NoError;
  };
  auto w = std::make_shared<Wait>();
  auto context = std::make_unique<QObject>();
  QObject* ctx = context.get();
  // The waiting coroutine goes on from the event loop, never inside the source's signal.
  const auto finish = [w](std::optional<QGeoPositionInfo> info, Source::Error error) {
    if (w->answered) return;
    w->answered = true;
    w->info = std::move(info);
    w->error = error;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [w] { w->done.set(); }, Qt::QueuedConnection);
  };
  QObject::connect(s, &Source::positionUpdated, ctx, [finish](const QGeoPositionInfo& info) {
    finish(info, Source::NoError);
  });
  QObject::connect(s, &Source::errorOccurred, ctx, [finish](Source::Error e) { finish(std::nullopt, e); });
  QTimer::singleShot(timeout + kGrace, ctx, [finish] { finish(std::nullopt, Source::UpdateTimeoutError); });
  s->requestUpdate(int(timeout.count()));
  co_await w->done.wait();
  context.reset();

  if (w->info) co_return fixOf(*w->info);
  if (w->error == Source::UpdateTimeoutError) {
    co_return fixOf(d->source->lastKnownPosition());
  }
  if (w->error == Source::AccessError || w->error == Source::ClosedError) d->refusal = w->error;
  throw GeoFailure("position source: " + errorName(w->error).toStdString());
}


}  // namespace platform

extern "C" Q_DECL_EXPORT platform::GeoPlatform* velmora_geo_platform() { return new platform::PositionGeoPlatform; }
