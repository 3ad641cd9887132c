#include "fake_seed.h"

#include <ctime>
#include <string>

namespace vtest {

namespace {

using namespace std::chrono;

struct Clock {
  system_clock::time_point now;

  // ISO 8601 UTC, this many minutes before now.
  std::string ago(minutes m) const {
    const std::time_t t = system_clock::to_time_t(now - m);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
  }
};

constexpr minutes kDay = hours(24);

FakeJson project(const Clock& c, const char* id, const char* title, const char* parent,
                 minutes created, minutes active) {
  FakeJson p{{"id", id}, {"title", title}};
  p["parent_id"] = parent ? FakeJson(parent) : FakeJson();
  p["created_at"] = c.ago(created);
  p["last_activity_at"] = c.ago(active);
  return p;
}

struct ChatSeed {
  const char* id;
  const char* title;
  const char* project;  // nullptr: outside any project
  minutes updated;
  bool pinned = false;
  bool unread = false;
  bool archived = false;
};

FakeJson chatRow(const Clock& c, const ChatSeed& s) {
  FakeJson row{{"id", s.id},
               {"title", s.title},
               {"updated_at", c.ago(s.updated)},
               {"last_user_at", c.ago(s.updated + minutes(1))}};
  row["project_id"] = s.project ? FakeJson(s.project) : FakeJson();
  if (s.pinned) {
    row["pinned_top"] = true;
    row["pinned_at"] = c.ago(s.updated);
  }
  if (s.unread) row["unread"] = true;
  if (s.archived) row["archived"] = true;
  return row;
}

// A chat's messages: the user and the assistant in turn, a minute apart,
// the last one at `updated`.
FakeChat conversation(const Clock& c, const ChatSeed& s, std::initializer_list<const char*> texts) {
  FakeChat chat;
  chat.updatedAt = c.ago(s.updated);
  long long seq = 1;
  const auto count = static_cast<long long>(texts.size());
  for (const char* text : texts) {
    const bool user = seq % 2 == 1;
    const std::string turn = std::string(s.id) + "-t" + std::to_string((seq + 1) / 2);
    FakeJson m{{"id", std::string(s.id) + "-m" + std::to_string(seq)},
               {"thread_id", s.id},
               {"seq", seq},
               {"role", user ? "user" : "assistant"},
               {"text", text},
               {"created_at", c.ago(s.updated + minutes(count - seq))}};
    if (!user) m["turn_id"] = turn;
    chat.messages.push_back(m);
    if (!user)
      chat.turns.push_back({{"id", turn},
                            {"user_message_id", std::string(s.id) + "-m" + std::to_string(seq - 1)},
                            {"status", "done"}});
    ++seq;
  }
  return chat;
}

FakeJson model(const char* id, const char* label, const char* provider, bool vision, bool agent,
               FakeJson efforts = FakeJson::array()) {
  return {{"id", id},       {"label", label},     {"provider", provider}, {"vision", vision},
          {"agent", agent}, {"autopilot", agent}, {"web", true},          {"efforts", efforts}};
}

}  // namespace

void seedDemo(FakeAuth& auth, FakeChats& chats, system_clock::time_point now) {
  const Clock c{now};
  auth.addUser(DemoAccount::login, DemoAccount::password);
  auth.setFactor(DemoAccount::login, FakeAuth::Factor::totp);

  chats.setMe({{"id", "u-anna"},
               {"username", DemoAccount::login},
               {"display_name", DemoAccount::displayName},
               {"email", "anna.smirnova@example.ru"},
               {"role", "user"},
               {"chat_bundle", 1}});

  chats.setProjects(FakeJson::array({
      project(c, "p-work", "Работа", nullptr, 120 * kDay, hours(2)),
      project(c, "p-contracts", "Договоры", "p-work", 60 * kDay, 20 * kDay),
      project(c, "p-thesis", "Диплом", nullptr, 90 * kDay, 3 * kDay),
      project(c, "p-dacha", "Дача", nullptr, 200 * kDay, 8 * kDay),
  }));
  // Archived on its own, and a subproject archived together with it.
  FakeJson moving = project(c, "p-moving", "Переезд", nullptr, 400 * kDay, 150 * kDay);
  moving["archived"] = true;
  moving["archived_with"] = nullptr;
  FakeJson boxes = project(c, "p-boxes", "Коробки и грузчики", "p-moving", 390 * kDay, 160 * kDay);
  boxes["archived"] = true;
  boxes["archived_with"] = "p-moving";
  chats.setArchivedProjects(FakeJson::array({moving, boxes}));

  const ChatSeed kazan{"c-kazan", "План поездки в Казань", nullptr, minutes(20), true};
  const ChatSeed report{"c-report", "Отчёт за третий квартал", "p-work", hours(2), false, true};
  const ChatSeed letter{"c-letter", "Письмо поставщику о сроках", "p-work", kDay + hours(3)};
  const ChatSeed backup{"c-backup", "Скрипт для резервного копирования фото", nullptr,
                        kDay + hours(7)};
  const ChatSeed borsch{"c-borsch", "Рецепт борща на большую семью", nullptr, 2 * kDay};
  const ChatSeed method{"c-method", "Разбор главы 2: методология", "p-thesis", 3 * kDay};
  const ChatSeed sources{"c-sources", "Список литературы по ГОСТ", "p-thesis", 5 * kDay};
  const ChatSeed seedlings{"c-seedlings", "Какие саженцы посадить осенью", "p-dacha", 8 * kDay};
  const ChatSeed fence{"c-fence", "Смета на забор", "p-dacha", 12 * kDay};
  const ChatSeed contract{"c-contract", "Перевод договора на английский", "p-contracts", 20 * kDay};
  const ChatSeed birthday{
      "c-birthday", "Идеи подарка маме на день рождения", nullptr, 40 * kDay, false, false, true};
  const ChatSeed movers{"c-movers", "Сравнение цен грузчиков", "p-moving", 150 * kDay,
                        false, false, true};
  const ChatSeed flat{"c-flat", "Чек-лист приёмки квартиры", "p-moving", 155 * kDay,
                      false, false, true};
  FakeJson rows = FakeJson::array();
  for (const ChatSeed* s : {&kazan, &report, &letter, &backup, &borsch, &method, &sources,
                            &seedlings, &fence, &contract, &birthday, &movers, &flat})
    rows.push_back(chatRow(c, *s));
  chats.setThreads(rows);
  // Chats that wait for her: a question in the report, an approval for the
  // backup script.
  FakeJson waitingReport = chatRow(c, report);
  waitingReport["pending_inputs"] = 1;
  FakeJson waitingBackup = chatRow(c, backup);
  waitingBackup["pending_approvals"] = 1;
  chats.setAttention(FakeJson::array({waitingReport, waitingBackup}));

  chats.putChat(kazan.id, conversation(c, kazan,
                                       {
                                           "Помоги спланировать выходные в Казани: приезжаем в "
                                           "пятницу вечером, уезжаем в воскресенье.",
                                           "Пятница: прогулка по улице Баумана и ужин с татарской "
                                           "кухней. Суббота: Кремль, мечеть "
                                           "Кул-Шариф и набережная Казанки. Воскресенье: "
                                           "Старо-Татарская слобода и чак-чак в дорогу.",
                                           "А что посмотреть, если пойдёт дождь?",
                                           "Национальный музей Республики Татарстан, Галерея "
                                           "современного искусства и Центр семьи "
                                           "«Казан» со смотровой площадкой.",
                                       }));
  chats.putChat(
      report.id,
      conversation(
          c, report,
          {
              "Сведи продажи за июль, август и сентябрь в короткий отчёт для руководителя.",
              "Выручка за квартал выросла на 12 % к прошлому году; лучший месяц — август. Отстаёт "
              "направление опта: минус 4 %. Предлагаю вынести это на встречу в понедельник.",
          }));
  chats.putChat(
      borsch.id,
      conversation(
          c, borsch,
          {
              "Нужен рецепт борща на восемь человек.",
              "Возьмите 1,2 кг говядины на кости, 3 свёклы, полкочана капусты, 5 картофелин, "
              "морковь, "
              "лук и томатную пасту. Бульон варите полтора часа, свёклу тушите отдельно с уксусом, "
              "чтобы сохранить цвет.",
              "Можно ли сварить его накануне?",
              "Да, на второй день борщ даже вкуснее. Храните в холодильнике и прогревайте, не "
              "доводя до "
              "кипения.",
          }));

  chats.setModels({{"models", FakeJson::array({
                                  model("auto", "Авто", "auto", true, true),
                                  model("claude/sonnet", "Claude Sonnet", "claude", true, true,
                                        FakeJson::array({"low", "medium", "high"})),
                                  model("gemini2/flash", "Gemini Flash", "gemini2", true, false),
                                  model("openrouter/deepseek-chat", "DeepSeek Chat", "openrouter",
                                        false, false),
                              })}});

  chats.setMachines({
      {"machines", FakeJson::array({
                       {{"id", "m-laptop"},
                        {"name", "Ноутбук Анны"},
                        {"status", "online"},
                        {"online", true},
                        {"last_seen_at", c.ago(minutes(1))},
                        {"info",
                         {{"os", "Linux"},
                          {"os_version", "Debian GNU/Linux 12 (bookworm)"},
                          {"arch", "amd64"},
                          {"cpus", 8},
                          {"memory_gb", 16},
                          {"hostname", "anna-laptop"},
                          {"user", "anna"}}}},
                       {{"id", "m-office"},
                        {"name", "Рабочий компьютер"},
                        {"status", "offline"},
                        {"online", false},
                        {"last_seen_at", c.ago(kDay + hours(15))},
                        {"info",
                         {{"os", "Windows"},
                          {"os_version", "Windows 11 Pro"},
                          {"arch", "AMD64"},
                          {"cpus", 12},
                          {"memory_gb", 32},
                          {"hostname", "OFFICE-PC-17"}}}},
                   })},
      {"server",
       {{"id", "server"}, {"name", "Основной сервер"}, {"status", "online"}, {"online", true}}},
  });
}

}  // namespace vtest
