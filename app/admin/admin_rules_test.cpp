#include "admin/admin_rules.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimeZone>
#include <algorithm>
#include <memory>
#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include "core/errors.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace admin;

namespace {

Json user(const char* login, bool active = true, const char* role = "user", bool service = false) {
  return Json{{"id", login}, {"username", login}, {"role", role}, {"active", active}, {"service", service}};
}

QStringList logins(const QList<Json>& users) {
  QStringList out;
  for (const Json& u : users) out << textOf(u, "username");
  return out;
}

}  // namespace

// ---- Users list -----------------------------------------------------------

TEST(AdminUsers, GroupsKeepServerOrderAndDropServiceAndInactiveAdmins) {
  QList<Json> users = {user("zoe"),           user("anna", true, "admin"), user("old", false, "admin"),
                       user("bot", true, "user", true), user("ivan", false), user("bob")};
  users[0]["display_name"] = "Зоя Петрова";
  const UserGroups all = groupUsers(users, {});
  EXPECT_EQ(logins(all.active), QStringList({"zoe", "bob"}));
  EXPECT_EQ(logins(all.disabled), QStringList({"ivan"}));
  EXPECT_EQ(logins(all.admins), QStringList({"anna"}));
  EXPECT_FALSE(all.searchShown);

  // The display name or the login matches, trimmed and lowered.
  EXPECT_EQ(logins(groupUsers(users, QStringLiteral("  ПЕТР ")).active), QStringList({"zoe"}));
  const UserGroups disabledOnly = groupUsers(users, QStringLiteral("iva"));
  EXPECT_TRUE(disabledOnly.active.isEmpty());
  EXPECT_EQ(logins(disabledOnly.disabled), QStringList({"ivan"}));
}

TEST(AdminUsers, SearchFieldFromFiveNonAdminsCountingDisabledOnes) {
  QList<Json> users = {user("a1"), user("a2"), user("a3", false), user("a4"), user("root", true, "admin"),
                       user("svc", true, "user", true)};
  EXPECT_FALSE(groupUsers(users, {}).searchShown);
  users << user("a5", false);
  EXPECT_TRUE(groupUsers(users, QStringLiteral("nobody")).searchShown);
}

TEST(AdminUsers, SummaryParts) {
  struct Case {
    Json record;
    const char* want;
  };
  const Json restricted0 = Json{{"models_restricted", true}, {"allowed_models_count", 0}};
  const Case cases[] = {
      {Json{{"active", true}}, "Активен"},
      {Json{{"active", "yes"}}, "Отключён"},
      {Json{{"active", true}, {"apps", Json::array()}}, "Активен"},
      {Json{{"active", true}, {"apps", {"velmora", "ostrel", "x"}}}, "Velmora, Острель, x"},
      {Json{{"active", true}, {"access_summary", restricted0}}, "моделей: 0"},
      {Json{{"active", false},
            {"apps", {"velmora"}},
            {"access_summary",
             {{"machines_count", 2}, {"mcps_count", 1.9}, {"skills_count", 3}, {"allowed_models_count", 7}}},
            {"password_change_required", true},
            {"push_off", {{{"platform", "web"}}}}},
       "Отключён · Velmora · машин: 2 · MCP: 1 · навыков: 3 · временный пароль · уведомления выключены"},
      // Counts as text or beyond range count as none; a summary that is no map is skipped.
      {Json{{"active", true}, {"access_summary", {{"machines_count", "5"}, {"mcps_count", 1e300}}}}, "Активен"},
      {Json{{"active", true}, {"access_summary", Json::array({1, 2})}, {"push_off", {"web", "ios"}}}, "Активен"},
  };
  for (const Case& c : cases) EXPECT_EQ(userSummary(c.record), QString::fromUtf8(c.want)) << c.record.dump();
}

TEST(AdminUsers, ListAnswersOtherThanListsAreRefused) {
  EXPECT_TRUE(readUserList(Json()).isEmpty());
  const QList<Json> read = readUserList(Json::parse(R"([{"id":7},"x",3,{"id":7},null])"));
  ASSERT_EQ(read.size(), 2);
  EXPECT_EQ(idOf(read[0]), "7");
  EXPECT_THROW(readUserList(Json::object()), FormatError);
  EXPECT_THROW(readUserList(Json("users")), FormatError);
}

// ---- Login pattern --------------------------------------------------------

TEST(AdminLogin, PatternAgreesWithPythonRe) {
  const QStringList logins = {"ab",         "abc",    "Abc_1.-x",     "1abc",  "a" + QString(31, 'b'),
                              "a" + QString(32, 'b'), "abc\n", "abc def",     "абв",   "aé1",
                              "a__",        "_abc",   "abc-",         "",      "aB9"};
  const QList<bool> expected = {false, true, true, false, true, false, false, false, false, false,
                                true,  false, true, false, true};
  for (int i = 0; i < logins.size(); ++i) EXPECT_EQ(loginValid(logins[i]), expected[i]) << logins[i].toStdString();

  const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  if (python.isEmpty()) GTEST_SKIP() << "no python3";
  QProcess p;
  // ECMAScript's $ ends the text; Python's would also match before a last line
  // end, so the peer takes fullmatch.
  p.start(python, {QStringLiteral("-c"),
                   QStringLiteral("import sys,re,json\n"
                                  "for s in json.load(sys.stdin): "
                                  "print(1 if re.fullmatch(r'[a-zA-Z][a-zA-Z0-9_.-]{2,31}', s) else 0)")});
  ASSERT_TRUE(p.waitForStarted(20000));
  Json list = Json::array();
  for (const QString& s : logins) list.push_back(s.toStdString());
  p.write(QByteArray::fromStdString(list.dump()));
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(30000));
  const QStringList answers = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(answers.size(), logins.size());
  for (int i = 0; i < logins.size(); ++i)
    EXPECT_EQ(loginValid(logins[i]), answers[i] == "1") << logins[i].toStdString();
}

// ---- Shared account texts -------------------------------------------------

TEST(AdminTexts, AppLabels) {
  EXPECT_EQ(formatAppLabels(Json{"velmora", "ostrel", "crm"}), "Velmora, Острель, crm");
  EXPECT_EQ(formatAppLabels(Json::array()), "Нет приложений");
  EXPECT_EQ(formatAppLabels(Json()), "Нет приложений");
  EXPECT_EQ(formatAppLabels(Json("velmora")), "Нет приложений");
}

TEST(AdminTexts, PushOffLines) {
  struct Case {
    Json entry;
    const char* want;
  };
  const Case cases[] = {
      {Json{{"platform", "ios"}, {"device", "Anna's iPad Pro"}, {"stage", "denied"}}, "iPad — запрещены в системе"},
      {Json{{"platform", "ios"}, {"device", "my ipad"}}, "iPhone — push не включён"},
      {Json{{"platform", "macos"}, {"device", "iphone 15"}, {"stage", "timeout"}}, "Mac — iPad-версия — Apple/Google не выдал адрес push"},
      {Json{{"platform", "macos"}, {"device", "MacBook"}, {"stage", "no_token"}}, "Mac — Apple/Google не выдал адрес push"},
      {Json{{"platform", "linux"}, {"app_version", "2.1"}, {"stage", "denied"}}, "Устройство (2.1) — запрещены в системе"},
      {Json{{"platform", "linux"}, {"device", "  box  "}, {"app_version", 3}, {"stage", 5}}, "box (3) — push не включён"},
      {Json{{"platform", "android"}, {"stage", "server_off"}}, "Android — push выключен на сервере"},
      {Json{{"platform", "web"}, {"stage", "config_failed"}}, "Браузер — не получилась настройка push"},
  };
  for (const Case& c : cases) EXPECT_EQ(pushOffLine(c.entry), QString::fromUtf8(c.want)) << c.entry.dump();

  const Json twice = Json{{"push_off", {{{"platform", "web"}}, "x", {{"platform", "web"}}, {{"platform", "android"}}}}};
  EXPECT_EQ(pushOffWarning(twice), "Уведомления не доходят: Браузер — push не включён; Android — push не включён");
  EXPECT_EQ(pushOffWarning(Json{{"push_off", {"web", "ios"}}}), "");
  EXPECT_EQ(pushOffWarning(Json{{"push_off", "web"}}), "");
}

TEST(AdminTexts, CredentialsText) {
  const Json answer = Json{{"user", {{"username", "petr"}}}, {"temporary_password", "Kx7-pq"}};
  EXPECT_EQ(credentialsText(answer, "https://velmora.local"),
            "Сервер: https://velmora.local\nЛогин: petr\nВременный пароль: Kx7-pq");
}

// ---- Avatar initial -------------------------------------------------------

TEST(AdminAvatar, InitialIsTheFirstClusterInUpperCase) {
  struct Case {
    QString name, want;
  };
  const Case cases[] = {
      {"", "?"},
      {QStringLiteral(" \u3000\ufeff"), "?"},
      {"анна", "А"},
      {QStringLiteral("  e\u0301mile"), QStringLiteral("E\u0301")},
      {QStringLiteral("\U0001F469\u200D\U0001F4BB dev"), QStringLiteral("\U0001F469\u200D\U0001F4BB")},
      {QStringLiteral("\U0001F1F7\U0001F1FA\U0001F1EB"), QStringLiteral("\U0001F1F7\U0001F1FA")},
      {QStringLiteral("\u05E9\u05DC\u05D5\u05DD"), QStringLiteral("\u05E9")},
      {QStringLiteral("ßa"), "SS"},
  };
  for (const Case& c : cases) EXPECT_EQ(avatarInitial(c.name), c.want) << c.name.toStdString();

  // 10,000 characters of one base with combining marks stay one cluster.
  const QString marks = QStringLiteral("z") + QString(9999, QChar(0x0301));
  EXPECT_EQ(avatarInitial(marks).size(), marks.size());
}

TEST(AdminAvatar, FirstClusterFollowsGraphemeBreakTest) {
  QFile file(QStringLiteral("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt"));
  if (!file.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no unicode-data";
  int checked = 0;
  QStringList wrong;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).section('#', 0, 0).trimmed();
    if (line.isEmpty()) continue;
    QString text, first;
    bool firstDone = false;
    for (const QString& token : line.split(' ', Qt::SkipEmptyParts)) {
      if (token == QStringLiteral("÷")) {
        if (!text.isEmpty()) firstDone = true;
        continue;
      }
      if (token == QStringLiteral("×")) continue;
      const char32_t cp = token.toUInt(nullptr, 16);
      const QString s = QString::fromUcs4(&cp, 1);
      text += s;
      if (!firstDone) first += s;
    }
    // Qt applies its own syllable rules to Indic scripts, over the generic ones.
    const bool indic = std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x0900 && c.unicode() <= 0x0DFF; });
    if (indic) continue;
    ++checked;
    if (firstGrapheme(text) != first) wrong << line;
  }
  EXPECT_GT(checked, 500);
  EXPECT_TRUE(wrong.isEmpty()) << wrong.mid(0, 10).join('\n').toStdString();
}

// ---- Dates ----------------------------------------------------------------

TEST(AdminDates, LastSeenSteps) {
  const QDateTime now = QDateTime::fromString(QStringLiteral("2024-03-12T12:00:00Z"), Qt::ISODate);
  const auto ago = [&](qint64 seconds) { return Json(now.addSecs(-seconds).toString(Qt::ISODate).toStdString()); };
  struct Case {
    qint64 seconds;
    const char* want;
  };
  const Case cases[] = {
      {-3600, "В сети только что"},         {90, "В сети только что"},      {120, "Был 2 мин назад"},
      {59 * 60, "Был 59 мин назад"},        {60 * 60, "Был 1 ч назад"},     {23 * 3600 + 59 * 60, "Был 23 ч назад"},
      {24 * 3600, "Был 1 дн назад"},        {6 * 86400 + 23 * 3600, "Был 6 дн назад"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatLastSeen(ago(c.seconds), now), QString::fromUtf8(c.want)) << c.seconds;
  const QString week = formatLastSeen(ago(7 * 86400), now);
  EXPECT_EQ(week, QStringLiteral("Вход ") + formatDate(ago(7 * 86400)));

  for (const Json& bad : {Json(), Json(5), Json("вчера"), Json(""), Json(std::string(100000, '9'))})
    EXPECT_EQ(formatLastSeen(bad, now), "Ещё не входил") << bad.dump().substr(0, 20);
}

TEST(AdminDates, DateInLocalTime) {
  EXPECT_EQ(formatDate(Json("2024-03-05T12:00:00")), "5 мар 2024");
  EXPECT_EQ(formatDate(Json("2024-12-31 10:30:00.123456")), "31 дек 2024");
  EXPECT_EQ(formatDate(Json("2024-13-01T00:00:00Z")), "");
  EXPECT_EQ(formatDate(Json(20240305)), "");
}

// Run under faketime in Newfoundland time (UTC−3:30 in March): the date and
// the clock of the last-seen line are local.
TEST(AdminDates, StJohnsUnderFaketime) {
  if (qEnvironmentVariableIsSet("VELMORA_ADMIN_TZ_CHILD")) {
    EXPECT_EQ(formatDate(Json("2024-03-05T02:00:00Z")), "4 мар 2024");
    EXPECT_EQ(formatDate(Json("2024-03-05T04:00:00Z")), "5 мар 2024");
    // 08:30 in St John's on the 12th of March is 11:00 UTC (daylight time).
    EXPECT_EQ(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd hh")), "2024-03-12 11");
    EXPECT_EQ(formatLastSeen(Json("2024-03-12T10:55:00Z"), QDateTime::currentDateTime()), "Был 5 мин назад");
    EXPECT_EQ(formatLastSeen(Json("2024-03-12T08:25:00-02:30"), QDateTime::currentDateTime()), "Был 5 мин назад");
    EXPECT_EQ(formatLastSeen(Json("2024-03-01T00:00:00Z"), QDateTime::currentDateTime()), "Вход 29 фев 2024");
    return;
  }
  const QString faketime = QStandardPaths::findExecutable(QStringLiteral("faketime"));
  if (faketime.isEmpty()) GTEST_SKIP() << "no faketime";
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("VELMORA_ADMIN_TZ_CHILD"), QStringLiteral("1"));
  env.insert(QStringLiteral("TZ"), QStringLiteral("America/St_Johns"));
  env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0:detect_leaks=0"));
  p.setProcessEnvironment(env);
  p.start(faketime, {QStringLiteral("-f"), QStringLiteral("@2024-03-12 08:30:00"), QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=AdminDates.StJohnsUnderFaketime")});
  ASSERT_TRUE(p.waitForStarted(20000));
  ASSERT_TRUE(p.waitForFinished(120000));
  const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
  EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
}

// ---- Policy ---------------------------------------------------------------

TEST(AdminPolicy, ReadsOnlyWhatHasTheRightShape) {
  const Json answer = Json::parse(R"({
    "user": {"display_name": "Пётр"},
    "policy": {"models_restricted": "true", "allowed_models": ["a", 7, null, ["x"]], "disabled_tools": "web"},
    "models": [{"id": "a"}, {"label": "no id"}, "b", {"id": 7}, {"id": ""}],
    "providers": {"id": "x"}, "tool_groups": [1, {"id": "web"}], "resources": null, "grants": [{"id": 1}]
  })");
  const PolicyAnswer a = readPolicyAnswer(answer);
  ASSERT_TRUE(a.user);
  EXPECT_FALSE(a.restricted);
  EXPECT_EQ(a.allowed, QSet<QString>({"a", "7"}));
  EXPECT_TRUE(a.disabled.isEmpty());
  EXPECT_EQ(modelIds(a.models), QSet<QString>({"a", "7"}));
  EXPECT_TRUE(a.providers.isEmpty());
  EXPECT_EQ(a.toolGroups.size(), 1);
  EXPECT_TRUE(a.resources.isEmpty());
  EXPECT_EQ(a.grants.size(), 1);

  const PolicyAnswer empty = readPolicyAnswer(Json::object());
  EXPECT_FALSE(empty.user);
  EXPECT_FALSE(empty.restricted);
}

TEST(AdminPolicy, SaveBodySortsAndDropsUnknownModelsOnlyWhenModelsAreListed) {
  const QSet<QString> allowed = {"gpt-5", "gone", "claude", "Zeta"};
  const QSet<QString> disabled = {"web", "tool:run", "files"};
  EXPECT_EQ(policyBody(true, allowed, disabled, {}),
            Json::parse(R"({"models_restricted":true,"allowed_models":["Zeta","claude","gone","gpt-5"],
                            "disabled_tools":["files","tool:run","web"]})"));
  const QList<Json> models = {Json{{"id", "claude"}}, Json{{"id", "gpt-5"}}, Json{{"id", "Zeta"}}};
  EXPECT_EQ(policyBody(false, allowed, {}, models)["allowed_models"], Json({"Zeta", "claude", "gpt-5"}));
}

// ---- Tool groups ----------------------------------------------------------

TEST(AdminTools, GroupNormalisation) {
  const Json web = Json::parse(R"({"id":"web","tools":[{"name":"search"},{"name":"fetch"},{"name":"shot"}]})");
  QSet<QString> d;

  toggleSingleTool(d, web, "fetch");
  EXPECT_EQ(d, QSet<QString>({"tool:fetch"}));
  EXPECT_EQ(groupState(web, d), GroupState::partial);
  EXPECT_EQ(toolGroupSubtitle(web, d), "Отключено 1 из 3");

  // One click on a partial group turns every tool on and leaves no key.
  toggleToolGroup(d, web);
  EXPECT_TRUE(d.isEmpty());

  // The last tool off folds to the group id.
  toggleSingleTool(d, web, "search");
  toggleSingleTool(d, web, "fetch");
  toggleSingleTool(d, web, "shot");
  EXPECT_EQ(d, QSet<QString>({"web"}));
  EXPECT_EQ(groupState(web, d), GroupState::off);
  EXPECT_EQ(toolGroupSubtitle(web, d), "3 инструмента · отключено");

  // A tool of an off group back on: the others stay off one by one.
  toggleSingleTool(d, web, "shot");
  EXPECT_EQ(d, QSet<QString>({"tool:search", "tool:fetch"}));

  // A fully on group switches off as one entry.
  d.clear();
  toggleToolGroup(d, web);
  EXPECT_EQ(d, QSet<QString>({"web"}));
  toggleToolGroup(d, web);
  EXPECT_TRUE(d.isEmpty());
  EXPECT_EQ(toolGroupSubtitle(web, d), "3 инструмента");
}

TEST(AdminTools, GroupWithoutToolsFlipsItsIdAlone) {
  const Json empty = Json::parse(R"({"id":"memory","description":"Память","tools":["x", 3]})");
  QSet<QString> d = {"tool:other"};
  EXPECT_EQ(disabledCountInGroup(empty, d), 0);
  EXPECT_EQ(toolGroupSubtitle(empty, d), "Память");
  toggleToolGroup(d, empty);
  EXPECT_EQ(d, QSet<QString>({"tool:other", "memory"}));
  EXPECT_EQ(groupState(empty, d), GroupState::off);
  EXPECT_EQ(toolGroupSubtitle(empty, d), "Память · отключено");
  toggleToolGroup(d, empty);
  EXPECT_EQ(d, QSet<QString>({"tool:other"}));
}

TEST(AdminTools, ToolsWordMatchesIcuRussianPlurals) {
  EXPECT_EQ(toolsWord(1), "1 инструмент");
  EXPECT_EQ(toolsWord(3), "3 инструмента");
  EXPECT_EQ(toolsWord(11), "11 инструментов");
  EXPECT_EQ(toolsWord(22), "22 инструмента");
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale("ru"), status));
  ASSERT_TRUE(U_SUCCESS(status));
  for (int n = 0; n <= 1200; ++n) {
    std::string form;
    rules->select(n).toUTF8String(form);
    const char* word = form == "one" ? " инструмент" : form == "few" ? " инструмента" : " инструментов";
    EXPECT_EQ(toolsWord(n), QString::number(n) + QString::fromUtf8(word)) << n;
  }
}

// ---- Models ---------------------------------------------------------------

TEST(AdminModels, ProviderOrderServerThenFixedThenSorted) {
  const QList<Json> providers = {Json{{"id", "kimi"}}, Json{{"id", "nothing-kept"}}, Json{{"id", "kimi"}}};
  const QStringList keys = {"zeta", "other", "claude", "kimi", "chatgpt", "alpha"};
  EXPECT_EQ(orderedProviders(providers, keys), QStringList({"kimi", "chatgpt", "claude", "alpha", "other", "zeta"}));
}

TEST(AdminModels, SearchKeepsWholeProviderByItsLabel) {
  const QList<Json> models = {
      Json{{"id", "glm-4"}, {"provider", "zai"}},
      Json{{"id", "glm-5"}, {"provider", "zai"}, {"label", "Ultra"}},
      Json{{"id", "gpt-5"}, {"provider", "chatgpt"}},
      Json{{"id", "local"}},
  };
  const QList<ProviderModels> byLabel = modelSections(models, {}, QStringLiteral(" Z.AI "));
  ASSERT_EQ(byLabel.size(), 1);
  EXPECT_EQ(byLabel[0].id, "zai");
  EXPECT_EQ(byLabel[0].models.size(), 2);

  const QList<ProviderModels> all = modelSections(models, {}, {});
  ASSERT_EQ(all.size(), 3);
  EXPECT_EQ(all[0].id, "chatgpt");
  EXPECT_EQ(all[1].id, "zai");
  EXPECT_EQ(all[2].id, "other");
  EXPECT_EQ(providerLabel("other", {}, all[2].models), "other");
  EXPECT_TRUE(modelSections(models, {}, "nothing").isEmpty());
}

TEST(AdminModels, LabelAndAvailabilityPrecedence) {
  const QList<Json> models = {Json{{"id", "m1"}}, Json{{"id", "m2"}, {"provider_label", "Из модели"}, {"provider_available", false}}};
  const QList<Json> providers = {Json{{"id", "claude"}},
                                 Json{{"id", "claude"}, {"label", "Claude Team"}, {"available", true}}};
  EXPECT_EQ(providerLabel("claude", providers, models), "Claude Team");
  EXPECT_EQ(providerLabel("claude", {}, models), "Из модели");
  EXPECT_EQ(providerLabel("claude", {}, {}), "Claude");
  EXPECT_EQ(providerLabel("mystery", {}, {}), "mystery");

  // The server's provider entry wins over its models.
  EXPECT_TRUE(providerAvailable("claude", providers, models));
  EXPECT_FALSE(providerAvailable("claude", {Json{{"id", "claude"}, {"available", "yes"}}},
                                 {Json{{"provider_available", true}}}));
  EXPECT_FALSE(providerAvailable("claude", {}, models));
  EXPECT_TRUE(providerAvailable("claude", {}, {Json{{"id", "m"}}}));
}

TEST(AdminModels, RowTextsAndValidCount) {
  EXPECT_EQ(modelSubtitle(Json{{"id", "a"}}), std::nullopt);
  EXPECT_EQ(modelSubtitle(Json{{"id", "a"}, {"hidden", true}}), "скрыт у администратора");
  EXPECT_EQ(modelSubtitle(Json{{"id", "a"}, {"label", "A"}, {"hidden", true}}), "a · скрыт у администратора");
  EXPECT_EQ(selectedValidCount({"a", "gone"}, {Json{{"id", "a"}}, Json{{"id", "b"}}}), 1);
  EXPECT_EQ(selectedValidCount({"gone"}, {Json{{"id", "a"}}}), 0);
}

// ---- Sharing --------------------------------------------------------------

TEST(AdminSharing, GrantsMatchByKindAndIdAsText) {
  const QList<Json> resources = {Json{{"kind", "mcp"}, {"id", 5}}, Json{{"kind", "skill"}, {"id", "5"}}};
  const QList<Json> grants = {Json{{"id", 1}, {"kind", "mcp"}, {"resource_id", "5"}},
                              Json{{"id", 2}, {"kind", "device"}, {"resource_id", 5}},
                              Json{{"id", 3}, {"kind", "skill"}, {"resource_id", 5}}};
  EXPECT_EQ(idOf(*grantFor(resources[0], grants)), "1");
  EXPECT_EQ(idOf(*grantFor(resources[1], grants)), "3");
  const QList<Json> orphans = orphanGrants(grants, resources);
  ASSERT_EQ(orphans.size(), 1);
  EXPECT_EQ(idOf(orphans[0]), "2");
  EXPECT_EQ(grantsOfUser({Json{{"recipient_id", 9}}, Json{{"recipient_id", "8"}}}, "9").size(), 1);
}

TEST(AdminSharing, RowSubtitles) {
  const Json mcp = Json::parse(R"({"kind":"mcp","id":"m","machine_name":"studio","enabled":false,
                                  "tools":["a","b","c","d","e","a"]})");
  const Json grant = Json::parse(R"({"kind":"mcp","resource_id":"m","tools":["a","c","zz"]})");
  EXPECT_EQ(resourceSubtitle(mcp, std::nullopt), "studio · выключен у вас · 5 инструментов · не выдан");
  EXPECT_EQ(resourceSubtitle(mcp, grant), "studio · выключен у вас · выдано 2 из 5 инстр.");
  EXPECT_EQ(mcpNewTools(mcp, grant), QStringList({"b", "d", "e"}));
  Json withNew = mcp;
  withNew["new_tools"] = Json::array();
  EXPECT_TRUE(mcpNewTools(withNew, grant).isEmpty());

  const Json device = Json::parse(R"({"kind":"device","id":1,"online":null,"platform":"macos","agent_version":"1.4"})");
  EXPECT_EQ(resourceSubtitle(device, std::nullopt), "Не в сети · macOS · агент 1.4 · не выдан");
  EXPECT_EQ(resourceSubtitle(Json{{"kind", "device"}}, Json::object()), "доступ есть");
  EXPECT_EQ(resourceSubtitle(Json{{"kind", "skill"}, {"description", "  "}}, std::nullopt), "Навык · не выдан");
  EXPECT_EQ(resourceSubtitle(Json{{"kind", "router"}}, std::nullopt), "Модели и медиа · не выдан");
  EXPECT_EQ(resourceSubtitle(Json{{"kind", "odd"}}, std::nullopt), "odd · не выдан");
}

TEST(AdminSharing, GrantBodiesAndWhoCanBeGiven) {
  EXPECT_EQ(grantBody("9", Json{{"kind", "skill"}, {"id", 4}}, {"x"}),
            Json::parse(R"({"recipient_id":"9","kind":"skill","resource_id":4,"tools":[],"accept_risk":false})"));
  EXPECT_EQ(grantBody("9", Json{{"kind", "mcp"}, {"id", "m"}}, {"a", "b"})["tools"], Json({"a", "b"}));
  EXPECT_TRUE(grantBody("9", Json{{"kind", "device"}, {"id", "d"}}, {})["accept_risk"].get<bool>());

  const Json ok = Json{{"active", true}, {"apps", {"velmora"}}};
  EXPECT_TRUE(resourceToggleable(ok, false));
  EXPECT_FALSE(resourceToggleable(Json{{"active", false}, {"apps", {"velmora"}}}, false));
  EXPECT_FALSE(resourceToggleable(Json{{"active", true}, {"apps", "velmora"}}, false));
  EXPECT_TRUE(resourceToggleable(Json{{"active", false}}, true));
}
