#include "fake_seed_sources.h"

#include "fake_seed.h"

namespace vtest {

void seedDemoSources(FakeChats& chats, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const std::string id = DemoSourcesChat::id;
  const std::string turn = id + "-t1";
  const std::string asked = isoUtc(now - minutes(95)), answered = isoUtc(now - minutes(94));
  FakeChat chat = questionChat(
      id, "Когда лучше ехать на Байкал, чтобы увидеть прозрачный лёд?",
      "Прозрачный лёд на Байкале стоит со второй половины февраля до середины марта "
      "[1](https://www.baikal-info.ru/led). Снега в это время мало, и лёд виден на глубину "
      "нескольких метров [2](https://meteoinfo.ru/baikal/). Самые известные места: Малое Море и "
      "берега Ольхона.\n\n"
      "Выезжать на лёд на машине можно только по официальным ледовым переправам "
      "[1](https://baikal-info.ru/led/).",
      asked, answered);
  auto action = [&](int n, const char* tool, const char* status, const std::string& summary) {
    chat.actions.push_back({{"id", id + "-a" + std::to_string(n)},
                            {"turn_id", turn},
                            {"seq", n},
                            {"tool", tool},
                            {"status", status},
                            {"summary", summary}});
  };
  action(1, "WebSearch", "done", "Поиск: прозрачный лёд Байкал сроки");
  action(2, "web_fetch", "done", "Открыта страница https://baikal-info.ru/led.");
  action(3, "web_fetch", "done", "Открыта страница https://www.pogoda.ru/irkutsk/march");
  action(4, "web_fetch", "failed", "Не открылась https://closed.example.ru/");
  action(5, "web_fetch", "done", "Открыта страница https://www.pogoda.ru/irkutsk/march/");
  addDemoChat(chats, id, DemoSourcesChat::title, answered, asked, std::move(chat));
}

}  // namespace vtest
