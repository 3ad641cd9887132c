#include "fake_seed_sources.h"

#include "fake_seed.h"

namespace vtest {

void seedDemoSources(FakeChats& chats, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const std::string id = DemoSourcesChat::id;
  const std::string turn = id + "-t1";
  const std::string asked = isoUtc(now - minutes(95)), answered = isoUtc(now - minutes(94));
  FakeChat chat;
  chat.updatedAt = answered;
  chat.messages.push_back({{"id", id + "-m1"},
                           {"thread_id", id},
                           {"seq", 1},
                           {"role", "user"},
                           {"text", "Когда лучше ехать на Байкал, чтобы увидеть прозрачный лёд?"},
                           {"created_at", asked}});
  chat.messages.push_back(
      {{"id", id + "-m2"},
       {"thread_id", id},
       {"seq", 2},
       {"role", "assistant"},
       {"text",
        "Прозрачный лёд на Байкале стоит со второй половины февраля до середины марта "
        "[1](https://www.baikal-info.ru/led). Снега в это время мало, и лёд виден на глубину "
        "нескольких метров [2](https://meteoinfo.ru/baikal/). Самые известные места: Малое Море и "
        "берега Ольхона.\n\n"
        "Выезжать на лёд на машине можно только по официальным ледовым переправам "
        "[1](https://baikal-info.ru/led/)."},
       {"turn_id", turn},
       {"created_at", answered}});
  chat.turns.push_back({{"id", turn}, {"user_message_id", id + "-m1"}, {"status", "done"}});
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
  chats.putChat(id, chat);
  FakeJson rows = chats.threads();
  rows.push_back({{"id", id},
                  {"title", DemoSourcesChat::title},
                  {"updated_at", answered},
                  {"last_user_at", asked},
                  {"project_id", nullptr}});
  chats.setThreads(rows);
}

}  // namespace vtest
