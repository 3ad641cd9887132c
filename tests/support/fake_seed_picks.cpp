#include "fake_seed_picks.h"

#include "fake_seed.h"

namespace vtest {

std::string demoPicksReply() {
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
         "\"status_text\": \"Прибыла в место вручения\", \"eta\": \"сегодня\", \"updated\": \"сегодня, 09:40\", "
         "\"from\": \"Шэньчжэнь, Китай\", \"to\": \"Москва, 125009\", \"weight\": \"0,42 кг\", "
         "\"pickup\": {\"code\": \"12-34-56\", \"place\": \"Отделение Почты 125009\", "
         "\"address\": \"Москва, Тверская ул., 9\", \"hours\": \"08:00–22:00\", \"shelf\": \"B-17\", "
         "\"until\": \"до 20 января\"}, "
         "\"steps\": [{\"text\": \"Принято в отделении связи\", \"time\": \"28 дек, 14:05\", \"place\": \"Шэньчжэнь\", \"done\": true}, "
         "{\"text\": \"Покинуло место международного обмена\", \"time\": \"29 дек, 02:10\", \"place\": \"Гуанчжоу\", \"done\": true}, "
         "{\"text\": \"Прибыло на территорию России\", \"time\": \"31 дек, 11:30\", \"place\": \"Забайкальск\", \"done\": true}, "
         "{\"text\": \"Таможенное оформление завершено\", \"time\": \"1 янв, 16:45\", \"done\": true}, "
         "{\"text\": \"Покинуло сортировочный центр\", \"time\": \"вчера, 22:15\", \"place\": \"Москва\", \"done\": true}, "
         "{\"text\": \"Прибыло в место вручения\", \"time\": \"сегодня, 09:40\", \"place\": \"Москва 125009\", \"done\": true}, "
         "{\"text\": \"Вручение адресату\"}]}\n"
         "```\n";
}

void seedDemoPicks(FakeChats& chats, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const std::string id = DemoPicksChat::id;
  const std::string asked = isoUtc(now - minutes(6)), answered = isoUtc(now - minutes(5));
  addDemoChat(chats, id, DemoPicksChat::title, answered, asked,
              questionChat(id, "Подбери наушники с шумоподавлением до 3000 ₽", demoPicksReply(), asked, answered));
}

}  // namespace vtest
