#include "fake_seed_cards.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "fake_tts.h"

#include <QBuffer>
#include <QDate>
#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QString>

#include "fake_seed.h"

namespace vtest {

namespace {

std::string dayAfter(std::chrono::system_clock::time_point now, int days) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).date().addDays(days).toString(Qt::ISODate).toStdString();
}

std::string json40() {
  std::string out = "```\n{\n  \"items\": [\n";
  for (int i = 1; i <= 36; ++i)
    out += "    {\"id\": " + std::to_string(i) + ", \"ok\": " + (i % 2 ? "true" : "false") + "}" + (i < 36 ? "," : "") + "\n";
  out += "  ]\n}\n```\n";
  return out;
}

}  // namespace

std::string demoCardsReply(std::chrono::system_clock::time_point now) {
  const std::string tomorrow = dayAfter(now, 1), later = dayAfter(now, 22), past = dayAfter(now, -3);
  return "Скрипт подсчёта:\n\n"
         "```python src/budget.py\n"
         "def total(nights: int, per_night: float) -> float:\n"
         "    \"\"\"Стоимость жилья.\"\"\"\n"
         "    return nights * per_night  # без налогов\n"
         "\n"
         "print(total(2, 4500))\n"
         "```\n\n"
         "Правка:\n\n"
         "```diff\n"
         "--- a/budget.py\n"
         "+++ b/budget.py\n"
         "@@ -1,3 +1,3 @@\n"
         "-    return nights * per_night\n"
         "+    return round(nights * per_night, 2)\n"
         " print(total(2, 4500))\n"
         "```\n\n"
         "Ответ сервиса:\n\n" +
         json40() +
         "\nСхемы:\n\n"
         "```dot\n"
         "digraph G { rankdir=LR; Заявка -> Проверка -> Оплата; Проверка -> Отказ; }\n"
         "```\n\n"
         "```mermaid\n"
         "graph TD; A[Старт] --> B{Готово?}; B -->|да| C[Конец]; B -->|нет| A;\n"
         "```\n\n"
         "События:\n\n"
         "```velmora-event\n"
         "{\"title\": \"Созвон по бюджету\", \"start\": \"" + tomorrow + "T10:00:00+03:00\", \"end\": \"" + tomorrow +
         "T11:00:00\", \"tz\": \"Europe/Moscow\", \"online\": \"https://meet.example.com/budget\", "
         "\"attendees\": [\"Анна\", \"Игорь\"], \"remind\": 10, \"description\": \"Обсудить смету поездки.\"}\n"
         "```\n\n"
         "```velmora-event\n"
         "{\"title\": \"Поездка в Казань\", \"start\": \"" + later + "\", \"end\": \"" + dayAfter(now, 24) +
         "\", \"location\": \"Казань, Кремлёвская ул., 2\"}\n"
         "```\n\n"
         "```velmora-event\n"
         "{\"title\": \"Прошлая встреча\", \"start\": \"" + past + "T18:30:00Z\", \"location\": \"Cafe Central, Vienna\"}\n"
         "```\n\n"
         "Проверка контрагента:\n\n"
         "```velmora-company\n"
         "{\"name\": \"ООО «Ромашка»\", \"inn\": \"1234567894\", \"ogrn\": \"1027700132195\", \"kpp\": \"770101001\", "
         "\"status\": \"active\", \"risk\": \"green\", \"address\": \"Москва, ул. Тверская, 1\", "
         "\"fin\": [{\"year\": 2022, \"revenue\": 125000000, \"profit\": 4200000}, "
         "{\"year\": 2023, \"revenue\": 150000000, \"profit\": -3400000}], \"source\": \"ФНС\", \"date\": \"2025-05-01\"}\n"
         "```\n";
}

void seedDemoCards(FakeChats& chats, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const std::string id = DemoCardsChat::id;
  const std::string asked = isoUtc(now - minutes(40)), answered = isoUtc(now - minutes(39));
  addDemoChat(chats, id, DemoCardsChat::title, answered, asked,
              questionChat(id, "Покажи код, схемы, события и досье компании", demoCardsReply(now), asked, answered));
}

std::string demoStatusesReply() {
  std::string out = "Вот что сейчас с задачами:\n\n"
         "```velmora-github\n"
         "{\"urls\": [\"https://github.com/velmora/app/actions/runs/9912\", "
         "\"https://github.com/velmora/app/pull/209\", \"https://github.com/velmora/app/tree/terminal-panel\"]}\n"
         "```\n\n"
         "Переезд на кластер в GitLab:\n\n"
         "```velmora-gitlab\nhttps://gitlab.example.ru/infra/deploy/-/merge_requests/42\n```\n\n"
         "Курсы на сегодня, для поездки:\n\n"
         "```velmora-fx\n"
         "{\"title\": \"Рубль, юань и доллар\", \"base\": \"RUB\", \"amount\": 10000, "
         "\"rates\": {\"CNY\": 0.0789, \"USD\": 0.01092, \"EUR\": 0.01005}, "
         "\"history\": {\"CNY\": [0.0801, 0.0797, 0.0794, 0.0792, 0.0789], \"USD\": [0.01071, 0.01080, 0.01088, 0.01092]}, "
         "\"source\": \"ЦБ РФ\", \"date\": \"2026-12-30\"}\n"
         "```\n\n"
         "Контакт подрядчика по переезду:\n\n"
         "```velmora-contact\n"
         "{\"name\": \"Марина Соколова\", \"role\": \"Руководитель проектов\", \"company\": \"ООО «Кластер», Казань\", "
         "\"phones\": [{\"value\": \"+7 (843) 210-45-67\", \"label\": \"Офис\"}, \"+7 917 555-12-34\"], "
         "\"emails\": [\"m.sokolova@cluster.example.ru\"], \"telegram\": \"@marina_sokolova\", "
         "\"website\": \"https://cluster.example.ru\", \"address\": \"Казань, ул. Баумана, 12, офис 4\", "
         "\"note\": \"Звонить после 10:00\"}\n"
         "```\n\n"
         "Кластеры, которые сравнивали:\n\n"
         "```velmora-compare\n"
         "{\"title\": \"Где держать кластер\", \"options\": [{\"name\": \"Свой ЦОД\", \"badge\": \"Сейчас\"}, "
         "{\"name\": \"Облако А\", \"url\": \"https://cloud-a.example.ru\"}, {\"name\": \"Облако Б\", \"note\": \"Казань\"}], "
         "\"rows\": [{\"label\": \"Цена в месяц\", \"values\": [\"180 000 ₽\", \"142 500 ₽\", \"156 900 ₽\"], \"best\": \"min\"}, "
         "{\"label\": \"Время развёртывания, мин\", \"values\": [45, 12, 12], \"best\": \"min\"}, "
         "{\"label\": \"SLA, %\", \"values\": [99.5, 99.95, 99.9], \"best\": \"max\"}, "
         "{\"label\": \"Резервные копии\", \"values\": [true, true, false]}], "
         "\"pros\": [[\"всё под рукой\"], [\"быстрый старт\", \"автомасштаб\"], [\"рядом с офисом\"]], "
         "\"cons\": [[\"дорогое железо\"], [], [\"нет копий\"]], "
         "\"verdict\": \"Облако А дешевле и быстрее, переезжаем туда.\", \"source\": \"расчёт команды, декабрь\"}\n"
         "```\n\n"
         "Сборка CI ещё идёт; у PR 209 конфликт с main, а ветку terminal-panel сравнивали с develop. "
         "Про мигание карточек есть задача https://github.com/velmora/app/issues/231.\n\n"
         "План командировки в Шанхай по дням:\n\n"
         "```velmora-itinerary\n"
         "{\"title\": \"Шанхай: три дня с кластером\", \"currency\": \"CNY\", \"days\": ["
         "{\"title\": \"Прилёт и Вайтань\", \"date\": \"2027-01-12\", \"weather\": \"+8, облачно\", "
         "\"budget\": \"900 ¥\", \"note\": \"Заселение после 15:00, вечером прогулка по набережной.\", "
         "\"route\": {\"mode\": \"walk\"}, \"places\": ["
         "{\"name\": \"Fairmont Peace Hotel\", \"name_local\": \"和平饭店\", \"address_local\": \"南京东路20号\", "
         "\"lat\": 31.2406, \"lon\": 121.4900, \"kind\": \"hotel\", \"time\": \"15:00\", \"note\": \"Заселение\"}, "
         "{\"name\": \"Набережная Вайтань\", \"name_local\": \"外滩\", \"lat\": 31.2400, \"lon\": 121.4906, "
         "\"kind\": \"sight\", \"time\": \"18:30\", \"note\": \"Огни Пудуна\"}, "
         "{\"name\": \"Ужин на Нанкинской\", \"lat\": 31.2352, \"lon\": 121.4780, \"kind\": \"food\"}]}, "
         "{\"title\": \"Встречи в Пудуне\", \"date\": \"2027-01-13\", \"weather\": \"+10, ясно\", \"budget\": \"600 ¥\", "
         "\"places\": ["
         "{\"name\": \"Офис партнёра\", \"address_local\": \"世纪大道100号\", \"lat\": 31.2353, \"lon\": 121.5055, "
         "\"time\": \"10:00\", \"note\": \"Переговоры о кластере\"}, "
         "{\"name\": \"Шанхайская башня\", \"name_local\": \"上海中心大厦\", \"lat\": 31.2335, \"lon\": 121.5055, "
         "\"kind\": \"sight\", \"time\": \"16:00\"}]}, "
         "{\"date\": \"2027-01-14\", \"note\": \"Утром свободно, вылет вечером.\", \"places\": ["
         "{\"name\": \"Сад Юйюань\", \"name_local\": \"豫园\", \"lat\": 31.2272, \"lon\": 121.4921, \"kind\": \"sight\", "
         "\"time\": \"09:00\", \"note\": \"До толп туристов\"}, "
         "{\"name\": \"Аэропорт Пудун\", \"name_local\": \"浦东国际机场\", \"lat\": 31.1443, \"lon\": 121.8083, "
         "\"kind\": \"transport\", \"time\": \"19:40\"}]}]}\n"
         "```\n\n"
         "Фото с прошлой поездки:\n\n"
         "```velmora-gallery\n"
         "{\"title\": \"Шанхай зимой\", \"images\": [";
  for (int i = 0; i < int(std::size(kDemoTripPhotos)); ++i)
    out += std::string(i ? ", " : "") + "{\"url\": \"" + kDemoTripPhotos[i] + "\"}";
  return out + "]}\n```\n";
}

void seedDemoStatusChat(FakeChats& chats, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const std::string id = DemoStatusesChat::id;
  const std::string asked = isoUtc(now - minutes(12)), answered = isoUtc(now - minutes(11));
  addDemoChat(chats, id, DemoStatusesChat::title, answered, asked,
              questionChat(id, "Что с моими сборками и PR?", demoStatusesReply(), asked, answered));
}

std::string demoRevisionsReply() {
  return "Поправила письмо арендодателю: короче и без канцелярита.\n\n"
         "```velmora-textdiff\n"
         "{\"title\": \"Письмо арендодателю\", \"note\": \"Убрала лишние обороты и уточнила дату.\", "
         "\"file\": \"/work/docs/letter.md\", "
         "\"before\": \"Добрый день, Ирина Сергеевна!\\n\\nНастоящим сообщаю, что в связи с переездом я планирую "
         "освободить квартиру в пятницу, 14 марта, в 10:00.\\nПрошу Вас подтвердить удобное для Вас время осмотра.\\n\\n"
         "С уважением,\\nАнна\", "
         "\"after\": \"Добрый день, Ирина Сергеевна!\\n\\nЯ переезжаю и освобожу квартиру в четверг, 13 марта, в 11:00. "
         "Когда вам удобно посмотреть квартиру?\\n\\nС уважением,\\nАнна\"}\n"
         "```\n\n"
         "И подпись к фото на китайском, для партнёров:\n\n"
         "```velmora-textdiff\n"
         "{\"title\": \"Подпись к фото\", \"before\": \"我们在上海的新办公室很大。\", "
         "\"after\": \"我们在上海的新办公室明亮又宽敞。\", \"file\": \"https://example.com/captions/office.txt\"}\n"
         "```\n";
}

std::string demoRecipeReply() {
  return "Сырники на четверых, с двумя таймерами: на сковороде и в духовке.\n\n"
         "```velmora-recipe\n"
         "{\"title\": \"Сырники с ванилью\", \"servings\": 4, \"time\": {\"prep\": 15, \"cook\": 20}, "
         "\"source\": \"Домашняя кухня\", \"ingredients\": ["
         "{\"name\": \"Творог 5%\", \"qty\": 500, \"unit\": \"г\"}, "
         "{\"name\": \"Яйцо\", \"qty\": 1, \"unit\": \"шт\"}, "
         "{\"name\": \"Мука\", \"qty\": 60, \"unit\": \"гр.\", \"note\": \"и немного для обвалки\"}, "
         "{\"name\": \"Сахар\", \"qty\": 1.5, \"unit\": \"ст. л.\"}, "
         "{\"name\": \"Молоко\", \"qty\": 0.25, \"unit\": \"л\", \"note\": \"к подаче\"}, "
         "\"Ванильный сахар\"], \"steps\": ["
         "\"Смешайте творог, яйцо, сахар и ваниль, затем вмешайте муку.\", "
         "{\"text\": \"Слепите сырники и обжарьте с первой стороны до румянца.\", \"timer_min\": 0.1}, "
         "{\"text\": \"Переверните и доведите в духовке при 180 °C.\", \"timer_min\": 1.5}, "
         "\"Подавайте со сметаной или тёплым молоком.\"]}\n"
         "```\n";
}

void seedDemoMediaCards(FakeChats& chats, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const std::string id = DemoMediaCardsChat::id;
  const std::string asked = isoUtc(now - minutes(9)), answered = isoUtc(now - minutes(8));
  FakeChat chat = questionChat(id, "Рецепт сырников на четверых", demoRecipeReply(), isoUtc(now - minutes(12)),
                               isoUtc(now - minutes(11)));
  // The revisions come second, as the chat's last reply.
  FakeChat later = questionChat(id, "Поправь письмо и подпись к фото", demoRevisionsReply(), asked, answered);
  for (auto& m : later.messages) {
    m["seq"] = m["seq"].get<int>() + 2;
    m["id"] = id + "-m" + std::to_string(m["seq"].get<int>());
    if (m.contains("turn_id")) m["turn_id"] = id + "-t2";
  }
  for (auto& t : later.turns) {
    t["id"] = id + "-t2";
    t["user_message_id"] = id + "-m3";
  }
  chat.messages.insert(chat.messages.end(), later.messages.begin(), later.messages.end());
  chat.turns.insert(chat.turns.end(), later.turns.begin(), later.turns.end());
  chat.updatedAt = answered;
  addDemoChat(chats, id, DemoMediaCardsChat::title, answered, asked, std::move(chat));
}

std::string demoVideosReply() {
  return "Вот доклад целиком, с главами: можно сразу перейти к нужному месту.\n\n"
         "```velmora-video\n"
         "{\"url\": \"https://www.youtube.com/watch?v=8RkbVvbm3Sw\", \"title\": \"Rust для тех, кто пишет на C++\", "
         "\"channel\": \"C++ Russia\", \"published\": \"2024-05-17\", \"lang\": \"ru\", \"duration_sec\": 3725, "
         "\"summary\": \"Докладчик сравнивает владение и заимствование в Rust с умными указателями C++, показывает, "
         "как компилятор ловит гонки данных, и разбирает перенос модуля разбора логов с C++ на Rust: что стало проще, "
         "что сложнее и сколько времени ушло на обучение команды. В конце — ответы на вопросы о unsafe, FFI и "
         "сборке смешанных проектов через CMake и cargo.\", "
         "\"chapters\": ["
         "{\"t\": \"0:00\", \"title\": \"Вступление\"}, "
         "{\"t\": \"3:40\", \"title\": \"Владение против умных указателей\", \"text\": \"unique_ptr, shared_ptr и Box, Rc, Arc\"}, "
         "{\"t\": \"12:05\", \"title\": \"Заимствование и время жизни\"}, "
         "{\"t\": \"21:30\", \"title\": \"Гонки данных ловит компилятор\", \"text\": \"Send и Sync на примерах\"}, "
         "{\"t\": \"30:10\", \"title\": \"Перенос модуля разбора логов\"}, "
         "{\"t\": \"41:45\", \"title\": \"unsafe и FFI\"}, "
         "{\"t\": \"50:20\", \"title\": \"Сборка: CMake и cargo вместе\"}, "
         "{\"t\": \"57:00\", \"title\": \"Вопросы из зала\"}]}\n"
         "```\n\n"
         "И короткий ролик на Bilibili про то же самое, на китайском:\n\n"
         "```velmora-video\n"
         "{\"url\": \"https://www.bilibili.com/video/BV1GJ411x7h7\", \"title\": \"Rust 所有权十分钟讲清楚\", "
         "\"channel\": \"编程日常\", \"lang\": \"zh\", \"duration\": \"10:24\", "
         "\"thumbnail\": \"https://i0.hdslb.com/bfs/archive/rust-ownership.jpg\", "
         "\"chapters\": [{\"t\": 95, \"title\": \"借用规则\"}, {\"t\": 0, \"title\": \"所有权是什么\"}, "
         "{\"t\": 95, \"title\": \"重复的章节\"}, {\"t\": 400, \"title\": \"生命周期\"}]}\n"
         "```\n";
}

void appendDemoTurn(FakeChats& chats, const std::string& id, const std::string& question, const std::string& answer,
                    const std::string& askedAt, const std::string& answeredAt, FakeJson attachments) {
  chats.changeChat(id, [&](FakeChat& chat) {
    const int seq = int(chat.messages.size()) + 1;
    const std::string turn = id + "-t" + std::to_string(chat.turns.size() + 1);
    const std::string user = id + "-m" + std::to_string(seq), reply = id + "-m" + std::to_string(seq + 1);
    chat.messages.push_back(
        {{"id", user}, {"thread_id", id}, {"seq", seq}, {"role", "user"}, {"text", question}, {"created_at", askedAt}});
    FakeJson message = {{"id", reply},       {"thread_id", id}, {"seq", seq + 1},          {"role", "assistant"},
                        {"text", answer},    {"turn_id", turn}, {"created_at", answeredAt}};
    if (!attachments.empty()) message["attachments"] = std::move(attachments);
    chat.messages.push_back(std::move(message));
    chat.turns.push_back({{"id", turn}, {"user_message_id", user}, {"status", "done"}});
    chat.updatedAt = answeredAt;
  });
  chats.updateThread(id, [&](FakeJson& row) {
    row["updated_at"] = answeredAt;
    row["last_user_at"] = askedAt;
  });
}

void seedDemoMediaVideos(FakeChats& chats, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  appendDemoTurn(chats, DemoMediaCardsChat::id, "Найди хороший доклад про Rust для плюсовика", demoVideosReply(),
                 isoUtc(now - minutes(6)), isoUtc(now - minutes(5)));
}

std::string demoSlidesReply() {
  return "Собрала слайды к пятничной планёрке: шесть слайдов, графики лежат в рабочей папке.\n\n"
         "```velmora-slides\n"
         "{\"title\": \"Итоги квартала: кофейня «Зерно»\", \"file\": \"/work/slides/итоги-квартала.pptx\", "
         "\"slides\": ["
         "{\"title\": \"Итоги третьего квартала\", \"bullets\": [\"Июль — сентябрь\", \"Три точки в Казани\"], "
         "\"notes\": \"Поздороваться, напомнить, что цифры предварительные до сверки с бухгалтерией.\"}, "
         "{\"title\": \"Выручка выросла на 18 %\", \"bullets\": [\"Июль: 1,2 млн ₽\", \"Август: 1,4 млн ₽\", "
         "\"Сентябрь: 1,6 млн ₽\"], \"image\": \"/work/slides/revenue.png\", "
         "\"notes\": \"Рост в основном за счёт точки на Баумана и завтраков навынос.\"}, "
         "{\"title\": \"Гости и средний чек\", \"bullets\": [\"Новых гостей: 2 400\", \"Средний чек: 410 ₽ (+6 %)\", "
         "\"Повторные визиты: 38 %\"], \"image\": \"/work/slides/guests.png\"}, "
         "{\"title\": \"Команда\", \"bullets\": [\"Два новых бариста\", \"Обучение латте-арту в октябре\"], "
         "\"image\": \"" + std::string(kDemoSlidesTeamPhoto) + "\"}, "
         "{\"title\": \"Что мешало\", \"bullets\": [\"Поставки молока срывались дважды\", "
         "\"Кофемашина на Кремлёвской простаивала 4 дня\", \"Очереди в утренний час пик\"], "
         "\"notes\": \"Не затягивать: по каждому пункту уже есть решение на следующем слайде.\"}, "
         "{\"title\": \"Планы на четвёртый квартал\", \"bullets\": [\"Второй поставщик молока\", "
         "\"Предзаказ в приложении\", \"Сезонное меню к Новому году\"], \"image\": \"/work/slides/plan.png\", "
         "\"notes\": \"Попросить каждого управляющего прислать смету до 15-го.\"}]}\n"
         "```\n";
}

void seedDemoMediaSlides(FakeChats& chats, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  appendDemoTurn(chats, DemoMediaCardsChat::id, "Сделай слайды по итогам квартала для планёрки", demoSlidesReply(),
                 isoUtc(now - minutes(5)), isoUtc(now - minutes(4)));
}

namespace {

std::string pngOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// A bar chart of `values` on a light card, the last bar in the accent colour.
std::string barChart(const std::vector<double>& values, const QStringList& labels, QColor accent) {
  QImage image(640, 800, QImage::Format_RGB32);
  image.fill(QColor(0xFA, 0xF7, 0xF2));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const double top = *std::max_element(values.begin(), values.end());
  const int n = int(values.size());
  const qreal slot = 480.0 / n;
  p.setPen(QPen(QColor(0xD8, 0xD2, 0xC8), 2));
  p.drawLine(QPointF(70, 640), QPointF(570, 640));
  QFont font;
  font.setPixelSize(28);
  p.setFont(font);
  for (int i = 0; i < n; ++i) {
    const qreal h = 480 * values[std::size_t(i)] / top;
    const QRectF bar(80 + i * slot + slot * 0.15, 640 - h, slot * 0.7, h);
    p.setPen(Qt::NoPen);
    p.setBrush(i == n - 1 ? accent : QColor(0xC9, 0xB8, 0xA6));
    p.drawRoundedRect(bar, 10, 10);
    p.setPen(QColor(0x4A, 0x40, 0x38));
    p.drawText(QRectF(bar.left() - 30, 655, bar.width() + 60, 40), Qt::AlignCenter, labels.value(i));
  }
  return pngOf(image);
}

// A road of steps downwards, one circle per step.
std::string planPicture() {
  QImage image(640, 800, QImage::Format_RGB32);
  image.fill(QColor(0xF2, 0xF5, 0xF8));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x9A, 0xB0, 0xC6), 10, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(320, 160), QPointF(320, 640));
  const QColor fills[] = {QColor(0x3E, 0x7C, 0xB1), QColor(0xC8, 0x6B, 0x3C), QColor(0x4C, 0x9A, 0x6A)};
  for (int i = 0; i < 3; ++i) {
    p.setPen(Qt::NoPen);
    p.setBrush(fills[i]);
    p.drawEllipse(QPointF(320, 170 + i * 230), 70, 70);
  }
  return pngOf(image);
}

}  // namespace

void putDemoSlidePictures(FakeFileArea& files) {
  const FakeFileArea::Place work{"general", "", "work"};
  files.put(work, "slides/revenue.png",
            barChart({1.2, 1.4, 1.6}, {QStringLiteral("июль"), QStringLiteral("август"), QStringLiteral("сентябрь")},
                     QColor(0xC8, 0x6B, 0x3C)));
  files.put(work, "slides/guests.png",
            barChart({1.6, 1.9, 2.4}, {QStringLiteral("I кв."), QStringLiteral("II кв."), QStringLiteral("III кв.")},
                     QColor(0x3E, 0x7C, 0xB1)));
  files.put(work, "slides/plan.png", planPicture());
  files.put(work, "slides/итоги-квартала.pptx", std::string("PK\x03\x04", 4) + std::string(30'000, 'x'));
}

namespace {

// The PCM data of a WAV file and its format chunk; none when it is no WAV.
struct Pcm {
  std::string format, data;
};
std::optional<Pcm> pcmOf(const std::string& wav) {
  if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) return std::nullopt;
  Pcm out;
  std::size_t at = 12;
  while (at + 8 <= wav.size()) {
    const std::string id = wav.substr(at, 4);
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = (size << 8) | std::uint8_t(wav[at + 4 + std::size_t(i)]);
    const std::size_t body = at + 8, len = std::min<std::size_t>(size, wav.size() - body);
    if (id == "fmt ") out.format = wav.substr(body, len);
    if (id == "data") out.data = wav.substr(body, len);
    at = body + len + (len & 1);
  }
  if (out.format.size() < 16) return std::nullopt;
  return out;
}

std::string le32(std::uint32_t v) {
  return {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
}

}  // namespace

void seedDemoMediaPodcast(FakeChats& chats, FakeLimits& limits, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const std::string audioId = "5c7e2b1a-9d3f-4a6e-8b2c-0f1e2d3c4b5a";
  const std::pair<const char*, const char*> lines[] = {
      {"A", "Привет! Сегодня говорим о том, как устроить утро без телефона."},
      {"B", "Звучит сложно. Я тянусь к нему, ещё не открыв глаза."},
      {"A", "Первый шаг простой: будильник отдельно, телефон заряжается на кухне."},
      {"B", "А если нужно проверить погоду или почту?"},
      {"A", "Погоду видно в окне, а почта подождёт до завтрака."},
      {"B", "Хорошо. Что делать с освободившимся временем?"},
      {"A", "Стакан воды, десять минут зарядки и план дня на бумаге."},
      {"B", "Попробую неделю и расскажу, что вышло. Спасибо!"},
  };
  std::string format, data;
  std::vector<double> starts;
  double byteRate = 0;
  for (const auto& [host, text] : lines) {
    const auto wav = espeakWav(text, host[0] == 'B' ? "m" : "f");
    const auto pcm = wav ? pcmOf(*wav) : std::nullopt;
    if (!pcm) {
      data.clear();
      break;
    }
    if (format.empty()) {
      format = pcm->format;
      byteRate = double(std::uint8_t(format[8]) | std::uint8_t(format[9]) << 8 | std::uint8_t(format[10]) << 16 |
                        std::uint32_t(std::uint8_t(format[11])) << 24);
    }
    starts.push_back(byteRate > 0 ? double(data.size()) / byteRate : 0);
    data += pcm->data;
  }
  const bool spoken = !data.empty() && byteRate > 0;
  const double seconds = spoken ? double(data.size()) / byteRate : 42;
  if (!spoken)
    for (std::size_t i = 0; i < std::size(lines); ++i) starts.push_back(double(i) * 5);

  auto round1 = [](double v) { return std::round(v * 10) / 10; };
  FakeJson body = {{"title", "Утро без телефона"},
                   {"subtitle", "Короткий разговор о привычках: две ведущие реплики и один план"},
                   {"audio", audioId},
                   {"duration_sec", round1(seconds)},
                   {"hosts", FakeJson::array({{{"id", "A"}, {"name", "Алиса"}}, {{"id", "B"}, {"name", "Борис"}}})},
                   {"chapters", FakeJson::array({{{"t", 0}, {"title", "Зачем это всё"}},
                                                 {{"t", round1(starts[2])}, {"title", "Телефон на кухне"}},
                                                 {{"t", round1(starts[5])}, {"title", "Новое утро"}}})}};
  FakeJson said = FakeJson::array();
  for (std::size_t i = 0; i < std::size(lines); ++i)
    said.push_back({{"h", lines[i].first}, {"t", round1(starts[i])}, {"text", lines[i].second}});
  body["lines"] = said;
  const std::string reply = "Сделала короткий подкаст на двоих — можно слушать и читать по ходу.\n\n"
                            "```velmora-podcast\n" + body.dump() + "\n```\n";
  FakeJson attachments = FakeJson::array();
  if (spoken) {
    const std::string wav = "RIFF" + le32(std::uint32_t(4 + 8 + format.size() + 8 + data.size())) + "WAVE" + "fmt " +
                            le32(std::uint32_t(format.size())) + format + "data" + le32(std::uint32_t(data.size())) + data;
    attachments.push_back({{"id", audioId}, {"name", "Утро без телефона.wav"}, {"kind", "audio"},
                           {"mime", "audio/wav"}, {"seconds", round1(seconds)}, {"size", wav.size()}});
    limits.putAttachment(audioId, wav);
  }
  appendDemoTurn(chats, DemoMediaCardsChat::id, "Сделай подкаст про утро без телефона", reply,
                 isoUtc(now - minutes(4)), isoUtc(now - minutes(3)), std::move(attachments));
}

}  // namespace vtest
