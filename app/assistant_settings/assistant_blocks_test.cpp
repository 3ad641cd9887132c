#include "assistant_settings/assistant_blocks.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryFile>

#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/ui_test_util.h"

namespace assistant_settings {
namespace {

TEST(AddedChip, Table) {
  QStringList full;
  for (int i = 0; i < 200; ++i) full << QString::number(i);
  const QString frog = QString::fromUtf8("\xF0\x9F\x90\xB8");
  struct Case {
    const char* name;
    QStringList values;
    QString text;
    std::optional<QStringList> out;
  };
  const Case cases[] = {
      {"blank", {"a"}, "   ", std::nullopt},
      {"trimmed", {"a"}, "  b ", QStringList{"a", "b"}},
      {"duplicate", {"Olga"}, "Olga", std::nullopt},
      {"other case is new", {"Olga"}, "olga", QStringList{"Olga", "olga"}},
      {"200 already", full, "new", std::nullopt},
      {"250 cut to 200", {}, QString(250, 'x'), QStringList{QString(200, 'x')}},
      {"cut keeps a pair whole", {}, QString(199, 'x') + frog, QStringList{QString(199, 'x')}},
  };
  for (const Case& c : cases) EXPECT_EQ(addedChip(c.values, c.text), c.out) << c.name;
}

TEST(SourceArgs, ParsedAndShown) {
  EXPECT_EQ(parsedSourceArgs("  "), Json::object());
  EXPECT_EQ(parsedSourceArgs("{\"limit\": 20}"), (Json{{"limit", 20}}));
  for (const char* bad : {"[1]", "5", "limit", "{\"a\":", "null"}) EXPECT_FALSE(parsedSourceArgs(bad)) << bad;
  EXPECT_EQ(shownSourceArgs(Json::object()), "");
  EXPECT_EQ(shownSourceArgs(Json{{"b", 1}, {"a", {{"x", "да"}}}}), "{\n  \"b\": 1,\n  \"a\": {\n    \"x\": \"да\"\n  }\n}");
}

// jq prints the same parameters the same way (key order kept).
TEST(SourceArgs, ShownAsJqIndentTwo) {
  if (QProcess::execute("jq", {"--version"}) != 0) GTEST_SKIP() << "jq is not installed";
  const Json samples[] = {
      Json{{"chats", {"Семья", "Работа"}}, {"limit", 20}},
      Json{{"z", -7}, {"a", {{"deep", {{"er", {1, 2, {{"k", "v \"q\""}}}}}}}}, {"m", nullptr}, {"t", true}},
      Json{{"empty", Json::object()}, {"list", Json::array()}, {"big", 12345678901234}},
  };
  for (const Json& args : samples) {
    QProcess jq;
    jq.start("jq", {"--indent", "2", "."});
    jq.write(QByteArray::fromStdString(args.dump()));
    jq.closeWriteChannel();
    ASSERT_TRUE(jq.waitForFinished());
    EXPECT_EQ(shownSourceArgs(args) + "\n", QString::fromUtf8(jq.readAllStandardOutput()));
  }
}

TEST(SourceEditor, ServerChoiceAndMadeSource) {
  EXPECT_EQ(initialSourceServer({"sms", "tg"}, std::nullopt), "sms");
  EXPECT_EQ(initialSourceServer({"sms", "tg"}, AssistantMcpSource{"tg", "x", "", Json::object()}), "tg");
  EXPECT_EQ(initialSourceServer({"sms"}, AssistantMcpSource{"gone", "x", "", Json::object()}), "sms");
  EXPECT_EQ(initialSourceServer({}, AssistantMcpSource{"gone", "x", "", Json::object()}), "gone");

  std::map<QString, std::vector<AssistantMcpTool>> tools{{"sms", {{"sms_list", "Новые SMS"}}}};
  std::optional<AssistantMcpSource> saved;
  AddSourceView view({"sms", "tg"}, tools, std::nullopt, [&](const AssistantMcpSource& s) { saved = s; });
  auto* save = view.findChild<AppButton*>("source-save");
  EXPECT_FALSE(save->isEnabled());
  uitest::click(view.findChild<AppChip*>("source-tool-chip-sms_list"));
  EXPECT_TRUE(save->isEnabled());
  view.findChild<AppTextField*>("source-args")->setText("[1]");
  Q_EMIT qobject_cast<QPlainTextEdit*>(view.findChild<AppTextField*>("source-args")->input())->textChanged();
  EXPECT_FALSE(save->isEnabled());
  view.findChild<AppTextField*>("source-args")->setText("{\"limit\": 20}");
  uitest::settle();
  ASSERT_TRUE(save->isEnabled());
  uitest::click(save);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->toJson(), (Json{{"server", "sms"}, {"tool", "sms_list"}, {"args", {{"limit", 20}}}, {"label", "sms_list"}}));

  // A long tool names its label by its first 60 units; an edited source comes back equal.
  const AssistantMcpSource old{"gone", QString(70, 't'), "", Json{{"limit", 5}}};
  AddSourceView edit({"sms"}, tools, old, {});
  EXPECT_EQ(edit.server(), "sms");
  EXPECT_EQ(edit.findChild<AppTextField*>("source-tool")->text(), QString(70, 't'));
  EXPECT_EQ(edit.made().label, QString(60, 't'));
  const AssistantMcpSource same{"sms", "inbox", "SMS", Json{{"limit", 5}, {"from", {"a"}}}};
  AddSourceView unchanged({"sms"}, tools, same, {});
  EXPECT_EQ(unchanged.made().toJson(), same.toJson());
}

TEST(ChipsEditorView, AddsAndRemovesThroughTheCaller) {
  std::vector<QStringList> changes;
  ChipsEditor editor("vip", "Всегда важно (VIP)", "Адрес", {"a", "b", "c"}, [&](QStringList l) { changes.push_back(l); });
  uitest::click(editor.findChild<AppIconButton*>("rules-vip-del-1"));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], (QStringList{"a", "c"}));
  AppTextField* input = editor.findChild<AppTextField*>("rules-vip-input");
  input->setText("   ");
  uitest::click(editor.findChild<AppButton*>("rules-vip-add"));
  EXPECT_EQ(changes.size(), 1u);
  EXPECT_EQ(input->text(), "   ");
  input->setText("a");
  uitest::click(editor.findChild<AppButton*>("rules-vip-add"));
  EXPECT_EQ(changes.size(), 1u);
  EXPECT_EQ(input->text(), "");
  input->setText(" olga@example.com ");
  uitest::click(editor.findChild<AppButton*>("rules-vip-add"));
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1], (QStringList{"a", "b", "c", "olga@example.com"}));
  editor.setValues(changes[1]);
  uitest::settle();
  EXPECT_NE(editor.findChild<QWidget*>("rules-vip-chip-3"), nullptr);
}

}  // namespace
}  // namespace assistant_settings
