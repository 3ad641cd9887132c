#include "fake_browser_routes.h"

#include <chrono>

#include "fake_reply.h"
#include "fake_seed.h"

namespace vtest {

FakeBrowserRoutes::FakeBrowserRoutes(FakeAuth& auth) {
  serve(auth, kRoutes, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    return jsonReply(200, {{"routes", _routes}});
  });
  serve(auth, kDelete, [this](const RecordedRequest& req) {
    const std::string id = pathSegment(req, 3);
    std::lock_guard lock(_mu);
    _deleted.push_back(id);
    if (_routes.is_array())
      for (auto it = _routes.begin(); it != _routes.end(); ++it)
        if (it->is_object() && it->contains("id") && (*it)["id"].is_string() && (*it)["id"] == id) {
          _routes.erase(it);
          return jsonReply(200, {{"ok", true}});
        }
    return jsonReply(404, {{"detail", "not_found"}});
  });
}

FakeBrowserRoutes::~FakeBrowserRoutes() { releaseAll(); }

void FakeBrowserRoutes::setRoutes(J routes) {
  std::lock_guard lock(_mu);
  _routes = std::move(routes);
}

FakeBrowserRoutes::J FakeBrowserRoutes::routes() const {
  std::lock_guard lock(_mu);
  return _routes;
}

std::vector<std::string> FakeBrowserRoutes::deleted() const {
  std::lock_guard lock(_mu);
  return _deleted;
}

void FakeBrowserRoutes::seedDemo() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  setRoutes(J::array({
      {{"id", "rt-rzd"},
       {"name", "Билеты РЖД: поиск поезда"},
       {"description", "Открывает поиск, вводит города и дату, собирает список поездов"},
       {"site", "ticket.rzd.ru"},
       {"steps", 7},
       {"params", {"откуда", "куда", "дата"}},
       {"runs", 12},
       {"ok_runs", 11},
       {"failed_runs", 1},
       {"last_run_at", isoUtc(now - hours(3))},
       {"healed_at", isoUtc(now - hours(30))}},
      {{"id", "rt-ozon"},
       {"name", "Статус заказа Ozon"},
       {"description", ""},
       {"site", "www.ozon.ru"},
       {"steps", 4},
       {"runs", 5},
       {"ok_runs", 5},
       {"failed_runs", 0},
       {"last_run_at", isoUtc(now - hours(26))}},
      {{"id", "rt-gosuslugi"},
       {"name", "Госуслуги: проверить штрафы"},
       {"description", "Раздел «Штрафы ГИБДД» по номеру машины"},
       {"site", "www.gosuslugi.ru"},
       {"steps", "11"},
       {"params", {"номер"}},
       {"runs", 0}},
  }));
}

}  // namespace vtest
