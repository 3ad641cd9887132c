#include "settings/assistant_geo.h"

#include <QGeoPositionInfoSource>
#include <QPointer>
#include <QTimer>

#include "api/api.h"
#include "core/failures.h"
#include "ui/kit/one_answer.h"

VELMORA_LOG_AREA("velmora.settings.geo")

namespace settings {

AssistantGeo::AssistantGeo() : position(&systemPosition) {}

AssistantGeo& AssistantGeo::instance() {
  static AssistantGeo geo;
  return geo;
}

void AssistantGeo::reset() {
  _running = false;
  _next.reset();
  position = &systemPosition;
}

QCoro::Task<std::optional<GeoPoint>> systemPosition(std::chrono::milliseconds wait) {
  std::unique_ptr<QGeoPositionInfoSource> source(QGeoPositionInfoSource::createDefaultSource(nullptr));
  if (!source) {
    qCInfo(lcArea) << "no position source on this system";
    co_return std::nullopt;
  }
  OneAnswer<GeoPoint> answer;
  QObject::connect(source.get(), &QGeoPositionInfoSource::positionUpdated, source.get(),
                   [answer](const QGeoPositionInfo& info) {
                     if (info.isValid()) answer.answer(GeoPoint{info.coordinate().latitude(), info.coordinate().longitude()});
                     else answer.answer(std::nullopt);
                   });
  QObject::connect(source.get(), &QGeoPositionInfoSource::errorOccurred, source.get(),
                   [answer](QGeoPositionInfoSource::Error error) {
                     qCInfo(lcArea) << "no position:" << int(error);
                     answer.answer(std::nullopt);
                   });
  source->requestUpdate(int(wait.count()));
  const std::optional<GeoPoint> got = co_await answer;
  co_return got;
}

QCoro::Task<std::optional<Json>> AssistantGeo::syncClockGeo(std::shared_ptr<Api> api, bool ask) {
  if (_running || !api) co_return std::nullopt;
  if (!ask && _next && clock() < *_next) co_return std::nullopt;
  _running = true;
  std::optional<Json> out;
  try {
    auto locate = position(std::chrono::milliseconds(8000));
    const std::optional<GeoPoint> at = co_await std::move(locate);
    if (at) {
      auto call = api->call(QStringLiteral("PUT"), QStringLiteral("/v1/clock/geo"), Json{{"lat", at->lat}, {"lon", at->lon}});
      const Json answer = co_await std::move(call);
      if (answer.is_object()) out = answer;
    }
  } catch (const std::exception& e) {
    qCWarning(lcArea) << "clock geo:" << e.what();
  }
  _running = false;
  _next = clock().addSecs(out ? 900 : 60);
  co_return out;
}

}  // namespace settings
