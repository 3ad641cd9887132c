// What the demo account's composer reads: its models with their efforts,
// the usage limits and provider facts, the slow-reply chat and the mirror
// chats of paired servers.

#include <ctime>
#include <string>

#include "fake_seed.h"

namespace vtest {

namespace {

using namespace std::chrono;

// One message of a seeded chat; `author` names someone else (null: her).
struct Line {
  const char* role;
  const char* text;
  const char* author = nullptr;
  const char* authorId = nullptr;
};

// The messages a minute apart, the last at `last`; each assistant message
// answers the user message before it in a finished turn.
FakeChat seededChat(const std::string& id, system_clock::time_point last,
                    const std::vector<Line>& lines, const char* server = nullptr) {
  FakeChat chat;
  chat.updatedAt = isoUtc(last);
  long long seq = 1;
  std::string question;
  for (const Line& l : lines) {
    const std::string mid = id + "-m" + std::to_string(seq);
    FakeJson m{{"id", mid},
               {"thread_id", id},
               {"seq", seq},
               {"role", l.role},
               {"text", l.text},
               {"created_at", isoUtc(last - minutes(static_cast<long long>(lines.size()) - seq))}};
    if (std::string(l.role) == "user") {
      m["author_id"] = l.authorId ? l.authorId : "u-anna";
      m["author_name"] = l.author ? l.author : "Анна Смирнова";
      if (l.author && server) m["author_server_name"] = server;
      question = mid;
    } else {
      const std::string turn = id + "-t" + std::to_string(seq);
      m["turn_id"] = turn;
      m["model"] = "claude/sonnet";
      chat.turns.push_back({{"id", turn},
                            {"user_message_id", question},
                            {"status", "completed"},
                            {"model", "claude/sonnet"},
                            {"assistant_message_id", mid}});
    }
    chat.messages.push_back(std::move(m));
    ++seq;
  }
  return chat;
}

FakeJson seededRow(const std::string& id, const char* title, system_clock::time_point updated) {
  return {{"id", id},
          {"title", title},
          {"updated_at", isoUtc(updated)},
          {"last_user_at", isoUtc(updated - minutes(1))},
          {"project_id", nullptr}};
}

FakeJson mirror(const char* server, const char* owner, const char* handle, const char* state) {
  return {{"side", "mirror"},
          {"state", state},
          {"server_name", server},
          {"owner_name", owner},
          {"owner_handle", handle}};
}

}  // namespace

FakeJson FakeModel::json() const {
  FakeJson m{{"id", id}, {"label", label}, {"provider", provider}};
  if (!family.empty()) m["family"] = family;
  m["vision"] = vision;
  m["agent"] = true;
  m["autopilot"] = true;
  m["web"] = true;
  m["efforts"] = efforts;
  if (!defaultEffort.empty()) m["default_effort"] = defaultEffort;
  if (hidden) m["hidden"] = true;
  if (isNew) m["is_new"] = true;
  if (!description.empty()) m["description"] = description;
  return m;
}

FakeJson autoModel() {
  return {{"id", "auto"},
          {"label", "Авто"},
          {"auto", true},
          {"provider", "auto"},
          {"vision", true},
          {"agent", true},
          {"autopilot", true},
          {"web", true},
          {"efforts", FakeJson::array()},
          {"description", "Сервер сам выбирает модель под задачу"}};
}

FakeJson demoModels() {
  const std::vector<FakeModel> models{
      {.id = "claude/sonnet",
       .label = "Claude · Sonnet 4.5",
       .provider = "claude",
       .efforts = {"low", "medium", "high"},
       .defaultEffort = "medium",
       .family = "sonnet",
       .description = "Быстрая и точная модель на каждый день"},
      {.id = "claude/opus",
       .label = "Claude · Opus 4.1",
       .provider = "claude",
       .efforts = {"low", "medium", "high"},
       .defaultEffort = "high",
       .family = "opus",
       .description = "Для самых сложных задач; расходует недельный лимит Opus",
       .isNew = true},
      {.id = "chatgpt/gpt-5",
       .label = "OpenAI · GPT-5",
       .provider = "chatgpt",
       .efforts = {"minimal", "low", "medium", "high"},
       .defaultEffort = "medium",
       .family = "gpt-5"},
      {.id = "gemini2/flash",
       .label = "Gemini · 2.5 Flash",
       .provider = "gemini2",
       .family = "flash"},
      {.id = "openrouter/deepseek-chat",
       .label = "DeepSeek · V3.1",
       .provider = "openrouter",
       .efforts = {"off", "on"},
       .defaultEffort = "off",
       .vision = false,
       .description = "Недорогая модель через OpenRouter; картинки не видит"},
      {.id = "claude/sonnet-3-7",
       .label = "Claude · Sonnet 3.7",
       .provider = "claude",
       .efforts = {"low", "medium", "high"},
       .defaultEffort = "medium",
       .hidden = true,
       .family = "sonnet"},
  };
  FakeJson list = FakeJson::array({autoModel()});
  for (const FakeModel& m : models) list.push_back(m.json());
  return {{"models", list}};
}

FakeJson demoLimits() {
  return {
      {"claude",
       {{"windows",
         FakeJson::array({{{"name", "5 часов"}, {"seconds", 18000}, {"used_percent", 37.5}},
                          {{"name", "неделя"}, {"seconds", 604800}, {"used_percent", 41}},
                          {{"name", "неделя"},
                           {"label", "неделя (opus)"},
                           {"seconds", 604800},
                           {"used_percent", 62},
                           {"model", "opus"}}})}}},
      {"chatgpt",
       {{"windows",
         FakeJson::array({{{"name", "5 часов"}, {"seconds", 18000}, {"used_percent", 12}},
                          {{"name", "неделя"}, {"seconds", 604800}, {"used_percent", 28.4}}})}}},
  };
}

void seedDemoLimits(FakeLimits& limits) {
  limits.answer(FakeLimits::kLimits, demoLimits().dump());
  const FakeJson billing{
      {"cards",
       FakeJson::array({{{"provider", "claude"}, {"plan", {{"name", "Claude Max"}}}},
                        {{"provider", "chatgpt"}, {"plan", {{"name", "ChatGPT Plus"}}}},
                        {{"provider", "gemini2"}, {"plan", {{"name", "Google AI Pro"}}}}})}};
  limits.answer(FakeLimits::kBilling, billing.dump());
  const FakeJson usage{
      {"days", 30},
      {"rows",
       FakeJson::array(
           {{{"model", "gemini2/flash"}, {"input", 182400}, {"cached", 40100}, {"output", 52300}},
            {{"model", "claude/sonnet"},
             {"input", 96200},
             {"cached", 12800},
             {"output", 31750}}})}};
  limits.answer(FakeLimits::kUsage, usage.dump());
  const FakeJson router{
      {"models", FakeJson::array({{{"model", "deepseek-chat"}, {"usage", {{"cost_usd", 0.42}}}}})},
      {"balance", {{"usd", 7.58}}}};
  limits.answer(FakeLimits::routerRoute("openrouter"), router.dump());
}

void seedDemoComposerChats(FakeChats& chats, system_clock::time_point now) {
  FakeJson rows = chats.threads();

  const auto slowAt = now - minutes(3);
  rows.push_back(seededRow(DemoSlowChat::id, DemoSlowChat::title, slowAt));
  chats.putChat(
      DemoSlowChat::id,
      seededChat(
          DemoSlowChat::id, slowAt,
          {{"user", "Как проверить, что ответ можно остановить?"},
           {"assistant",
            "Напишите здесь сообщение со словом «медленно» — ответ будет писаться около двадцати "
            "секунд. Пока он пишется, можно нажать «Стоп» или отправить ещё одно сообщение: "
            "уточнением к текущему ответу или новой задачей в очередь."}}));

  // A dacha renovation hosted by a friend: AI is open to her, with her own models.
  const char* lenaServer = "Сервер Соколовых";
  const auto gardenAt = now - hours(26);
  FakeJson garden =
      seededRow(DemoFederatedChats::withAi, "Ремонт веранды на даче у Лены", gardenAt);
  garden["federated"] = mirror(lenaServer, "Елена Соколова", "lena", "active");
  garden["federated"]["ai"] = true;
  garden["federated"]["ai_own"] = true;
  rows.push_back(garden);
  chats.putChat(
      DemoFederatedChats::withAi,
      seededChat(DemoFederatedChats::withAi, gardenAt,
                 {{"user", "Сколько доски нужно на пол веранды 4 на 3 метра?", "Елена Соколова",
                   "lena@sokolovy"},
                  {"assistant",
                   "Площадь 12 м². Для доски 28 × 140 мм длиной 6 м выйдет около 15 штук, "
                   "с запасом 10 % на подрезку — 17."},
                  {"user", "А лиственница или сосна? Веранда открытая."},
                  {"assistant",
                   "Для открытой веранды лучше лиственница: она плотнее и меньше боится влаги. "
                   "Сосну придётся пропитывать и перекрашивать каждые два-три года."}},
                 lenaServer));

  // A choir's schedule: people only, no AI for her there.
  const char* choirServer = "Хор «Камертон»";
  const auto choirAt = now - hours(50);
  FakeJson choir = seededRow(DemoFederatedChats::peopleOnly, "Хор: расписание репетиций", choirAt);
  choir["federated"] = mirror(choirServer, "Марина Викторовна", "marina", "active");
  rows.push_back(choir);
  chats.putChat(
      DemoFederatedChats::peopleOnly,
      seededChat(DemoFederatedChats::peopleOnly, choirAt,
                 {{"user", "Напоминаю: в четверг репетиция в 19:00, берём ноты «Вечернего звона».",
                   "Марина Викторовна", "marina@kamerton"},
                  {"user", "Я приду, но задержусь минут на пятнадцать."},
                  {"user", "Хорошо, начнём с распевки, как раз успеете.", "Марина Викторовна",
                   "marina@kamerton"}},
                 choirServer));

  // A class reunion whose link is suspended: read only.
  const char* schoolServer = "Школа № 57";
  const auto reunionAt = now - 6 * 24h;
  FakeJson reunion =
      seededRow(DemoFederatedChats::suspended, "Встреча выпускников: сбор денег", reunionAt);
  reunion["federated"] = mirror(schoolServer, "Сергей Кузнецов", "kuznetsov", "suspended");
  reunion["federated"]["ai"] = true;
  rows.push_back(reunion);
  chats.putChat(
      DemoFederatedChats::suspended,
      seededChat(
          DemoFederatedChats::suspended, reunionAt,
          {{"user",
            "Собираем по 3000 ₽ на зал и фотографа до пятницы.",
            "Сергей Кузнецов", "kuznetsov@school57"},
           {"user", "Перевела, проверь, пожалуйста."},
           {"user", "Получил, спасибо! Список сдавших обновлю вечером.", "Сергей Кузнецов",
            "kuznetsov@school57"}},
          schoolServer));

  // A business plan whose host pays for AI turns, and the budget is spent.
  const char* dimaServer = "Сервер Дмитрия";
  const auto coffeeAt = now - 3 * 24h;
  FakeJson coffee =
      seededRow(DemoFederatedChats::sponsored, "Бизнес-план кофейни у метро", coffeeAt);
  coffee["federated"] = mirror(dimaServer, "Дмитрий Орлов", "dima", "active");
  coffee["federated"]["ai"] = true;
  coffee["federated"]["ai_own"] = false;
  coffee["federated"]["ai_sponsored"] = {
      {"models", FakeJson::array({"claude/sonnet"})}, {"turns_day", 10}, {"usd_month", 5}};
  rows.push_back(coffee);
  chats.putChat(
      DemoFederatedChats::sponsored,
      seededChat(DemoFederatedChats::sponsored, coffeeAt,
                 {{"user", "Посчитай окупаемость кофейни на 20 посадочных мест у метро.",
                   "Дмитрий Орлов", "dima@orlov"},
                  {"assistant",
                   "При среднем чеке 350 ₽ и 180 чеках в день выручка — около 1,9 млн ₽ в "
                   "месяц. "
                   "С арендой 250 тыс. ₽ и вложениями 4,5 млн ₽ кофейня окупится примерно за "
                   "14 месяцев."},
                  {"user", "А если аренда будет 320 тысяч?"},
                  {"assistant", "Тогда срок окупаемости вырастет примерно до 17 месяцев."}},
                 dimaServer));

  chats.setThreads(std::move(rows));
}

void seedDemoFederation(FakeFederation& federation, FakeSending& sending) {
  federation.setStatus({{"enabled", true},
                        {"server", "anna.example.ru"},
                        {"name", "Сервер Анны"},
                        {"can_share_out", true},
                        {"can_accept", true},
                        {"has_peers", true}});
  federation.setSponsor(
      DemoFederatedChats::sponsored,
      {{"allowed", true},
       {"budget",
        {{"models", FakeJson::array({"claude/sonnet"})}, {"turns_day", 10}, {"usd_month", 5}}},
       {"models",
        FakeJson::array({{{"id", "host:claude/sonnet"}, {"label", "Claude · Sonnet 4.5"}}})},
       {"remaining", {{"turns_day", 0}, {"usd_month", 1.2}}}});
  // This month's guests of Anna's shared chats, against a $20 cap.
  static const char* const kMonths[] = {"Январь", "Февраль", "Март",     "Апрель",  "Май",    "Июнь",
                                        "Июль",   "Август",  "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  federation.setSponsorUsage(
      {{"month", std::string(kMonths[local.tm_mon]) + " " + std::to_string(local.tm_year + 1900)},
       {"cap_usd_month", 20},
       {"usd_month", 4.03},
       {"turns_month", 17},
       {"items",
        FakeJson::array({{{"share_id", "sh-plan"},
                          {"thread_title", "План запуска"},
                          {"guest", {{"handle", "oleg"}, {"name", "Олег Петров"}, {"server", "kirill.example.ru"}}},
                          {"turns_month", 14},
                          {"usd_month", 3.42}},
                         {{"share_id", "sh-notes"},
                          {"thread_title", ""},
                          {"guest", {{"name", "Марина"}, {"server", "lab.example.org"}}},
                          {"turns_month", 3},
                          {"usd_month", 0.61}}})}});
  federation.refuseHostTurns(DemoFederatedChats::sponsored, 402, "sponsor_budget",
                             FakeJson{{"turns_day", 0}, {"usd_month", 1.2}});
  sending.refuseChat(DemoFederatedChats::suspended, 409, "federation_suspended");
}

}  // namespace vtest
