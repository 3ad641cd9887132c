#include "fake_seed_worklog.h"

#include "fake_seed.h"

namespace vtest {

void seedDemoWorkLog(FakeChats& chats, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto at = [&](seconds back) { return isoUtc(now - minutes(25) + back); };
  {
    const std::string id = DemoWorkLogChat::id, turn = DemoWorkLogChat::turn;
    FakeChat chat = questionChat(id, "Проверь, отвечает ли сайт, и посмотри конфиг.",
                                 "Сайт отвечает, но проверка портов упала: порт 8443 закрыт. Конфиг в порядке.",
                                 at(seconds(0)), at(seconds(95)));
    const auto action = [&](int n, const char* tool, const char* status, const char* summary, FakeJson extra) {
      FakeJson a{{"id", id + "-a" + std::to_string(n)}, {"turn_id", turn}, {"seq", n},
                 {"tool", tool}, {"status", status}, {"summary", summary},
                 {"started_at", at(seconds(20 * n))}, {"finished_at", at(seconds(20 * n + 4))}};
      for (auto& [k, v] : extra.items()) a[k] = v;
      chat.actions.push_back(a);
    };
    action(1, "web_fetch", "done", "https://example.org/health", {{"output", "HTTP 200 OK\n{\"ok\": true}\n"}});
    action(2, "search_files", "failed", "порт 8443 в конфигах", {{"exit_code", 1}, {"output", "nc: connect to port 8443 failed\n"}});
    action(3, "read_file", "done", "config/app.yaml", {{"output", "port: 8080\ntls: true\n"}});
    const auto step = [&](int n, const char* kind, int after, const std::string& text, double secs) {
      chat.steps.push_back({{"turn_id", turn}, {"n", n}, {"kind", kind}, {"after_seq", after}, {"text", text}, {"secs", secs}});
    };
    std::string thought = "**Проверка сайта**\n\nСначала проверю, отвечает ли сайт на запрос здоровья.";
    for (int i = 1; i <= 6; ++i) thought += "\n\nШаг " + std::to_string(i) + ": смотрю ответ и заголовки.";
    step(1, "thinking", 0, thought, 4.2);
    step(2, "text", 1, "Сайт отвечает. Теперь порты и конфиг.", 0.1);
    step(3, "thinking", 2, "Порт закрыт — проверю, что написано в конфиге.", 2.0);
    step(4, "plan", 3,
         R"({"title": "Проверка сайта", "steps": [{"text": "Запросить страницу здоровья", "status": "done"},)"
         R"( {"text": "Проверить порт 8443", "status": "done"}, {"text": "Сверить конфиг", "status": "done"},)"
         R"( {"text": "Открыть порт в файрволе", "status": "skipped"}]})",
         0.0);
    chat.turns[0]["created_at"] = at(seconds(0));
    chat.turns[0]["finished_at"] = at(seconds(95));
    addDemoChat(chats, id, DemoWorkLogChat::title, at(seconds(95)), at(seconds(0)), std::move(chat));
  }
  const auto withRow = [&](const char* id, FakeJson fields) {
    FakeJson rows = chats.threads();
    for (auto& row : rows)
      if (row.value("id", "") == id)
        for (auto& [k, v] : fields.items()) row[k] = v;
    chats.setThreads(std::move(rows));
  };
  addDemoChat(chats, DemoAutoChats::running, DemoAutoChats::runningTitle, at(seconds(60)), at(seconds(0)),
              questionChat(DemoAutoChats::running, "Доделай миграцию базы.", "Сделал первую часть, продолжу по плану.",
                           at(seconds(0)), at(seconds(60))));
  withRow(DemoAutoChats::running, {{"next_auto_at", isoUtc(now + minutes(30))},
                                   {"auto_reason", "continue:  следующий шаг плана"},
                                   {"autopilot_until", isoUtc(now + hours(1))},
                                   {"admin_auto_until", isoUtc(now + minutes(10))}});
  addDemoChat(chats, DemoAutoChats::done, DemoAutoChats::doneTitle, at(seconds(30)), at(seconds(0)),
              questionChat(DemoAutoChats::done, "Заверши отчёт.", "Отчёт готов.", at(seconds(0)), at(seconds(30))));
  withRow(DemoAutoChats::done, {{"auto_reason", "план выполнен"}, {"autopilot_until", isoUtc(now - hours(1))}});
}

}  // namespace vtest
