#include "fake_seed_charts.h"

#include <string>
#include <utility>
#include <vector>

#include "fake_seed.h"
#include "fake_seed_markdown.h"
#include "fake_turns.h"

namespace vtest {

using std::chrono::minutes;
using std::chrono::system_clock;

FakeChat demoChartsChat(system_clock::time_point last) {
  return questionsChat(DemoChartsChat::id,
                       {
    {"Покажи заказы и конверсию по месяцам.", R"md(Заказы растут, конверсия тоже:

```velmora-chart
{"type": "bar", "title": "Заказы и конверсия", "y": {"label": "Заказы", "unit": "шт"}, "y2": {"label": "Конверсия", "unit": "%"}, "x": {"categories": ["янв", "фев", "мар", "апр", "май", "июн"]}, "series": [{"name": "Заказы", "data": [120, 135, 160, 150, 180, 210]}, {"name": "Конверсия", "type": "line", "axis": "right", "data": [2.1, 2.4, 2.9, 2.7, 3.2, 3.6]}], "source": "CRM"}
```)md"},
    {"Откуда приходят клиенты?", R"md(По каналам:

```velmora-chart
{"type": "bar", "stacked": true, "horizontal": true, "title": "Клиенты по каналам", "x": {"categories": ["Поиск", "Соцсети", "Почта", "Партнёры"]}, "series": [{"name": "Новые", "data": [420, 260, 110, 90]}, {"name": "Вернувшиеся", "data": [180, 150, 300, 40]}]}
```)md"},
    {"Продажи по дням за месяц.", R"md(Тридцать дней:

```velmora-chart
{"type": "bar", "title": "Продажи по дням", "y": {"unit": "₽", "label": "Выручка, тыс."}, "x": {"categories": ["1","2","3","4","5","6","7","8","9","10","11","12","13","14","15","16","17","18","19","20","21","22","23","24","25","26","27","28","29","30"]}, "series": [{"name": "Выручка", "data": [10,17,24,31,15,22,29,13,20,27,11,18,25,32,16,23,30,14,21,28,12,19,26,10,17,24,31,15,22,29]}]}
```)md"},
    {"Как менялся курс?", R"md(Курс за полгода:

```velmora-chart
{"type": "line", "title": "Курс валют", "x": {"type": "time"}, "y": {"unit": "₽"}, "series": [{"name": "USD", "data": [["2024-01-01", 89.7], ["2024-02-01", 91.2], ["2024-03-01", 92.5], ["2024-04-01", 93.1], ["2024-05-01", 91.8], ["2024-06-01", 88.4]]}, {"name": "EUR", "data": [["2024-01-01", 98.2], ["2024-02-01", 98.9], ["2024-03-01", null], ["2024-04-01", 100.1], ["2024-05-01", 99.0], ["2024-06-01", 95.3]]}]}
```)md"},
    {"Как распределён бюджет?", R"md(Доли бюджета:

```velmora-chart
{"type": "donut", "title": "Бюджет", "y": {"format": "percent"}, "x": {"categories": ["Зарплаты", "Аренда", "Маркетинг", "Прочее"]}, "series": [{"name": "Доля", "data": [55, 20, 15, 10]}]}
```)md"},
    {"Трафик за неделю, сайт и приложение.", R"md(```velmora-chart
{"type": "area", "title": "Трафик", "x": {"categories": ["пн", "вт", "ср", "чт", "пт", "сб", "вс"]}, "series": [{"name": "Сайт", "data": [5200, 6100, 5800, 7000, 6400, 3900, 3500]}, {"name": "Приложение", "data": [3100, 3300, 3600, 3500, 3900, 4200, 4500]}]}
```)md"},
    {"Рост и вес в группе.", R"md(```velmora-chart
{"type": "scatter", "title": "Рост и вес", "x": {"label": "Рост, см", "type": "number"}, "y": {"label": "Вес, кг"}, "series": [{"name": "Группа А", "data": [[160, 55], [168, 62], [172, 70], [178, 74], [185, 82]]}, {"name": "Группа Б", "data": [[158, 50], [165, 58], [170, 66], [181, 79], [190, 90]]}]}
```)md"},
    {"Доли городов.", R"md(```velmora-chart
{"type": "pie", "title": "Заказы по городам", "x": {"categories": ["Москва", "Санкт-Петербург", "Казань", "Другие"]}, "series": [{"name": "Заказы", "data": [480, 260, 90, 170]}]}
```)md"},
    {"Котировки за неделю.", R"md(```velmora-chart
{"type": "candlestick", "title": "Акция", "series": [{"name": "Цена", "data": [["2024-03-04", 10, 12, 9, 11, 1000], ["2024-03-05", 11, 13, 10, 12.5, 1500], ["2024-03-06", 12.5, 12.8, 11, 11.2]]}]}
```)md"},
    {"Из чего сложилась прибыль?", R"md(```velmora-chart
{"type": "waterfall", "title": "Прибыль", "x": {"categories": ["Выручка", "Себестоимость", "Расходы", "Налоги", "Прибыль"]}, "totals": [4], "series": [{"data": [1000, -420, -230, -70]}]}
```)md"},
    {"А этот график?", R"md(Вот данные:

```velmora-chart
{"type": "Bar", "series": []}
```)md"},
                       },
                       last);
}

std::optional<MarkdownStream> demoChartsStream(const std::string& chat) {
  if (chat != DemoChartsChat::id) return std::nullopt;
  constexpr std::chrono::milliseconds kPause(160);
  MarkdownStream s{R"md(Собираю данные по неделям:

```velmora-chart
{"type": "line", "title": "Заявки по неделям", "x": {"categories": ["1 нед", "2 нед", "3 нед", "4 нед", "5 нед", "6 нед"]}, "series": [{"name": "Заявки", "data": [34, 41, 39, 52, 58, 63]}, {"name": "Закрыто", "data": [30, 35, 40, 44, 50, 57]}]}
```

Рост — около 10 % в неделю.)md",
                   {},
                   {}};
  for (const std::string& piece : markdownPieces(s.text))
    s.deltas.push_back(FakeTurns::event("delta", {{"text", piece}}, kPause));
  s.lasts = kPause * static_cast<long long>(s.deltas.size()) + std::chrono::milliseconds(200);
  return s;
}

void seedDemoCharts(FakeChats& chats, system_clock::time_point now) {
  const auto updated = now - minutes(12);
  addDemoChat(chats, DemoChartsChat::id, DemoChartsChat::title, isoUtc(updated), isoUtc(updated - minutes(1)),
              demoChartsChat(updated));
}

}  // namespace vtest
