#include "fake_seed_blocks.h"

#include <QDate>
#include <QString>

#include "fake_seed.h"

namespace vtest {

std::string demoBlocksReply(QDate today) {
  // The forecast of the coming weekend (Friday to Sunday, after today): the
  // chart names the same three days as the weather card.
  const int toFriday = (Qt::Friday - today.dayOfWeek() + 7) % 7;
  const QDate friday = today.addDays(toFriday == 0 ? 7 : toFriday);
  const auto day = [&](int ahead) { return friday.addDays(ahead).toString(Qt::ISODate).toStdString(); };
  static const char* const kWeekdays[] = {"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"};
  const auto weekday = [&](int ahead) { return std::string(kWeekdays[friday.addDays(ahead).dayOfWeek() - 1]); };
  return "Вот прогноз и план на выходные в Казани.\n\n"
         "```velmora-chart\n"
         "{\"type\": \"line\", \"title\": \"Температура, °C\", \"x\": {\"categories\": [\"" + weekday(0) +
         "\", \"" + weekday(1) + "\", \"" + weekday(2) + "\"]},\n"
         " \"y\": {\"unit\": \"°C\"},\n"
         " \"series\": [{\"name\": \"днём\", \"data\": [4, 6, 3]}, {\"name\": \"ночью\", \"data\": [-2, 0, -3]}]}\n"
         "```\n\n"
         "```velmora-weather\n"
         "{\"place\": \"Казань\", \"now\": {\"t\": 4, \"feels\": 1, \"text\": \"облачно\", \"wind\": 14, \"humidity\": 81, "
         "\"code\": 3},\n"
         " \"days\": [{\"date\": \"" + day(0) + "\", \"max\": 4, \"min\": -2, \"code\": 3, \"rain\": 20},\n"
         "          {\"date\": \"" + day(1) + "\", \"max\": 6, \"min\": 0, \"code\": 61, \"rain\": 70, \"text\": \"дождь\"},\n"
         "          {\"date\": \"" + day(2) + "\", \"max\": 3, \"min\": -3, \"code\": 1, \"rain\": 10}],\n"
         " \"source\": \"Open-Meteo\", \"updated\": \"" + today.toString(Qt::ISODate).toStdString() + "T09:30\"}\n"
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
