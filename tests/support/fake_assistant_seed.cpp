// The demo assistant chat "Помощник": replies that split into short and long
// bubbles, a table, a run of pictures, a project file link, a follow-up
// block, service messages and a wake payload, a skill proposal; running,
// waiting and finished tasks; lost Google access and skills to approve.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fake_assistant.h"
#include "fake_home.h"
#include "fake_seed.h"

namespace vtest {

void seedDemoAssistant(FakeHome& home, FakeChats& chats, FakeAssistant& assistant) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::string id = "assistant-chat";
  FakeChat chat;
  int seq = 0;
  const auto say = [&](const std::string& role, const std::string& text, int minutesAgo) {
    const std::string mid = id + "-m" + std::to_string(++seq);
    FakeJson m{{"id", mid}, {"thread_id", id}, {"seq", seq}, {"role", role}, {"text", text},
               {"created_at", isoUtc(now - minutes(minutesAgo))}};
    if (role == "assistant") {
      const std::string turn = id + "-t" + std::to_string(seq);
      m["turn_id"] = turn;
      chat.turns.push_back({{"id", turn}, {"user_message_id", id + "-m" + std::to_string(seq - 1)}, {"status", "done"}});
    }
    chat.messages.push_back(std::move(m));
  };
  say("user", "Привет! Что у меня сегодня?", 60);
  say("assistant",
      "Доброе утро!\n\nСегодня три встречи.\n\nПервая в десять, с командой дизайна: обсудим новый экран "
      "настроек и сроки, которые сдвинулись на неделю.\n\n| Время | Встреча |\n|---|---|\n| 10:00 | Дизайн |\n"
      "| 13:30 | Обед с Ольгой |\n| 16:00 | Созвон с заказчиком |\n\nХорошего дня!",
      59);
  say("user", "🔔 Напоминание: через 15 минут созвон с заказчиком", 50);
  say("user", "⏱ <<<ДАННЫЕ id=wake-1>>> проверить почту", 45);
  say("user", "⏰ напомни завтра про отчёт", 40);
  say("assistant", "Хорошо, напомню завтра в девять.", 39);
  say("user", "Покажи фото с выходных и отчёт", 30);
  say("assistant",
      "Вот фотографии:\n\n![Озеро](https://picsum.photos/id/1015/600/400)\n\n![Горы](https://picsum.photos/id/1016/600/400)\n"
      "![Лес](https://picsum.photos/id/1018/600/400)\n\nОтчёт лежит здесь:\n\n- [отчёт за неделю](/work/reports/week.md)\n\n"
      "```velmora-next\n[{\"label\": \"Отправить отчёт\"}, {\"label\": \"Напомнить позже\"}]\n```",
      29);
  say("user", "✓ Разрешено: python3 report.py", 20);
  say("assistant", "Запустил сборку отчёта.\n\n```bash\npython3 report.py --week\n```\n\nГотово.", 19);
  say("user", "Каждую пятницу присылай мне сводку по почте", 12);
  say("assistant", "Понял. Могу запомнить это как навык — посмотрите ниже.", 11);
  chat.messages.back()["route_meta"] = {
      {"skill_proposal",
       {{"skill_id", "skill-friday"},
        {"revision_id", "rev-friday-1"},
        {"name", "Пятничная сводка"},
        {"description", "По пятницам в 17:00 собирать важные письма недели в одну сводку."},
        {"why", "Вы просили об этом трижды за месяц"},
        {"triggers", {"пятница, 17:00", "слово «сводка»", nullptr, ""}},
        {"content", "# Пятничная сводка\n\n1. Собрать письма за неделю с пометкой «важно».\n2. Сгруппировать по отправителю.\n"
                    "3. Прислать сводку в этот чат."},
        {"is_new", true}}}};
  const std::string updatedAt = isoUtc(now - minutes(19));
  chat.updatedAt = updatedAt;
  // The time is a copy: the chat is moved into its argument first.
  addDemoChat(chats, id, "Помощник", updatedAt, isoUtc(now - minutes(20)), std::move(chat));
  home.setAssistantThread(id);
  assistant.setTasks({{{"id", "task-report"}, {"title", "Отчёт за неделю"}, {"status", "running"}, {"machine", "Ноутбук"},
                       {"thread_id", id}, {"created_at", isoUtc(now - minutes(25))}},
                      {{"id", "task-tickets"}, {"title", "Найти билеты в Казань"}, {"status", "running"},
                       {"created_at", isoUtc(now - minutes(8))}},
                      {{"id", "task-mail"}, {"title", "Разобрать почту"}, {"status", "waiting"},
                       {"question", "Ответить Ольге?"}},
                      {{"id", "task-old"}, {"title", "Бэкап"}, {"status", "done"}, {"thread_id", id},
                       {"finished_at", isoUtc(now - minutes(90))}},
                      {{"id", "task-broken"}, {"title", "Обновить сайт"}, {"status", "failed"}}});
  assistant.setProgress({{{"id", "task-report"}, {"step", "Собираю цифры"}},
                         {{"id", "task-tickets"}, {"step", "Сравниваю цены"}}});
  home.setAssistantState({{"google_reauth", true},
                          {"google_fix", "calendar"},
                          {"counts", {{"today", 14}, {"important_today", 3}, {"waiting_digest", 5}, {"skills_pending", 2}}}});
  seedDemoAssistantSettings(home, assistant);
}

std::string demoAvatarKind() {
  const char* kind = std::getenv("VELMORA_FAKE_AVATAR");
  return kind && *kind && std::strlen(kind) <= 32 ? std::string(kind) : std::string("cat");
}

void seedDemoAssistantSettings(FakeHome& home, FakeAssistant& assistant) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  home.serveAssistant({
      {"enabled", true},
      {"name", "Помощник"},
      {"persona", "Отвечай коротко и по делу, на «ты». Утром — только главное."},
      {"avatar", demoAvatarKind()},
      {"executor_id", nullptr},
      {"access", "limited"},
      {"task_sandbox", false},
      {"task_check", true},
      {"fact_check", true},
      {"guardian", true},
      {"chat_model", "auto"},
      {"triage_model", "auto"},
      {"digest_model", "auto"},
      {"worker_model", nullptr},
      {"voice_model", nullptr},
      {"learn_model", "auto"},
      {"check_model", "auto"},
      {"dream_model", "auto"},
      {"podcast_model", "claude/sonnet-3-7"},
      {"check_every_min", 5},
      {"meeting_lead_min", 15},
      {"notify_level", 2},
      {"otp_show", false},
      {"geo_on", false},
      {"podcast_digest", false},
      {"live_voice", false},
      {"live_provider", "auto"},
      {"live_voices", FakeJson::object()},
      {"live_voice_id", "auto"},
      {"live_style", "friend"},
      {"voice", "ru"},
      {"listen_lang", "auto"},
      {"voice_speed", 1.0},
      {"gentle_pauses", true},
      {"weekly_report", true},
      {"quiet", {{"on", true}, {"from", "23:00"}, {"to", "07:30"}, {"urgent_breaks", true}}},
      {"digest", {{"morning", "08:30"}, {"evening", nullptr}, {"empty", false}}},
      {"duty", {{"on", true}, {"every_min", 60}, {"checklist", "Рейсы на сегодня и завтра; ближайшие встречи"}}},
      {"learn", {{"notes", true}, {"skills", "ask"}}},
      {"dreaming", true},
      {"rules", {{"vip", {"olga@example.com", "Иван Петров"}}, {"mute", {"noreply@"}}, {"keywords", {"срочно", "счёт"}}}},
      {"sources",
       {{"gmail", true},
        {"calendar", true},
        {"mcp",
         {{{"server", "telegram"}, {"tool", "unread_messages"}, {"args", {{"chats", {"Семья", "Работа"}}, {"limit", 20}}},
           {"label", "Telegram"}},
          {{"server", "sms"}, {"tool", "inbox"}, {"args", FakeJson::object()}, {"label", ""}},
          {{"server", "slack"}, {"tool", "mentions"}, {"args", {{"workspace", "velmora"}, {"filter", {{"unread", true}}}}},
           {"label", "Slack: упоминания"}}}}}},
  });
  home.setAssistantRecord(
      {{"connected", {{"gmail", true}, {"calendar", true}}},
       {"voices", {{{"id", "ru"}, {"label", "Русский · Ирина"}}, {{"id", "ru-dmitri"}, {"label", "Русский · Дмитрий"}},
                   {{"id", "en-us"}, {"label", "English · Amy"}}, {{"id", "de"}, {"label", "Deutsch · Hans"}}}},
       {"recommended", {{"chat", "claude/sonnet"}, {"voice", "gemini2/flash"}, {"triage", "gemini2/flash"},
                        {"digest", "claude/sonnet"}, {"dream", "claude/opus"}}},
       {"service_chains",
        {{"triage", {{{"id", "gemini2/flash"}, {"label", "Gemini · 2.5 Flash"}},
                     {{"id", "chatgpt/gpt-5"}, {"label", "OpenAI · GPT-5"}},
                     {{"id", "claude/sonnet"}, {"label", "Claude · Sonnet 4.5"}},
                     {{"id", "openrouter/deepseek-chat"}, {"label", "DeepSeek · V3.1"}}}},
         {"learn", {{{"id", "claude/sonnet"}, {"label", "Claude · Sonnet 4.5"}},
                    {{"id", "gemini2/flash"}, {"label", "Gemini · 2.5 Flash"}}}}}},
       {"machines", {{{"id", "mac-1"}, {"name", "Ноутбук"}, {"online", true}},
                     {{"id", "pc-2"}, {"name", "Домашний ПК"}, {"online", false}}}},
       {"mcp_servers",
        {{{"name", "telegram"}, {"tools", {{{"name", "unread_messages"}, {"description", "Непрочитанные сообщения"}}}}},
         {{"name", "sms"}, {"tools", {{{"name", "inbox"}, {"description", "Входящие SMS"}}}}},
         {{"name", "slack"}, {"tools", {{{"name", "mentions"}, {"description", "Упоминания"}}}}}}}});
  assistant.setMonitors({{{"id", "mon-flight"}, {"title", "Рейс SU 1234"}, {"query", "SU 1234"}, {"every_min", 30},
                          {"paused", false}, {"last_error", ""}},
                         {{"id", "mon-price"}, {"title", ""}, {"query", "Цена билета в Казань"}, {"every_min", 120},
                          {"paused", true}},
                         {{"id", "mon-site"}, {"title", "Сайт velmora.ru"}, {"every_min", 10},
                          {"last_error", "Сайт не отвечает"}}});
  FakeJson items = FakeJson::array();
  const char* senders[] = {"olga@example.com", "noreply@bank.ru", "Иван Петров", "Telegram: Семья", "Рабочий календарь"};
  const char* titles[] = {"Счёт за март", "Код подтверждения", "Созвон перенесли на 16:00", "Фото с выходных",
                          "Встреча с заказчиком", "Скидка 30% только сегодня"};
  for (int i = 0; i < 30; ++i) {
    items.push_back({{"id", "item-" + std::to_string(i + 1)},
                     {"title", titles[i % 6]},
                     {"sender", senders[i % 5]},
                     {"level", i % 4},
                     {"reason", i % 4 >= 2 ? "Отправитель в списке VIP" : "Обычная рассылка"},
                     {"source", i % 5 == 4 ? "calendar" : i % 5 == 3 ? "mcp" : "gmail"},
                     {"created_at", isoUtc(now - minutes(37 * i + 5))}});
  }
  assistant.setItems(std::move(items));
  FakeJson runs = FakeJson::array();
  for (int i = 0; i < 12; ++i) {
    FakeJson run{{"kind", i % 3 == 0 ? "digest" : "check"},
          {"source", i % 2 ? "gmail" : "calendar"},
          {"model", "gemini2/flash"},
          {"ms", 800 + 137 * i},
          {"found", i % 5},
          {"important", i % 3 == 1 ? 1 : 0},
          {"at", isoUtc(now - minutes(95 * i + 3))}};
    if (i == 7) run["error"] = "Google не ответил вовремя";
    runs.push_back(std::move(run));
  }
  assistant.setRuns(std::move(runs));
}

bool assistantLine(FakeAssistant& assistant, const std::string& line) {
  if (line != "/approve") return false;
  std::printf("approval %s\n", assistant.addDemoApproval().c_str());
  std::fflush(stdout);
  return true;
}

}  // namespace vtest
