#include "fake_seed_blocks.h"

#include <QDate>
#include <QString>

#include "fake_seed.h"

namespace vtest {

std::string demoBlocksReply() {
  // The forecast starts tomorrow, as a weather service's would.
  const QDate today = QDate::currentDate();
  const auto day = [&](int ahead) { return today.addDays(ahead).toString(Qt::ISODate).toStdString(); };
  return "Вот прогноз и план на выходные в Казани.\n\n"
         "```velmora-chart\n"
         "{\"type\": \"line\", \"title\": \"Температура, °C\", \"x\": {\"categories\": [\"Пт\", \"Сб\", \"Вс\"]},\n"
         " \"y\": {\"unit\": \"°C\"},\n"
         " \"series\": [{\"name\": \"днём\", \"data\": [4, 6, 3]}, {\"name\": \"ночью\", \"data\": [-2, 0, -3]}]}\n"
         "```\n\n"
         "```velmora-weather\n"
         "{\"place\": \"Казань\", \"now\": {\"t\": 4, \"feels\": 1, \"text\": \"облачно\", \"wind\": 14, \"humidity\": 81, "
         "\"code\": 3},\n"
         " \"days\": [{\"date\": \"" + day(1) + "\", \"max\": 4, \"min\": -2, \"code\": 3, \"rain\": 20},\n"
         "          {\"date\": \"" + day(2) + "\", \"max\": 6, \"min\": 0, \"code\": 61, \"rain\": 70, \"text\": \"дождь\"},\n"
         "          {\"date\": \"" + day(3) + "\", \"max\": 3, \"min\": -3, \"code\": 1, \"rain\": 10}],\n"
         " \"source\": \"Open-Meteo\", \"updated\": \"" + day(0) + "T09:30\"}\n"
         "```\n\n"
         "Куда сходить:\n\n"
         "```velmora-places\n"
         "{\"title\": \"Казань за выходные\", \"places\": [{\"name\": \"Казанский кремль\", \"address\": \"Кремлёвская ул.\", "
         "\"note\": \"Кул-Шариф и башня Сююмбике\", \"lat\": 55.7986, \"lon\": 49.1055},\n"
         "            {\"name\": \"Улица Баумана\", \"address\": \"ул. Баумана\", \"note\": \"Пешеходная, кафе и сувениры\", "
         "\"lat\": 55.7887, \"lon\": 49.1221}]}\n"
         "```\n\n"
         "Пересчитать бюджет поездки можно так:\n\n"
         "```python\n"
         "nights, per_night = 2, 4500\n"
         "print(f\"Жильё: {nights * per_night} ₽\")\n"
         "```\n\n"
         "```html\n"
         "<p>Билеты в музеи кремля: <b>от 200 ₽</b></p>\n"
         "```\n\n"
         "```velmora-next\n"
         "{\"items\": [\"Покажи маршрут\", \"Где поесть?\"]}\n"
         "```\n";
}

bool asksForBlocks(const std::string& message) {
  return QString::fromStdString(message).toLower().contains(QString::fromUtf8(DemoBlocksChat::trigger));
}

void seedDemoBlocks(FakeChats& chats, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const std::string id = DemoBlocksChat::id;
  const std::string asked = isoUtc(now - minutes(42)), answered = isoUtc(now - minutes(41));
  addDemoChat(chats, id, DemoBlocksChat::title, answered, asked,
              questionChat(id, "Какая погода в Казани на выходных и куда сходить?", demoBlocksReply(), asked,
                           answered));
}

}  // namespace vtest
