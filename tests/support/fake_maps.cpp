#include "fake_maps.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "fake_files_view.h"
#include "fake_png.h"
#include "fake_reply.h"
#include "fake_seed.h"
#include "fake_seed_markdown.h"

namespace vtest {

namespace {

std::array<int, 3> tint(const std::string& layer) {
  if (layer.rfind("yandex", 0) == 0) return {250, 240, 200};
  if (layer.rfind("amap", 0) == 0) return {215, 235, 250};
  if (layer.rfind("google", 0) == 0) return {230, 245, 225};
  if (layer == "dgis") return {245, 225, 235};
  return {238, 238, 232};
}

FakeJson knownPoint(const std::string& name) {
  static const std::map<std::string, std::pair<double, double>> known{
      {"Парк Горького", {55.7298, 37.6011}},
      {"Третьяковская галерея", {55.7414, 37.6208}},
      {"Кофейня «Зерно»", {55.7601, 37.6187}},
  };
  const auto it = known.find(name);
  if (it == known.end()) return nullptr;
  return FakeJson::array({it->second.first, it->second.second});
}

}  // namespace

std::string FakeMaps::tilePng(const std::string& layer, int z, int x, int y) {
  const int size = 256;
  const auto base = tint(layer);
  std::string raw;
  raw.reserve(std::size_t(size) * (size * 3 + 1));
  for (int row = 0; row < size; ++row) {
    raw.push_back(0);
    for (int col = 0; col < size; ++col) {
      // Streets every 32 pixels, shifted per tile, and a darker border.
      const bool street = (row + y * 7) % 32 < 2 || (col + x * 11) % 32 < 2;
      const bool edge = row == 0 || col == 0;
      const int d = edge ? 40 : street ? 25 : (z % 3) * 4;
      for (int c : base) raw.push_back(char(std::max(0, c - d)));
    }
  }
  return rgbPng(size, size, raw);
}

FakeMaps::FakeMaps(FakeAuth& auth) {
  serve(auth, kResolve, [this](const RecordedRequest& r) { return resolve(r); });
  serve(auth, kRoute, [this](const RecordedRequest& r) { return route(r); });
  serve(auth, kTile, [this](const RecordedRequest& r) { return tile(r); });
  serve(auth, kSaved, [this](const RecordedRequest& r) { return saved(r); });
  serve(auth, kSave, [this](const RecordedRequest& r) { return saved(r); });
  serve(auth, kForget, [this](const RecordedRequest& r) { return saved(r); });
  serve(auth, kSearch, [this](const RecordedRequest& r) { return search(r); });
}

FakeMaps::~FakeMaps() { releaseAll(); }

void FakeMaps::answerWith(const std::string& route, std::optional<std::string> body) {
  std::lock_guard lock(_mu);
  if (body)
    _fixed[route] = std::move(*body);
  else
    _fixed.erase(route);
}

std::optional<Reply> FakeMaps::fixed(const std::string& route) {
  std::lock_guard lock(_mu);
  const auto it = _fixed.find(route);
  if (it == _fixed.end()) return std::nullopt;
  Reply r;
  r.body = it->second;
  return r;
}

Reply FakeMaps::resolve(const RecordedRequest& req) {
  if (auto f = fixed(kResolve)) return *f;
  const FakeJson body = FakeJson::parse(req.body, nullptr, false);
  FakeJson places = FakeJson::array();
  if (body.is_object() && body.contains("places") && body["places"].is_array()) {
    int i = 0;
    for (const FakeJson& p : body["places"]) {
      FakeJson out{{"i", i++}};
      const std::string name = p.is_object() && p.contains("name") && p["name"].is_string() ? p["name"].get<std::string>() : "";
      if (p.is_object() && p.contains("lat") && p["lat"].is_number() && p.contains("lon") && p["lon"].is_number()) {
        out["lat"] = p["lat"];
        out["lon"] = p["lon"];
        out["found"] = "given";
      } else if (FakeJson known = knownPoint(name); !known.is_null()) {
        out["lat"] = known[0];
        out["lon"] = known[1];
        out["found"] = "address";
      } else {
        out["found"] = "none";
      }
      places.push_back(std::move(out));
    }
  }
  return jsonReply(200, {{"places", places}});
}

Reply FakeMaps::route(const RecordedRequest& req) {
  if (auto f = fixed(kRoute)) return *f;
  const FakeJson body = FakeJson::parse(req.body, nullptr, false);
  auto end = [&](const char* key) -> FakeJson {
    if (!body.is_object() || !body.contains(key) || !body[key].is_object()) return nullptr;
    return body[key];
  };
  const FakeJson from = end("from"), to = end("to");
  if (from.is_null() || to.is_null()) return jsonReply(422, {{"detail", "bad_request"}});
  FakeJson line = FakeJson::array({FakeJson::array({from.value("lat", 0.0), from.value("lon", 0.0)}),
                                   FakeJson::array({to.value("lat", 0.0), to.value("lon", 0.0)})});
  return jsonReply(200, {{"from", from},
                         {"to", to},
                         {"options", {{{"mode", "walk"}, {"distance_m", 1200.4}, {"duration_s", 900}, {"line", line},
                                       {"steps", {{{"text", "Прямо"}, {"distance_m", 1200}}}}, {"source", "straight"}}}}});
}

Reply FakeMaps::tile(const RecordedRequest& req) {
  const std::string layer = pathSegment(req, 3);
  const std::string zs = pathSegment(req, 4), xs = pathSegment(req, 5), ys = pathSegment(req, 6);
  int z = 0, x = 0, y = 0;
  if (std::sscanf(zs.c_str(), "%d", &z) != 1 || std::sscanf(xs.c_str(), "%d", &x) != 1 ||
      std::sscanf(ys.c_str(), "%d", &y) != 1)
    return jsonReply(404, {{"detail", "not_found"}});
  if ((layer == "google" || layer == "google_en") && x % 2 != 0) return jsonReply(404, {{"detail", "not_found"}});
  Reply r;
  r.contentType = "image/png";
  r.body = tilePng(layer, z, x, y);
  return r;
}

Reply FakeMaps::saved(const RecordedRequest& req) {
  std::lock_guard lock(_mu);
  const std::string key = pathSegment(req, 3);
  if (req.method == "PUT") {
    FakeJson spot = FakeJson::parse(req.body, nullptr, false);
    if (!spot.is_object()) return jsonReply(422, {{"detail", "bad_request"}});
    _spots[key] = spot;
    return jsonReply(200, spot);
  }
  if (req.method == "DELETE") {
    _spots.erase(key);
    return jsonReply(200, FakeJson::object());
  }
  FakeJson out = FakeJson::object();
  for (const char* k : {"home", "work"}) {
    const auto it = _spots.find(k);
    out[k] = it == _spots.end() ? FakeJson(nullptr) : it->second;
  }
  return jsonReply(200, out);
}

Reply FakeMaps::search(const RecordedRequest& req) {
  const std::string q = queryParam(req, "q");
  FakeJson items = FakeJson::array();
  if (!q.empty())
    items.push_back({{"name", q}, {"address", "Москва, " + q}, {"lat", 55.75}, {"lon", 37.62}});
  return jsonReply(200, {{"items", items}});
}

// ---- The demo chat -----------------------------------------------------------------

void seedDemoPlaces(FakeChats& chats, FakeLimits& limits) {
  const auto now = std::chrono::system_clock::now();
  const std::string att = DemoPlacesChat::attachment;
  FakeChat chat = questionsChat(DemoPlacesChat::id,
                                {
    {"Что посмотреть в Москве и что взять с собой?",
     "Начните с прогулки: Парк Горького у реки, а потом Третьяковская галерея. Кофе: Кофейня «Зерно» "
     "на Мясницкой варит лучший раф.\n\n"
     "С собой пригодится Термокружка Stanley: в ней кофе не остынет. Если идёт дождь, возьмите Зонт "
     "складной.\n\n"
     "```velmora-places\n"
     "{\"title\": \"Прогулка по Москве\", \"places\": [{\"name\": \"Парк Горького\", \"address\": \"Крымский Вал, 9\"}, "
     "{\"name\": \"Третьяковская галерея\", \"address\": \"Лаврушинский пер., 10\"}, "
     "{\"name\": \"Кофейня «Зерно»\", \"address\": \"Мясницкая, 1\"}, {\"name\": \"Тайное место\"}]}\n"
     "```\n\n"
     "```velmora-products\n"
     "{\"products\": [{\"name\": \"Термокружка Stanley\", \"price\": 3490, \"store\": \"Спортмастер\", "
     "\"url\": \"https://example.com/stanley\", \"note\": \"Держит тепло 7 часов.\"}, "
     "{\"name\": \"Зонт складной\", \"price\": \"990 ₽\"}]}\n"
     "```\n\n"
     "Тайное место лучше искать без карты."},
    {"Что сказано в договоре про залог?",
     "Про залог — на третьей странице [стр. 3](att:" + att + "?name=%D0%94%D0%BE%D0%B3%D0%BE%D0%B2%D0%BE%D1%80.pdf"
     "#page=3&q=%D0%B7%D0%B0%D0%BB%D0%BE%D0%B3): залог возвращается через месяц.\n\n"
     "Проверьте статус репозитория: `git status`, затем `git pull --rebase`.\n\n"
     "Всё понятно.Теперь о сроках: договор на год.Продлевается сам.\n\n"
     "![Вид](https://picsum.photos/seed/velmora1/600/400) ![Двор](https://picsum.photos/seed/velmora2/600/400)\n"
     "![Подъезд](https://picsum.photos/seed/velmora3/600/400)\n"},
                                },
                                now);
  // The question of the second pair carries the cited document.
  for (FakeJson& m : chat.messages)
    if (m.value("role", "") == "user" && m.value("text", "").find("договоре") != std::string::npos)
      m["attachments"] = FakeJson::array({{{"id", att}, {"name", "Договор.pdf"}, {"kind", "file"},
                                            {"mime", "application/pdf"}, {"size", 0}}});
  const std::string pdf = demoPdf(5, {3});
  for (FakeJson& m : chat.messages)
    if (m.contains("attachments"))
      for (FakeJson& a : m["attachments"]) a["size"] = pdf.size();
  limits.putAttachment(att, pdf);
  addDemoChat(chats, DemoPlacesChat::id, DemoPlacesChat::title, isoUtc(now), isoUtc(now - std::chrono::minutes(1)),
              std::move(chat));
}

}  // namespace vtest
