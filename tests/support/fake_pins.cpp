#include "fake_pins.h"

#include "fake_reply.h"

namespace vtest {

FakePins::FakePins(FakeAuth& auth, FakeRich& rich) : _rich(rich) {
  auth.protectedRoute("GET", "/v1/rich/pins", [this](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(_mu);
    if (_status != 200) return jsonReply(_status, FakeJson::object());
    FakeJson pins = FakeJson::array();
    for (const Block& b : _blocks) {
      const auto state = _rich.state(b.message, "pin" + b.key);
      if (!state) continue;
      FakeJson entry = {{"thread_id", b.chat}, {"message_id", b.message}, {"block", b.key},
                        {"kind", b.kind},      {"code", b.code}};
      if (state->is_object() && state->contains("title")) entry["title"] = (*state)["title"];
      pins.push_back(entry);
    }
    for (const FakeJson& e : _extra) pins.push_back(e);
    return jsonReply(200, {{"pins", pins}});
  });
}

void FakePins::known(const std::string& chat, const std::string& message, const std::string& key,
                     const std::string& kind, const std::string& code) {
  std::lock_guard lock(_mu);
  _blocks.push_back({chat, message, key, kind, code});
}

void FakePins::extra(FakeJson entry) {
  std::lock_guard lock(_mu);
  _extra.push_back(std::move(entry));
}

void FakePins::status(int status) {
  std::lock_guard lock(_mu);
  _status = status;
}

}  // namespace vtest
