#include "fake_seed_tasks.h"

#include "fake_seed.h"
#include "fake_tasks.h"

namespace vtest {

namespace {

struct DemoTask {
  const char* ask;
  const char* reply;
  const char* status;
  bool voice;
  FakeJson summary;
};

std::string replyWithNext(const std::string& body, const FakeJson& next) {
  return body + "\n\n```velmora-next\n" + FakeJson{{"items", next}}.dump() + "\n```";
}

}  // namespace

void seedDemoTasks(FakeChats& chats, FakeTasks& tasks, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const std::string id = DemoTasksChat::id;
  const DemoTask all[] = {
      {"Собери отчёт о продажах за неделю и выложи таблицу",
       "Готово: я собрал продажи за неделю из выгрузки магазина, сверил возвраты и положил итоговую таблицу в "
       "папку проекта. Выручка выросла на 12 % к прошлой неделе, больше всего прибавили наушники и зарядки. Возвраты "
       "остались на уровне 3 %, но по одной поставке их вдвое больше обычного — стоит спросить поставщика. Таблица "
       "лежит в reports/sales-week.csv, а сводка — в документе Google.",
       "done", false,
       {{"title", "Отчёт о продажах"},
        {"task", "Собрать отчёт о продажах за неделю"},
        {"brief", "Отчёт собран, выручка +12 % к прошлой неделе."},
        {"done", {"Выгрузил продажи за неделю", "Сверил возвраты", "Сохранил таблицу в папку проекта"}},
        {"result", "Таблица и сводка готовы."},
        {"next", {"Сравни с прошлым месяцем", "Напиши письмо поставщику о возвратах"}},
        {"model", "fast"},
        {"facts",
         {{"line", "read_file ×2 · run ×3 · write_file"},
          {"created", {"/work/reports/sales-week.csv", "https://docs.google.com/document/d/sales-week"}},
          {"errors", {{{"tool", "run"}, {"text", "таймаут выгрузки, повторил"}}}}}}}},
      {"Голосовое сообщение",
       "Я перевёл ваше голосовое сообщение в задачу: подготовить план переезда офиса. План разбит на три этапа — "
       "подготовка, сам переезд и наладка. Для каждого этапа указал сроки и ответственных, а ещё список вещей, "
       "которые стоит упаковать заранее. Если даты переезда сдвинутся, план легко пересчитать: сроки этапов идут "
       "от дня переезда. Посмотрите, всё ли учтено.",
       "done", true,
       {{"title", "План переезда"},
        {"task", "Подготовить план переезда офиса"},
        {"prompt_text", "Слушай, нам надо переехать в новый офис до конца месяца, набросай план"},
        {"from_voice", true},
        {"done", {"Составил план из трёх этапов", "Расписал сроки и ответственных"}},
        {"remaining", {"Согласовать дату с арендодателем"}},
        {"model", "fast"}}},
      {"Зарегистрируй домен для сайта",
       "Чтобы зарегистрировать домен, мне нужно подтверждение: регистратор просит оплату 990 ₽ в год. Я проверил, "
       "что имя свободно, и подготовил заявку с вашими контактами. Как только вы подтвердите оплату, заявка уйдёт "
       "регистратору, а DNS я настрою сразу после регистрации. Пока заявка ждёт — домен никто не займёт в ближайшие "
       "сутки, регистратор держит его за нами.",
       "waiting", false,
       {{"title", "Регистрация домена"},
        {"task", "Зарегистрировать домен для сайта"},
        {"current", "Жду подтверждения оплаты"},
        {"done", {"Проверил, что имя свободно", "Подготовил заявку"}},
        {"model", "fast"}}},
      {"Обнови зависимости проекта и прогони тесты",
       "Я обновил зависимости проекта до последних версий и запустил тесты. Сборка прошла, но два теста падают: "
       "новая версия библиотеки дат иначе разбирает часовые пояса. Откатывать обновление целиком не стал — "
       "предлагаю закрепить старую версию только этой библиотеки, а остальные оставить новыми. Подробности ошибок "
       "в журнале конвейера, ссылка ниже.",
       "failed", false,
       {{"title", "Обновление зависимостей"},
        {"task", "Обновить зависимости и прогнать тесты"},
        {"done", {"Обновил зависимости"}},
        {"problems", {"Два теста падают после обновления библиотеки дат"}},
        {"model", "fast"},
        {"facts", {{"pipelines", {{{"n", 481}, {"url", "https://git.example/shop/pipelines/481"}}}}}}}},
      {"Переведи документацию на английский",
       "Начал перевод документации: введение и раздел установки уже готовы, сейчас перевожу описание настроек. "
       "Термины беру из глоссария проекта, чтобы перевод совпадал с интерфейсом. Осталось ещё четыре раздела; "
       "по ходу отмечаю места, где исходный текст устарел, чтобы поправить их и в русской версии. Напишу, когда "
       "закончу, или спросите, что уже сделано.",
       "running", false,
       {{"title", "Перевод документации"},
        {"task", "Перевести документацию на английский"},
        {"current", "Перевожу описание настроек"},
        {"done", {"Перевёл введение", "Перевёл раздел установки"}},
        {"partial", true},
        {"model", "fast"}}},
  };
  FakeChat chat;
  FakeJson history = FakeJson::array();
  int seq = 0;
  std::string last;
  const int n = int(std::size(all));
  for (int i = 0; i < n; ++i) {
    const DemoTask& t = all[i];
    const std::string asked = isoUtc(now - minutes(60 - i * 10)), answered = isoUtc(now - minutes(58 - i * 10));
    const std::string user = id + "-u" + std::to_string(i + 1), reply = id + "-a" + std::to_string(i + 1);
    const std::string turn = id + "-t" + std::to_string(i + 1);
    FakeJson userMessage = {{"id", user}, {"thread_id", id}, {"seq", ++seq}, {"role", "user"},
                            {"text", t.ask}, {"created_at", asked}};
    if (t.voice) userMessage["voice"] = true;
    chat.messages.push_back(userMessage);
    chat.messages.push_back({{"id", reply},
                             {"thread_id", id},
                             {"seq", ++seq},
                             {"role", "assistant"},
                             {"text", replyWithNext(t.reply, t.summary.value("next", FakeJson{"Что дальше?"}))},
                             {"turn_id", turn},
                             {"created_at", answered}});
    chat.turns.push_back({{"id", turn}, {"user_message_id", user}, {"status", "done"}});
    FakeJson entry = {{"root_message_id", user},
                      {"last_message_id", reply},
                      {"root_seq", seq - 1},
                      {"status", t.status},
                      {"turn_count", i == 0 ? 3 : 1},
                      {"started_at", asked},
                      {"updated_at", answered},
                      {"summary", t.summary}};
    if (t.voice) {
      entry["from_voice"] = true;
      entry["prompt_text"] = t.summary["prompt_text"];
    }
    history.push_back(entry);
    tasks.setSummary(id, reply, {{"summary", t.summary}, {"created_at", answered}});
    tasks.setSummary(id, user, {{"summary", t.summary}, {"created_at", answered}});
    last = answered;
  }
  tasks.setTasks(id, {{"tasks", history}});
  chat.updatedAt = last;
  addDemoChat(chats, id, DemoTasksChat::title, last, isoUtc(now - minutes(20)), std::move(chat));
}

}  // namespace vtest
