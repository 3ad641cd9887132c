#include <gtest/gtest.h>

#include "forms/form_state.h"
#include "reply/rich_hash.h"

namespace {

using forms::FormBlock;
using forms::FormFieldSpec;

QString u(const char* s) { return QString::fromUtf8(s); }
std::optional<FormFieldSpec> field(const Json& j) { return FormFieldSpec::parse(j); }
Json text(const char* s) { return Json(s); }

TEST(FormParse, FieldsAreKeptUniqueAndAtMostTwelve) {
  Json fields = Json::array();
  fields.push_back({{"id", "name"}, {"type", "text"}, {"label", "Имя"}});
  fields.push_back({{"id", "name"}, {"type", "text"}, {"label", "Снова"}});
  for (int i = 0; i < 14; ++i) fields.push_back({{"id", "f" + std::to_string(i)}, {"type", "text"}, {"label", "L"}});
  const auto form = FormBlock::parse(QString::fromStdString(Json{{"title", "T"}, {"fields", fields}}.dump()));
  ASSERT_TRUE(form);
  ASSERT_EQ(form->fields.size(), 12u);
  EXPECT_EQ(form->fields[0].label, u("Имя"));
  EXPECT_EQ(form->fields[11].id, QStringLiteral("f10"));
  EXPECT_EQ(form->submit, u("Отправить"));
}

TEST(FormParse, BodiesThatGiveNoForm) {
  const QString big = QStringLiteral(R"({"title":"T","fields":[{"id":"a","type":"text","label":"L"}],"x":")");
  QString over = big + QString(30001 - big.size() - 2, 'x') + QStringLiteral("\"}");
  ASSERT_EQ(over.size(), 30001);
  EXPECT_FALSE(FormBlock::parse(over));
  for (const char* body : {"[]", R"({"title":" ","fields":[{"id":"a","type":"text","label":"L"}]})",
                           R"({"title":"T","fields":{}})",
                           R"({"title":"T","fields":[{"id":"pwd","type":"text","label":"Пароль от почты"},)"
                           R"({"id":"api_key","type":"text","label":"Ключ"}]})"})
    EXPECT_FALSE(FormBlock::parse(QString::fromUtf8(body))) << body;
}

TEST(FormParse, IdsTypesAndSecrets) {
  for (const char* id : {"Name", "1st", "abcdefghijklmnopqrstuvwxy"})
    EXPECT_FALSE(field({{"id", id}, {"type", "text"}, {"label", "L"}})) << id;
  for (const char* id : {"a", "abcdefghijklmnopqrstuvwx"})
    EXPECT_TRUE(field({{"id", id}, {"type", "text"}, {"label", "L"}})) << id;
  EXPECT_FALSE(field({{"id", "a"}, {"type", "Text"}, {"label", "L"}}));

  struct Secret {
    const char* id;
    const char* label;
    bool secret;
  } secrets[] = {
      {"card_no", "Номер", true},     {"x", "Ваш пароль", true},   {"pin", "Код", true},
      {"x", "Спинка", false},          {"api_key", "Ключ", true},    {"x", "Код из SMS", true},
      {"x", "Your API-key", true},     {"x", "Spin", false},         {"x", "мой pinкод", true},
      {"x", "Пин-код", true},          {"x", "Пароль от почты", true}, {"x", "Компания", false},
      {"x", "Discard", false},         {"x", "Сard", false},         {"x", "ёpin", true},
  };
  for (const Secret& s : secrets) EXPECT_EQ(forms::formSecret(u(s.id), u(s.label)), s.secret) << s.id << s.label;
}

TEST(FormParse, OptionsBoundsAndLengths) {
  const auto one = field({{"id", "s"}, {"type", "select"}, {"label", "L"}, {"options", {"a", "a", {{"label", "a"}}}}});
  EXPECT_FALSE(one);
  Json many = Json::array();
  for (int i = 0; i < 25; ++i) many.push_back("o" + std::to_string(i));
  many[0] = std::string(41, 'x');
  many[1] = std::string(40, 'y');
  const auto select = field({{"id", "s"}, {"type", "select"}, {"label", "L"}, {"options", many}, {"default", "o5"}});
  ASSERT_EQ(select->options.size(), 20u);
  EXPECT_EQ(select->options[0].label, QString(39, 'x') + QChar(0x2026));
  EXPECT_EQ(select->options[1].label.size(), 40);
  const auto byLabel = field({{"id", "c"}, {"type", "select"}, {"label", "L"},
                              {"options", {{{"label", "Москва"}, {"value", "msk"}}, "spb"}}, {"default", " Москва "}});
  EXPECT_EQ(byLabel->defaultValue, Json("msk"));

  EXPECT_FALSE(field({{"id", "n"}, {"type", "number"}, {"label", "L"}, {"min", 10}, {"max", 5}}));
  const auto textMin = field({{"id", "n"}, {"type", "number"}, {"label", "L"}, {"min", "10"}, {"step", 0}});
  EXPECT_FALSE(textMin->min);
  EXPECT_FALSE(textMin->step);

  const auto len = [](const Json& extra, const char* type) {
    Json j{{"id", "t"}, {"type", type}, {"label", "L"}};
    j.update(extra);
    return field(j)->maxlen;
  };
  EXPECT_EQ(len({{"maxlen", 0}}, "text"), 1);
  EXPECT_EQ(len({{"maxlen", 9999}}, "textarea"), 500);
  EXPECT_EQ(len(Json::object(), "textarea"), 1000);
  EXPECT_EQ(len(Json::object(), "text"), 200);
  EXPECT_EQ(len({{"maxlen", 1e308}}, "text"), 500);

  const auto def = field({{"id", "t"}, {"type", "text"}, {"label", "L"}, {"maxlen", 5}, {"default", "abcdefgh"}});
  EXPECT_EQ(def->defaultValue, Json(u("abcd…").toStdString()));
  EXPECT_EQ(field({{"id", "n"}, {"type", "number"}, {"label", "L"}, {"default", 2.5}})->defaultValue, Json("2,5"));
  for (const char* bad : {"abc", "1 000", "NaN", "Infinity"})
    EXPECT_FALSE(field({{"id", "n"}, {"type", "number"}, {"label", "L"}, {"default", bad}})->defaultValue) << bad;
}

TEST(FormValues, DaysAndNumbers) {
  struct Day {
    const char* text;
    const char* iso;  // nullptr: none
  } days[] = {
      {"2026-03-05", "2026-03-05"}, {"20260305", "2026-03-05"},         {"2026-02-30", "2026-03-02"},
      {"2026-13-01", "2027-01-01"}, {"2026-01-42", "2026-02-11"},       {" 2026-03-05T23:30:00-02:00", "2026-03-06"},
      {"2026-03-05T01:00Z", "2026-03-05"}, {"2026-03-05 00:30+01:00", "2026-03-04"}, {"завтра", nullptr},
      {"2026-3-5", nullptr},        {"", nullptr},
  };
  for (const Day& d : days) {
    const auto day = forms::formParseDay(u(d.text));
    if (!d.iso)
      EXPECT_FALSE(day) << d.text;
    else
      EXPECT_EQ(day ? forms::formIso(*day) : QString(), u(d.iso)) << d.text;
  }
  EXPECT_EQ(forms::formShownDay(*forms::formParseDay(u("2026-03-05"))), u("05.03.2026"));

  EXPECT_EQ(forms::formParseNum(u("2,5")), 2.5);
  EXPECT_EQ(forms::formParseNum(u(" 2.5 ")), 2.5);
  for (const char* bad : {"1,000.5", "NaN", "Infinity", "1e309", "", "1-2", "--1"})
    EXPECT_FALSE(forms::formParseNum(u(bad))) << bad;
  EXPECT_EQ(forms::formNum(2.5), u("2,5"));
  EXPECT_EQ(forms::formNum(3.0), u("3"));
  EXPECT_EQ(forms::formNum(0.1 + 0.2), u("0,3"));
  EXPECT_EQ(forms::formNum(1.0 / 3), u("0,333333"));
  EXPECT_EQ(forms::formNum(-0.5), u("-0,5"));
  EXPECT_FALSE(forms::formNum(1e308).isEmpty());
}

FormBlock sample() {
  const char* body = R"({"title":"Запись","fields":[
    {"id":"name","type":"text","label":"Имя","required":true},
    {"id":"age","type":"number","label":"Возраст","unit":"лет","min":6,"max":120},
    {"id":"city","type":"select","label":"Город","options":[{"label":"Москва","value":"msk"},"Казань"]},
    {"id":"ok","type":"toggle","label":"Согласие"},
    {"id":"day","type":"date","label":"Дата","min":"2026-03-01"},
    {"id":"note","type":"textarea","label":"Комментарий","maxlen":5}]})";
  return *FormBlock::parse(QString::fromUtf8(body));
}

TEST(FormValues, ChecksMessageAndKey) {
  const FormBlock form = sample();
  const auto check = [&](int i, const Json& v) { return form.fields[std::size_t(i)].check(&v).value_or(QString()); };
  EXPECT_EQ(check(1, text("5,5")), u("Не меньше 6"));
  EXPECT_EQ(check(1, text("121")), u("Не больше 120"));
  EXPECT_EQ(check(1, text("abc")), u("Введите число"));
  EXPECT_EQ(check(0, text("  ")), u("Заполните это поле"));
  EXPECT_EQ(check(2, text("spb")), u("Выберите вариант"));
  EXPECT_EQ(check(4, text("завтра")), u("Выберите дату"));
  EXPECT_EQ(check(4, text("2026-02-28")), u("Не раньше 01.03.2026"));
  EXPECT_EQ(check(4, text("2026-02-30")), QString());
  EXPECT_EQ(form.errors({}).size(), 1u);

  forms::FormValues values{{"name", text("Анна  Петрова")}, {"age", text("30")}, {"city", text("msk")},
                           {"ok", true}, {"day", text("2026-03-05")}, {"note", text(" ")}};
  EXPECT_EQ(form.message(values),
            u("Анкета «Запись»: Имя — Анна Петрова; Возраст — 30 лет; Город — Москва; Согласие — Да; Дата — 05.03.2026"));
  EXPECT_EQ(form.message({}), u("Анкета «Запись»: Согласие — Нет"));
  EXPECT_EQ(form.key(), QStringLiteral("form#") + fnv1a32Hex(QStringLiteral("name\nage\ncity\nok\nday\nnote")));
  const auto onlyText = FormBlock::parse(QStringLiteral(R"({"title":"T","fields":[{"id":"a","type":"text","label":"L"}]})"));
  EXPECT_EQ(onlyText->message({}), u("Анкета «T»"));
}

TEST(FormValues, DraftsRoundTripAndOldOnesRestoreWhatFits) {
  const FormBlock form = sample();
  const Json draft = form.draft({{"name", text("Аня")}, {"note", text("длинный")}, {"ok", false}, {"age", text("")}},
                                false);
  EXPECT_EQ(draft, Json::parse(R"({"values":{"name":"Аня","ok":false,"note":"длинн"},"sent":false})"));

  Json old = Json::parse(R"({"values":{"name":"Аня","age":"1234567890123456789012345","city":"spb",
                           "day":"2026-02-30","ok":"yes","note":"длинный текст","gone":"x"},"sent":true})");
  const forms::FormValues back = form.fromDraft(old);
  EXPECT_EQ(back.at("name"), text("Аня"));
  EXPECT_EQ(back.at("day"), text("2026-03-02"));
  EXPECT_EQ(back.at("note"), Json(u("длинн").toStdString()));
  EXPECT_FALSE(back.count("age"));
  EXPECT_FALSE(back.count("city"));
  EXPECT_FALSE(back.count("ok"));

  EXPECT_TRUE(form.fromDraft(Json::parse(R"({"values":["Аня"]})")).empty());
  EXPECT_TRUE(form.fromDraft(Json::array()).empty());
  Json wide = Json{{"values", Json::object()}};
  for (int i = 0; i < 10000; ++i) wide["values"]["k" + std::to_string(i)] = "v";
  wide["values"]["name"] = "Ира";
  EXPECT_EQ(form.fromDraft(wide).size(), 1u);
}

TEST(FormValues, KeysFollowTheFnvVectors) {
  EXPECT_EQ(fnv1a32Hex(QString()), QStringLiteral("811c9dc5"));
  EXPECT_EQ(fnv1a32Hex(QStringLiteral("a")), QStringLiteral("e40c292c"));
  EXPECT_EQ(fnv1a32Hex(QStringLiteral("foobar")), QStringLiteral("bf9cf968"));
}

}  // namespace
