#pragma once

// The pay-per-token routers ("featherless", "orcarouter", "openrouter",
// "daduda") on the fake server, one model per router:
//   GET    /v1/<id>                     the connection record (served through
//                                        FakeLimits' router route)
//   GET    /v1/<id>/balance[?fresh=true] the balance; fresh stamps "at" now
//   PUT    /v1/<id>/balance/low         {"low_usd"}: the balance; 422 outside 0..100000
//   PUT    /v1/<id>/key                 {"key"}: the record; a key shorter than
//                                        12 characters or holding "bad" is
//                                        refused with 400 "Роутер не принял ключ"
//   DELETE /v1/<id>/key                 the record, disconnected
//   POST   /v1/<id>/models              {"model"} from the catalogue: 201
//   PATCH  /v1/<id>/models/<mid>        {"label"}: the record
//   DELETE /v1/<id>/models/<mid>        the record; its spend goes to "removed"
//   GET    /v1/<id>/catalog?q=&offset=&limit=&only=&sort=new&renew=1
//          a page of the catalogue ("models", "total", "added", "all",
//          "plans" for featherless)
// Every route takes the knobs of RouteGates, named "METHOD /v1/<id>/..." as
// above with "*" for the model id. Needs a signed-in user. Thread-safe.

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_limits.h"
#include "route_gates.h"

namespace vtest {

class FakeRouters : public RouteGates {
 public:
  struct Router {
    FakeJson record = FakeJson::object();  // without "models"
    FakeJson models = FakeJson::array();   // the user's list
    FakeJson catalog = FakeJson::array();
    bool plans = false;
    int freshBalances = 0;
    int nextModel = 1;
  };

  FakeRouters(FakeAuth& auth, FakeLimits& limits);
  ~FakeRouters();

  // Replaces one router's state.
  void set(const std::string& id, Router router);
  Router get(const std::string& id) const;
  // The catalogue queries seen, raw, in order.
  std::vector<std::string> catalogQueries(const std::string& id) const;
  // "at" of fresh balances: seconds since the epoch to stamp; 0 is now.
  void stampAt(long long epochSeconds);
  // Told of every new threshold (the billing model keeps its cards in step).
  std::function<void(const std::string& id, double lowUsd)> lowChanged;

 private:
  Reply handle(const std::string& id, const std::string& what, const RecordedRequest& req);
  FakeJson recordOf(const Router& r) const;
  FakeJson page(Router& r, const RecordedRequest& req);

  FakeLimits& _limits;
  mutable std::mutex _mu;
  std::map<std::string, Router> _routers;
  std::map<std::string, std::vector<std::string>> _queries;
  long long _stamp = 0;
};

// Believable routers: OpenRouter connected with a low balance, two models and
// an https top-up; Featherless shared by the administrator, on a plan, with a
// 1,500-model catalogue; OrcaRouter and Brenvik not connected.
void seedDemoRouters(FakeRouters& routers);

}  // namespace vtest
