#include "fake_clock_geo.h"

#include "fake_reply.h"

namespace vtest {

FakeClockGeo::FakeClockGeo(FakeAuth& auth, std::function<void(const std::string& zone)> onZone)
    : _onZone(std::move(onZone)) {
  serve(auth, kRoute, [this](const RecordedRequest& r) {
    J body = J::parse(r.body, nullptr, false);
    J zone;
    {
      std::lock_guard lock(_mu);
      _puts.push_back(body);
      if (!body.is_object() || !body["lat"].is_number() || !body["lon"].is_number())
        return jsonReply(422, {{"detail", "bad_position"}});
      zone = _zone;
    }
    if (zone.is_string() && _onZone) _onZone(zone.get<std::string>());
    J out = {{"ok", true}};
    if (!zone.is_null()) out["zone"] = zone;
    return jsonReply(200, out);
  });
}

FakeClockGeo::~FakeClockGeo() { releaseAll(); }

void FakeClockGeo::setZone(J zone) {
  std::lock_guard lock(_mu);
  _zone = std::move(zone);
}

std::vector<FakeClockGeo::J> FakeClockGeo::puts() const {
  std::lock_guard lock(_mu);
  return _puts;
}

}  // namespace vtest
