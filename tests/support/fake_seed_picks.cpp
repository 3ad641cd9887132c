#include "fake_seed_picks.h"

#include <QDateTime>

#include "fake_seed.h"

namespace vtest {

namespace {

// A seeded time as the card writes it, `ago` before `now` in local time:
// "сегодня, 09:40", "вчера, 22:15" or "28 дек, 14:05".
std::string seenAt(std::chrono::system_clock::time_point now, std::chrono::minutes ago) {
  using namespace std::chrono;
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(
      duration_cast<milliseconds>((now - ago).time_since_epoch()).count());
  const QDate today = QDateTime::fromMSecsSinceEpoch(duration_cast<milliseconds>(now.time_since_epoch()).count()).date();
  static const char* const months[] = {"янв", "фев", "мар", "апр", "мая", "июн",
                                       "июл", "авг", "сен", "окт", "ноя", "дек"};
  const std::string time = at.time().toString(QStringLiteral("HH:mm")).toStdString();
  if (at.date() == today) return "сегодня, " + time;
  if (at.date() == today.addDays(-1)) return "вчера, " + time;
  return std::to_string(at.date().day()) + " " + months[at.date().month() - 1] + ", " + time;
}

}  // namespace

std::string demoPicksReply(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto at = [now](minutes ago) { return seenAt(now, ago); };
  return "Подобрала наушники с шумоподавлением до 3000 ₽ — на Tmall, JD и Pinduoduo:\n\n"
         "```velmora-products\n"
         "{\"title\": \"Наушники с шумоподавлением\", \"items\": [\n"
         "{\"name\": \"Soundcore Life Q30\", \"price\": 1299, \"old_price\": 1599, \"rating\": 4.7, \"sales\": 12000, "
         "\"shop\": \"Anker Official\", \"url\": \"https://detail.tmall.com/item.htm?id=623456789\", "
         "\"badges\": [\"хит\", \"ANC\", \"хит\", \"40 ч\", \"скидка\"], "
         "\"specs\": {\"Шумоподавление\": \"гибридное\", \"Работа\": \"40 ч\", \"Bluetooth\": 5.0, \"Вес\": \"260 г\"}},\n"
         "{\"name\": \"Xiaomi Redmi Buds 4 Pro\", \"price\": \"899\", \"rating\": 4.7, \"sales\": \"已售 8000\", "
         "\"platform\": \"jd\", \"shop\": \"Xiaomi 京东自营\", \"url\": \"https://item.jd.com/100012345.html\", "
         "\"specs\": {\"Шумоподавление\": \"43 дБ\", \"Работа\": \"36 ч\", \"Bluetooth\": 5.3, \"Вес\": \"5 г\"}},\n"
         "{\"name\": \"Edifier W820NB Plus\", \"price\": 1099, \"rating\": 4.5, \"sales\": 3200, "
         "\"url\": \"https://mobile.yangkeduo.com/goods.html?goods_id=3456\", "
         "\"specs\": {\"Шумоподавление\": \"гибридное\", \"Работа\": \"49 ч\", \"Вес\": \"250 г\"}},\n"
         "{\"name\": \"Sony WH-CH720N\", \"price\": \"$89.99\", \"currency\": \"$\", \"rating\": 4.6, "
         "\"shop\": \"Sony Store\", \"url\": \"https://electronics.example.com/sony-wh-ch720n\", \"badges\": [\"new\"]},\n"
         "{\"name\": \"Baseus Bowie D05\", \"price\": \"1,299\", \"rating\": 4.2, \"sales\": 950, "
         "\"url\": \"https://detail.1688.com/offer/7788.html\", "
         "\"specs\": {\"Шумоподавление\": \"активное\", \"Работа\": \"70 ч\", \"Bluetooth\": 5.3}},\n"
         "{\"name\": \"QCY H3 ANC\", \"price\": \"по запросу\", \"shop\": \"QCY Store\", \"platform\": \"taobao\", "
         "\"rating\": 4.3}\n"
         "]}\n"
         "```\n\n"
         "Лучшее соотношение цены и времени работы — у Redmi Buds 4 Pro; если важен звук, берите Soundcore.\n\n"
         "Что пишут покупатели Soundcore Life Q30:\n\n"
         "```velmora-reviews\n"
         "{\"title\": \"Soundcore Life Q30\", \"rating\": 4.66, \"count\": 12834, \"source\": \"Tmall\", "
         "\"pros\": [\"глубокий бас\", \"шумоподавление в метро\", \"40 часов без подзарядки\", \"удобное приложение\"], "
         "\"cons\": [\"давят на уши через пару часов\", \"микрофон слабый на улице\", \"кейс громоздкий\"], "
         "\"quotes\": [{\"text\": \"За свои деньги лучше не найти — в самолёте гула почти не слышно.\", \"source\": \"Tmall\"}, "
         "\"Звук отличный, но летом в них жарко.\", {\"text\": \"Приложение позволяет подстроить эквалайзер под себя.\", "
         "\"source\": \"форум 4PDA\"}]}\n"
         "```\n\n"
         "А ваш прошлый заказ уже ждёт в отделении:\n\n"
         "```velmora-parcel\n"
         "{\"carrier\": \"Почта России\", \"track\": \"RA123456789CN\", \"status\": \"ready\", "
         "\"status_text\": \"Прибыла в место вручения\", \"eta\": \"сегодня\", \"updated\": \"" + at(minutes(55)) + "\", "
         "\"from\": \"Шэньчжэнь, Китай\", \"to\": \"Москва, 125009\", \"weight\": \"0,42 кг\", "
         "\"pickup\": {\"code\": \"12-34-56\", \"place\": \"Отделение Почты 125009\", "
         "\"address\": \"Москва, Тверская ул., 9\", \"hours\": \"08:00–22:00\", \"shelf\": \"B-17\", "
         "\"until\": \"до 20 января\"}, "
         "\"steps\": [{\"text\": \"Принято в отделении связи\", \"time\": \"" + at(hours(7 * 24 + 3)) + "\", \"place\": \"Шэньчжэнь\", \"done\": true}, "
         "{\"text\": \"Покинуло место международного обмена\", \"time\": \"" + at(hours(6 * 24 + 2)) + "\", \"place\": \"Гуанчжоу\", \"done\": true}, "
         "{\"text\": \"Прибыло на территорию России\", \"time\": \"" + at(hours(4 * 24 + 5)) + "\", \"place\": \"Забайкальск\", \"done\": true}, "
         "{\"text\": \"Таможенное оформление завершено\", \"time\": \"" + at(hours(3 * 24 + 1)) + "\", \"done\": true}, "
         "{\"text\": \"Покинуло сортировочный центр\", \"time\": \"" + at(hours(14)) + "\", \"place\": \"Москва\", \"done\": true}, "
         "{\"text\": \"Прибыло в место вручения\", \"time\": \"" + at(minutes(55)) + "\", \"place\": \"Москва 125009\", \"done\": true}, "
         "{\"text\": \"Вручение адресату\"}]}\n"
         "```\n"
         "\nПроверьте себя перед поездкой в Китай:\n\n"
         "```velmora-quiz\n"
         "{\"title\": \"Китайский для путешественника\", \"items\": ["
         "{\"q\": \"Как сказать «спасибо»?\", \"options\": [\"你好 nǐ hǎo\", \"谢谢 xièxie\", \"再见 zàijiàn\"], \"answer\": 1, "
         "\"explain\": \"谢谢 xièxie — «спасибо»; 你好 — «здравствуйте», 再见 — «до свидания».\"}, "
         "{\"q\": \"Что значит 多少钱 duōshao qián?\", \"options\": [\"Где туалет?\", \"Сколько стоит?\", \"Который час?\"], "
         "\"answer\": \"Сколько стоит?\", \"explain\": \"多少 — «сколько», 钱 — «деньги».\"}, "
         "{\"q\": \"Сколько тонов в путунхуа, не считая нейтрального?\", \"options\": [3, 4, 5, 6], \"answer\": \"4\", "
         "\"explain\": \"Четыре тона и лёгкий, нейтральный.\"}, "
         "{\"q\": \"Какой иероглиф значит «вода»?\", \"options\": [\"火\", \"水\", \"木\", \"山\"], \"answer\": 1, "
         "\"explain\": \"水 shuǐ — вода; 火 — огонь, 木 — дерево, 山 — гора.\"}, "
         "{\"q\": \"Как вежливо позвать официанта?\", \"options\": [\"服务员 fúwùyuán\", \"老师 lǎoshī\", \"朋友 péngyou\"], "
         "\"answer\": 0, \"explain\": \"服务员 — «обслуживающий персонал», так зовут официанта.\"}]}\n"
         "```\n\n"
         "И карточки со словами на каждый день:\n\n"
         "```velmora-quiz\n"
         "{\"title\": \"12 слов для поездки\", \"mode\": \"cards\", \"items\": ["
         "{\"front\": \"你好\", \"back\": \"nǐ hǎo — здравствуйте\"}, {\"front\": \"谢谢\", \"back\": \"xièxie — спасибо\"}, "
         "{\"front\": \"对不起\", \"back\": \"duìbuqǐ — извините\"}, {\"front\": \"多少钱\", \"back\": \"duōshao qián — сколько стоит\"}, "
         "{\"front\": \"太贵了\", \"back\": \"tài guì le — слишком дорого\"}, {\"front\": \"厕所\", \"back\": \"cèsuǒ — туалет\"}, "
         "{\"front\": \"地铁站\", \"back\": \"dìtiě zhàn — станция метро\"}, {\"front\": \"酒店\", \"back\": \"jiǔdiàn — гостиница\"}, "
         "{\"front\": \"水\", \"back\": \"shuǐ — вода\"}, {\"front\": \"菜单\", \"back\": \"càidān — меню\"}, "
         "{\"front\": \"买单\", \"back\": \"mǎidān — счёт, пожалуйста\"}, {\"front\": \"我不懂\", \"back\": \"wǒ bù dǒng — я не понимаю\"}]}\n"
         "```\n";
}

void seedDemoPicks(FakeChats& chats, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const std::string id = DemoPicksChat::id;
  const std::string asked = isoUtc(now - minutes(6)), answered = isoUtc(now - minutes(5));
  addDemoChat(chats, id, DemoPicksChat::title, answered, asked,
              questionChat(id, "Подбери наушники с шумоподавлением до 3000 ₽", demoPicksReply(now), asked, answered));
}

}  // namespace vtest
