// The split of assistant replies, the shown text, the service messages, the
// state words and widths, and an approval card's details.

#include "assistant/bubbles.h"

#include <gtest/gtest.h>

#include "assistant/approval_details.h"

namespace {

using assistant::AssistantPart;
using assistant::AssistantPartKind;
using assistant::splitAssistantParts;

QString q(const char* text) { return QString::fromUtf8(text); }

// Parts as "b:", "r:" or "n:" and the text.
std::vector<QString> shape(const QString& text, bool live = false) {
  std::vector<QString> out;
  for (const AssistantPart& p : splitAssistantParts(text, live)) {
    const char* k = p.kind == AssistantPartKind::bubble ? "b:" : p.kind == AssistantPartKind::rich ? "r:" : "n:";
    out.push_back(QString::fromLatin1(k) + p.text);
  }
  return out;
}

using Shape = std::vector<QString>;

}  // namespace

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

TEST(AssistantSplit, ParagraphsMergeWhileShort) {
  const QString long40 = QString(40, u'д');
  const struct {
    const char* name;
    QString text;
    Shape want;
  } cases[] = {
      {"blank", q("  \n \r\n "), {}},
      {"two short", q("Привет!\n\nКак дела?"), {q("b:Привет!\n\nКак дела?")}},
      {"crlf", q("Привет!\r\n\r\nКак дела?"), {q("b:Привет!\n\nКак дела?")}},
      {"long first", long40 + q("\n\nА"), {q("b:") + long40, q("b:А")}},
      {"three then stop", q("Один.\n\nДва.\n\nТри, и ещё немного слов для длины.\n\nЧетыре."),
       {q("b:Один.\n\nДва.\n\nТри, и ещё немного слов для длины."), q("b:Четыре.")}},
      {"under forty after each merge", q("Один.\n\nДва.\n\nТри.\n\nЧетыре."), {q("b:Один.\n\nДва.\n\nТри.\n\nЧетыре.")}},
      {"lines stay", q("строка 1\nстрока 2"), {q("b:строка 1\nстрока 2")}},
      {"rich ends merging", q("А\n\n```\nx\n```\n\nБ"), {q("b:А"), q("r:```\nx\n```"), q("b:Б")}},
      {"fence mid paragraph", q("начало\n```py\nx = 1\n```\nконец"),
       {q("b:начало"), q("r:```py\nx = 1\n```"), q("b:конец")}},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(c.text), c.want) << c.name;
}

TEST(AssistantSplit, FencesCloseOnlyWithTheirOwnMark) {
  const struct {
    const char* text;
    Shape want;
  } cases[] = {
      {"````\na\n```\nb\n````\nпосле", {q("r:````\na\n```\nb\n````"), q("b:после")}},
      {"````\na\n`````\nпосле", {q("r:````\na\n`````"), q("b:после")}},
      {"```\na\n``` x\nb", {q("r:```\na\n``` x\nb")}},  // text after the mark: not closed
      {"~~~\na\n```\n~~~\nb", {q("r:~~~\na\n```\n~~~"), q("b:b")}},
      {"текст\n    ```\nкод", {q("b:текст\n    ```\nкод")}},  // four spaces: not a fence
      {"текст\n```\nне закрыт\n\nвсё ещё", {q("b:текст"), q("r:```\nне закрыт\n\nвсё ещё")}},
      {"```velmora-next\n[{\"t\":1}]\n```", {q("n:```velmora-next\n[{\"t\":1}]\n```")}},
      {"```Velmora-Next\nx\n```", {q("n:```Velmora-Next\nx\n```")}},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(q(c.text)), c.want) << c.text;
}

TEST(AssistantSplit, LiveOpenersAndSilentAnswers) {
  EXPECT_EQ(shape(q("Смотри:\n```python"), true), Shape{q("b:Смотри:")});
  EXPECT_EQ(shape(q("Смотри:\n```python\nx"), true), (Shape{q("b:Смотри:"), q("r:```python\nx")}));
  EXPECT_EQ(shape(q("```velmora-ne\n["), true), Shape{q("n:```velmora-ne\n[")});
  EXPECT_EQ(shape(q("```velmora-\n["), true), Shape{q("r:```velmora-\n[")});
  EXPECT_EQ(shape(q("```velmora-ne\n["), false), Shape{q("r:```velmora-ne\n[")});

  using assistant::assistantVisibleText;
  for (const char* hidden : {"N", "NO_", "HEART", "HEARTBEAT_OK", "NO_REPLY"})
    EXPECT_EQ(assistantVisibleText(q(hidden), true), QString()) << hidden;
  for (const char* shown : {"OK", "No reply", "NO REPLY", "no_"})
    EXPECT_EQ(assistantVisibleText(q(shown), true), q(shown)) << shown;
  EXPECT_EQ(assistantVisibleText(q(" NO_REPLY "), false), QString());
  EXPECT_EQ(assistantVisibleText(q("`HEARTBEAT_OK`"), false), QString());
  EXPECT_EQ(assistantVisibleText(q("NO_"), false), q("NO_"));
  EXPECT_EQ(assistantVisibleText(q("Пожар!\n[[alert:Critical]]  \n"), false), q("Пожар!"));
  EXPECT_EQ(assistantVisibleText(q("[[ALERT:SUPER_CRITICAL]]"), false), QString());
  EXPECT_EQ(assistantVisibleText(q("[[ALERT:LOW]]"), false), q("[[ALERT:LOW]]"));
  EXPECT_EQ(assistantVisibleText(q("a [[ALERT:NORMAL]] b"), false), q("a [[ALERT:NORMAL]] b"));
}

TEST(AssistantSplit, TablesPicturesAndFileLinks) {
  const struct {
    const char* text;
    Shape want;
  } cases[] = {
      {"Итоги:\n| a | b |\n|---|:--:|\n| 1 | 2 |\n\nдальше", {q("b:Итоги:"), q("r:| a | b |\n|---|:--:|\n| 1 | 2 |"), q("b:дальше")}},
      {"| один |\n| -- |\n| x |", {q("r:| один |\n| -- |\n| x |")}},
      {"a | b\nпросто текст", {q("b:a | b\nпросто текст")}},
      {"| a | b |\n|-|-|", {q("b:| a | b |\n|-|-|")}},  // one dash: not a separator
      {"| a |\n|--|--|\n| 1 |\n```\nx\n```", {q("r:| a |\n|--|--|\n| 1 |"), q("r:```\nx\n```")}},
      {"![a](1.png)\n\n![b](2.png)\n![c](3.png)", {q("r:![a](1.png)\n\n![b](2.png)\n![c](3.png)")}},
      {"![a](1.png)\n\n\n![b](2.png)", {q("r:![a](1.png)"), q("r:![b](2.png)")}},
      {"Файл:\n- **[отчёт](/work/out/r.md)**\nвсё", {q("b:Файл:"), q("r:- **[отчёт](/work/out/r.md)**"), q("b:всё")}},
      {"1) [a](<./мой файл.txt> \"заголовок\")", {q("r:1) [a](<./мой файл.txt> \"заголовок\")")}},
      {"[сайт](https://example.com)", {q("b:[сайт](https://example.com)")}},
      {"см. [файл](/work/a.md) тут", {q("b:см. [файл](/work/a.md) тут")}},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(q(c.text)), c.want) << c.text;
}

// A reply split at every delta as it streams (and two replies taking turns)
// gives what a split from the start gives.
TEST(AssistantSplit, StreamedDeltasSplitAsTheWholeText) {
  const QString replies[] = {
      q("Коротко.\n\nЕщё коротко.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\nпосле таблицы\n"
        "![a](1.png)\n\n![b](2.png)\n![c](3.png)\n\nтекст\n- [r](/work/r.md)\n```velmora-next\n{\"x\": 1}\n```\n"
        "````\n```\nвнутри\n`````\nabc | def\n|--|\nконец  \n\n\n"),
      q("Первая строка\r\nвторая\r\n\r\n~~~ py\r\nprint(1)\r\n~~~\r\n\r\n![x](y.png)\r\n\r\n| один |\r\n| -- |\r\n"),
  };
  for (const bool live : {true, false}) {
    for (const QString& reply : replies)
      for (const int step : {1, 3, 7})
        for (qsizetype end = 0; end <= reply.size() + step; end += step) {
          const QString shown = reply.left(end);
          ASSERT_EQ(splitAssistantParts(shown, live), assistant::splitAssistantPartsAnew(shown, live))
              << live << " " << step << " " << shown.toStdString();
        }
    for (qsizetype end = 0; end <= replies[0].size(); end += 5)
      for (const QString& reply : replies) {
        const QString shown = reply.left(end);
        ASSERT_EQ(splitAssistantParts(shown, live), assistant::splitAssistantPartsAnew(shown, live)) << end;
      }
  }
}

TEST(AssistantSplit, HostileRepliesLoseNothing) {
  QString big;
  for (int i = 0; i < 10'000; ++i) big += (i % 50 == 0 ? q("\n") : QString()) + q("строка ") + QString::number(i) + u'\n';
  big += q("```\nнезакрытый ") + QString(5'000'000 - big.size(), u'x');
  const auto parts = splitAssistantParts(big);
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(parts.back().kind, AssistantPartKind::rich);
  qsizetype kept = 0;
  for (const auto& p : parts) kept += p.text.count(u'x');
  EXPECT_EQ(kept, big.count(u'x'));
  EXPECT_TRUE(parts.front().text.startsWith(q("строка 0")));
}

TEST(AssistantMessages, ServiceMarkersAndWakePayloads) {
  using assistant::isAutoMessage;
  using assistant::isHiddenWakePayload;
  for (const char* yes : {"  🔔 Напоминание", "⏰ Будильник", "⚙ настройки", "⚙\uFE0F настройки", "☀ утро", "⏱\uFE0F таймер",
                          "[Служебное] x", "✓ Разрешено: rm", "\u2717 Отклонено", "\u2715 Отклонено", "⟳ повтор", "🪝 хук"})
    EXPECT_TRUE(isAutoMessage(q(yes))) << yes;
  for (const char* no : {"Привет 🔔", "", "✓ Готово", "Разрешено"}) EXPECT_FALSE(isAutoMessage(q(no))) << no;
  EXPECT_TRUE(isHiddenWakePayload(q(" ⏱ [Служебное: wake]")));
  EXPECT_TRUE(isHiddenWakePayload(q("🪝 <<<ДАННЫЕ id=5>>>")));
  EXPECT_FALSE(isHiddenWakePayload(q("⏱ таймер на 5 минут")));
  EXPECT_TRUE(isAutoMessage(q("⏱ таймер на 5 минут")));
  EXPECT_FALSE(isHiddenWakePayload(q("🔔 [Служебное: x]")));
  EXPECT_FALSE(isHiddenWakePayload(QString()));
}

// What the feed leaves out, with the composed check asked only when it decides.
TEST(AssistantMessages, HiddenInTheFeed) {
  struct Case {
    const char* role;
    const char* text;  // nullptr: no text
    bool assistantChat;
    bool composed;
    bool hidden;
    bool asked;  // whether the composed check was needed
  };
  const Case cases[] = {
      {"assistant", "⏱ [Служебное: wake]", true, false, false, false},
      {"user", "Привет", true, false, false, false},
      {"user", nullptr, true, false, false, false},
      {"user", "", true, false, false, false},
      {"user", " \t\n⏱ [Служебное: wake]", false, false, true, false},
      {"user", "\u00A0🪝 <<<ДАННЫЕ id=5>>>", false, false, true, false},  // a blank beyond ASCII
      {"user", "\u2028[Служебное] x", true, false, true, true},
      {"user", "  [Служебное] x", true, false, true, true},
      {"user", "[Служебное] x", true, true, false, true},
      {"user", "[Служебное] x", false, false, false, false},
      {"user", "[ссылка](x)", true, false, false, false},
      {"user", "🔔 Напоминание", true, false, true, true},
      {"user", "Сообщение номер 1", true, false, false, false},
      {"user", "\xff⏱ [Служебное: wake]", true, false, false, false},  // malformed before the marker
      {"user", " \xc2", true, false, false, false},                   // cut inside a character
  };
  // Past the head that is read first: blanks up to a marker cut at its edge.
  const std::string blanks(62, ' ');
  const std::string longWake = blanks + "🪝 <<<ДАННЫЕ id=5>>>";
  const std::string longPlain = blanks + "Привет";
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({"user", longWake.c_str(), false, false, true, false});
  all.push_back({"user", longPlain.c_str(), false, false, false, false});
  const std::string allBlankHead = std::string(70, ' ') + "🔔 Напоминание";
  all.push_back({"user", allBlankHead.c_str(), true, false, true, true});
  for (const Case& c : all) {
    Json message{{"id", "m1"}, {"role", c.role}};
    if (c.text) message["text"] = c.text;
    bool asked = false;
    const bool hidden = assistant::hiddenInFeed(message, c.assistantChat, [&] {
      asked = true;
      return c.composed;
    });
    EXPECT_EQ(hidden, c.hidden) << c.role << " " << (c.text ? c.text : "(none)");
    EXPECT_EQ(asked, c.asked) << c.role << " " << (c.text ? c.text : "(none)");
  }
}

TEST(AssistantWords, TasksStatesAndWidths) {
  const std::vector<std::pair<int, const char*>> words{{0, "0 поручений"}, {1, "1 поручение"}, {2, "2 поручения"},
                                                       {5, "5 поручений"}, {11, "11 поручений"}, {21, "21 поручение"},
                                                       {112, "112 поручений"}, {104, "104 поручения"}};
  for (const auto& [n, want] : words) EXPECT_EQ(assistant::tasksWord(n), q(want));
  EXPECT_EQ(assistant::assistantStatusText(3, true), q("печатает…"));
  EXPECT_EQ(assistant::assistantStatusText(0, false), q("на связи"));
  EXPECT_EQ(assistant::assistantStatusText(2, false), q("работает: 2 поручения"));
  EXPECT_EQ(assistant::assistantCardStatus(2, false, 1), q("выключен"));
  EXPECT_EQ(assistant::assistantCardStatus(2, true, 1), q("ждёт ответа"));
  EXPECT_EQ(assistant::assistantCardStatus(0, true, 0), q("на связи"));
  EXPECT_EQ(assistant::assistantCardStatus(1, true, 0), q("работает: 1 поручение"));

  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(assistant::assistantMineMaxWidth(1000), 800);
  EXPECT_EQ(assistant::assistantMineMaxWidth(1300), 960);
  EXPECT_DOUBLE_EQ(assistant::assistantMineMaxWidth(400), 344);
  EXPECT_EQ(assistant::assistantMineMaxWidth(150), 150);
  EXPECT_EQ(assistant::assistantMineMaxWidth(inf), 620);
  EXPECT_EQ(assistant::assistantBubbleMaxWidth(600), 600);
  EXPECT_EQ(assistant::assistantBubbleMaxWidth(500), 470);
  EXPECT_EQ(assistant::assistantBubbleMaxWidth(std::nan("")), 680);
}

TEST(AssistantApprovalDetails, RowsFromTheCardAndTheRequest) {
  AssistantApproval a;
  a.what = q("Запись файла");
  a.machine = q("Ноутбук");
  a.tool = q("write_file");
  a.summary = q("Записать отчёт");
  using Rows = std::vector<assistant::DetailRow>;
  EXPECT_EQ(assistant::approvalDetails(a, std::nullopt),
            (Rows{{q("Действие"), q("Запись файла")}, {q("Машина"), q("Ноутбук")}, {q("Инструмент"), q("write_file")},
                  {q("Что именно"), q("Записать отчёт")}}));

  const Json request = Json::parse(R"({"tool": "mcp", "server": "github", "command": "  ls  ", "cwd": "null",
      "file": "a.txt", "host": 5, "args": {"n": 3, "s": "да", "f": true, "l": [1], "m": {}, "z": null}})");
  EXPECT_EQ(assistant::approvalDetails(a, request), (Rows{{q("Действие"), q("Запись файла")},
                                                          {q("Машина"), q("Ноутбук")},
                                                          {q("Инструмент"), q("mcp · github")},
                                                          {q("Команда"), q("ls"), true},
                                                          {q("Файл"), q("a.txt")},
                                                          {q("Адрес"), q("5")},
                                                          {q("n"), q("3")},
                                                          {q("s"), q("да")}}));
  const auto mcp = assistant::approvalDetails(AssistantApproval{}, Json::parse(R"({"tool": "mcp", "input": {"q": "x"}})"));
  EXPECT_EQ(mcp, (Rows{{q("Инструмент"), q("mcp")}, {q("q"), q("x")}}));
  // An argument named like the command row is no command: the summary stays.
  const auto named = assistant::approvalDetails(a, Json{{"args", {{"Команда", "rm"}}}});
  EXPECT_EQ(named.back(), (assistant::DetailRow{q("Что именно"), q("Записать отчёт")}));
  const auto longCommand = assistant::approvalDetails(AssistantApproval{}, Json{{"command", std::string(2500, 'c')}});
  ASSERT_EQ(longCommand.size(), 1u);
  EXPECT_EQ(longCommand[0].second, QString(2000, u'c') + q("…"));

  AssistantApproval titled;
  EXPECT_EQ(assistant::approvalTitle(titled), q("Нужно ваше разрешение"));
  titled.taskTitle = q("Отчёт");
  EXPECT_EQ(assistant::approvalTitle(titled), q("Поручение «Отчёт» просит разрешения"));
  titled.what = q("Запись файла");
  EXPECT_EQ(assistant::approvalBriefLine(titled), q("Запись файла"));
  titled.brief = q("report.pdf");
  EXPECT_EQ(assistant::approvalBriefLine(titled), q("Запись файла: report.pdf"));
  titled.outcome = q("gone");
  EXPECT_EQ(assistant::approvalOutcomeLine(titled), q("Уже решено · Отчёт"));
  titled.taskTitle.clear();
  titled.outcome = q("allowed");
  EXPECT_EQ(assistant::approvalOutcomeLine(titled), q("Разрешено"));
}

}  // namespace
