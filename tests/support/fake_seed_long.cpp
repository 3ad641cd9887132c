// The long chat of the demo account and the bytes of its attachments.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "fake_png.h"
#include "fake_seed.h"
#include "fake_voice.h"

namespace vtest {

namespace {

using namespace std::chrono;

// ---- Pictures -------------------------------------------------------------

// An RGB picture as a PNG file: a sky-to-ground gradient with a sun, so the
// thumbnails read as photos at a glance.
std::string pngPicture(int width, int height, int hue) {
  std::string raw;
  raw.reserve(std::size_t(height) * (std::size_t(width) * 3 + 1));
  const int sunX = width * (2 + hue % 5) / 8, sunY = height / 4, sunR = std::min(width, height) / 7;
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    const bool ground = y > height * 3 / 5;
    for (int x = 0; x < width; ++x) {
      int r, g, b;
      if (ground) {
        r = 40 + (hue * 23) % 60 + x * 30 / width;
        g = 110 + (y * 60 / height) + (hue * 11) % 40;
        b = 40 + (hue * 7) % 50;
      } else {
        r = 90 + y * 120 / height + (hue * 31) % 40;
        g = 140 + y * 80 / height;
        b = 235 - y * 40 / height;
      }
      const int dx = x - sunX, dy = y - sunY;
      if (!ground && dx * dx + dy * dy < sunR * sunR) r = 255, g = 220, b = 90;
      raw += char(std::min(r, 255));
      raw += char(std::min(g, 255));
      raw += char(std::min(b, 255));
    }
  }
  return rgbPng(width, height, raw);
}

struct Picture {
  int width, height;
  std::string bytes;
};

const std::vector<Picture>& pictures() {
  static const std::vector<Picture> all = [] {
    std::vector<Picture> out;
    const int sizes[][2] = {{480, 320}, {320, 480}, {400, 400}, {560, 315}, {300, 400}, {420, 280}};
    int hue = 0;
    for (const auto& s : sizes) out.push_back({s[0], s[1], pngPicture(s[0], s[1], hue++)});
    return out;
  }();
  return all;
}

std::string pdfFile() {
  std::string body =
      "%PDF-1.4\n"
      "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >> endobj\n"
      "4 0 obj << /Length 44 >> stream\n"
      "BT /F1 18 Tf 72 760 Td (Dogovor arendy) Tj ET\n"
      "endstream endobj\n"
      "trailer << /Root 1 0 R >>\n"
      "%%EOF\n";
  return body;
}

// ---- Texts ----------------------------------------------------------------

struct Topic {
  const char* question;
  const char* answer;
  const char* more;  // a further paragraph for longer replies
};

const Topic kTopics[] = {
    {"Как лучше хранить картошку зимой на балконе?",
     "Картошке нужна темнота и температура от 2 до 6 градусов. На застеклённом балконе подойдёт ящик "
     "с двойными стенками и пенопластом между ними; в сильный мороз накройте его старым одеялом.",
     "Перед закладкой картофель просушите пару дней и переберите: один подгнивший клубень испортит "
     "соседей. Раз в месяц проверяйте ящик и убирайте проросшие."},
    {"Посоветуй, что приготовить на ужин из курицы и риса за полчаса.",
     "Сделайте плов на сковороде: обжарьте кусочки бедра с луком и морковью, добавьте рис, зиру и "
     "чеснок, залейте кипятком на два пальца выше и тушите под крышкой 20 минут.",
     "Если хочется легче — курица терияки с рисом: соевый соус, мёд и имбирь, десять минут на "
     "сковороде, рис варится параллельно."},
    {"Как вежливо напомнить коллеге о сроке отчёта?",
     "Напишите коротко и по делу: «Коллега, напоминаю, что отчёт по продажам нужен к четвергу. Если "
     "что-то мешает, давайте обсудим — помогу с данными».",
     "Лучше писать в рабочем чате, а не лично: так напоминание выглядит частью процесса, а не "
     "претензией."},
    {"Почему вечером болит спина после работы за ноутбуком?",
     "Чаще всего виновата поза: экран ниже уровня глаз, и вы наклоняете голову вперёд. Поднимите "
     "ноутбук на подставку, возьмите отдельную клавиатуру и вставайте каждые 40 минут.",
     "Если боль отдаёт в ногу или не проходит неделю, стоит показаться неврологу."},
    {"Переведи на английский: «Прошу перенести встречу на следующую неделю».",
     "«Could we please move the meeting to next week?» — вежливый деловой вариант. Более формально: "
     "«I would like to request that our meeting be rescheduled to next week».",
     "В письме добавьте, какие дни вам удобны: так собеседнику проще ответить сразу."},
    {"Сколько стоит поменять масло в машине и как часто это делать?",
     "Обычно раз в 10–15 тысяч километров или раз в год, что наступит раньше. В сервисе замена с "
     "фильтром стоит от 1500 до 3000 рублей плюс масло.",
     "При коротких поездках по городу и частых пробках интервал лучше сократить до 7–8 тысяч."},
    {"Как объяснить ребёнку, почему небо голубое?",
     "Скажите так: солнечный свет — это смесь всех цветов, а воздух лучше всего рассеивает синий. "
     "Поэтому синий свет приходит к нам со всех сторон неба.",
     "А на закате свет идёт через толщу воздуха дольше, синий успевает рассеяться, и остаются "
     "красный и оранжевый."},
    {"Что взять с собой в поход на два дня?",
     "Палатку, спальник по сезону, коврик, горелку с газом, котелок, налобный фонарь, аптечку, "
     "дождевик и запас воды на первый день.",
     "Еду считайте по приёмам: два завтрака, два обеда, ужин и перекусы — орехи, сухофрукты, "
     "шоколад."},
    {"Как настроить автоответ в почте на время отпуска?",
     "В настройках почты найдите раздел «Автоответ» или «Отпуск», укажите даты и текст: когда "
     "вернётесь и к кому обращаться в срочных случаях.",
     "Не пишите в автоответе, что квартира пустует: укажите только рабочие сведения."},
    {"Помоги составить список дел на субботу.",
     "Утро: уборка и стирка. День: магазин, аптека, забрать посылку. Вечер: прогулка и звонок "
     "родителям. Самое неприятное поставьте первым — дальше пойдёт легче.",
     "Оставьте час пустым: что-то обязательно затянется."},
    {"Какие упражнения делать для осанки дома?",
     "Планка 3 подхода по 30 секунд, «кошка-корова» 10 раз, подъёмы корпуса лёжа на животе 12 раз и "
     "растяжка грудных мышц у дверного проёма.",
     "Делайте через день, а не каждый день понемногу: мышцам нужно восстановиться."},
    {"Как выбрать увлажнитель воздуха для детской?",
     "Берите ультразвуковой или «мойку воздуха» с гигрометром и автоотключением. Для детской в 12 "
     "квадратов хватит резервуара на 3–4 литра.",
     "Заливайте только фильтрованную воду, иначе на мебели появится белый налёт."},
};

const char* const kFollowUps[] = {
    "А если нет времени?", "Можно подробнее?", "Спасибо! А что ещё важно?", "Сделай покороче.",
    "Объясни попроще, пожалуйста.", "А какие есть ошибки новичков?", "Отлично, так и сделаю.",
};

const char* const kModels[] = {"claude/sonnet", "gemini2/flash", "auto", "openrouter/deepseek-chat", "auto"};

std::string longCodeReply(int variant) {
  std::string text;
  if (variant % 2 == 0) {
    text =
        "Вот скрипт, который раз в сутки сохраняет фотографии на внешний диск и хранит семь последних "
        "копий. Он проверяет, что диск подключён, пишет журнал и не трогает старые копии, если места "
        "мало.\n\n"
        "```bash\n"
        "#!/usr/bin/env bash\n"
        "set -euo pipefail\n\n"
        "SRC=\"$HOME/Pictures\"\n"
        "DISK=\"/media/$USER/backup\"\n"
        "DEST=\"$DISK/photos\"\n"
        "LOG=\"$HOME/.local/state/photo-backup.log\"\n"
        "KEEP=7\n\n"
        "log() { printf '%s %s\\n' \"$(date '+%F %T')\" \"$*\" >> \"$LOG\"; }\n\n"
        "if ! mountpoint -q \"$DISK\"; then\n"
        "  log \"диск не подключён, пропускаю\"\n"
        "  exit 0\n"
        "fi\n\n"
        "free=$(df --output=avail -k \"$DISK\" | tail -1)\n"
        "need=$(du -sk \"$SRC\" | cut -f1)\n"
        "if (( free < need )); then\n"
        "  log \"мало места: нужно ${need} КБ, свободно ${free} КБ\"\n"
        "  exit 1\n"
        "fi\n\n"
        "stamp=$(date +%Y-%m-%d)\n"
        "mkdir -p \"$DEST\"\n"
        "rsync -a --delete --link-dest=\"$DEST/latest\" \"$SRC/\" \"$DEST/$stamp/\"\n"
        "ln -sfn \"$DEST/$stamp\" \"$DEST/latest\"\n"
        "log \"копия $stamp готова\"\n\n"
        "ls -1d \"$DEST\"/20* | head -n -\"$KEEP\" | while read -r old; do\n"
        "  rm -rf \"$old\"\n"
        "  log \"удалена старая копия $old\"\n"
        "done\n"
        "```\n\n"
        "Чтобы он запускался каждую ночь в три часа, добавьте строку в crontab (`crontab -e`):\n\n"
        "```\n"
        "0 3 * * * $HOME/bin/photo-backup.sh\n"
        "```\n\n"
        "Как это работает:\n"
        "- `--link-dest` делает каждую копию полной, но одинаковые файлы не занимают место дважды — "
        "это жёсткие ссылки на прошлую копию;\n"
        "- `mountpoint -q` не даёт записать копию в пустую папку, если диск не подключён;\n"
        "- журнал лежит в `~/.local/state/photo-backup.log`, туда удобно заглянуть, если что-то "
        "пошло не так;\n"
        "- старые копии удаляются только после того, как новая записалась целиком.\n\n"
        "Если фотографии лежат ещё и в облаке, можно добавить вторую строку rsync для папки "
        "синхронизации. И раз в пару месяцев проверяйте, что копию можно открыть: резервная копия, "
        "которую ни разу не восстанавливали, — это надежда, а не копия.";
  } else {
    text =
        "Разберём, как посчитать семейный бюджет в таблице так, чтобы она сама показывала остаток на "
        "месяц и предупреждала о перерасходе. Ниже формулы для Google Таблиц, в Excel они работают "
        "так же.\n\n"
        "Лист «Траты» с колонками: дата, категория, сумма, кто платил. Лист «План» — категории и "
        "лимиты на месяц.\n\n"
        "```\n"
        "=SUMIFS('Траты'!C:C; 'Траты'!B:B; A2; 'Траты'!A:A; \">=\"&DATE(2024;10;1); 'Траты'!A:A; "
        "\"<\"&DATE(2024;11;1))\n"
        "```\n\n"
        "Эта формула в ячейке рядом с категорией собирает все траты этой категории за октябрь. "
        "Остаток — это просто лимит минус потрачено:\n\n"
        "```\n"
        "=B2-C2\n"
        "```\n\n"
        "Чтобы перерасход подсвечивался красным, выделите колонку остатка и задайте условное "
        "форматирование «Значение меньше 0». А вот небольшой скрипт на Python, если удобнее считать "
        "выгрузку из банка:\n\n"
        "```python\n"
        "import csv\n"
        "from collections import defaultdict\n\n"
        "limits = {\"Продукты\": 40000, \"Транспорт\": 8000, \"Кафе\": 6000, \"Дом\": 10000}\n"
        "spent = defaultdict(float)\n\n"
        "with open(\"выписка.csv\", encoding=\"utf-8\") as f:\n"
        "    for row in csv.DictReader(f, delimiter=\";\"):\n"
        "        amount = float(row[\"Сумма\"].replace(\",\", \".\"))\n"
        "        if amount < 0:\n"
        "            spent[row[\"Категория\"]] += -amount\n\n"
        "for name, limit in limits.items():\n"
        "    left = limit - spent[name]\n"
        "    mark = \"⚠\" if left < 0 else \" \"\n"
        "    print(f\"{mark} {name:<10} потрачено {spent[name]:>9.0f} ₽, остаток {left:>8.0f} ₽\")\n"
        "```\n\n"
        "Несколько советов по самой таблице:\n"
        "1. Записывайте траты сразу, хотя бы одной строкой в телефоне, — через неделю половина "
        "забудется.\n"
        "2. Не дробите категории слишком мелко: десяти хватает, иначе таблицу надоест вести.\n"
        "3. Заведите категорию «Разное» с небольшим лимитом — туда уйдут подарки и неожиданности.\n"
        "4. В конце месяца сравните план и факт и поправьте лимиты на следующий месяц.\n\n"
        "Через два-три месяца станет видно, куда на самом деле уходят деньги, и план перестанет быть "
        "догадкой.";
  }
  return text;
}


// A fixed sequence of numbers, the same on every start.
struct Dice {
  std::uint32_t state = 20241017u;
  int roll(int n) {
    state = state * 1664525u + 1013904223u;
    return int((state >> 8) % std::uint32_t(n));
  }
};

FakeJson picture(const std::string& id, int variant, const std::string& name) {
  const Picture& p = pictures()[std::size_t(variant) % pictures().size()];
  return {{"id", id},         {"name", name},          {"kind", "image"}, {"mime", "image/png"},
          {"size", p.bytes.size()}, {"width", p.width}, {"height", p.height}};
}

}  // namespace

std::string isoUtc(std::chrono::system_clock::time_point t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

FakeChat questionChat(const std::string& id, const std::string& question, const std::string& answer,
                      const std::string& askedAt, const std::string& answeredAt) {
  FakeChat chat;
  chat.updatedAt = answeredAt;
  chat.messages.push_back({{"id", id + "-m1"},
                           {"thread_id", id},
                           {"seq", 1},
                           {"role", "user"},
                           {"text", question},
                           {"created_at", askedAt}});
  chat.messages.push_back({{"id", id + "-m2"},
                           {"thread_id", id},
                           {"seq", 2},
                           {"role", "assistant"},
                           {"text", answer},
                           {"turn_id", id + "-t1"},
                           {"created_at", answeredAt}});
  chat.turns.push_back({{"id", id + "-t1"}, {"user_message_id", id + "-m1"}, {"status", "done"}});
  return chat;
}

void addDemoChat(FakeChats& chats, const std::string& id, const std::string& title, const std::string& updatedAt,
                 const std::string& lastUserAt, FakeChat chat) {
  FakeJson rows = chats.threads();
  rows.push_back(
      {{"id", id}, {"title", title}, {"updated_at", updatedAt}, {"last_user_at", lastUserAt}, {"project_id", nullptr}});
  chats.setThreads(std::move(rows));
  chats.putChat(id, std::move(chat));
}

FakeChat demoLongChat(system_clock::time_point last) {
  const std::string chat = DemoLongChat::id;
  const int pairs = DemoLongChat::messages / 2;
  FakeChat out;
  Dice dice;

  // Times from the newest pair back: a few minutes apart within a sitting,
  // sittings half a day or more apart, so months of day lines.
  std::vector<system_clock::time_point> asked(std::size_t(pairs + 1));
  auto at = last - seconds(90);
  for (int k = pairs; k >= 1; --k) {
    asked[std::size_t(k)] = at;
    at -= k % 30 == 0 ? minutes(8 * 60 + dice.roll(12 * 60)) : minutes(3 + dice.roll(10));
  }
  out.updatedAt = isoUtc(last);

  const int newest = pairs;
  std::string previousReply;
  for (int k = 1; k <= pairs; ++k) {
    const long long userSeq = 2LL * k - 1, replySeq = 2LL * k;
    const std::string userId = chat + "-m" + std::to_string(userSeq);
    const std::string replyId = chat + "-m" + std::to_string(replySeq);
    const std::string turn = chat + "-t" + std::to_string(k);
    const Topic& topic = kTopics[std::size_t(k * 7 + k / 13) % std::size(kTopics)];
    const bool followUp = k % 3 == 2;
    const auto askedAt = asked[std::size_t(k)];
    // The newest reply lands at `last`.
    const auto took = k == newest ? seconds(90) : seconds(4 + dice.roll(80));

    // The question, now and then with pictures, a document or a quote.
    FakeJson user{{"id", userId}, {"thread_id", chat}, {"seq", userSeq}, {"role", "user"},
                  {"created_at", isoUtc(askedAt)}};
    std::string question = followUp ? kFollowUps[std::size_t(k) % std::size(kFollowUps)] : topic.question;
    FakeJson attachments = FakeJson::array();
    if (k == newest - 18) {
      question = "Вот фото с дачи. Что это за дерево у забора?";
      attachments.push_back(picture(chat + "-img-single", 2, "IMG_4811.png"));
    } else if (k == newest - 15) {
      question = "Пять видов с балкона — какой лучше для открытки?";
      attachments.push_back(picture(chat + "-img-album-1", 0, "IMG_4820.png"));
      attachments.push_back(picture(chat + "-img-album-2", 3, "IMG_4821.png"));
      attachments.push_back(picture(chat + "-img-album-3", 4, "IMG_4822.png"));
      attachments.push_back(picture(DemoLongChat::brokenAlbumPicture, 5, "IMG_4823.png"));
      attachments.push_back(picture(chat + "-img-album-5", 2, "IMG_4824.png"));
    } else if (k == newest - 12) {
      question = "Проверь договор аренды: нет ли там подводных камней?";
      attachments.push_back({{"id", chat + "-pdf"}, {"name", "Договор аренды.pdf"}, {"kind", "file"},
                             {"mime", "application/pdf"}, {"size", pdfFile().size()}});
    } else if (k == newest - 9) {
      question = "Скриншот ошибки, не открывается.";
      attachments.push_back(picture(DemoLongChat::brokenPicture, 1, "Снимок экрана.png"));
    } else if (k % 150 == 75) {
      question = "Посмотри на фото: " + std::string(topic.question);
      attachments.push_back(picture(chat + "-img-" + std::to_string(k), k / 150, "IMG_" + std::to_string(3000 + k) + ".png"));
    }
    if (k == newest - 6 && !previousReply.empty()) {
      question = "Про это подробнее, пожалуйста: с чего начать?";
      user["reply_to_id"] = chat + "-m" + std::to_string(replySeq - 2);
      user["reply_to"] = {{"id", chat + "-m" + std::to_string(replySeq - 2)},
                          {"seq", replySeq - 2},
                          {"role", "assistant"},
                          {"snippet", previousReply.substr(0, previousReply.find(' ', 90))}};
    }
    user["text"] = question;
    if (!attachments.empty()) user["attachments"] = attachments;
    out.messages.push_back(std::move(user));

    // The reply: mostly a paragraph or two, sometimes a list, a link or a
    // long answer with code.
    std::string text = topic.answer;
    if (k == newest - 3 || k % 400 == 200) {
      text = longCodeReply(k);
    } else if (k == newest - 1 || k % 90 == 45) {
      text += "\n\nПодробнее можно почитать в [справочнике Минздрава](https://minzdrav.gov.ru/) или на "
              "[Госуслугах](https://www.gosuslugi.ru/).";
    } else if (k % 5 == 1) {
      text += "\n\n" + std::string(topic.more);
    } else if (k % 7 == 3) {
      text = std::string("Коротко по шагам:\n- ") + topic.answer + "\n- " + topic.more +
             "\n- Если сомневаетесь, напишите — разберём ваш случай.";
    } else if (followUp) {
      text = std::string(topic.more);
    }
    if (attachments.size() == 1 && attachments[0]["kind"] == "image" && k != newest - 9)
      text = "На фото, похоже, молодая яблоня: видно характерную крону и листья с зубчиками. " + text;
    previousReply = text;

    const std::string model = kModels[std::size_t(k) % std::size(kModels)];
    const bool automatic = model == "auto";
    const std::string chosen = automatic ? (k % 2 ? "claude/sonnet" : "gemini2/flash") : model;
    FakeJson reply{{"id", replyId},     {"thread_id", chat}, {"seq", replySeq},
                   {"role", "assistant"}, {"text", text},     {"created_at", isoUtc(askedAt + took)},
                   {"turn_id", turn},   {"model", chosen}};
    FakeJson record{{"id", turn},
                    {"user_message_id", userId},
                    {"assistant_message_id", replyId},
                    {"status", "completed"},
                    {"model", chosen},
                    {"created_at", isoUtc(askedAt)},
                    {"started_at", isoUtc(askedAt + seconds(1))},
                    {"finished_at", isoUtc(askedAt + took)}};
    if (automatic) {
      FakeJson meta{{"auto", true},
                    {"selected_model", chosen},
                    {"domain_label", k % 2 ? "Быт и дом" : "Работа и учёба"},
                    {"category_label", k % 2 ? "Советы" : "Тексты и переводы"},
                    {"why", "Короткий практический вопрос: нужна быстрая и аккуратная модель."},
                    {"candidates_top3", FakeJson::array({chosen, "openrouter/deepseek-chat", "gemini2/flash"})},
                    {"fallback", k % 10 == 7}};
      if (k % 10 == 7) {
        meta["fallback_from"] = FakeJson::array({"openrouter/deepseek-chat"});
        meta["fallback_reason"] = "timeout";
      }
      reply["route_meta"] = meta;
      record["route_meta"] = meta;
    }
    if (chosen == "claude/sonnet" && k % 4 == 1) record["effort"] = "medium";
    const long long history = 1200 + 180LL * std::min(k, 60);
    FakeJson context{{"total", history + 2600},
                     {"parts", {{"history", history}, {"about", 400}, {"memory", k % 3 == 0 ? 1400 : 0}, {"facts", 800}}}};
    if (k > 60) context["cut_from"] = userSeq - 100;
    record["context"] = std::move(context);
    out.messages.push_back(std::move(reply));
    out.turns.push_back(std::move(record));

    const int output = int(text.size() / 3) + dice.roll(40);
    out.usage.push_back({{"turn_id", turn},
                         {"input", 900 + dice.roll(4000)},
                         {"output", output},
                         {"cost_usd", automatic || chosen == "claude/sonnet" ? output * 0.000015 : 0.0}});
    if (k % 3 == 0)
      out.sources.push_back({{"turn_id", turn},
                             {"n", 1},
                             {"thread_title", "Расходы семьи за октябрь"},
                             {"role", "assistant"},
                             {"created_at", isoUtc(askedAt - hours(24 * 20))},
                             {"excerpt", "Продукты — 38 400 ₽, транспорт — 6 900 ₽, кафе — 7 200 ₽ (больше плана)."},
                             {"thread_id", "c-budget"},
                             {"project_id", "p-family"}});
    if (k % 11 == 4)
      out.recorded.push_back({{"turn_id", turn}, {"label", "Вес"}, {"value", "64"}, {"unit", "кг"}});
  }
  addDemoVoices(out);
  return out;
}

void seedDemoAttachments(FakeLimits& limits) {
  const std::string chat = DemoLongChat::id;
  for (int k = 75; k <= DemoLongChat::messages / 2; k += 150)
    limits.putAttachment(chat + "-img-" + std::to_string(k), pictures()[std::size_t(k / 150) % pictures().size()].bytes);
  limits.putAttachment(chat + "-img-single", pictures()[2].bytes);
  limits.putAttachment(chat + "-img-album-1", pictures()[0].bytes);
  limits.putAttachment(chat + "-img-album-2", pictures()[3].bytes);
  limits.putAttachment(chat + "-img-album-3", pictures()[4].bytes);
  // One picture of the album fails to download, for the viewer's retry.
  limits.putAttachment(DemoLongChat::brokenAlbumPicture, pictures()[5].bytes);
  limits.failAttachment(DemoLongChat::brokenAlbumPicture, 500, "storage_unavailable");
  limits.putAttachment(chat + "-img-album-5", pictures()[2].bytes);
  limits.putAttachment(chat + "-pdf", pdfFile());
  limits.putAttachment(DemoLongChat::brokenPicture, pictures()[1].bytes);
  limits.failAttachment(DemoLongChat::brokenPicture, 500, "storage_unavailable");
  seedDemoVoices(limits);
}

}  // namespace vtest
