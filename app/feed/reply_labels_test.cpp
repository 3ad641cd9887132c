#include "feed/reply_labels.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <limits>

#include "feed/meta_line.h"
#include "feed/reply_details.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/ui_test_util.h"

namespace {

std::string u(const QString& s) { return s.toStdString(); }
QString q(const char* s) { return QString::fromUtf8(s); }

const Json kModels = Json::parse(R"([
  {"id": "claude/sonnet-4", "label": "Claude · Claude Sonnet 4"},
  {"id": "openai/gpt-5", "label": "OpenAI · GPT-5"},
  {"id": "gemini/pro"},
  {"id": "odd", "label": " · Odd"}
])");

// ---- Model labels -------------------------------------------------------------

TEST(ReplyLabels, ModelLabelsComeFromTheCatalogueOrTheIdItself) {
  struct Case {
    std::optional<const char*> id;
    const char* label;
    const char* shortLabel;
  } cases[] = {
      {"auto", "Авто", "Авто"},
      {std::nullopt, "", ""},
      {"claude/sonnet-4", "Claude · Claude Sonnet 4", "Claude Sonnet 4"},
      // A second-account id takes its first account's label.
      {"claude2/sonnet-4", "Claude · Claude Sonnet 4", "Claude Sonnet 4"},
      {"claude2/opus", "claude2/opus", "claude2/opus"},
      {"mystery", "mystery", "mystery"},
      {"gemini/pro", "gemini/pro", "gemini/pro"},  // listed without a label
      {"openai/gpt-5", "OpenAI · GPT-5", "OpenAI GPT-5"},
      {"odd", " · Odd", " · Odd"},  // nothing before the dot: kept
  };
  for (const Case& c : cases) {
    const std::optional<QString> id = c.id ? std::optional(q(*c.id)) : std::nullopt;
    EXPECT_EQ(u(modelLabel(kModels, id)), c.label) << c.id.value_or("none");
    EXPECT_EQ(u(shortModelLabel(kModels, id)), c.shortLabel) << c.id.value_or("none");
  }
}

TEST(ReplyLabels, ReplyModelMetaNamesTheRouterOnlyForAutomaticReplies) {
  const Json routed = {{"auto", true}, {"category_label", "  Код "}, {"fallback", true}};
  struct Case {
    const char* name;
    Json message, facts;
    const char* want;
  } cases[] = {
      {"auto with category and fallback", {{"model", "openai/gpt-5"}}, routed, "Авто · OpenAI GPT-5 · Код (резерв)"},
      {"auto without a model", Json::object(), routed, "Авто · Код (резерв)"},
      {"the router's pick", Json::object(), {{"auto", true}, {"selected_model", "claude/sonnet-4"}},
       "Авто · Claude Sonnet 4"},
      {"by hand", {{"model", "openai/gpt-5"}}, {{"auto", false}, {"category_label", "Код"}}, "OpenAI GPT-5"},
      {"no facts", {{"model", "openai/gpt-5"}}, Json(), "OpenAI GPT-5"},
  };
  for (const Case& c : cases) EXPECT_EQ(u(replyModelMeta(kModels, c.message, c.facts)), c.want) << c.name;

  const Json turn = {{"auto", true}};
  EXPECT_EQ(replyRouteFacts({{"route_meta", {{"auto", false}}}}, turn), Json({{"auto", false}}));
  EXPECT_EQ(replyRouteFacts({{"route_meta", "garbage"}}, turn), turn);
  EXPECT_TRUE(replyRouteFacts(Json::object(), Json::array()).is_null());
}

TEST(ReplyLabels, LiveModelLabelFollowsTheRouter) {
  struct Case {
    const char* name;
    LiveModelFacts live;
    const char* want;
  } cases[] = {
      {"consilium", {q("auto"), q("openai/gpt-5"), Json(), true}, "Консилиум"},
      {"before the router chose", {q("auto"), std::nullopt, Json(), false}, "Авто · подбор модели…"},
      {"after the turn reported a model", {q("auto"), q("openai/gpt-5"), Json(), false}, "Авто → OpenAI GPT-5"},
      {"chosen by hand, no model yet", {q("claude/sonnet-4"), std::nullopt, Json(), false},
       "Claude · Claude Sonnet 4"},
      {"chosen by hand, answered", {q("claude/sonnet-4"), q("openai/gpt-5"), Json(), false}, "OpenAI · GPT-5"},
      {"the turn was routed", {q("claude/sonnet-4"), q("openai/gpt-5"), {{"auto", true}}, false},
       "Авто → OpenAI GPT-5"},
      {"the turn's model is the router", {std::nullopt, q("auto"), Json(), false}, "Авто · подбор модели…"},
  };
  for (const Case& c : cases) EXPECT_EQ(u(liveModelLabel(kModels, c.live)), c.want) << c.name;
}

// ---- Numbers --------------------------------------------------------------------

TEST(ReplyLabels, ShortDurationsTokensAndNumbers) {
  const std::pair<double, const char*> took[] = {
      {59.9, "59 с"},        {60, "1 мин"},     {61, "1 мин 1 с"},
      {3599, "59 мин 59 с"}, {3600, "1 ч 00 мин"}, {3725, "1 ч 02 мин"},
      {-1, "0 с"},           {std::nan(""), "0 с"}, {std::numeric_limits<double>::infinity(), "0 с"},
  };
  for (const auto& [s, want] : took) EXPECT_EQ(u(tookShort(s)), want) << s;

  const std::pair<double, const char*> tokens[] = {
      {999, "999"},       {1000, "1к"},       {1240, "1,2к"},       {1250, "1,3к"},
      {9999, "10к"},      {12345, "12к"},     {999499, "999к"},     {999500, "1 млн"},
      {2500000, "2,5 млн"}, {0, "0"},         {std::nan(""), "0"},
  };
  for (const auto& [n, want] : tokens) EXPECT_EQ(u(tokensShort(n)), want) << n;

  const std::pair<double, const char*> compacts[] = {
      {1000, "1.0 тыс"}, {999950, "1.0 млн"}, {999949, "999.9 тыс"}, {2500000, "2.5 млн"},
      {1000.0 / 3, "333.3"}, {0, "0.0"},
  };
  for (const auto& [x, want] : compacts) EXPECT_EQ(u(compact(x)), want) << x;

  EXPECT_EQ(spentTokens(Json()), std::nullopt);
  EXPECT_EQ(spentTokens(Json("garbage")), std::nullopt);
  EXPECT_EQ(spentTokens({{"output", 1240}}), 1240);
  EXPECT_EQ(spentTokens(Json::object()), 0);
  EXPECT_EQ(spentTokens({{"output", "12"}}), 0);
  EXPECT_EQ(spentTokens({{"output", 1e300}}), 0);

  EXPECT_EQ(roughTokens(""), 0);
  EXPECT_EQ(roughTokens("abcd"), 1);
  EXPECT_EQ(roughTokens("abcde"), 2);
}

TEST(ReplyLabels, FallbackReasonsReadAsTextOrStayCodes) {
  // The reply-failure table first, then the server detail table.
  EXPECT_EQ(u(fallbackReasonText("consilium_failed")).rfind("Консилиум не собрался", 0), 0u);
  EXPECT_EQ(u(fallbackReasonText("no_agent_build")), "На сервере ещё нет сборки агента");
  EXPECT_EQ(u(fallbackReasonText("weird_code")), "weird_code");
}

// ---- Times ------------------------------------------------------------------------

TEST(ReplyLabels, WhenStampShortensToTheClockTodayAndKeepsTheYearOfAnotherYear) {
  const QDateTime now(QDate(2026, 3, 10), QTime(15, 0));
  struct Case {
    const char* iso;
    const char* stamp24;
    const char* stamp12;
    const char* hm;
  } cases[] = {
      {"2026-03-10T09:05:00", "09:05", "9:05 AM", "09:05"},
      {"2026-03-10T00:00:00.250", "00:00", "12:00 AM", "00:00"},
      {"2026-01-02T18:30:00", "02.01 18:30", "02.01 6:30 PM", "18:30"},
      {"2024-03-05T12:00:00", "05.03.2024 12:00", "05.03.2024 12:00 PM", "12:00"},
      {"", "", "", ""},
      {"вчера", "", "", ""},
      {"2026-13-01T10:00:00", "", "", ""},
      {"2026-02-30T10:00:00", "", "", ""},
      {"2026-03-10T25:00:00", "", "", ""},
      {"99999999999999999999-01-01T00:00:00", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(u(whenStamp(q(c.iso), now, true)), c.stamp24) << c.iso;
    EXPECT_EQ(u(whenStamp(q(c.iso), now, false)), c.stamp12) << c.iso;
    EXPECT_EQ(u(hourMinute(q(c.iso))), c.hm) << c.iso;
  }
  EXPECT_EQ(u(whenStamp(QString(100000, u'2'), now, true)), "");
}

// The probe reads the date of a UTC time in its own zone: late in the UTC
// evening it is already the next day in Berlin.
TEST(ReplyLabels, WhenStampUsesTheLocalDateUnderAFakedClockAndZone) {
  const QString faketime = QStandardPaths::findExecutable(QStringLiteral("faketime"));
  if (faketime.isEmpty()) GTEST_SKIP() << "faketime is not installed";
  const QString probe = QCoreApplication::applicationDirPath() + "/when_stamp_probe";
  ASSERT_TRUE(QFileInfo::exists(probe)) << probe.toStdString();
  const std::pair<const char*, const char*> cases[] = {
      {"2026-03-01T23:10:00Z", "00:10|00:10"},
      {"2026-03-01T22:50:00Z", "01.03 23:50|23:50"},
      {"2025-12-31T23:30:00Z", "01.01 00:30|00:30"},
      {"2025-12-31T22:30:00+00:00", "31.12.2025 23:30|23:30"},
      {"2026-03-02T00:20:00", "00:20|00:20"},  // no zone: local already
      {"garbage", "|"},
  };
  QStringList args = {QStringLiteral("-f"), QStringLiteral("2026-03-02 00:30:00"), probe};
  for (const auto& c : cases) args << q(c.first);
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
  // The preloaded clock library comes before the sanitizer's runtime.
  const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
  env.insert(QStringLiteral("ASAN_OPTIONS"), (asan.isEmpty() ? QString() : asan + ":") + "verify_asan_link_order=0");
  p.setProcessEnvironment(env);
  p.start(faketime, args);
  ASSERT_TRUE(p.waitForFinished(60000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), qsizetype(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(u(lines[qsizetype(i)]), cases[i].second) << cases[i].first;
}

// ---- Detail rows ------------------------------------------------------------------

TEST(ReplyLabels, ContextLineListsSharesLargestFirst) {
  const Json contexts = {{"total", 30000}, {"parts", {{"history", 20000}, {"files", 0}, {"memory", 10000}}}};
  EXPECT_EQ(u(contextLine(contexts)),
            "Запрос: 10.0 тыс ток. (примерно)\n"
            "Из того, что добавил Velmora (доли примерно): история чата 67% · память других чатов 33%");
  Json cut = contexts;
  cut["cut_from"] = 12;
  cut["parts"]["custom"] = 20000;
  cut["parts"]["about"] = "много";
  EXPECT_EQ(u(contextLine(cut)),
            "Запрос: 10.0 тыс ток. (примерно)\n"
            "Из того, что добавил Velmora (доли примерно): история чата 67% · custom 67% · "
            "память других чатов 33%\n"
            "Сообщения до №12 — пересказом; модель может перечитать их дословно.");
  EXPECT_EQ(u(contextLine({{"total", 900}})), "Запрос: 300.0 ток. (примерно)");
  for (const Json& none : {Json(), Json({{"total", 0}}), Json({{"total", -5}}), Json({{"total", "30000"}}),
                           Json({{"parts", {{"history", 1}}}})})
    EXPECT_EQ(u(contextLine(none)), "") << none.dump();
}

TEST(ReplyLabels, CategoryLineDropsTheDomainWhenTheCategoryNamesIt) {
  struct Case {
    const char* domain;
    const char* category;
    const char* want;
  } cases[] = {
      {"Финансы", "финансовый анализ", "финансовый анализ"},
      {"Код", "рефакторинг", "Код · рефакторинг"},
      {"  Путешествия ", " Путешествие в Рим ", "Путешествие в Рим"},
      {"", "рефакторинг", "рефакторинг"},
      {"Код", "  ", "Код"},
      {"Право", "договор: аренда", "договор: аренда"},
      // Short words and "для" / "без" name nothing.
      {"ИИ для ML", "без ИИ", "ИИ для ML · без ИИ"},
      {"Code review", "reviewing", "reviewing"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(u(formatAutoCategoryLine(q(c.domain), q(c.category))), c.want) << c.domain << " / " << c.category;
}

DetailRows rowsOf(std::initializer_list<std::pair<const char*, const char*>> list) {
  DetailRows rows;
  for (const auto& [l, v] : list) rows.push_back({q(l), q(v)});
  return rows;
}

std::string dump(const DetailRows& rows) { return u(detailRowsText(rows)); }

TEST(ReplyLabels, DetailRowsOfARoutedReplyInOrder) {
  const Json message = Json::parse(R"({
    "id": 7, "model": "openai/gpt-5", "effort": "xhigh",
    "route_meta": {"auto": true, "fallback": true, "fallback_from": [], "primary_model": "openai/gpt-5",
                   "domain_label": "Код", "category_label": "рефакторинг", "why": " дешевле ",
                   "candidates_top3": ["openai/gpt-5"]}
  })");
  TurnRecords turn;
  turn.spent = {{"output", 1240}, {"cost_usd", 0.25}};
  turn.tookMs = 61'500;
  turn.sources = Json::array({Json::object(), Json::object()});
  turn.contexts = {{"total", 3000}, {"cut_from", 4}};
  EXPECT_EQ(dump(replyDetailRows(message, turn, kModels)),
            dump(rowsOf({
                {"Модель", "OpenAI · GPT-5"},
                {"Режим выбора", "Авто (динамический)"},
                {"Категория запроса", "Код · рефакторинг"},
                {"Почему выбрана", "дешевле"},
                {"Резервный переход", "да"},  // a single candidate makes no chain
                {"Глубина размышлений", "Глубже"},
                {"Токены", "1,2к"},
                {"Расход", "$0,25"},
                {"Время ответа", "1 мин 1 с"},
                {"Память", "2"},
                {"Контекст", "начало чата — в пересказе"},
                {"Окно", "Запрос: 1.0 тыс ток. (примерно)\nСообщения до №4 — пересказом; модель может "
                         "перечитать их дословно."},
            })));
}

TEST(ReplyLabels, DetailRowsFallbackChainEffortAndMissingRecords) {
  const auto value = [](const Json& message, const TurnRecords& turn, const char* label) {
    for (const DetailRow& r : replyDetailRows(message, turn, kModels))
      if (r.label == q(label)) return u(r.value);
    return std::string("<none>");
  };
  const auto routed = [](Json extra) {
    Json facts = {{"auto", true}, {"fallback", true}};
    facts.update(extra);
    return Json{{"model", "openai/gpt-5"}, {"route_meta", facts}};
  };
  const std::string reason = u(fallbackReasonText("consilium_failed"));
  struct Case {
    const char* name;
    Json message;
    const char* label;
    std::string want;
  } cases[] = {
      {"tried models and a reason",
       routed({{"fallback_from", {"claude2/sonnet-4", 5, "mystery"}}, {"fallback_reason", "consilium_failed"}}),
       "Резервный переход", "с Claude Sonnet 4, mystery (" + reason + ")"},
      {"the primary model", routed({{"primary_model", "claude/sonnet-4"}}), "Резервный переход", "с Claude Sonnet 4"},
      {"a reason only", routed({{"primary_model", "openai/gpt-5"}, {"fallback_reason", "weird_code"}}),
       "Резервный переход", "weird_code"},
      {"no fallback", routed({{"fallback", false}}), "Резервный переход", "<none>"},
      {"by hand", routed({{"auto", false}}), "Резервный переход", "<none>"},
      {"chain", routed({{"candidates_top3", {"openai/gpt-5", 5, "", "claude/sonnet-4"}}}), "Цепочка резерва",
       "OpenAI GPT-5 → Claude Sonnet 4"},
      {"unknown effort", {{"model", "m"}, {"effort", "turbo"}}, "Глубина размышлений", "turbo"},
      {"effort off", {{"model", "m"}, {"effort", "off"}}, "Глубина размышлений", "Без размышлений"},
      {"no cost", {{"model", "m"}}, "Расход", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(value(c.message, {}, c.label), c.want) << c.name;

  // The turn's records stand in for what the message lacks.
  TurnRecords turn;
  turn.routeMeta = {{"auto", true}, {"selected_model", "claude2/sonnet-4"}};
  turn.effort = "low";
  turn.spent = {{"cost_usd", 3}};
  EXPECT_EQ(dump(replyDetailRows(Json::object(), turn, kModels)),
            dump(rowsOf({{"Модель", "Claude · Claude Sonnet 4"},
                         {"Режим выбора", "Авто (динамический)"},
                         {"Глубина размышлений", "Быстро"},
                         {"Токены", "0"},
                         {"Расход", "$3"}})));

  // Garbage records drop their rows.
  TurnRecords junk;
  junk.routeMeta = "auto";
  junk.effort = 5;
  junk.spent = "много";
  junk.sources = {{"a", 1}};
  junk.contexts = Json::array();
  EXPECT_EQ(dump(replyDetailRows({{"model", "m"}, {"route_meta", 1}, {"effort", true}}, junk, kModels)),
            dump(rowsOf({{"Модель", "m"}})));
  EXPECT_EQ(u(replyTurnKey({{"turn_id", "t1"}, {"id", 7}})), "t1");
  EXPECT_EQ(u(replyTurnKey({{"id", 7}})), "7");
}

// ---- The meta line -----------------------------------------------------------------

// Ten pixels a character, so the widths of a case read off its texts.
qreal tenEach(const QString& s) { return 10.0 * s.size(); }

TEST(MetaLine, DropsTheModelAndShortensTheTimeAsTheRowNarrows) {
  const QString model200(20, u'x');
  struct Case {
    const char* name;
    MetaLine line;
    qreal width;
    QString model, time;
  } cases[] = {
      {"full time too wide", {"1", "", "10.03 09:05", "09:05"}, 100, "", "09:05"},
      {"full time fits", {"1", "", "10.03 09:05", "09:05"}, 110, "", "10.03 09:05"},
      {"model cut to its room", {"1", model200, "123", ""}, 150, QString(8, u'x') + u'…', " · 123"},
      {"room for 24 px of model", {"1", model200, "123", ""}, 84, "x…", " · 123"},
      {"no room for the model", {"1", model200, "123", ""}, 80, "", "123"},
      {"no model", {"1", "", "123", ""}, 150, "", "123"},
      {"no time", {"1", "abc", "", ""}, 150, "abc", ""},
      {"no width", {"1", "abc", "", ""}, 0, "", ""},
      {"time alone cut", {"1", "", "1234567", ""}, 50, "", "1234…"},
  };
  for (const Case& c : cases) {
    MetaLineBlock block(c.line, tenEach);
    const QSizeF size = block.size(c.width);
    EXPECT_EQ(u(block.shownModel()), u(c.model)) << c.name;
    EXPECT_EQ(u(block.shownTime()), u(c.time)) << c.name;
    EXPECT_EQ(size.width(), tenEach(c.model + c.time)) << c.name;
    EXPECT_LE(size.width(), std::max<qreal>(c.width, 0)) << c.name;
  }
}

TEST(MetaLine, ReplyMetaLineReadsOnlyATextCreationTime) {
  const QDateTime now(QDate(2026, 3, 10), QTime(15, 0));
  EXPECT_EQ(replyMetaLine({{"id", 7}, {"created_at", "2026-01-02T18:30:00"}}, "GPT-5", now, true),
            (MetaLine{"7", "GPT-5", "02.01 18:30", "18:30"}));
  EXPECT_EQ(replyMetaLine({{"id", "m1"}, {"created_at", 1767225600}}, "GPT-5", now, true),
            (MetaLine{"m1", "GPT-5", "", ""}));
}

TEST(MetaLine, TheRowOpensDetailsOnlyWhenThereAreRows) {
  int opened = 0;
  const DetailRows rows = rowsOf({{"Модель", "GPT-5"}, {"Токены", "1к"}});
  auto row = metaLineRow({"42", "GPT-5", "09:05", "09:05"}, rows, [&opened] { ++opened; }, QMarginsF(4, 4, 4, 4));
  const QSizeF size = row->size(300);
  EXPECT_EQ(row->plainText(), QString());  // out of the selection
  auto hit = row->hitTest(QPointF(size.width() / 2, size.height() / 2));
  ASSERT_TRUE(hit);
  EXPECT_EQ(u(hit->key), "meta-42");
  EXPECT_EQ(u(hit->tooltip), "Модель: GPT-5\nТокены: 1к");
  ASSERT_TRUE(hit->press);
  hit->press({}, {});
  EXPECT_EQ(opened, 1);

  auto bare = metaLineRow({"43", "GPT-5", "09:05", "09:05"}, {}, [&opened] { ++opened; });
  const QSizeF s = bare->size(300);
  EXPECT_FALSE(bare->hitTest(QPointF(s.width() / 2, s.height() / 2)));
}

TEST(MetaLine, PaintsAtThreeWidths) {
  AppTheme::install(kavriTheme(Brightness::light));
  const AppTokens& t = AppTokens::light();
  const MetaLine line{"1", "Авто · Claude Sonnet 4 · Код (резерв)", "05.03.2024 12:00", "12:00"};
  const int widths[] = {320, 200, 120, 60};
  QImage image = uitest::canvas(340, 4 * 28 + 8);
  image.fill(t.bg);
  QPainter p(&image);
  feed::PaintEnv env;
  env.tokens = &t;
  int y = 8;
  for (int w : widths) {
    MetaLineBlock block(line);
    const QSizeF size = block.size(w);
    EXPECT_LE(size.width(), w);
    p.setPen(t.divider);
    p.drawRect(QRectF(8, y, w, size.height()));
    block.paint(p, QPointF(8, y), env);
    y += 28;
  }
  p.end();
  QDir().mkpath(uitest::artifactDir());
  EXPECT_TRUE(image.save(uitest::artifactDir() + "/meta_line.png"));
  AppTheme::uninstall();
}

// ---- The details dialogs -------------------------------------------------------------

TEST(ReplyDetails, LongValuesStackAndNarrowColumnsStackSooner) {
  AppTheme::install(kavriTheme(Brightness::light));
  {
    const DetailRows rows = {{q("Окно"), QString(53, u'a')}, {q("Почему"), QString(30, u'b')},
                             {q("Модель"), QString(26, u'c')}};
    DetailRowsView view(rows);
    view.show();
    const std::pair<int, std::vector<bool>> cases[] = {{360, {true, false, false}},
                                                       {340, {true, false, false}},
                                                       {339, {true, true, false}}};
    for (const auto& [width, stacked] : cases) {
      view.resize(width, view.heightForWidth(width));
      for (int i = 0; i < view.count(); ++i) {
        EXPECT_EQ(view.stacked(i), stacked[std::size_t(i)]) << width << " row " << i;
        const QRect label = view.label(i)->geometry(), value = view.value(i)->geometry();
        if (stacked[std::size_t(i)]) {
          EXPECT_EQ(value.x(), 0) << width << " row " << i;
          EXPECT_EQ(value.y(), label.bottom() + 1 + 3) << width << " row " << i;
        } else {
          EXPECT_EQ(value.x(), width < 340 ? 112 : 132) << width << " row " << i;
          EXPECT_EQ(value.y(), label.y()) << width << " row " << i;
        }
      }
      EXPECT_EQ(view.label(0)->geometry().y(), 8);
    }
  }
  {
    // A value of several lines (the context window's) keeps its breaks.
    const DetailRows rows = {{q("Окно"), q("Запрос: 10.0 тыс ток. (примерно)\nСообщения до №12 — пересказом")}};
    DetailRowsView view(rows);
    EXPECT_EQ(view.value(0)->text().count(QChar::LineSeparator), 1);
    EXPECT_GT(view.heightForWidth(360), 2 * lineHeightOf(AppText::body()));
  }
  AppTheme::uninstall();
}

class ReplyDetailsDialog : public uitest::ModalWindow {
 protected:
  AppModalHost* shown(const char* name) {
    AppModalHost* h = uitest::openModal(window);
    return h && h->page() && h->page()->objectName() == q(name) ? h : nullptr;
  }
  const DetailRows rows = rowsOf({{"Модель", "OpenAI · GPT-5"},
                                  {"Почему выбрана", "Дешевле и быстрее на задачах рефакторинга среднего размера"},
                                  {"Токены", "1,2к"}});
};

TEST_F(ReplyDetailsDialog, MemoryButtonOnlyWithSources) {
  for (bool withSources : {false, true}) {
    const Json sources = withSources ? Json::array({{{"n", 1}, {"thread_id", "c1"}}}) : Json::array();
    bool done = false;
    [](QWidget* w, DetailRows rows, Json sources, bool* done) -> QCoro::Task<> {
      auto task = replyDetails(w, std::move(rows), std::move(sources), "c1", {});
      co_await std::move(task);
      *done = true;
    }(&window, rows, sources, &done);
    settle();
    AppModalHost* h = shown("reply-details");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->findChild<AppButton*>("reply-details-sources") != nullptr, withSources);
    const QList<AppButton*> buttons = h->findChildren<AppButton*>();
    EXPECT_EQ(buttons.size(), withSources ? 2 : 1);
    uitest::click(h->findChild<AppButton*>("reply-details-close"));
    settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(uitest::openModal(window), nullptr);
  }
}

TEST_F(ReplyDetailsDialog, ShowMemoryOpensTheSourcesAndAnotherChatOpensOnATap) {
  const Json sources = Json::parse(R"([
    {"n": 1, "thread_title": "Этот чат", "role": "user", "created_at": "2026-03-01T10:00:00Z",
     "excerpt": "Здесь", "thread_id": "c1"},
    {"n": 2, "thread_title": "Отпуск", "role": "assistant", "created_at": "2026-02-14T08:00:00Z",
     "excerpt": "Билеты до Рима на 3 мая", "thread_id": "c2", "project_id": "p9"}
  ])");
  std::vector<Json> opened;
  bool done = false;
  [](QWidget* w, DetailRows rows, Json sources, std::vector<Json>* opened, bool* done) -> QCoro::Task<> {
    auto task = replyDetails(w, std::move(rows), std::move(sources), "c1",
                             [opened](const Json& chat) { opened->push_back(chat); });
    co_await std::move(task);
    *done = true;
  }(&window, rows, sources, &opened, &done);
  settle();
  AppModalHost* details = shown("reply-details");
  ASSERT_NE(details, nullptr);
  QDir().mkpath(uitest::artifactDir());
  window.grab().save(uitest::artifactDir() + "/reply_details.png");
  uitest::click(details->findChild<AppButton*>("reply-details-sources"));
  settle();
  // Only the sources are open now.
  const QList<AppModalHost*> hosts = window.findChildren<AppModalHost*>(Qt::FindDirectChildrenOnly);
  ASSERT_EQ(hosts.size(), 1);
  AppModalHost* list = shown("reply-sources");
  ASSERT_NE(list, nullptr);
  EXPECT_FALSE(done);
  window.grab().save(uitest::artifactDir() + "/reply_sources.png");

  auto* own = list->findChild<AppRow*>("source-0");
  auto* other = list->findChild<AppRow*>("source-1");
  ASSERT_TRUE(own && other);
  EXPECT_FALSE(own->active());
  EXPECT_TRUE(other->active());
  uitest::click(other);
  settle();
  EXPECT_TRUE(done);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], Json::parse(R"({"id": "c2", "title": "Отпуск", "project_id": "p9"})"));
  EXPECT_EQ(uitest::openModal(window), nullptr);
}

TEST(ReplyDetails, SourceTitleNamesTheChatTheAuthorAndTheDay) {
  EXPECT_EQ(u(sourceTitle({{"thread_title", "Отпуск"}, {"role", "user"}, {"created_at", "2026-02-14T08:00:00Z"}})),
            "Отпуск · вы · 2026-02-14");
  EXPECT_EQ(u(sourceTitle({{"role", "assistant"}, {"created_at", 1700000000}})), " · ассистент · ");
}

}  // namespace
