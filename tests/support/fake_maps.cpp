#include "fake_maps.h"

#include <QDate>
#include <QString>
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

// The gazetteer of the demo cities: WGS-84 points by name.
const std::map<std::string, std::pair<double, double>>& gazetteer() {
  static const std::map<std::string, std::pair<double, double>> known{
      {"Парк Горького", {55.7298, 37.6011}},
      {"Третьяковская галерея", {55.7414, 37.6208}},
      {"Кофейня «Зерно»", {55.7601, 37.6187}},
      {"Красная площадь", {55.7539, 37.6208}},
      {"ВДНХ", {55.8262, 37.6377}},
      {"Патриаршие пруды", {55.7636, 37.5923}},
      {"Музей Пушкина", {55.7473, 37.6051}},
      {"Зарядье", {55.7512, 37.6285}},
      {"Лувр", {48.8606, 2.3376}},
      {"Эйфелева башня", {48.8584, 2.2945}},
      {"Монмартр", {48.8867, 2.3431}},
      {"The Peninsula Shanghai", {31.2430, 121.4903}},
      {"Fairmont Peace Hotel", {31.2393, 121.4869}},
      {"W Shanghai – The Bund", {31.2505, 121.5014}},
      {"Hotel Indigo Shanghai on the Bund", {31.2309, 121.4985}},
      {"外滩", {31.2400, 121.4900}},
      {"豫园", {31.2272, 121.4921}},
  };
  return known;
}

FakeJson knownPoint(const std::string& name) {
  const auto& known = gazetteer();
  const auto it = known.find(name);
  if (it == known.end()) return nullptr;
  return FakeJson::array({it->second.first, it->second.second});
}

bool inChinaBox(double lat, double lon) { return lon > 73 && lon < 135 && lat > 18 && lat < 54; }
bool inRussiaBox(double lat, double lon) { return !inChinaBox(lat, lon) && lat > 41 && lat < 82 && lon > 19 && lon < 180; }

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
  // The demo's closed area: the geocoder gives up on it.
  if (req.body.find(kUnmappable) != std::string::npos) return jsonReply(502, {{"detail", "resolve_failed"}});
  FakeJson places = FakeJson::array();
  FakeJson line = FakeJson::array();
  int china = 0, russia = 0, found = 0;
  if (body.is_object() && body.contains("places") && body["places"].is_array()) {
    int i = 0;
    for (const FakeJson& p : body["places"]) {
      FakeJson out{{"i", i++}};
      const std::string name = p.is_object() && p.contains("name") && p["name"].is_string() ? p["name"].get<std::string>() : "";
      std::optional<std::pair<double, double>> at;
      std::string how;
      if (p.is_object() && p.contains("lat") && p["lat"].is_number() && p.contains("lon") && p["lon"].is_number()) {
        at = {p["lat"].get<double>(), p["lon"].get<double>()};
        how = "given";
      } else if (FakeJson known = knownPoint(name); !known.is_null()) {
        at = {known[0].get<double>(), known[1].get<double>()};
        how = "address";
      }
      if (at) {
        out["lat"] = at->first;
        out["lon"] = at->second;
        // Chinese places are told apart: their points stay WGS-84 here.
        out["found"] = inChinaBox(at->first, at->second) ? "in_china" : how;
        china += inChinaBox(at->first, at->second);
        russia += inRussiaBox(at->first, at->second);
        ++found;
        line.push_back(FakeJson::array({at->first, at->second}));
      } else {
        out["found"] = "none";
      }
      places.push_back(std::move(out));
    }
  }
  FakeJson answer{{"places", places}};
  if (found > 0) {
    const bool inChina = china * 2 > found, inRussia = !inChina && russia * 2 > found;
    answer["region"] = inChina ? "china" : inRussia ? "russia" : "world";
    answer["layer"] = inChina ? "amap" : inRussia ? "yandex" : "google";
    answer["in_china"] = inChina;
    answer["in_russia"] = inRussia;
  }
  if (body.is_object() && body.contains("route") && body["route"].is_object() && line.size() >= 2) {
    // A walk through the points in order, a little longer than straight.
    double meters = 0;
    for (std::size_t k = 0; k + 1 < line.size(); ++k) {
      const double k1 = M_PI / 180, la = line[k][0], lo = line[k][1], lb = line[k + 1][0], ob = line[k + 1][1];
      const double h = std::sin((lb - la) * k1 / 2) * std::sin((lb - la) * k1 / 2) +
                       std::cos(la * k1) * std::cos(lb * k1) * std::sin((ob - lo) * k1 / 2) * std::sin((ob - lo) * k1 / 2);
      meters += 12742017.6 * std::asin(std::min(1.0, std::sqrt(h))) * 1.2;
    }
    answer["route"] = {{"line", line}, {"distance_m", std::lround(meters)}, {"duration_s", std::lround(meters / 4800 * 3600)}, {"source", "osrm"}};
  }
  return jsonReply(200, answer);
}

Reply FakeMaps::route(const RecordedRequest& req) {
  if (auto f = fixed(kRoute)) return *f;
  const FakeJson body = FakeJson::parse(req.body, nullptr, false);
  if (!body.is_object()) return jsonReply(422, {{"detail", "bad_request"}});
  const bool gcj = body.value("coords", "") == "gcj02";
  // An end with its own coordinates, else a known name; none for neither.
  auto point = [&](const FakeJson& end) -> FakeJson {
    if (!end.is_object() || !end.contains("name") || !end["name"].is_string()) return nullptr;
    const std::string name = end["name"].get<std::string>();
    if (end.contains("lat") && end["lat"].is_number() && end.contains("lon") && end["lon"].is_number()) {
      double lat = end["lat"].get<double>(), lon = end["lon"].get<double>();
      if (gcj) lat += 0.0019, lon -= 0.0046;  // near enough for the demo cities
      return {{"name", name}, {"lat", lat}, {"lon", lon}};
    }
    const FakeJson known = knownPoint(name);
    if (known.is_null()) return nullptr;
    return {{"name", name}, {"lat", known[0]}, {"lon", known[1]}};
  };
  const FakeJson from = point(body.value("from", FakeJson())), to = point(body.value("to", FakeJson()));
  if (from.is_null() || to.is_null()) return jsonReply(502, {{"detail", "route_not_found"}});
  FakeJson via = FakeJson::array();
  if (body.contains("via") && body["via"].is_array())
    for (const FakeJson& v : body["via"])
      if (FakeJson p = point(v); !p.is_null()) via.push_back(p);
  std::vector<FakeJson> ends{from};
  for (const FakeJson& v : via) ends.push_back(v);
  ends.push_back(to);

  const double lat0 = from["lat"].get<double>(), lon0 = from["lon"].get<double>();
  const bool china = lon0 > 97 && lon0 < 123 && lat0 > 21 && lat0 < 42;
  const bool russia = !china && lat0 > 43 && lat0 < 70 && lon0 > 27 && lon0 < 180;
  auto meters = [](const FakeJson& a, const FakeJson& b) {
    const double k = M_PI / 180;
    const double dl = (b["lat"].get<double>() - a["lat"].get<double>()) * k;
    const double dn = (b["lon"].get<double>() - a["lon"].get<double>()) * k;
    const double h = std::sin(dl / 2) * std::sin(dl / 2) +
                     std::cos(a["lat"].get<double>() * k) * std::cos(b["lat"].get<double>() * k) * std::sin(dn / 2) * std::sin(dn / 2);
    return 12742017.6 * std::asin(std::min(1.0, std::sqrt(h)));
  };
  // A road: each leg in 24 pieces that wander off the straight line and back.
  auto road = [&](double wiggle) {
    FakeJson line = FakeJson::array();
    for (std::size_t l = 0; l + 1 < ends.size(); ++l) {
      const double la = ends[l]["lat"], lo = ends[l]["lon"], lb = ends[l + 1]["lat"], ob = ends[l + 1]["lon"];
      for (int i = l == 0 ? 0 : 1; i <= 24; ++i) {
        const double t = i / 24.0, bend = std::sin(t * M_PI) * wiggle + std::sin(t * 5 * M_PI) * wiggle * 0.15;
        line.push_back(FakeJson::array({la + (lb - la) * t + (ob - lo) * bend, lo + (ob - lo) * t - (lb - la) * bend}));
      }
    }
    return line;
  };
  double straight = 0;
  for (std::size_t l = 0; l + 1 < ends.size(); ++l) straight += meters(ends[l], ends[l + 1]);
  auto steps = [&](double total, const char* go, const char* turn) {
    FakeJson out = FakeJson::array();
    out.push_back({{"text", std::string(go) + " от «" + from["name"].get<std::string>() + "»"}, {"distance_m", std::lround(total * 0.1)}});
    out.push_back({{"text", std::string(turn) + " направо"}, {"distance_m", std::lround(total * 0.35)}});
    for (const FakeJson& v : via)
      out.push_back({{"text", "Остановка: «" + v["name"].get<std::string>() + "»"}, {"distance_m", 0}});
    out.push_back({{"text", "Держитесь левее и продолжайте прямо"}, {"distance_m", std::lround(total * 0.45)}});
    out.push_back({{"text", "Прибытие: «" + to["name"].get<std::string>() + "»"}, {"distance_m", std::lround(total * 0.1)}});
    return out;
  };
  FakeJson options = FakeJson::array();
  FakeJson modes = body.contains("modes") && body["modes"].is_array() ? body["modes"] : FakeJson::array({"drive", "walk"});
  for (const FakeJson& m : modes) {
    if (!m.is_string()) continue;
    const std::string mode = m.get<std::string>();
    if (mode == "transit") {
      options.push_back({{"mode", mode}, {"duration_s", std::lround(straight / 1000 / 18 * 3600) + 600}, {"source", "none"}});
      continue;
    }
    const double factor = mode == "drive" ? 1.35 : 1.15, speed = mode == "drive" ? 28 : mode == "bike" ? 14 : 4.8;
    const double total = straight * factor;
    options.push_back({{"mode", mode},
                       {"distance_m", std::lround(total)},
                       {"duration_s", std::lround(total / 1000 / speed * 3600)},
                       {"line", road(mode == "drive" ? 0.12 : 0.06)},
                       {"steps", steps(total, mode == "drive" ? "Выезжайте" : "Идите", mode == "drive" ? "Через 500 м поверните" : "Поверните")},
                       {"source", "osrm"}});
  }
  FakeJson out{{"from", from}, {"to", to}};
  if (!via.empty()) out["via"] = via;
  out["options"] = options;
  out["region"] = china ? "china" : russia ? "russia" : "world";
  out["in_china"] = china;
  out["in_russia"] = russia;
  return jsonReply(200, out);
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

std::string demoRouteReply() {
  return "Вот как добраться от Красной площади до ВДНХ:\n\n"
         "```velmora-route\n"
         "{\"title\": \"Красная площадь → ВДНХ\", \"from\": {\"name\": \"Красная площадь\"}, "
         "\"to\": {\"name\": \"ВДНХ\"}, \"modes\": [\"drive\", \"transit\", \"walk\"]}\n"
         "```\n\n"
         "На метро быстрее всего: оранжевая ветка без пересадок.";
}

bool asksForRoute(const std::string& message) {
  return QString::fromStdString(message).toLower().contains(QString::fromUtf8(DemoRoutesChat::trigger));
}

std::string demoTimetables(int part) {
  const QDate today = QDate::currentDate();
  const auto day = [&](int ahead) { return today.addDays(ahead).toString(Qt::ISODate).toStdString(); };
  if (part == 0)
    return "Нашёл поезда на " + day(3) + ", места на 12306 на сейчас:\n\n"
           "```velmora-trip\n"
           "{\"title\": \"Пекин → Шанхай\", \"date\": \"" + day(3) + "\", \"currency\": \"¥\", \"source\": \"12306\", "
           "\"mode\": \"train\", \"items\": [\n"
           " {\"no\": \"G1\", \"from\": \"北京南 (Пекин Южный)\", \"to\": \"上海虹桥 (Шанхай Хунцяо)\", \"dep\": \"07:00\", "
           "\"arr\": \"11:29\", \"duration\": \"4 ч 29 мин\", \"stops\": 1, \"via\": [\"Нанкин\"], \"badge\": \"быстрее всех\", "
           "\"url\": \"https://www.12306.cn/index/\", \"seats\": [{\"class\": \"二等座 (второй класс)\", \"left\": \"有\", "
           "\"price\": 662}, {\"class\": \"一等座\", \"left\": 5, \"price\": 1060}, {\"class\": \"商务座\", \"left\": \"无\", "
           "\"price\": 2318}]},\n"
           " {\"no\": \"G13\", \"from\": \"北京南\", \"to\": \"上海虹桥\", \"dep\": \"09:00\", \"arr\": \"13:37\", "
           "\"duration_min\": 277, \"stops\": 2, \"via\": [\"Цзинань\", \"Нанкин\"], \"seats\": [{\"class\": \"二等座\", "
           "\"left\": \"候补\", \"price\": 662}, {\"class\": \"一等座\", \"left\": 1, \"price\": 1060}]},\n"
           " {\"no\": \"D709\", \"from\": \"北京\", \"to\": \"上海\", \"dep\": \"19:36\", \"arr\": \"07:49\", \"plus_days\": 1, "
           "\"duration\": \"12 ч 13 мин\", \"note\": \"Ночной, спальные вагоны\", \"seats\": [{\"class\": \"软卧 (мягкий)\", "
           "\"left\": 250, \"price\": 1029}, {\"class\": \"二等卧\", \"left\": \"по запросу\", \"price\": \"от 700\"}]},\n"
           " {\"no\": \"G5\", \"from\": \"北京南\", \"to\": \"上海\", \"dep\": \"07:35\", \"arr\": \"12:28\", "
           "\"duration\": \"4 ч 53 мин\", \"stops\": 0, \"seats\": [{\"class\": \"二等座\", \"left\": 0, \"price\": 626}]}]}\n"
           "```\n\n"
           "G1 — самый быстрый; на G13 второго класса только лист ожидания.";
  if (part == 1) {
    std::string items;
    const char* rows[][6] = {{"SU 1402", "Аэрофлот", "09:15", "11:20", "2 ч 5 мин", "8900"},
                             {"DP 405", "Победа", "06:05", "08:15", "2 ч 10 мин", "3999"},
                             {"S7 1003", "S7", "13:40", "15:50", "2 ч 10 мин", "6200"},
                             {"U6 2781", "Уральские авиалинии", "18:25", "22:55", "4 ч 30 мин", "5400"},
                             {"SU 1416", "Аэрофлот", "21:30", "23:35", "2 ч 5 мин", "10400"},
                             {"UT 377", "ЮТэйр", "07:50", "12:30", "4 ч 40 мин", "4700"},
                             {"FV 6411", "Россия", "23:55", "02:05", "2 ч 10 мин", "7100"}};
    for (const auto& r : rows)
      items += std::string(items.empty() ? "" : ",\n") + " {\"no\": \"" + r[0] + "\", \"carrier\": \"" + r[1] +
               "\", \"from\": \"Москва (SVO)\", \"to\": \"Сочи (AER)\", \"dep\": \"" + r[2] + "\", \"arr\": \"" + r[3] +
               "\", \"duration\": \"" + r[4] + "\", \"price\": " + r[5] + (std::string(r[4]).front() == '4' ?
               ", \"stops\": 1, \"via\": [\"Екатеринбург\"]" : ", \"stops\": 0") + "}";
    return "Прямые и с пересадкой, цены за взрослого в одну сторону:\n\n"
           "```velmora-trip\n"
           "{\"title\": \"Москва → Сочи\", \"date\": \"" + day(7) + "\", \"currency\": \"₽\", \"source\": \"Авиасейлс\", "
           "\"mode\": \"flight\", \"items\": [\n" + items + "]}\n"
           "```\n\n"
           "Дешевле всех — «Победа» рано утром, но без багажа.";
  }
  std::string days;
  const int codes[] = {0, 2, 3, 61, 80, 71, 95}, highs[] = {24, 23, 21, 18, 19, 15, 22}, rain[] = {0, 10, 20, 70, 45, 30, 80};
  for (int i = 0; i < 7; ++i)
    days += std::string(i ? ",\n" : "") + "  {\"date\": \"" + day(i) + "T00:00\", \"max\": " + std::to_string(highs[i]) +
            ", \"min\": " + std::to_string(highs[i] - 9) + ", \"code\": " + std::to_string(codes[i]) +
            ", \"rain\": " + std::to_string(rain[i]) + "}";
  return "```velmora-weather\n"
         "{\"place\": \"Сочи\", \"now\": {\"t\": 22, \"feels\": 23, \"text\": \"ясно\", \"wind\": \"ю.-з., 3 м/с\", "
         "\"humidity\": 64, \"code\": 0},\n"
         " \"days\": [\n" + days + "],\n"
         " \"source\": \"Open-Meteo\", \"updated\": \"" + day(0) + "T08:00\"}\n"
         "```\n\n"
         "К концу недели возможна гроза.";
}

void FakeMaps::seedSpot(const std::string& key, const std::string& name, const std::string& address, double lat, double lon) {
  std::lock_guard lock(_mu);
  _spots[key] = {{"name", name}, {"address", address}, {"lat", lat}, {"lon", lon}};
}

const char* const kShanghaiHotelPhotos[] = {
    "https://picsum.photos/seed/peninsula/600/400",
    "https://picsum.photos/seed/peace-hotel/600/400",
    "https://picsum.photos/seed/w-bund/600/400",
};

namespace {

std::string shanghaiHotels() {
  return std::string(
      "Четыре отеля у набережной Вайтань — все в пешей доступности от метро «Восточная Нанкинская»:\n\n"
      "```velmora-places\n"
      "{\"title\": \"Отели у набережной Вайтань\", \"places\": ["
      "{\"name\": \"The Peninsula Shanghai\", \"name_local\": \"上海半岛酒店\", \"address\": \"Zhongshan East 1st Rd, 32\", "
      "\"address_local\": \"中山东一路32号\", \"city\": \"Шанхай\", \"kind\": \"hotel\", \"stars\": 5, "
      "\"price_night\": \"от 28 000 ₽\", \"rating\": 4.8, \"reviews\": 3124, \"source\": \"Ctrip\", "
      "\"photo\": \"") + kShanghaiHotelPhotos[0] + "\", \"checkin\": \"15:00\", \"checkout\": \"12:00\", "
      "\"tags\": [\"вид на реку\", \"спа\"], \"amenities\": [\"бассейн\", \"Wi-Fi\", \"завтрак\"], "
      "\"review_summary\": \"Безупречный сервис и лучший вид на Пудун; завтраки хвалят, номера просторные\", "
      "\"booking\": [{\"label\": \"Ctrip\", \"url\": \"https://www.trip.com/hotels/shanghai-hotel-detail-1\"}, "
      "{\"label\": \"Booking\", \"url\": \"https://www.booking.com/hotel/cn/the-peninsula-shanghai.html\"}], "
      "\"url\": \"https://www.peninsula.com/shanghai\"}, "
      "{\"name\": \"Fairmont Peace Hotel\", \"name_local\": \"和平饭店\", \"address_local\": \"南京东路20号\", "
      "\"city\": \"Шанхай\", \"kind\": \"hotel\", \"stars\": 5, \"price_night\": \"21 500 ₽\", \"rating\": 4.7, "
      "\"reviews\": 2210, \"photo\": \"" + kShanghaiHotelPhotos[1] + "\", \"deals\": [\"−15 % при брони за 30 дней\"], "
      "\"note\": \"Здание 1929 года, джаз-бар по вечерам\", "
      "\"booking\": [{\"label\": \"Ctrip\", \"url\": \"https://www.trip.com/hotels/shanghai-hotel-detail-2\"}]}, "
      "{\"name\": \"W Shanghai – The Bund\", \"name_local\": \"上海外滩W酒店\", \"city\": \"Шанхай\", \"kind\": \"hotel\", "
      "\"stars\": 5, \"price_night\": \"от 19 000 ₽\", \"rating\": 4.6, \"reviews\": 1876, \"source\": \"Ctrip\", "
      "\"photo\": \"" + kShanghaiHotelPhotos[2] + "\", \"checkin\": \"14:00\", \"checkout\": \"12:00\"}, "
      "{\"name\": \"Hotel Indigo Shanghai on the Bund\", \"name_local\": \"上海外滩英迪格酒店\", \"city\": \"Шанхай\", "
      "\"kind\": \"hotel\", \"stars\": 4, \"price_night\": \"12 400 ₽\", \"rating\": 4.5, \"reviews\": 967, "
      "\"amenities\": [\"бассейн\", \"фитнес\"]}"
      "]}\n"
      "```\n\n"
      "Если важна цена — Indigo; если вид — Peninsula.";
}

const char* const kMoscowWalk =
    "Маршрут на полдня, пешком:\n\n"
    "```velmora-places\n"
    "{\"title\": \"Прогулка по центру Москвы\", \"route\": {\"mode\": \"walk\"}, \"places\": ["
    "{\"name\": \"Патриаршие пруды\", \"kind\": \"sight\", \"district\": \"Пресненский\", \"time\": \"10:00\", "
    "\"note\": \"Начните с круга вокруг пруда\"}, "
    "{\"name\": \"Кофейня «Зерно»\", \"kind\": \"food\", \"address\": \"Тверская, 18\", \"rating\": 4.6, "
    "\"price\": \"₽₽\", \"hours\": \"8–22\", \"scores\": {\"taste\": 4.7, \"service\": 4.4}}, "
    "{\"name\": \"Красная площадь\", \"kind\": \"sight\", \"time\": \"12:30\"}, "
    "{\"name\": \"Зарядье\", \"kind\": \"sight\", \"hours\": \"круглосуточно\", "
    "\"url\": \"https://www.zaryadyepark.ru/\"}, "
    "{\"name\": \"Третьяковская галерея\", \"kind\": \"sight\", \"hours\": \"10–18\", \"rating\": 4.9, "
    "\"reviews\": 48211, \"source\": \"Яндекс Карты\"}, "
    "{\"name\": \"Парк Горького\", \"kind\": \"sight\", \"note\": \"Закат на Пушкинской набережной\"}"
    "]}\n"
    "```\n\n"
    "Около девяти километров; в «Зерне» удобно передохнуть.";

}  // namespace

void seedDemoRoutes(FakeChats& chats) {
  const auto now = std::chrono::system_clock::now();
  FakeChat chat = questionsChat(DemoRoutesChat::id,
                                {
    {"Как доехать от Красной площади до ВДНХ?", demoRouteReply()},
    {"Покажи дорогу от Бунда до Народной площади в Шанхае",
     "Координаты взяты с китайской карты (GCJ-02):\n\n"
     "```velmora-route\n"
     "{\"title\": \"Набережная Вайтань → Народная площадь\", "
     "\"from\": {\"name\": \"Набережная Вайтань\", \"lat\": 31.2397, \"lon\": 121.4905, \"city\": \"Шанхай\"}, "
     "\"to\": {\"name\": \"Народная площадь\", \"lat\": 31.2304, \"lon\": 121.4737, \"city\": \"Шанхай\"}, "
     "\"modes\": [\"walk\", \"transit\", \"drive\"], \"coords\": \"gcj02\"}\n"
     "```\n\n"
     "Пешком по Нанкинской улице — минут двадцать пять."},
    {"Прогулка по Парижу: от Лувра к Эйфелевой башне через Монмартр",
     "```velmora-route\n"
     "{\"title\": \"Лувр → Монмартр → Эйфелева башня\", \"from\": {\"name\": \"Лувр\"}, "
     "\"via\": [{\"name\": \"Монмартр\"}], \"to\": {\"name\": \"Эйфелева башня\"}, "
     "\"modes\": [\"walk\", \"bike\", \"transit\"], \"depart\": \"2027-05-14T09:30\"}\n"
     "```\n\n"
     "Вечером на Монмартре людно, лучше идти утром."},
    {"А до Атлантиды как доехать?",
     "```velmora-route\n"
     "{\"title\": \"До Атлантиды\", \"from\": {\"name\": \"Красная площадь\"}, \"to\": {\"name\": \"Атлантида\"}}\n"
     "```\n\n"
     "Боюсь, такой дороги нет."},
    {"Поезда из Пекина в Шанхай через три дня", demoTimetables(0)},
    {"Рейсы из Москвы в Сочи через неделю", demoTimetables(1)},
    {"Какая погода в Сочи на неделю?", demoTimetables(2)},
    {"Где можно погулять на закрытой территории?",
     std::string("```velmora-places\n{\"title\": \"Закрытые места\", \"places\": [{\"name\": \"") + FakeMaps::kUnmappable +
         "\", \"note\": \"Пропуск нужен заранее\"}, {\"name\": \"Сад за стеной\", \"kind\": \"sight\"}]}\n```\n\n"
         "Точных адресов у этих мест нет."},
    {"Составь прогулку по центру Москвы", std::string(kMoscowWalk)},
    {"Подбери отели у набережной Вайтань в Шанхае", shanghaiHotels()},
                                },
                                now);
  addDemoChat(chats, DemoRoutesChat::id, DemoRoutesChat::title, isoUtc(now), isoUtc(now - std::chrono::minutes(1)),
              std::move(chat));
}

}  // namespace vtest
