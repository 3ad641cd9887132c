// Captions of federation records and the texts of federation failures; the
// money text against node's toFixed.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include "api/api_error.h"
#include "sharing/fed_captions.h"
#include "state/federation.h"

namespace {

using namespace sharing;

std::exception_ptr apiError(int status, const char* code) {
  return std::make_exception_ptr(ApiError(status, QString::fromUtf8(code)));
}

TEST(FedCaptions, ErrorsByCodeThenStatus) {
  EXPECT_EQ(fedError(apiError(429, "whatever")), "Слишком часто. Подождите немного");
  EXPECT_EQ(fedError(apiError(429, "bad_proof")), "Сервер не подтвердил связь. Создайте новый код и попробуйте снова");
  EXPECT_EQ(fedError(apiError(400, "not_supported")), "Сервер этого чата пока не умеет правку и повтор");
  EXPECT_EQ(fedError(apiError(400, "not_supported"), true), "Этот сервер пока не принимает проекты");
  EXPECT_EQ(fedError(apiError(502, "peer_unreachable")), "Сервер недоступен");
  EXPECT_EQ(fedError(std::make_exception_ptr(std::runtime_error("boom"))), "Не получилось. Попробуйте ещё раз");
  EXPECT_EQ(fedError(nullptr), "Не получилось. Попробуйте ещё раз");
}

TEST(FedCaptions, TurnCaptions) {
  EXPECT_FALSE(fedTurnCaption(Json("sponsored")));
  EXPECT_EQ(fedTurnCaption(Json{{"mode", "sponsored"}}), "за счёт хозяина");
  EXPECT_EQ(fedTurnCaption(Json{{"mode", "sponsored"}, {"payer", " Анна "}}), "за счёт Анна");
  EXPECT_EQ(fedTurnCaption(Json{{"model_label", " GPT "},
                                {"initiator", {{"name", " "}, {"handle", "bob"}, {"server", "b.example"}}},
                                {"mode", "own"},
                                {"cut", true}}),
            "GPT · запустил bob (b.example) · своими моделями · ответ обрезан");
  EXPECT_EQ(fedTurnCaption(Json{{"initiator", "bob"}, {"cut", "true"}}), "своими моделями");
}

TEST(FedCaptions, ProjectCaptionsReadsAndRoles) {
  const Json twice = {{"federated",
                       {{"side", "host"},
                        {"servers", {{{"server", "b"}, {"server_name", "Бета"}}, {{"server", "b"}, {"server_name", "Бета"}},
                                     {{"server", "c"}}}}}}};
  EXPECT_EQ(fedProjectHostCaption(twice), "Открыт серверу Бета, c");
  EXPECT_FALSE(fedProjectHostCaption(Json{{"federated", {{"side", "host"}, {"servers", Json::array()}}}}));
  EXPECT_EQ(fedProjectHostCaption(Json{{"federated", {{"side", "mirror"}, {"server", "b"}, {"owner_handle", "bob"}}}}),
            "Проект на сервере b · хозяин bob");
  EXPECT_TRUE(isSharedProject(Json{{"federated", {{"side", "mirror"}}}}));

  EXPECT_EQ(readCaption(Json(0)), "прочитал(а) всё");
  EXPECT_EQ(readCaption(Json(3)), "не прочитано: 3");
  EXPECT_FALSE(readCaption(Json("3")));
  EXPECT_FALSE(readCaption(Json()));
  EXPECT_EQ(fedRoleName("viewer"), "Просмотр");
  EXPECT_EQ(fedRoleName("owner"), "Редактор");
  EXPECT_EQ(authorServerName(Json{{"author_server_name", "  b.example "}}), "b.example");
  EXPECT_FALSE(authorServerName(Json{{"author_server_name", " "}}));
  EXPECT_TRUE(isHostModel(QStringLiteral("host:m1")));
  EXPECT_FALSE(isHostModel(std::nullopt));
}

TEST(FedCaptions, TurnWords) {
  struct Case {
    qint64 n;
    const char* text;
  } cases[] = {{1, "1 ход"},    {21, "21 ход"},    {-1, "-1 ход"},    {2, "2 хода"},   {4, "4 хода"},
               {22, "22 хода"}, {0, "0 ходов"},   {5, "5 ходов"},   {11, "11 ходов"}, {12, "12 ходов"},
               {14, "14 ходов"}, {111, "111 ходов"}};
  for (const auto& c : cases) EXPECT_EQ(fedTurnsWord(c.n), QString::fromUtf8(c.text)) << c.n;
}

// Node's Number.prototype.toFixed decides every amount, ties included.
TEST(FedCaptions, UsdAgreesWithNodeToFixed) {
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (node.isEmpty()) GTEST_SKIP() << "no node";
  const std::vector<double> amounts = {0,      -0.0,   0.005,  0.015, 0.125,  1.005,  2.675, 99.99, 99.995,
                                       99.999, 100,    100.5,  250.6, 0.5,    1.5,    2.5,   -0.001, -2.5,
                                       1e20,   1e21,   123456.5, 0.045, 10.235, 1234.5};
  Json list = Json::array();
  for (double a : amounts) list.push_back(a);
  const QString script = QStringLiteral(
      "const xs = JSON.parse(process.argv[1]);"
      "console.log(JSON.stringify(xs.map(x => '$' + x.toFixed(x >= 100 ? 0 : 2))));");
  QProcess proc;
  proc.start(node, {QStringLiteral("-e"), script, QString::fromStdString(list.dump())});
  ASSERT_TRUE(proc.waitForFinished(60000));
  ASSERT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
  const Json theirs = jsonParse(proc.readAllStandardOutput().toStdString());
  ASSERT_EQ(theirs.size(), amounts.size());
  for (std::size_t i = 0; i < amounts.size(); ++i)
    EXPECT_EQ(fedUsd(amounts[i]).toStdString(), theirs[i].get<std::string>()) << amounts[i];
  EXPECT_EQ(fedUsd(std::nan("")), "$NaN");
}

}  // namespace
