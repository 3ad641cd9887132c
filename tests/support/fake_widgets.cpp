#include "fake_widgets.h"

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "fake_reply.h"
#include "fake_seed.h"
#include "fake_seed_markdown.h"

namespace vtest {

using std::chrono::minutes;
using std::chrono::system_clock;

std::filesystem::path widgetLibsDir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("data/libs") : exe.parent_path() / "data" / "libs";
}

void serveWidgetLibs(FakeServer& server, std::filesystem::path dir) {
  server.route("GET", "/v1/static/libs/*", [dir](const RecordedRequest& req) {
    const std::string name = req.path.substr(req.path.rfind('/') + 1);
    const bool plain = !name.empty() && name.find("..") == std::string::npos &&
                       name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-_") == std::string::npos;
    std::ifstream in(dir / name, std::ios::binary);
    if (!plain || !in) return jsonReply(404, {{"detail", "not_found"}});
    std::ostringstream bytes;
    bytes << in.rdbuf();
    Reply r;
    r.contentType = name.size() > 4 && name.substr(name.size() - 4) == ".css" ? "text/css" : "application/javascript";
    r.body = bytes.str();
    r.headers.push_back({"Cache-Control", "max-age=3600"});
    return r;
  });
}

namespace {

std::string fence(const char* kind, const std::string& body) { return std::string("```") + kind + "\n" + body + "\n```"; }

const char* kLoan = R"J({"title": "Ипотека", "ask": "Спросить", "inputs": [
  {"id": "сумма", "label": "Сумма кредита", "type": "number", "value": 6000000, "min": 0, "step": 100000, "unit": "₽"},
  {"id": "ставка", "label": "Ставка", "type": "slider", "min": 1, "max": 30, "step": 0.1, "value": 16, "unit": "%"},
  {"id": "лет", "label": "Срок", "type": "select", "value": 20, "options": [{"value": 10, "label": "10 лет"}, {"value": 15, "label": "15 лет"}, {"value": 20, "label": "20 лет"}, {"value": 30, "label": "30 лет"}]},
  {"id": "страховка", "label": "Страхование жизни", "type": "toggle", "value": true},
  {"id": "цель", "label": "Цель", "type": "text", "value": "квартира"}],
 "outputs": [
  {"label": "Ежемесячный платёж", "expr": "сумма * (ставка/1200) / (1 - (1 + ставка/1200) ^ (-лет*12)) + страховка * сумма * 0.01 / 12", "format": "money", "unit": "₽"},
  {"label": "Переплата", "expr": "out0 * лет * 12 - сумма", "format": "money", "unit": "₽"},
  {"label": "Доля переплаты", "expr": "out1 / сумма * 100", "format": "percent"}],
 "chart": {"type": "bar", "x": {"var": "год", "from": 1, "to": "лет", "step": 1, "label": "Год"},
  "series": [{"name": "Остаток долга", "expr": "сумма * ((1 + ставка/1200)^(лет*12) - (1 + ставка/1200)^(год*12)) / ((1 + ставка/1200)^(лет*12) - 1)"}]}})J";

std::string chartWidget() {
  const std::string html = R"H(<canvas id="c" height="170"></canvas>
<p>Открыт раз: <b id="n">…</b></p>
<script>
var accent = getComputedStyle(document.documentElement).getPropertyValue('--accent').trim();
new Chart(document.getElementById('c'), {type: 'bar', options: {animation: false, plugins: {legend: {display: false}}},
  data: {labels: ['янв', 'фев', 'мар', 'апр', 'май'], datasets: [{label: 'Выручка', data: [12, 19, 7, 15, 22], backgroundColor: accent}]}});
widgetStorage.get('opens').then(function (v) {
  var n = (v || 0) + 1;
  document.getElementById('n').textContent = n;
  return widgetStorage.set('opens', n);
}).catch(function (e) { document.getElementById('n').textContent = e.message; });
</script>)H";
  return FakeJson{{"title", "Выручка по месяцам"}, {"height", 300}, {"libs", {"chart.js"}}, {"html", html}}.dump(2);
}

const char* kAppHtml = R"H(<div id="out">Загрузка…</div>
<button id="more">Ещё</button>
<script>
window.addEventListener('message', function (e) {
  var d = e.data;
  if (d && d.method === 'ui/notifications/tool-result') document.getElementById('out').textContent = JSON.stringify(d.params);
});
window.__velmoraPost({jsonrpc: '2.0', id: 'init', method: 'ui/initialize', params: {}});
window.__velmoraPost({jsonrpc: '2.0', method: 'ui/notifications/initialized', params: {}});
document.getElementById('more').onclick = function () {
  window.__velmoraPost({jsonrpc: '2.0', id: 'c1', method: 'tools/call', params: {name: 'weather', arguments: {city: 'Казань', days: 5}}});
};
</script>)H";

}  // namespace

std::string demoWidgetsAppTurn() { return std::string(DemoWidgetsChat::id) + "-t5"; }

FakeChat demoWidgetsChat(system_clock::time_point last) {
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="220" height="120" viewBox="0 0 220 120">)"
      R"(<rect x="10" y="60" width="40" height="50" fill="#d97757"/><rect x="65" y="30" width="40" height="80" fill="#6a9bcc"/>)"
      R"(<rect x="120" y="45" width="40" height="65" fill="#788c5d"/><rect x="175" y="15" width="40" height="95" fill="#c9a227"/></svg>)";
  FakeChat chat = questionsChat(
      DemoWidgetsChat::id,
      {
          {"Посчитай ипотеку на 6 миллионов.", "Вот калькулятор — меняйте сумму, ставку и срок:\n\n" + fence("velmora-ui", kLoan)},
          {"Нарисуй выручку по месяцам.", "Виджет с графиком; он помнит, сколько раз его открывали:\n\n" +
                                               fence("velmora-html", chartWidget())},
          {"Сверстай карточку товара.",
           fence("html", R"(<div style="border:1px solid var(--line);border-radius:12px;padding:12px">)"
                         R"(<h3>Чайник</h3><p>1,7 л, 2200 Вт</p><a href="https://example.org/kettle">Подробнее</a></div>)")},
          {"Покажи столбики картинкой.", fence("svg", svg)},
          {"Какая погода в Казани?", "Погода на пять дней — в карточке приложения ниже."},
          {"А что прислала Лена?", "Лена поделилась виджетом:\n\n" +
                                       fence("velmora-html", FakeJson{{"title", "Таймер"}, {"html", "<p>Таймер: 25:00</p>"}}.dump())},
      },
      last);
  const std::string turn = demoWidgetsAppTurn();
  chat.actions.push_back({{"id", turn + "-a1"},
                          {"turn_id", turn},
                          {"seq", 1},
                          {"tool", "weather"},
                          {"status", "done"},
                          {"summary", "Прогноз погоды: Казань"}});
  // The last reply comes from another server's user: its widget waits behind the gate.
  chat.messages.back()["author_server_name"] = "lena.example.org";
  return chat;
}

void seedDemoWidgets(FakeChats& chats, FakeRich& rich, system_clock::time_point now) {
  const auto updated = now - minutes(9);
  addDemoChat(chats, DemoWidgetsChat::id, DemoWidgetsChat::title, isoUtc(updated), isoUtc(updated - minutes(1)),
              demoWidgetsChat(updated));
  rich.setApps(demoWidgetsAppTurn(),
               FakeJson::array({{{"id", "weather-1"},
                                 {"html", kAppHtml},
                                 {"tool", "weather"},
                                 {"server", "weather-mcp"},
                                 {"input", {{"city", "Казань"}}},
                                 {"result", {{"content", {{{"type", "text"}, {"text", "+3…+7 °C, облачно"}}}}}},
                                 {"tool_info", {{"title", "Погода"}}}}}));
}

}  // namespace vtest
