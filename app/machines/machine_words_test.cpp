#include "machines/machine_words.h"

#include <gtest/gtest.h>

#include <QProcess>

#include "platform/platform_utils.h"

namespace machines {
namespace {

Json rec(const char* text) { return Json::parse(text); }

TEST(MachineWords, States) {
  use24Override = true;
  const QDateTime today(QDate::currentDate(), QTime(9, 5));
  const QString todayIso = today.toOffsetFromUtc(today.offsetFromUtc()).toString(Qt::ISODate);
  const std::vector<std::tuple<Json, bool, QString>> cases = {
      {rec(R"({"status":"silent","online":true})"), false, "не отвечает"},
      {rec(R"({"online":true})"), false, "в сети"},
      {rec(R"({})"), false, "не в сети"},
      {rec(R"({})"), true, "ещё не подключалась"},
      {rec(R"({"status":"online","rtt_ms":99})"), true, "в сети · отклик <0,1 с"},
      {rec(R"({"status":"online","rtt_ms":100})"), true, "в сети · отклик 0,1 с"},
      {rec(R"({"status":"online","rtt_ms":1234})"), true, "в сети · отклик 1,2 с"},
      {rec(R"({"status":"online","rtt_ms":"5"})"), true, "в сети"},
      {rec(R"({"status":"online","rtt_ms":1234})"), false, "в сети"},
      {Json{{"status", "silent"}, {"last_seen_at", todayIso.toStdString()}}, false, "не отвечает с 09:05"},
      {Json{{"status", "silent"}, {"heard_at", "garbage"}, {"last_seen_at", todayIso.toStdString()}}, false,
       "не отвечает"},
      {rec(R"({"status":"offline","last_seen_at":"nope"})"), true, "ещё не подключалась"},
  };
  for (const auto& [record, full, want] : cases) EXPECT_EQ(machineState(record, full), want) << record.dump();
  const QDateTime now(QDate(2026, 6, 1), QTime(12, 0));
  const QDateTime march(QDate(2025, 3, 5), QTime(14, 3));
  EXPECT_EQ(seenAt(Json(march.toOffsetFromUtc(march.offsetFromUtc()).toString(Qt::ISODate).toStdString()), now),
            "5 мар, 14:03");
  use24Override.reset();
}

TEST(MachineWords, CountsAndFacts) {
  const std::vector<std::pair<Json, QString>> busy = {
      {0, ""}, {-2, ""}, {Json(), ""}, {"3", ""}, {1, "1 чат"}, {3, "3 чата"}, {5, "5 чатов"},
      {11, "11 чатов"}, {21, "21 чат"}, {22, "22 чата"}, {112, "112 чатов"}, {2.7, "2 чата"}};
  for (const auto& [v, want] : busy) EXPECT_EQ(busyWords(v), want) << v.dump();
  using Facts = std::vector<std::pair<QString, QString>>;
  EXPECT_EQ(machineFacts(rec(R"({"platform":"linux","info":{"os":" ","os_version":"12","cpu":"Ryzen","arch":"x86_64",
             "cpus":8,"memory_gb":15.6,"gpu":"","apps":{"git":"2.39","node":null},"version":"1.4"}})")),
            (Facts{{"Система", "Linux 12"}, {"Процессор", "Ryzen · x86_64 · 8 ядер"}, {"Память", "16 ГБ"},
                   {"Программы", "git 2.39, node"}, {"Агент", "1.4"}}));
  EXPECT_EQ(machineFacts(rec(R"({"platform":"bsd","info":{"os_version":"14","cpus":1,"memory_gb":9.96}})")),
            (Facts{{"Система", "14"}, {"Процессор", "1 ядро"}, {"Память", "10,0 ГБ"}}));
  EXPECT_EQ(machineFacts(rec(R"({"platform":"macos"})")), (Facts{{"Система", "macOS"}}));
  EXPECT_EQ(machineFacts(rec(R"({"info":{"cpu":null,"cpu_model":"M2","cpus":4,"memory_gb":0}})")),
            (Facts{{"Процессор", "M2 · 4 ядра"}}));
}

TEST(MachineWords, PermissionsSummary) {
  const Json three = rec(R"({"grants":["a","b","c"],"info":{"permissions":{"a":"granted","b":{"state":"granted"},
                          "c":{"status":"denied"}}}})");
  EXPECT_EQ(permissionsSummary(three), "права: 2 из 3");
  EXPECT_EQ(permissionsSummary(rec(R"({"grants":["a","b","c"]})")), "");
  EXPECT_EQ(permissionsSummary(rec(R"({"grants":[],"info":{"permissions":{}}})")), "");
}

TEST(MachineWords, InstallCommandOnlyForPlainHttps) {
  EXPECT_EQ(installCommand("https://v.example//", "linux"),
            "sudo bash -c \"$(curl -fsSL https://v.example/v1/machine-agent/install.sh)\"");
  EXPECT_EQ(installCommand("https://v.example", "macos"), "bash <(curl -fsSL https://v.example/v1/machine-agent/install.sh)");
  EXPECT_EQ(installCommand("https://v.example", "windows"),
            "& ([scriptblock]::Create((irm https://v.example/v1/machine-agent/install.ps1)))");
  for (const char* bad : {"http://v.example", "https://v.example/$(id)", "https://v.example/`id`",
                          "https://v.ex ample", "https://v.example/\"x", "https://", "ftp://x", "https://v.example/;reboot", "https://v.example/&x"}) {
    EXPECT_EQ(installCommand(bad, "linux"), "") << bad;
  }
}

TEST(MachineWords, BashParsesEveryInstallCommand) {
  for (const char* server : {"https://v.example", "https://v.example:8443/base/", "https://x.y/a-b_c.d~e?f=1"}) {
    for (const char* platform : {"linux", "macos"}) {
      const QString line = installCommand(server, platform);
      ASSERT_FALSE(line.isEmpty());
      QProcess bash;
      bash.start("bash", {"-n", "-c", line});
      ASSERT_TRUE(bash.waitForFinished(-1));
      EXPECT_EQ(bash.exitCode(), 0) << line.toStdString() << bash.readAllStandardError().toStdString();
    }
  }
}

}  // namespace
}  // namespace machines
