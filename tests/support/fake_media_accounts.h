#pragma once

// The media studio's account switches on the fake server:
//   POST   /v1/admin/grok/privacy             {"opt_out": false} turns Grok's ZDR off in the
//                                             catalogue's subscriptions; answered {"ok", "zdr_active"};
//   GET    /v1/media/connections/elevenlabs   the Eleven Music connection record
//                                             ({"connected", "key_hint", "usd_per_minute"});
//   PUT    /v1/media/connections/elevenlabs   {"key"?, "usd_per_minute"}: a key that does not
//                                             begin with "sk_" or is shorter than 12 characters
//                                             is refused 400 "music_bad_key", a price outside
//                                             (0, 1000] 422 "bad_usd_per_minute", no key while
//                                             disconnected 400 "music_bad_key"; the record after;
//   DELETE /v1/media/connections/elevenlabs   forgets the key.
// While disconnected the catalogue's song and instrumental models of Eleven
// Music are not ready. Bodies are kept; each route takes the knobs of RouteGates.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_auth.h"
#include "fake_media.h"
#include "route_gates.h"

namespace vtest {

class FakeMediaAccounts : public RouteGates {
 public:
  static constexpr const char* kPrivacy = "POST /v1/admin/grok/privacy";
  static constexpr const char* kMusic = "GET /v1/media/connections/elevenlabs";
  static constexpr const char* kSaveMusic = "PUT /v1/media/connections/elevenlabs";
  static constexpr const char* kDropMusic = "DELETE /v1/media/connections/elevenlabs";

  FakeMediaAccounts(FakeAuth& auth, FakeMedia& media);
  ~FakeMediaAccounts();

  // The connection record as it stands; set replaces it (and the models' readiness).
  FakeJson music() const;
  void setMusic(FakeJson record);
  // A connected account with a key ending in "7f3a" at $0.8 a minute.
  void seedDemo();

  std::vector<FakeJson> bodies(const std::string& route) const;
  int requests(const std::string& route) const;

 private:
  Reply saveMusic(const RecordedRequest& req);
  // Marks the music models ready or not (under _mu).
  void follow(bool connected);

  FakeMedia& _media;
  mutable std::mutex _mu;
  FakeJson _music;
  std::string _key;
  std::map<std::string, std::vector<FakeJson>> _bodies;
  std::map<std::string, int> _requests;
};

}  // namespace vtest
