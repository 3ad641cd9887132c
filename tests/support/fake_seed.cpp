#include "fake_seed.h"

#include "fake_seed_blocks.h"
#include "fake_seed_cards.h"
#include "fake_seed_picks.h"

#include <ctime>
#include <string>

#include "fake_seed_markdown.h"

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

  // How long ago the local clock read hh:mm, `days` calendar days back; a
  // time of today still ahead becomes `fallback` ago. Day groups follow the
  // local date, so these land in the day they name whatever the hour.
  minutes at(int days, int hh, int mm, minutes fallback = minutes(5)) const {
    const std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_mday -= days;
    tm.tm_hour = hh;
    tm.tm_min = mm;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    const auto then = system_clock::from_time_t(std::mktime(&tm));
    if (then >= now) {
      if (days != 0) return minutes(days * 24 * 60);
      // Still today just after midnight, and so is the user's message a
      // minute before it (the first minute of a day: a minute ahead).
      tm.tm_hour = 0;
      tm.tm_min = 0;
      tm.tm_isdst = -1;
      const auto midnight = system_clock::from_time_t(std::mktime(&tm));
      return std::min(fallback, duration_cast<minutes>(now - midnight) - minutes(1));
    }
    return std::max(duration_cast<minutes>(now - then), minutes(1));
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
  bool pinned = false;  // over the projects
  bool unread = false;
  bool archived = false;
  bool running = false;
  bool pinnedHere = false;  // pinned in its own list
  const char* owner = nullptr;  // shared with her by this user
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
  if (s.pinnedHere) row["pinned_at"] = c.ago(s.updated);
  if (s.unread) row["unread"] = true;
  if (s.archived) row["archived"] = true;
  if (s.running) row["running"] = true;
  if (s.owner) {
    row["shared"] = true;
    row["owner_name"] = s.owner;
  }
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

struct Author {
  const char* id;
  const char* name;
  const char* username;
};
const Author kAnna{"u-anna", DemoAccount::displayName, DemoAccount::login};
const Author kIgor{"u-igor", "Игорь Смирнов", "igor"};
const Author kPavel{"u-pavel", "Павел Орлов", "pavel"};

// The user messages of a shared chat name who wrote them, in turn; a chat
// without a list of its own has hers alone.
void signAuthors(FakeChat& chat, const std::vector<Author>& turns) {
  std::size_t i = 0;
  for (FakeJson& m : chat.messages) {
    if (m.value("role", "") != "user" || m.contains("author_id")) continue;
    const Author& a = turns.empty() ? kAnna : turns[i++ % turns.size()];
    m["author_id"] = a.id;
    m["author_name"] = a.name;
    m["author_username"] = a.username;
  }
}

// Every chat she shares or that is shared with her names its authors.
void signSharedChats(FakeChats& chats) {
  for (const FakeJson& row : chats.threads()) {
    if (row.value("shared", false) != true && row.value("share_count", 0) < 1) continue;
    chats.changeChat(row.value("id", ""), [](FakeChat& chat) { signAuthors(chat, {}); });
  }
}

}  // namespace

void seedDemo(FakeAuth& auth, FakeChats& chats, system_clock::time_point now) {
  seedDemo(auth, chats, DemoOptions{}, now);
}

void seedDemo(FakeAuth& auth, FakeChats& chats, const DemoOptions& options,
              system_clock::time_point now) {
  const Clock c{now};
  auth.addUser(DemoAccount::login, DemoAccount::password);
  auth.setFactor(DemoAccount::login, FakeAuth::Factor::totp);

  chats.setMe({{"id", "u-anna"},
               {"username", DemoAccount::login},
               {"display_name", DemoAccount::displayName},
               {"email", "anna.smirnova@example.ru"},
               {"role", "admin"},
               {"chat_bundle", 1}});

  // Six projects of her own at the top (so one hides under "Ещё 1"), two
  // levels under "Работа", and a project shared with her by her husband.
  FakeJson family = project(c, "p-family", "Семейный бюджет", nullptr, 300 * kDay, 4 * kDay);
  family["shared"] = true;
  family["owner_name"] = "Игорь Смирнов";
  FakeJson work = project(c, "p-work", "Работа", nullptr, 120 * kDay, hours(2));
  work["share_count"] = 2;
  chats.setProjects(FakeJson::array({
      work,
      project(c, "p-contracts", "Договоры", "p-work", 60 * kDay, 20 * kDay),
      project(c, "p-suppliers", "Поставщики из Европы", "p-contracts", 50 * kDay, 21 * kDay),
      project(c, "p-reports", "Отчёты", "p-work", 100 * kDay, 6 * kDay),
      project(c, "p-thesis", "Диплом", nullptr, 90 * kDay, 3 * kDay),
      project(c, "p-dacha", "Дача", nullptr, 200 * kDay, 8 * kDay),
      project(c, "p-english", "Английский", nullptr, 70 * kDay, 5 * kDay),
      project(c, "p-health", "Здоровье", nullptr, 80 * kDay, 11 * kDay),
      project(c, "p-travel", "Путешествия", nullptr, 150 * kDay, 14 * kDay),
      project(c, "p-japan", "Япония осенью", "p-travel", 40 * kDay, 14 * kDay),
      family,
  }));
  // Archived on its own, and a subproject archived together with it.
  FakeJson moving = project(c, "p-moving", "Переезд", nullptr, 400 * kDay, 150 * kDay);
  moving["archived"] = true;
  moving["archived_with"] = nullptr;
  FakeJson boxes = project(c, "p-boxes", "Коробки и грузчики", "p-moving", 390 * kDay, 160 * kDay);
  boxes["archived"] = true;
  boxes["archived_with"] = "p-moving";
  chats.setArchivedProjects(FakeJson::array({moving, boxes}));

  // Pinned over the projects (one of them filed in a project) and pinned
  // among the chats outside projects.
  const ChatSeed kazan{"c-kazan", "План поездки в Казань", nullptr, minutes(20), true};
  const ChatSeed goals{"c-goals", "Цели команды на квартал", "p-work", 4 * kDay, true};
  const ChatSeed git{.id = "c-git", .title = "Шпаргалка по Git", .project = nullptr,
                     .updated = c.at(9, 11, 40), .pinnedHere = true};
  // Filed in projects.
  const ChatSeed report{"c-report", "Отчёт за третий квартал", "p-work", hours(2), false, true};
  const ChatSeed letter{"c-letter", "Письмо поставщику о сроках", "p-work", kDay + hours(3)};
  const ChatSeed contract{"c-contract", "Перевод договора на английский", "p-contracts", 20 * kDay};
  const ChatSeed invoice{"c-invoice", "Счёт-фактура от поставщика из Польши", "p-suppliers",
                         21 * kDay};
  const ChatSeed monthly{"c-monthly", "Ежемесячная сводка продаж", "p-reports", 6 * kDay};
  const ChatSeed method{.id = "c-method", .title = "Разбор главы 2: методология",
                        .project = "p-thesis", .updated = 3 * kDay, .running = true};
  const ChatSeed sources{"c-sources", "Список литературы по ГОСТ", "p-thesis", 5 * kDay};
  const ChatSeed seedlings{"c-seedlings", "Какие саженцы посадить осенью", "p-dacha", 8 * kDay};
  const ChatSeed fence{"c-fence", "Смета на забор", "p-dacha", 12 * kDay};
  const ChatSeed verbs{"c-verbs", "Неправильные глаголы: карточки", "p-english", 5 * kDay, false,
                       true};
  const ChatSeed vitamins{"c-vitamins", "Анализы и витамин D", "p-health", 11 * kDay};
  const ChatSeed kyoto{"c-kyoto", "Маршрут по Киото на три дня", "p-japan", 14 * kDay};
  const ChatSeed budget{"c-budget", "Расходы семьи за октябрь", "p-family", 4 * kDay};
  // Shared with her by a colleague.
  const ChatSeed wedding{.id = "c-wedding", .title = "Свадьба Оли: список гостей",
                         .project = nullptr, .updated = c.at(1, 19, 15), .owner = "Ольга Петрова"};
  // Outside projects, over several days: today, yesterday, this week, this
  // month and earlier.
  const ChatSeed backup{.id = "c-backup", .title = "Скрипт для резервного копирования фото",
                        .project = nullptr, .updated = c.at(0, 9, 10, minutes(8)), .running = true};
  const ChatSeed stain{"c-stain", "Как вывести пятно от кофе", nullptr, c.at(0, 8, 30, minutes(12)),
                       false, true};
  const ChatSeed german{"c-german", "Перевод письма на немецкий", nullptr, c.at(0, 7, 45, minutes(15))};
  const ChatSeed borsch{"c-borsch", "Рецепт борща на большую семью", nullptr, c.at(1, 18, 20)};
  const ChatSeed vacuum{"c-vacuum", "Выбор робота-пылесоса", nullptr, c.at(1, 12, 5)};
  const ChatSeed tariffs{"c-tariffs", "Сравнение тарифов мобильной связи", nullptr, c.at(2, 21, 0),
                         false, true};
  const ChatSeed books{"c-books", "Что почитать в отпуске", nullptr, c.at(3, 14, 30)};
  const ChatSeed back{"c-back", "Упражнения для спины", nullptr, c.at(5, 8, 0)};
  const ChatSeed interview{"c-interview", "Подготовка к собеседованию", nullptr, c.at(8, 17, 45)};
  const ChatSeed router{"c-router", "Как настроить роутер", nullptr, c.at(13, 20, 10)};
  const ChatSeed tax{"c-tax", "Налоговый вычет за лечение", nullptr, c.at(22, 10, 0)};
  const ChatSeed photo{"c-photo", "Курс по фотографии для начинающих", nullptr, c.at(45, 19, 0)};
  const ChatSeed rent{"c-rent", "Расчёт квартплаты", nullptr, c.at(70, 9, 30)};
  // Archived.
  const ChatSeed birthday{
      "c-birthday", "Идеи подарка маме на день рождения", nullptr, 40 * kDay, false, false, true};
  const ChatSeed movers{"c-movers", "Сравнение цен грузчиков", "p-moving", 150 * kDay,
                        false, false, true};
  const ChatSeed flat{"c-flat", "Чек-лист приёмки квартиры", "p-moving", 155 * kDay,
                      false, false, true};
  FakeJson rows = FakeJson::array();
  for (const ChatSeed* s :
       {&kazan, &goals, &git, &report, &letter, &contract, &invoice, &monthly, &method, &sources,
        &seedlings, &fence, &verbs, &vitamins, &kyoto, &budget, &wedding, &backup, &stain, &german,
        &borsch, &vacuum, &tariffs, &books, &back, &interview, &router, &tax, &photo, &rent,
        &birthday, &movers, &flat})
    rows.push_back(chatRow(c, *s));
  // The thesis holds more chats than its branch shows at once.
  static const char* const kChapters[] = {
      "Введение: актуальность темы", "Глава 1: обзор источников", "Гипотезы исследования",
      "Анкета для опроса", "Обработка результатов опроса", "Графики для главы 3",
      "Заключение и выводы", "Речь для защиты", "Презентация к защите"};
  for (int i = 0; i < 9; ++i) {
    const std::string id = "c-thesis-" + std::to_string(i + 1);
    const ChatSeed s{id.c_str(), kChapters[i], "p-thesis", (6 + 3 * i) * kDay, false, i == 4};
    rows.push_back(chatRow(c, s));
  }
  chats.setThreads(rows);
  chats.updateThread(budget.id, [](FakeJson& row) {
    row["shared"] = true;
    row["owner_name"] = "Игорь Смирнов";
  });
  chats.updateThread(letter.id, [](FakeJson& row) { row["share_count"] = 1; });
  // The backup script runs on her laptop.
  chats.updateThread(backup.id, [](FakeJson& row) { row["executor_id"] = "m-laptop"; });
  // Chats that wait for her: a question in the report, an approval for the
  // backup script.
  FakeJson waitingReport = chatRow(c, report);
  waitingReport["pending_inputs"] = 1;
  FakeJson waitingBackup = chatRow(c, backup);
  waitingBackup["pending_approvals"] = 1;
  chats.setAttention(FakeJson::array({waitingReport, waitingBackup}));

  // Igor's family budget, shared with her, and her letter, shared with Pavel.
  FakeChat expenses = conversation(c, budget,
                                 {
                                     "Сведи расходы семьи за октябрь по категориям.",
                                     "Продукты — 38 200 ₽, коммунальные — 9 400 ₽, транспорт — "
                                     "6 100 ₽, кружки детей — 12 000 ₽. Всего 65 700 ₽.",
                                     "А сколько ушло на кафе?",
                                     "На кафе и доставку — 7 300 ₽, это на 2 100 ₽ больше, чем "
                                     "в сентябре.",
                                 });
  signAuthors(expenses, {kIgor, kAnna});
  chats.putChat(budget.id, std::move(expenses));
  FakeChat supplier = conversation(c, letter,
                                   {
                                       "Напиши поставщику, что нам нужны сроки отгрузки до пятницы.",
                                       "Добрый день! Просим подтвердить сроки отгрузки по заказу до "
                                       "пятницы, чтобы мы успели спланировать приёмку.",
                                       "Добавь, что при задержке мы перенесём оплату.",
                                       "Добавил: «Если отгрузка задержится, оплата будет перенесена "
                                       "на дату поставки».",
                                   });
  signAuthors(supplier, {kAnna, kPavel});
  chats.putChat(letter.id, std::move(supplier));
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
  chats.putChat(stain.id,
                conversation(c, stain,
                             {
                                 "Пролила кофе на светлую рубашку, пятно уже подсохло. Как спасти?",
                                 "Замочите рубашку в прохладной воде с солью на полчаса, затем "
                                 "нанесите пятновыводитель с кислородом. Горячая вода закрепит "
                                 "пятно, так что стирайте при 30–40 градусах.",
                             }));
  chats.putChat(wedding.id,
                conversation(c, wedding,
                             {
                                 "Собери список гостей по столам: родные жениха, родные невесты, "
                                 "друзья и коллеги.",
                                 "Стол 1 — родители и бабушки, стол 2 — родные жениха, стол 3 — "
                                 "родные невесты, столы 4 и 5 — друзья. Коллег посадите ближе к "
                                 "танцполу.",
                             }));
  chats.putChat(backup.id,
                conversation(c, backup,
                             {
                                 "Напиши скрипт, который каждую ночь копирует папку с фото на "
                                 "внешний диск.",
                                 "Вот вариант на rsync с запуском через cron в 3:00; перед "
                                 "копированием он проверяет, что диск подключён.",
                             }));
  chats.putChat(method.id,
                conversation(c, method,
                             {
                                 "Проверь, достаточно ли подробно описана методология во второй "
                                 "главе.",
                                 "Стоит добавить обоснование размера выборки и описать, как "
                                 "проверялась надёжность анкеты.",
                             }));

  if (options.longChat) {
    // Last written to days ago, so the search's newest hits stay in the other chats.
    const ChatSeed longChat{DemoLongChat::id, DemoLongChat::title, nullptr, c.at(4, 20, 30)};
    FakeJson row = chatRow(c, longChat);
    row["share_count"] = 1;  // shared with Igor: she may hide its messages
    FakeJson all = chats.threads();
    all.push_back(std::move(row));
    chats.setThreads(std::move(all));
    chats.putChat(DemoLongChat::id, demoLongChat(now - longChat.updated));
  }
  seedDemoMarkdown(chats, now);
  seedDemoBlocks(chats, now);
  seedDemoCards(chats, now);
  seedDemoStatusChat(chats, now);
  seedDemoPicks(chats, now);
  seedDemoMediaCards(chats, now);
  seedDemoMediaVideos(chats, now);
  seedDemoMediaSlides(chats, now);

  seedDemoComposerChats(chats, now);
  signSharedChats(chats);
  chats.setModels(demoModels());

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
       {{"id", "server"}, {"name", "Москва"}, {"status", "online"}, {"online", true}}},
  });

  // The list's other chats hold a short exchange each, as their titles say.
  const std::pair<const ChatSeed*, std::pair<const char*, const char*>> exchanges[] = {
      {&vacuum, {"Выбираю робот-пылесос для квартиры 60 м² с котом. На что смотреть?",
                 "Смотрите на силу всасывания от 2 500 Па, турбощётку без ворса (шерсть не наматывается) "
                 "и станцию самоочистки. Лидар строит карту точнее камеры."}},
      {&tariffs, {"Сравни тарифы: мне нужно 20 ГБ интернета и 300 минут в месяц.",
                  "Под ваш расход подходят три тарифа от 450 до 600 ₽. Самый выгодный — с переносом "
                  "остатков гигабайтов на следующий месяц."}},
      {&books, {"Посоветуй лёгкие книги в отпуск, без детективов.",
                "«Три товарища» Ремарка, «Жизнь взаймы» и «Маленький принц» на вечер. Из новых — "
                "«Лето в пионерском галстуке» читают за пару дней."}},
      {&interview, {"Завтра собеседование на аналитика. Какие вопросы зададут?",
                    "Чаще всего спрашивают про SQL (JOIN, GROUP BY, оконные функции), про метрики "
                    "продукта и просят разобрать кейс. Подготовьте рассказ о своём проекте за две минуты."}},
      {&router, {"Купила роутер, интернет есть, а Wi-Fi не видно на ноутбуке.",
                 "Проверьте, что в настройках роутера (обычно 192.168.0.1) включена сеть 2,4 ГГц: "
                 "старые ноутбуки не видят 5 ГГц. Имя сети лучше задать латиницей."}},
      {&tax, {"Какие документы нужны для вычета за лечение зуба?",
              "Справка об оплате медицинских услуг из клиники, копия договора и лицензии, справка 2-НДФЛ. "
              "Заявление подаётся через личный кабинет налогоплательщика."}},
      {&photo, {"Хочу научиться фотографировать. С чего начать?",
                "Начните с трёх настроек: выдержка, диафрагма, ISO. Неделю снимайте в режиме приоритета "
                "диафрагмы, потом разберите удачные и неудачные кадры."}},
      {&rent, {"Посчитай квартплату: 2 человека, счётчики на воду, 54 м².",
               "По текущим тарифам выходит около 6 800 ₽: содержание — 1 900, отопление — 2 300, "
               "вода по счётчикам — 1 100, свет и газ — 1 500."}},
      {&contract, {"Переведи раздел договора об ответственности сторон на английский.",
                   "Section 7. Liability of the Parties: each Party shall be liable for non-performance "
                   "of its obligations under this Agreement in accordance with applicable law."}},
      {&invoice, {"Поставщик из Польши прислал счёт в злотых. Как его проверить?",
                  "Сверьте реквизиты и номер VAT в базе VIES, ставку НДС (для экспорта 0 %) и курс на дату "
                  "счёта. Сумма сходится с заказом: 12 400 PLN."}},
      {&monthly, {"Сделай сводку продаж за ноябрь для рассылки.",
                  "Ноябрь: 4,1 млн ₽ (+6 % к октябрю), 1 230 заказов, средний чек 3 330 ₽. Лучший день — "
                  "распродажа 11 ноября."}},
      {&sources, {"Оформи по ГОСТ статью Иванова 2021 года из «Вопросов психологии».",
                  "Иванов И. И. Название статьи // Вопросы психологии. 2021. № 3. С. 45–58."}},
      {&seedlings, {"Что из саженцев лучше посадить осенью в Подмосковье?",
                    "Осенью хорошо приживаются яблони, груши, смородина и крыжовник. Сажайте за месяц до "
                    "заморозков, в середине сентября."}},
      {&verbs, {"Сделай карточки: go, take, bring.",
                "go — went — gone (идти); take — took — taken (брать); bring — brought — brought "
                "(приносить)."}},
      {&vitamins, {"Витамин D — 18 нг/мл. Это мало?",
                   "Да, ниже 20 нг/мл считают дефицитом. Дозу подберёт врач; обычно повторный анализ "
                   "через два-три месяца приёма."}},
      {&kyoto, {"Маршрут по Киото на три дня в октябре.",
                "День 1: Фусими Инари рано утром и Гион вечером. День 2: Арасияма и бамбуковая роща. "
                "День 3: Кинкаку-дзи и Рёан-дзи."}},
      {&goals, {"Сформулируй три цели команды на квартал по выручке и найму.",
                "1. Выручка +15 % к прошлому кварталу. 2. Нанять двух аналитиков до конца февраля. "
                "3. Сократить срок ответа клиентам до четырёх часов."}},
      // No word here begins with «ка»: the search's tests count on it.
      {&git, {"Напомни, чем отменить последний коммит, не теряя изменений.",
              "git reset --soft HEAD~1: коммит уйдёт, а изменения останутся в индексе. Если коммит уже "
              "отправлен, безопаснее git revert."}},
      {&german, {"Переведи на немецкий: «Спасибо за быстрый ответ, ждём договор».",
                 "„Vielen Dank für Ihre schnelle Antwort, wir warten auf den Vertrag.“"}},
      {&back, {"Дай пять упражнений для спины на десять минут.",
               "Кошка-корова, планка, «супермен», ягодичный мостик и растяжка к коленям — по минуте "
               "каждое, два круга."}},
      {&movers, {"Сравни цены трёх компаний грузчиков за переезд двушки.",
                 "Первая — 14 000 ₽ за 4 часа, вторая — 11 500 ₽ без упаковки, третья — 16 000 ₽ с "
                 "упаковкой и сборкой мебели."}},
      {&flat, {"Составь чек-лист приёмки квартиры в новостройке.",
               "Проверьте окна и двери, ровность стен и пола, розетки, давление воды, батареи и "
               "счётчики. Все недочёты — в акт осмотра."}},
  };
  for (const auto& [seed, texts] : exchanges)
    chats.putChat(seed->id, conversation(c, *seed, {texts.first, texts.second}));
  // The thesis chapters, each a question and its answer.
  static const char* const kChapterTalk[][2] = {
      {"Помоги обосновать актуальность темы.", "Опирайтесь на рост числа исследований за пять лет и на "
                                              "пробел, который ваша работа закрывает."},
      {"Как устроить обзор источников?", "По темам, а не по авторам: в каждом разделе — что известно, "
                                         "где спорят и чего не хватает."},
      {"Сформулируй гипотезы.", "H1: опыт работы связан с удовлетворённостью. H2: связь сильнее у "
                                "сотрудников младше 30 лет."},
      {"Составь анкету на десять вопросов.", "Пять вопросов по шкале Лайкерта, три с выбором ответа и "
                                            "два открытых; в начале — согласие на участие."},
      {"Чем обработать результаты опроса?", "Описательная статистика, затем корреляция Спирмена: "
                                            "шкалы порядковые, нормальности ждать не стоит."},
      {"Какие графики нужны для главы 3?", "Гистограммы по шкалам, диаграмма рассеяния для H1 и "
                                           "столбцы по возрастным группам для H2."},
      {"Помоги с выводами.", "Обе гипотезы подтвердились частично: связь есть, но слабая; её стоит "
                             "проверить на большей выборке."},
      {"Напиши начало речи для защиты.", "Уважаемые члены комиссии! Моя работа посвящена тому, как "
                                         "опыт работы влияет на удовлетворённость трудом."},
      {"Сколько слайдов делать к защите?", "Десять–двенадцать: тема и цель, гипотезы, метод, три "
                                           "слайда результатов, выводы и благодарность."},
  };
  for (int i = 0; i < 9; ++i) {
    const std::string id = "c-thesis-" + std::to_string(i + 1);
    const ChatSeed s{id.c_str(), kChapters[i], "p-thesis", (6 + 3 * i) * kDay};
    chats.putChat(id, conversation(c, s, {kChapterTalk[i][0], kChapterTalk[i][1]}));
  }

  // Every seeded chat takes messages, also one whose history is empty.
  for (const FakeJson& row : chats.threads())
    if (row.contains("id") && row["id"].is_string() && !chats.hasChat(row["id"].get<std::string>()))
      chats.putChat(row["id"].get<std::string>(), FakeChat{});

  if (options.manyChats > 0) {
    // Believable titles, a chat every 53 minutes back, one in ten filed in
    // one of her projects.
    static const char* const kTopics[] = {
        "Рецепт ужина",       "Письмо в управляющую компанию", "Идеи для выходных",
        "Вопрос по Excel",    "Перевод инструкции",           "Список покупок",
        "План тренировок",    "Разбор ошибки в коде",         "Подарок коллеге",
        "Заметки со встречи", "Сравнение ноутбуков",          "Поздравление с юбилеем"};
    static const char* const kFiled[] = {"p-work", "p-reports", "p-thesis", "p-dacha",
                                         "p-english", "p-health", "p-travel", "p-japan"};
    FakeJson all = chats.threads();
    for (int i = 0; i < options.manyChats; ++i) {
      const std::string id = "c-many-" + std::to_string(i + 1);
      const std::string title = std::string(kTopics[i % 12]) + " №" + std::to_string(i + 1);
      const ChatSeed s{id.c_str(), title.c_str(), i % 10 == 9 ? kFiled[(i / 10) % 8] : nullptr,
                       minutes(90 + 53LL * i), false, i % 97 == 3};
      all.push_back(chatRow(c, s));
    }
    chats.setThreads(std::move(all));
  }
  if (options.paged) {
    chats.setMe({{"id", "u-anna"},
                 {"username", DemoAccount::login},
                 {"display_name", DemoAccount::displayName},
                 {"email", "anna.smirnova@example.ru"},
                 {"role", "user"},
                 {"chat_bundle", 1},
                 {"thread_pages", 1}});
  }
}

}  // namespace vtest
