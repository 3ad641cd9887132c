// NMEA 0183 sentences played through Qt's NMEA source in simulation mode are
// the positions the upload sends; a time-out gives the last known fix.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QNmeaPositionInfoSource>
#include <cmath>

#include "api/api_test_fixture.h"
#include "api/device_proof.h"
#include "fake_assistant_journal.h"
#include "fake_clock_geo.h"
#include "platform/geo_platform.h"
#include "state/assistant_geo.h"

namespace {

using namespace platform;
using J = nlohmann::ordered_json;
using std::chrono::milliseconds;
using vtest::runTask;

// "$" + body + "*" + the XOR of the body's bytes in two hex digits + CR LF.
QByteArray sentence(const QByteArray& body) {
  unsigned char sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  return '$' + body + '*' + QByteArray::number(sum, 16).toUpper().rightJustified(2, '0') + "\r\n";
}

// One fix near the Kremlin (55°45.348' N, 37°37.038' E), HDOP 1.3.
QByteArray moscowFix() {
  return sentence("GPGGA,090000.00,5545.348,N,03737.038,E,1,08,1.3,150.0,M,14.0,M,,") +
         sentence("GPRMC,090000.00,A,5545.348,N,03737.038,E,0.0,0.0,050326,,,A");
}

// A receiver that has not found the satellites yet.
QByteArray noFix() {
  return sentence("GPGGA,090000.00,,,,,0,00,99.9,,M,,M,,") + sentence("GPRMC,090000.00,V,,,,,,,050326,,,N");
}

std::shared_ptr<PositionGeoPlatform> replay(QByteArray data) {
  return std::make_shared<PositionGeoPlatform>([data](QObject* parent) {
    auto* source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode, parent);
    auto* device = new QBuffer(source);
    device->setData(data);
    device->open(QIODevice::ReadOnly);
    source->setDevice(device);
    source->setUserEquivalentRangeError(5.0);  // Qt's accuracy: 2 · HDOP · 5 m
    return source;
  });
}

class NmeaReplay : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    api = std::shared_ptr<Api>(makeApi().release());
    signIn(*api);
    journal = std::make_unique<vtest::FakeAssistantJournal>(*auth);
    clockGeo = std::make_unique<vtest::FakeClockGeo>(*auth);
    DeviceProof::serverZone.reset();
  }
  void TearDown() override {
    DeviceProof::serverZone.reset();
    journal->releaseAll();
    clockGeo->releaseAll();
    server.stop();
    api.reset();
    ApiFixture::TearDown();
  }
  std::vector<J> bodies(const char* path) const {
    std::vector<J> out;
    for (const auto& r : server.requests())
      if (r.path == path) out.push_back(J::parse(r.body));
    return out;
  }

  std::shared_ptr<Api> api;
  std::unique_ptr<vtest::FakeAssistantJournal> journal;
  std::unique_ptr<vtest::FakeClockGeo> clockGeo;
};

TEST_F(NmeaReplay, TheReplayedFixIsUploadedAndATimeOutFallsBackToIt) {
  const auto platform = replay(moscowFix());
  AssistantGeo geo(platform);
  EXPECT_EQ(runTask(platform->check()), GeoPerm::granted);
  ASSERT_TRUE(runTask(geo.send(api, false)));

  const auto uploads = bodies("/v1/assistant/location");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_NEAR(uploads[0]["lat"].get<double>(), 55.7558, 1e-6);
  EXPECT_NEAR(uploads[0]["lon"].get<double>(), 37.6173, 1e-6);
  EXPECT_EQ(uploads[0]["accuracy_m"], 13);  // 2 · 1.3 · 5
  const auto clocks = bodies("/v1/clock/geo");
  ASSERT_EQ(clocks.size(), 1u);
  EXPECT_EQ(clocks[0]["lat"], uploads[0]["lat"]);
  EXPECT_EQ(DeviceProof::serverZone, QStringLiteral("Europe/Berlin"));

  // The recording is over: the next request times out and the last fix stands in.
  const auto again = runTask(platform->current(milliseconds(300)));
  ASSERT_TRUE(again);
  EXPECT_NEAR(again->lat, 55.7558, 1e-6);
  EXPECT_NEAR(again->accuracy, 13, 1e-9);
}

TEST_F(NmeaReplay, NoFixBeforeTheTimeOutIsNoPosition) {
  EXPECT_FALSE(runTask(replay(noFix())->current(milliseconds(300))));
}

TEST_F(NmeaReplay, WithoutASourceThereIsNoFacility) {
  const auto platform = std::make_shared<PositionGeoPlatform>([](QObject*) { return nullptr; });
  EXPECT_THROW(runTask(platform->check()), GeoUnavailable);
  EXPECT_THROW(runTask(platform->current(milliseconds(10))), GeoUnavailable);
}

// A source that answers every request with the error it is given.
class RefusingSource : public QGeoPositionInfoSource {
 public:
  RefusingSource(Error answer, QObject* parent) : QGeoPositionInfoSource(parent), answer(answer) {}
  Error answer;
  int requests = 0;
  QGeoPositionInfo lastKnownPosition(bool = false) const override { return {}; }
  PositioningMethods supportedPositioningMethods() const override { return AllPositioningMethods; }
  int minimumUpdateInterval() const override { return 0; }
  Error error() const override { return NoError; }
  void startUpdates() override {}
  void stopUpdates() override {}
  void requestUpdate(int) override {
    ++requests;
    QMetaObject::invokeMethod(this, [this] { Q_EMIT errorOccurred(answer); }, Qt::QueuedConnection);
  }
};

TEST(GeoPermissionFromErrors, RefusalsAndClosedServicesReadAsTheirStates) {
  struct Case {
    QGeoPositionInfoSource::Error error;
    GeoPerm afterFailure, afterRequest;
  } cases[] = {
      {QGeoPositionInfoSource::AccessError, GeoPerm::denied, GeoPerm::deniedForever},
      {QGeoPositionInfoSource::ClosedError, GeoPerm::serviceOff, GeoPerm::serviceOff},
      {QGeoPositionInfoSource::UnknownSourceError, GeoPerm::granted, GeoPerm::granted},
  };
  for (const Case& c : cases) {
    RefusingSource* source = nullptr;
    PositionGeoPlatform platform([&](QObject* parent) { return source = new RefusingSource(c.error, parent); });
    EXPECT_EQ(runTask(platform.check()), GeoPerm::granted);  // nothing refused yet
    EXPECT_THROW(runTask(platform.current(milliseconds(50))), GeoFailure);
    EXPECT_EQ(runTask(platform.check()), c.afterFailure) << int(c.error);
    const int before = source->requests;
    EXPECT_EQ(runTask(platform.request()), c.afterRequest) << int(c.error);
    // Only a refusal is asked again; asking made one more request.
    EXPECT_EQ(source->requests - before, c.afterFailure == GeoPerm::denied ? 1 : 0);
    EXPECT_EQ(runTask(platform.check()), c.afterRequest);
  }
}

}  // namespace
