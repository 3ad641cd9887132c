#include "state/assistant_geo.h"

#include <QGuiApplication>
#include <QTimeZone>
#include <cmath>

#include "api/api.h"
#include "api/assistant_info.h"
#include "api/device_proof.h"
#include "core/failures.h"
#include "platform/async.h"
#include "state/app_state.h"
#include "state/assistant_hub.h"

VELMORA_LOG_AREA("velmora.assistant.geo")

using platform::GeoFix;
using platform::GeoPerm;
using platform::GeoUnavailable;
using platform::geoPermText;

namespace {

using std::chrono::milliseconds;

QString errorText(const std::exception_ptr& e) { return failureText(e); }

bool missingFacility(const std::exception_ptr& e) { return bool(failureAs<GeoUnavailable>(e)); }

// Makes a reply's non-empty "zone" the clock's zone; true when it did.
bool takeZone(const Json& reply) {
  const auto zone = jsonNonEmpty(reply, "zone");
  if (!zone) return false;
  DeviceProof::serverZone = *zone;
  return true;
}

}  // namespace

namespace geo {

Json clockBody(const GeoFix& f) { return Json{{"lat", f.lat}, {"lon", f.lon}}; }

Json locationBody(const GeoFix& f, const QDateTime& at) {
  Json body = clockBody(f);
  body["accuracy_m"] = qint64(std::llround(f.accuracy));
  body["at"] = utcStamp(at).toStdString();
  body["source"] = "app";
  return body;
}

bool usableFix(const GeoFix& f) {
  return std::isfinite(f.lat) && std::isfinite(f.lon) && std::isfinite(f.accuracy) && std::fabs(f.lat) <= 90 &&
         std::fabs(f.lon) <= 180 && f.accuracy >= 0;
}

QString utcStamp(const QDateTime& at, int micros) {
  const QDateTime utc = at.toUTC();
  QString text = utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  if (micros % 1000 != 0)
    text += u'.' + QStringLiteral("%1").arg(micros, 6, 10, QChar(u'0'));
  else
    text += u'.' + QStringLiteral("%1").arg(utc.time().msec(), 3, 10, QChar(u'0'));
  return text + u'Z';
}

}  // namespace geo

AssistantGeo::AssistantGeo(std::shared_ptr<platform::GeoPlatform> platform) : _platform(std::move(platform)) {}

AssistantGeo::~AssistantGeo() = default;

AssistantGeo& AssistantGeo::instance() {
  static AssistantGeo* geo = new AssistantGeo(platform::systemGeoPlatform());
  return *geo;
}

void AssistantGeo::attach(AppState& state) {
  _watch.reset();
  _attachedTo = &state;
  _watch = std::make_unique<GeoWatch>(*this, state.assistant(), state.api);
}

void AssistantGeo::detachFrom(const AppState* state) {
  if (state && state == _attachedTo) detach();
}

QCoro::Task<> AssistantGeo::sync(std::shared_ptr<Api> api, std::optional<AssistantSettings> settings) {
  const bool geoOn = settings && settings->geoOn();
  if (co_await maybeSend(api, std::move(settings))) co_return;
  co_await maybeSyncClockGeo(api, geoOn);
}

QCoro::Task<bool> AssistantGeo::maybeSend(std::shared_ptr<Api> api, std::optional<AssistantSettings> settings) {
  if (!settings || !settings->geoOn()) co_return false;
  if (_before(_nextSendAt)) co_return false;
  co_return co_await send(std::move(api), !_asked);
}

QCoro::Task<bool> AssistantGeo::send(std::shared_ptr<Api> api, bool ask) {
  if (_sending || !api) co_return false;
  _sending = true;
  const auto platform = _platform;
  const auto backOff = [this] {
    _nextSendAt = now().addSecs(60);
    _sending = false;
  };
  std::optional<GeoFix> fix;
  try {
    GeoPerm perm = co_await platform->check();
    if (perm == GeoPerm::denied && ask) {
      _asked = true;
      perm = co_await platform->request();
    }
    if (perm != GeoPerm::granted) {
      qCDebug(lcArea).noquote() << "assistant_geo: no permission:" << geoPermText(perm);
      backOff();
      co_return false;
    }
    fix = co_await platform->current(milliseconds(10000));
    if (!fix || !geo::usableFix(*fix)) {
      qCDebug(lcArea) << "assistant_geo: no position";
      backOff();
      co_return false;
    }
    const Json reply = co_await api->call(QStringLiteral("PUT"), QStringLiteral("/v1/assistant/location"),
                                          geo::locationBody(*fix, QDateTime::currentDateTimeUtc()));
    _nextSendAt = now().addSecs(300);
    if (takeZone(reply)) {
      _nextClockAt = now().addSecs(900);
      _sending = false;
      co_return true;
    }
  } catch (...) {
    const auto e = std::current_exception();
    if (!missingFacility(e)) qCDebug(lcArea).noquote() << "assistant_geo: failed:" << errorText(e);
    backOff();
    co_return false;
  }
  if (!_before(_nextClockAt)) {
    try {
      const Json reply = co_await api->call(QStringLiteral("PUT"), QStringLiteral("/v1/clock/geo"), geo::clockBody(*fix));
      _nextClockAt = now().addSecs(900);
      takeZone(reply);
    } catch (...) {
      logDropped(lcArea(), "the clock location after an upload");
    }
  }
  _sending = false;
  co_return true;
}

QCoro::Task<std::optional<Json>> AssistantGeo::maybeSyncClockGeo(std::shared_ptr<Api> api, bool geoOn) {
  if (!geoOn || _before(_nextClockAt)) co_return std::nullopt;
  co_return co_await syncClockGeo(std::move(api), false);
}

QCoro::Task<std::optional<Json>> AssistantGeo::syncClockGeo(std::shared_ptr<Api> api, bool ask) {
  if (_clockBusy || !api) co_return std::nullopt;
  const auto platform = _platform;
  _clockBusy = true;
  const auto backOff = [this] {
    _nextClockAt = now().addSecs(60);
    _clockBusy = false;
  };
  try {
    GeoPerm perm = co_await platform->check();
    if (perm == GeoPerm::denied && ask) perm = co_await platform->request();
    if (perm != GeoPerm::granted) {
      backOff();
      co_return std::nullopt;
    }
    const auto fix = co_await platform->current(milliseconds(8000));
    if (!fix || !geo::usableFix(*fix)) {
      backOff();
      co_return std::nullopt;
    }
    const Json reply = co_await api->call(QStringLiteral("PUT"), QStringLiteral("/v1/clock/geo"), geo::clockBody(*fix));
    _nextClockAt = now().addSecs(900);
    _clockBusy = false;
    if (!reply.is_object()) co_return std::nullopt;
    takeZone(reply);
    co_return reply;
  } catch (...) {
    const auto e = std::current_exception();
    if (!missingFacility(e)) qCDebug(lcArea).noquote() << "assistant_geo: clock geo failed:" << errorText(e);
    backOff();
    co_return std::nullopt;
  }
}

QCoro::Task<GeoPerm> AssistantGeo::askPermission() {
  const auto platform = _platform;
  try {
    const GeoPerm p = co_await platform->request();
    if (p == GeoPerm::granted) _asked = true;
    co_return p;
  } catch (...) {
    qCDebug(lcArea).noquote() << "assistant_geo: permission failed:" << errorText(std::current_exception());
    co_return GeoPerm::denied;
  }
}

void AssistantGeo::reset() {
  _nextSendAt.reset();
  _nextClockAt.reset();
}

void AssistantGeo::detach() {
  _watch.reset();
  _attachedTo = nullptr;
  _asked = false;
  reset();
}

GeoWatch::GeoWatch(AssistantGeo& geo, AssistantHub& hub, std::shared_ptr<Api> api, QObject* parent)
    : QObject(parent), _geo(geo), _hub(hub), _hubAlive(hub.lifetime()), _api(std::move(api)) {
  _token = _hub.listen([this] { go(); });
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
      if (s == Qt::ApplicationActive) go();
    });
  go();
}

GeoWatch::~GeoWatch() {
  if (_hubAlive && *_hubAlive) _hub.unlisten(_token);
}

void GeoWatch::go() {
  if (!*_hubAlive) return;
  std::optional<AssistantSettings> settings;
  if (_hub.info()) settings = _hub.info()->settings;
  platform::quietly(_geo.sync(_api, std::move(settings)));
}

