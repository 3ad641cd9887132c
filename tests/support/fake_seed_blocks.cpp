#include "fake_seed_blocks.h"

#include <QString>

#include "fake_seed.h"

namespace vtest {

std::string demoBlocksReply() {
  return "Вот прогноз и план на выходные в Казани.\n\n"
         "```velmora-chart\n"
         "{\"type\": \"line\", \"title\": \"Температура, °C\", \"labels\": [\"Пт\", \"Сб\", \"Вс\"],\n"
         " \"series\": [{\"name\": \"днём\", \"values\": [4, 6, 3]}, {\"name\": \"ночью\", \"values\": [-2, 0, -3]}]}\n"
         "```\n\n"
         "```velmora-weather\n"
         "{\"place\": \"Казань\", \"current\": {\"temp\": 4, \"text\": \"облачно\"},\n"
         " \"days\": [{\"day\": \"Сб\", \"max\": 6, \"min\": 0}, {\"day\": \"Вс\", \"max\": 3, \"min\": -3}]}\n"
         "```\n\n"
         "Куда сходить:\n\n"
         "```velmora-places\n"
         "{\"places\": [{\"name\": \"Казанский кремль\", \"lat\": 55.7986, \"lon\": 49.1055},\n"
         "            {\"name\": \"Улица Баумана\", \"lat\": 55.7887, \"lon\": 49.1221}]}\n"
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
         "[\"Покажи маршрут\", \"Где поесть?\"]\n"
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
