// Contact cards and the vCard writer: reading bodies with their
// normalisers, the written card line by line, folding, file names, saving,
// and the card's buttons, rows, copy marks and inert snapshot.

#include "reply_cards/contact.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "reply/rich_block_scope.h"
#include "reply/rich_blocks.h"
#include "run_task.h"

using namespace reply_cards;

namespace {

Json longPhones() {
  Json phones = Json::array();
  for (int i = 0; i < 12; ++i) phones.push_back("12");
  phones.push_back("+7 (999) 123-45-67");
  phones.push_back("+7 999 765 43 21");
  return phones;
}

TEST(ContactBlock, ReadsAndNormalises) {
  auto c = ContactBlock::parse(QString::fromUtf8(R"({"name": " Анна\nПетрова ", "role": "Дизайнер",
      "phones": ["+7 (999) 123-45-67", "1234", "+7 999 123 45 67 000 000 000 00", {"value": "8 800 555-35-35", "label": "Офис"}],
      "emails": ["anna@example.ru", {"value": "bad@", "label": "x"}, {"value": "work@example.com", "label": "Работа"}],
      "telegram": "@anna_petrova", "website": "https://anna.example.ru/portfolio", "wechat": "anna88"})"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "Анна Петрова");
  ASSERT_EQ(c->phones.size(), 2u);
  EXPECT_EQ(c->phones[0], (ContactValue{"+7 (999) 123-45-67", "+79991234567", std::nullopt}));
  EXPECT_EQ(c->phones[1].label, QString::fromUtf8("Офис"));
  ASSERT_EQ(c->emails.size(), 2u);
  EXPECT_EQ(c->emails[1].label, QString::fromUtf8("Работа"));
  EXPECT_EQ(c->telegram, "anna_petrova");
  EXPECT_EQ(c->initials(), QString::fromUtf8("АП"));

  EXPECT_FALSE(ContactBlock::parse(QString::fromStdString(Json{{"name", "A"}, {"phones", longPhones()}}.dump())))
      << "only the first 12 entries are looked at";
  EXPECT_FALSE(ContactBlock::parse(R"({"name": "Анна", "note": "только заметка"})"));
  EXPECT_FALSE(ContactBlock::parse(R"({"phones": ["+79991234567"]})"));
  const auto only = [](const char* key, Json value) {
    return ContactBlock::parse(QString::fromStdString(Json{{"name", "N"}, {key, value}}.dump()));
  };
  EXPECT_FALSE(only("telegram", "@anna"));
  EXPECT_FALSE(only("telegram", "https://t.me/anna_petrova"));
  EXPECT_FALSE(only("website", "http://anna.example.ru"));
  EXPECT_FALSE(only("website", "https://anna.example.ru/a b"));
  EXPECT_FALSE(only("website", "https://anna.example.ru/" + std::string(277, 'a'))) << "301 characters: refused, not cut";
  EXPECT_TRUE(only("website", "https://anna.example.ru/" + std::string(276, 'a')));
  EXPECT_FALSE(only("name", 5));
  EXPECT_EQ(ContactBlock::parse(R"({"name": "Иван Сергеевич Петров", "address": "Казань"})")->initials(), QString::fromUtf8("ИС"));
  EXPECT_EQ(ContactBlock::parse(R"({"name": "ООО", "address": "Казань"})")->initials(), QString::fromUtf8("О"));
  EXPECT_EQ(contactAvatarTone("Анна Петрова"), contactAvatarTone("Анна Петрова"));
}

TEST(VCard, WritesEveryLine) {
  VCardData d;
  d.name = QString::fromUtf8("Анна Петрова");
  d.organisation = QString::fromUtf8("ООО «Ромашка», склад; \\ офис");
  d.title = QString::fromUtf8("Дизайнер\r\nинтерфейсов");
  d.phones = {{" +7 999 123 45 67 "}};
  d.emails = {{"anna@example.ru"}};
  d.site = "   ";
  d.address = QString::fromUtf8("Казань,\tул. Баумана, 1");
  d.telegram = "anna_petrova";
  d.wechat = "anna88";
  d.note = QString::fromUtf8("Звонить\nпосле 10");
  const QString want = QString::fromUtf8(
      "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Velmora//Rich blocks//RU\r\nN:Петрова;Анна;;;\r\nFN:Анна Петрова\r\n"
      "ORG:ООО «Ромашка»\\, склад\\; \\\\ офис\r\nTITLE:Дизайнер  интерфейсов\r\nTEL;TYPE=VOICE:+79991234567\r\n"
      "EMAIL;TYPE=INTERNET:anna@example.ru\r\nADR;TYPE=WORK:;;Казань\\, ул. Баумана\\, 1;;;;\r\n"
      "X-SOCIALPROFILE;TYPE=telegram:https://t.me/anna_petrova\r\nNOTE:WeChat: anna88\\nЗвонить после 10\r\nEND:VCARD\r\n");
  EXPECT_EQ(buildVCard(d), want);

  VCardData one;
  one.name = "Madonna";
  EXPECT_TRUE(buildVCard(one).contains("\r\nN:Madonna;;;;\r\nFN:Madonna\r\n"));
  one.name = "A B C D";
  EXPECT_TRUE(buildVCard(one).contains("\r\nN:A B C D;;;;\r\n"));
  one.name = "";
  EXPECT_TRUE(buildVCard(one).contains("\r\nN:;;;;\r\nFN:\r\n"));

  // "FN:" and 36 two-octet letters fill 75 octets; a 37th folds whole.
  const QString fn36 = "FN:" + QString(36, QChar(0x0416));
  EXPECT_EQ(vcardFold(fn36), fn36 + "\r\n");
  EXPECT_EQ(vcardFold(fn36 + QChar(0x0416)), fn36 + "\r\n " + QChar(0x0416) + "\r\n");
  EXPECT_EQ(vcardFold(QString(76, u'a')), QString(75, u'a') + "\r\n a\r\n");

  EXPECT_EQ(vcardFileName(QString(80, u'x')), QString(60, u'x') + ".vcf");
  EXPECT_EQ(vcardFileName("a/b\\c:d"), "a_b_c_d.vcf");
  EXPECT_EQ(vcardFileName(QString::fromUtf8("«Рога» <и> *копыта*? \"A|B\"")),
            QString::fromUtf8("«Рога» _и_ _копыта__ _A_B_.vcf"));
  EXPECT_EQ(vcardFileName(" \n\t "), "file.vcf");
  EXPECT_EQ(vcardFileName(QString::fromUtf8("Анна\r\n  Петрова")), QString::fromUtf8("Анна Петрова.vcf"));
}

// A value's label («Офис») reaches the saved card beside its value.
TEST(VCard, KeepsTheLabelsOfTheContactsValues) {
  const auto c = ContactBlock::parse(QString::fromUtf8(
      R"({"name": "Анна", "phones": [{"value": "+7 (843) 210-45-67", "label": "Офис"}, "+7 917 555-12-34",
          {"value": "+7 917 000-00-00", "label": "Дача; лето"}], "emails": [{"value": "a@b.ru", "label": "Личная"}]})"));
  ASSERT_TRUE(c);
  const QString card = buildVCard(c->vcard());
  EXPECT_TRUE(card.contains(QString::fromUtf8("\r\nitem1.TEL;TYPE=VOICE,WORK:+78432104567\r\nitem1.X-ABLabel:Офис\r\n"))) << card.toStdString();
  EXPECT_TRUE(card.contains(QString::fromUtf8("\r\nTEL;TYPE=VOICE:+79175551234\r\n")));
  EXPECT_TRUE(card.contains(QString::fromUtf8("\r\nitem2.TEL;TYPE=VOICE:+79170000000\r\nitem2.X-ABLabel:Дача\\; лето\r\n")));
  EXPECT_TRUE(card.contains(QString::fromUtf8("\r\nitem3.EMAIL;TYPE=INTERNET:a@b.ru\r\nitem3.X-ABLabel:Личная\r\n")));
}

// A text cut at its limit keeps whole characters: in the card, in the
// vCard's file name and in every card text read through rich::cardText
// (the route request among them).
TEST(ContactBlock, CutsKeepWholeCharacters) {
  const QString emoji = QString::fromUtf8("😀");
  auto c = ContactBlock::parse(QString::fromUtf8(R"({"name": "%1b", "role": "%2", "emails": ["a@example.ru"]})")
                                   .arg(QString(78, u'a') + emoji, QString(78, u'r') + QString::fromUtf8("🇩🇪")));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, QString(78, u'a') + QChar(0x2026));
  EXPECT_EQ(*c->role, QString(78, u'r') + QChar(0x2026));
  EXPECT_TRUE(buildVCard(c->vcard()).contains("\r\nFN:" + QString(72, u'a')));
  EXPECT_EQ(vcardFileName(QString(59, u'x') + emoji + "y"), QString(59, u'x') + ".vcf");
  EXPECT_EQ(vcardFileName(QString(58, u'x') + emoji + "y"), QString(58, u'x') + emoji + ".vcf");
  const Json body = {{"name", (QString(118, u'n') + "e\u0301x").toStdString()}};
  EXPECT_EQ(rich::cardText(body, "name", 120), QString(118, u'n') + QChar(0x2026));
  // After Devanagari too, where Qt's finder sees boundaries inside pairs.
  const QString ka = QString(78, QChar(0x0915));
  c = ContactBlock::parse(QString::fromUtf8(R"({"name": "%1x", "emails": ["a@example.ru"]})").arg(ka + emoji));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, ka + QChar(0x2026));
  const QString card = buildVCard(c->vcard());
  EXPECT_TRUE(card.isValidUtf16());
  EXPECT_EQ(QString::fromUtf8(card.toUtf8()), card);
  EXPECT_EQ(vcardFileName(ka + emoji + "x"), QString(60, QChar(0x0915)) + ".vcf");
}

TEST(VCard, SavesThroughTheEnvironment) {
  feed::RichBlockContext env;
  QStringList said;
  env.say = [&](const QString& text, bool bad) { said << text + (bad ? "!" : ""); };
  VCardData d;
  d.name = QString::fromUtf8("Анна Петрова");
  vtest::runTask(saveVCard(env, d));
  EXPECT_EQ(said, QStringList{QString::fromUtf8("Не удалось сохранить визитку!")}) << "no save action";
  std::vector<std::pair<QString, QByteArray>> saved;
  env.saveBytes = [&](QString name, QByteArray bytes) -> QCoro::Task<> {
    saved.emplace_back(name, bytes);
    co_return;
  };
  vtest::runTask(saveVCard(env, d));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].first, QString::fromUtf8("Анна Петрова.vcf"));
  EXPECT_TRUE(saved[0].second.startsWith("BEGIN:VCARD\r\n"));
  env.saveBytes = [](QString, QByteArray) -> QCoro::Task<> { throw std::runtime_error("disk full"); co_return; };
  vtest::runTask(saveVCard(env, d));
  EXPECT_EQ(said.size(), 2);
}

TEST(ContactBlockView, ButtonsRowsCopiesAndSnapshot) {
  auto model = std::make_shared<const ContactBlock>(*ContactBlock::parse(QString::fromUtf8(
      R"({"name": "Анна Петрова", "role": "Дизайнер", "company": "Ромашка", "phones": ["+7 (999) 123-45-67"],
          "emails": ["anna@example.ru"], "telegram": "anna_petrova", "website": "https://anna.example.ru",
          "address": "Казань, ул. Баумана, 1", "note": "После 10"})")));
  feed::RichBlockContext env;
  QStringList said, opened;
  std::vector<QString> savedNames;
  env.say = [&](const QString& text, bool) { said << text; };
  env.openLink = [&](const QString& link) { opened << link; };
  env.saveBytes = [&](QString name, QByteArray) -> QCoro::Task<> {
    savedNames.push_back(name);
    co_return;
  };
  auto view = std::make_shared<ContactBlockView>(env, model);
  QStringList mails;
  view->contactOpener = [&](const QString& link) {
    mails << link;
    return false;
  };
  view->size(640);
  EXPECT_EQ(view->summary(), QString::fromUtf8("Контакт: Анна Петрова, Дизайнер, Ромашка; +7 (999) 123-45-67; anna@example.ru"));
  for (const char* key : {"contact-call", "contact-write", "contact-vcf"}) EXPECT_TRUE(view->pressKeys().contains(key)) << key;
  EXPECT_TRUE(view->texts().contains("anna.example.ru"));

  ASSERT_TRUE(view->press("contact-call"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "+7 (999) 123-45-67");
  ASSERT_TRUE(view->press("contact-write"));
  EXPECT_EQ(mails, QStringList{"mailto:anna@example.ru"});
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "anna@example.ru") << "nothing opened: copied instead";
  EXPECT_EQ(said, (QStringList{QString::fromUtf8("Номер скопирован"), QString::fromUtf8("Адрес скопирован")}));
  ASSERT_TRUE(view->press("contact-vcf"));
  EXPECT_TRUE(vtest::spinUntil([&] { return !savedNames.empty(); }));
  EXPECT_EQ(savedNames.front(), QString::fromUtf8("Анна Петрова.vcf"));
  ASSERT_TRUE(view->press("contact-row-2"));  // Telegram
  EXPECT_EQ(opened, QStringList{"https://t.me/anna_petrova"});

  ASSERT_TRUE(view->press("contact-copy-0"));
  EXPECT_TRUE(view->copied("contact-copy-0"));
  EXPECT_FALSE(view->pressKeys().contains("contact-copy-5")) << "the note has no copy button";

  QImage image(640, int(view->size(640).height()), QImage::Format_ARGB32);
  const AppTokens t = AppTokens::light();
  image.fill(t.bg);
  QPainter p(&image);
  feed::PaintEnv pe;
  pe.tokens = &t;
  view->paint(p, QPointF(0, 0), pe);
  p.end();
  image.save(QDir::current().absoluteFilePath("contact_card.png"));

  env.snapshot = true;
  auto frozen = std::make_shared<ContactBlockView>(env, model);
  frozen->size(640);
  EXPECT_TRUE(frozen->pressKeys().isEmpty()) << "a snapshot is inert";
}

// A host's scope replaces the card's environment: its save action and links,
// and its snapshot flag once the scope changes.
TEST(ContactBlockView, TakesTheEnclosingScopesEnvironment) {
  auto model = std::make_shared<const ContactBlock>(*ContactBlock::parse(QString::fromUtf8(
      R"({"name": "Анна", "phones": ["+7 999 123-45-67"], "website": "https://anna.example.ru"})")));
  QStringList savedBy, openedBy;
  const auto envOf = [&](const QString& who) {
    feed::RichBlockContext env;
    env.saveBytes = [&savedBy, who](QString, QByteArray) -> QCoro::Task<> {
      savedBy << who;
      co_return;
    };
    env.openLink = [&openedBy, who](const QString&) { openedBy << who; };
    return env;
  };
  auto view = std::make_shared<ContactBlockView>(envOf("builder"), model);
  auto scope = std::make_shared<feed::RichBlockScope>(envOf("host"), view);
  scope->size(640);
  ASSERT_TRUE(view->press("contact-vcf"));
  ASSERT_TRUE(vtest::spinUntil([&] { return !savedBy.isEmpty(); }));
  ASSERT_TRUE(view->press("contact-row-1"));  // the site
  EXPECT_EQ(savedBy, QStringList{"host"});
  EXPECT_EQ(openedBy, QStringList{"host"});

  feed::RichBlockContext frozen = envOf("host");
  frozen.snapshot = true;
  scope->update(frozen);
  scope->size(640);
  EXPECT_TRUE(view->pressKeys().isEmpty()) << "the scope's snapshot is inert";
}

}  // namespace
