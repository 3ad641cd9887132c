#include "internal/dialogs/dialogs.h"

#include <gtest/gtest.h>

#include "internal/info/env.h"

namespace {

using Args = std::vector<std::string>;

TEST(Dialogs, TheDialogAlwaysGetsAUtf8Locale) {
  struct Case {
    dialogs::EnvList env;
    std::string want;  // LC_ALL after
  } cases[] = {
      {{"LANG=C"}, "C.UTF-8"},
      {{}, "C.UTF-8"},
      {{"LANG=ru_RU.UTF-8"}, ""},
      {{"LC_CTYPE=en_US.utf8", "LANG=C"}, ""},
      {{"LC_ALL=POSIX", "LANG=ru_RU.UTF-8"}, "C.UTF-8"},
      {{"LC_ALL=ru_RU.KOI8-R"}, "C.UTF-8"},
  };
  for (const Case& c : cases) {
    const dialogs::EnvList got = dialogs::Utf8Locale(c.env);
    EXPECT_EQ(info::Getenv(got, "LC_ALL"), c.want) << (c.env.empty() ? "(none)" : c.env[0]);
  }
}

TEST(Dialogs, RequestsBecomeZenityArguments) {
  const dialogs::Request ask{"Адрес:", {"Отмена", "Продолжить"}, true, "wss://", false};
  const dialogs::EnvList env = dialogs::RequestEnv(ask, "/no/such/icon");
  EXPECT_EQ(env, (dialogs::EnvList{"VELMORA_UI_TITLE=Velmora Agent", "VELMORA_UI_TEXT=Адрес:",
                                   "VELMORA_UI_BUTTONS=Отмена\nПродолжить", "VELMORA_UI_INPUT=1",
                                   "VELMORA_UI_HIDDEN=0", "VELMORA_UI_DEFAULT=wss://",
                                   "VELMORA_UI_ICON=/no/such/icon"}));
  // A missing icon file is left out.
  EXPECT_EQ(
      dialogs::ZenityArgs(env),
      (Args{"zenity", "--entry", "--title=Velmora Agent", "--text=Адрес:", "--entry-text=wss://",
            "--ok-label=Продолжить", "--cancel-label=Отмена", "--width=520"}));

  dialogs::Request secret = ask;
  secret.Text = "kv_…";
  secret.Hidden = true;
  secret.Default = "--help";  // a value, never an option of its own
  const Args hidden = dialogs::ZenityArgs(dialogs::RequestEnv(secret, "/bin/sh"));
  EXPECT_EQ(hidden[3], "--text=kv__…");  // shown as it is, not as a mnemonic
  EXPECT_EQ(hidden[4], "--window-icon=/bin/sh");
  EXPECT_EQ(hidden[5], "--entry-text=--help");
  EXPECT_EQ(hidden[6], "--hide-text");

  const dialogs::Request choose{
      "<b>Статус</b>", {"Журнал", "Разрешения…", "Готово"}, false, "", false};
  EXPECT_EQ(dialogs::ZenityArgs(dialogs::RequestEnv(choose, "")),
            (Args{"zenity", "--info", "--title=Velmora Agent", "--text=<b>Статус</b>",
                  "--no-markup", "--ok-label=Готово", "--extra-button=Журнал",
                  "--extra-button=Разрешения…", "--width=520"}));
}

TEST(Dialogs, ZenityAnswersAndTheirSplit) {
  const dialogs::EnvList ask =
      dialogs::RequestEnv({"t", {"Отмена", "Продолжить"}, true, "", true}, "");
  const dialogs::EnvList choose =
      dialogs::RequestEnv({"t", {"Журнал", "Разрешения…", "Готово"}, false, "", false}, "");
  struct Case {
    const char* name;
    const dialogs::EnvList& env;
    int code;
    std::string out, answer;
  } cases[] = {
      {"ok with text", ask, 0, "  kv_x  \n", "Продолжить\n  kv_x  "},
      {"cancel", ask, 1, "", "Отмена\n"},
      {"closed entry", ask, -1, "", ""},
      {"default button", choose, 0, "", "Готово"},
      {"extra button", choose, 1, "Журнал\n", "Журнал"},
      {"closed window", choose, 1, "", ""},
      {"a text that is no button", choose, 1, "Другое\n", ""},
      {"zenity failing", choose, 255, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dialogs::FromZenity(c.env, c.code, c.out), c.answer) << c.name;
  }

  struct Split {
    std::string answer;
    bool input;
    dialogs::Answer want;
  } splits[] = {
      {"", false, {"", "", false}},
      {"\r\n\n", true, {"", "", false}},
      {"Готово\r\n", false, {"Готово", "", true}},
      {" Продолжить \n a b \r\r\n", true, {"Продолжить", " a b ", true}},
      {"Продолжить", true, {"Продолжить", "", true}},
      {"OK\nline\nmore", true, {"OK", "line\nmore", true}},
  };
  for (const Split& s : splits) {
    const dialogs::Answer a = dialogs::Split(s.answer, s.input);
    EXPECT_EQ(a.Button, s.want.Button) << s.answer;
    EXPECT_EQ(a.Text, s.want.Text) << s.answer;
    EXPECT_EQ(a.Pressed, s.want.Pressed) << s.answer;
  }

  // A pressed button is told by its place among the request's.
  const dialogs::Request asked{"t", {"Журнал", "Разрешения…", "Готово"}, false, "", false};
  const std::pair<std::string, std::optional<size_t>> pressed[] = {
      {"Разрешения…\n", 1}, {"Готово", 2}, {"", std::nullopt}, {"Другое", std::nullopt}};
  for (const auto& [answer, index] : pressed)
    EXPECT_EQ(dialogs::Pressed(asked, dialogs::Split(answer, false)), index) << answer;
}

}  // namespace
