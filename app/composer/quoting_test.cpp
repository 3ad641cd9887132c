#include "composer/quoting.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include "ui/tokens/app_tokens.h"
#include "ui/ui_test_util.h"

namespace {

std::string u(const QString& s) { return s.toStdString(); }

TEST(QuotingCompose, QuoteLinesInFrontOfText) {
  struct Case {
    QString quote, text, want;
  };
  const QString long1501 = QString(1499, QLatin1Char('a')) + QStringLiteral(" b");
  const Case cases[] = {
      {"первая\n\n  вторая  ", "  ответ ", "> первая\n>\n>   вторая\n\nответ"},
      {"a\r\nb", "", "> a\n> b"},
      {"  \n ", "  as is  ", "  as is  "},
      {"x", " \n ", "> x"},
      {long1501, "t", "> " + QString(1499, QLatin1Char('a')) + QStringLiteral("…\n\nt")},
  };
  for (const Case& c : cases) EXPECT_EQ(u(composeQuoted(c.quote, c.text)), u(c.want)) << u(c.quote);
}

TEST(QuotingCompose, SplitFindsTheQuoteAgain) {
  struct Case {
    QString text;
    QString body;
    std::optional<QString> quote;
  };
  const Case cases[] = {
      {"> one\n>  two \n\nbody\nmore ", "body\nmore", "one\n two"},
      {"> only\n> quote", "", "only\nquote"},
      {"> line\nbody", "> line\nbody", std::nullopt},
      {">\n>  \n\nbody", ">\n>  \n\nbody", std::nullopt},
      {"plain > text", "plain > text", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SplitText s = splitQuote(c.text);
    EXPECT_EQ(u(s.body), u(c.body)) << u(c.text);
    EXPECT_EQ(s.quote.has_value(), c.quote.has_value()) << u(c.text);
    if (s.quote && c.quote) {
      EXPECT_EQ(u(*s.quote), u(*c.quote));
    }
  }
  // What is composed splits back into the same quote and text.
  SplitText back = splitQuote(composeQuoted("a\n\nb", "текст"));
  EXPECT_EQ(u(back.body), "текст");
  EXPECT_EQ(u(back.quote.value_or("none")), "a\n\nb");
}

TEST(QuotingSnippet, EachRule) {
  struct Case {
    QString text;
    QString want;
  };
  const Case cases[] = {
      {"```js\ncode()\n```", ""},
      {"before\n```\nx\n```\nafter", "before after"},
      {"open\n~~~\nnever closed", "open"},
      {"NO_REPLY", ""},
      {"ok **no_reply** done", "ok done"},
      {"HEARTBEAT_OK\n", ""},
      {"**Итог:** [документ](https://x.ru/a)", "Итог: документ"},
      {"a <kavri:chronicle>secret</KAVRI:CHRONICLE> b", "a b"},
      {"tail <kavri:chronicle>to the end", "tail"},
      {"Делаю [[ПРОДОЛЖАЮ]] дальше", "Делаю дальше"},
      {"<b>жирный</b> текст", "жирный текст"},
      {"см. ![pic](a.png) тут", "см. тут"},
      {"| a | b |\n|---|:--:|\n| 1 | 2 |", "a b 1 2"},
      {"## Заголовок\n> цитата\n>> два", "Заголовок цитата > два"},
      {"__под__ ~~зач~~ `код` ``x``", "под зач код x"},
      {"a\uFFFCb\u0001c ok", "abc ok"},
      {"!!! ?? ..", ""},
      {"a ..", ""},
      {"ab", "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(u(readableReplySnippet(c.text)), u(c.want)) << u(c.text);
}

TEST(QuotingSnippet, Limits) {
  const QString words = QString(QStringLiteral("слово ")).repeated(100);
  const QString s = readableReplySnippet(words);
  EXPECT_LE(s.size(), 240);
  EXPECT_TRUE(s.endsWith(QStringLiteral("о…"))) << u(s);
  // No blank beyond 0.6 of the limit: cut hard.
  const QString hard = readableReplySnippet(QStringLiteral("ab ") + QString(300, QLatin1Char('x')));
  EXPECT_EQ(hard.size(), 240);
  // A limit below 8 counts as 8.
  EXPECT_EQ(u(readableReplySnippet(QStringLiteral("abcdefghij"), 2)), "abcdefg…");
  EXPECT_EQ(u(readableReplySnippet(QStringLiteral("abcdefgh"), 2)), "abcdefgh");
}

TEST(QuotingReply, JsonKeysInOrderAndBack) {
  ReplyTarget full{"m1", 7, "assistant", QStringLiteral("Ассистент"), "текст"};
  EXPECT_EQ(toReplyJson(full).dump(),
            R"({"id":"m1","seq":7,"role":"assistant","author_name":"Ассистент","snippet":"текст"})");
  ReplyTarget bare{"m2", std::nullopt, "user", std::nullopt, "s"};
  EXPECT_EQ(toReplyJson(bare).dump(), R"({"id":"m2","role":"user","snippet":"s"})");
  EXPECT_EQ(replyTargetFromJson(toReplyJson(full)), full);
  EXPECT_EQ(replyTargetFromJson(toReplyJson(bare)), bare);
  EXPECT_FALSE(replyTargetFromJson(Json::array()).has_value());
  // Hostile values: numeric ids and texts read as empty, seq beyond 2^53 as none.
  auto odd = replyTargetFromJson(Json::parse(R"({"id":5,"seq":1e300,"role":[],"snippet":{}})"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(u(odd->id), "");
  EXPECT_FALSE(odd->seq);
  EXPECT_EQ(replySeqOf(Json::parse(R"({"seq":4.9})")), 4);
  EXPECT_FALSE(replySeqOf(Json::parse(R"({"seq":9007199254740993})")));
  EXPECT_FALSE(replySeqOf(Json::parse(R"({"seq":"3"})")));
}

TEST(QuotingReply, TargetOfMessage) {
  auto isEvent = [](const QString& t) { return t.startsWith(QStringLiteral("[auto]")); };
  struct Case {
    const char* message;
    const char* author;
    const char* snippet;
  };
  const Case cases[] = {
      {R"({"id":"a","seq":3,"role":"assistant","text":"```\nx\n```"})", "Кира", "Сообщение"},
      {R"({"id":"b","text":"**Ответ** готов"})", "Кира", "Ответ готов"},
      {R"({"id":"c","role":"user","text":"Голосовое сообщение."})", "Вы", "Вложение"},
      {R"({"id":"d","role":"user","author_name":" Оля ","text":"> q\n\nсвоё"})", "Оля", "своё"},
      {R"({"id":"e","role":"user","text":"[auto] напоминание"})", "Событие", "[auto] напоминание"},
  };
  for (const Case& c : cases) {
    ReplyTarget t = replyTargetOf(Json::parse(c.message), QStringLiteral("Кира"), isEvent);
    EXPECT_EQ(u(t.authorName.value_or("none")), c.author) << c.message;
    EXPECT_EQ(u(t.snippet), c.snippet) << c.message;
  }
  ReplyTarget over = replyTargetOf(Json::parse(R"({"id":"f","role":"user","text":"всё"})"),
                                   QStringLiteral("Кира"), {}, QStringLiteral("> x\n\nчасть"));
  EXPECT_EQ(u(over.snippet), "часть");
  EXPECT_EQ(replyTargetOf(Json::parse(R"({"id":"g","seq":2.0})"), "K").seq, 2);
}

TEST(QuotingReply, ShownMessage) {
  ShownMessage quoted = shownMessage(Json::parse(R"({"role":"user","text":"> q\n\nbody"})"));
  EXPECT_EQ(u(quoted.quote.value_or("none")), "q");
  EXPECT_EQ(u(quoted.body), "body");
  EXPECT_FALSE(quoted.replyTitle);

  ShownMessage reply = shownMessage(Json::parse(
      R"({"id":"n","role":"user","text":"> q\n\nbody","reply_to":{"id":"m","role":"assistant","author_name":" ","snippet":""}})"));
  EXPECT_EQ(u(reply.replyTitle.value_or("none")), "Ассистент");
  EXPECT_EQ(u(reply.replyText), "Сообщение");
  EXPECT_EQ(u(reply.body), "body");
  EXPECT_EQ(u(reply.focusId), "m");
  EXPECT_FALSE(reply.quote);

  ShownMessage odd = shownMessage(
      Json::parse(R"({"role":"assistant","text":"same","reply_to":{"id":7,"role":"bot","snippet":"s"}})"),
      QStringLiteral("same"));
  EXPECT_EQ(u(*odd.replyTitle), "Ответ на сообщение");
  EXPECT_EQ(u(odd.focusId), "");
  EXPECT_EQ(u(odd.body), "");
  EXPECT_EQ(u(shownMessage(Json::parse(R"({"role":"user","text":5})")).body), "");
}

TEST(QuotingHolder, OneOfTwoPerDraftKey) {
  QuoteHolder h;
  QSignalSpy spy(&h, &QuoteHolder::changed);
  const ReplyTarget target{"m1", 1, "assistant", QStringLiteral("Кира"), "s"};

  h.setReply("k", target);
  h.set("k", "  цитата  ");
  EXPECT_FALSE(h.replyOf("k"));
  EXPECT_EQ(u(h.of("k").value_or("none")), "цитата");
  EXPECT_EQ(u(h.compose("k", "текст")), "> цитата\n\nтекст");
  h.setReply("k", target);
  EXPECT_FALSE(h.of("k"));
  EXPECT_EQ(u(h.compose("k", " текст ")), " текст ");
  EXPECT_EQ(spy.count(), 3);

  // Other keys are separate; ignored input and an empty clear do not notify.
  h.set("other", "q");
  EXPECT_TRUE(h.replyOf("k"));
  spy.clear();
  h.set("k", " \n ");
  h.setReply("k", ReplyTarget{"  ", {}, "user", {}, "s"});
  h.clear("none");
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(h.replyOf("k"), target);
  h.clear("k");
  EXPECT_EQ(spy.count(), 1);
  EXPECT_FALSE(h.replyOf("k"));
  EXPECT_EQ(u(h.compose("other", "")), "> q");
}

TEST(QuotingHostile, HugeAndBrokenTexts) {
  // Lone surrogate halves and pairs count as UTF-16 units, as the patterns do in JavaScript.
  const QString lone = QStringLiteral("ab ") + QChar(0xD800) + QStringLiteral(" cd");
  EXPECT_EQ(readableReplySnippet(lone), lone);
  const QString emoji = QStringLiteral("<") + QString::fromUtf8("😀").repeated(70) + QStringLiteral("> ok");
  EXPECT_EQ(readableReplySnippet(emoji).size(), emoji.size());

  const QString line(100000, QLatin1Char('['));
  EXPECT_EQ(readableReplySnippet(line), QString());
  QString big = QStringLiteral("**начало** ");
  while (big.size() < 5 * 1024 * 1024) big += QStringLiteral("строка с `кодом` и [ссылкой](x) | ячейка\n");
  const QString s = readableReplySnippet(big);
  EXPECT_TRUE(s.startsWith(QStringLiteral("начало строка с кодом и ссылкой ячейка"))) << u(s.left(80));
  EXPECT_LE(s.size(), 240);
  EXPECT_LE(composeQuoted(big, "t").size(), 1700);  // 1500 units, their marks, "…" and the text
  EXPECT_EQ(splitQuote(QStringLiteral(">") + big).quote.has_value(), false);

  QuotePlateSpec spec{.text = big, .title = QStringLiteral("Кира"), .maxLines = 3};
  const QSize size = quotePlateSize(spec, 300);
  EXPECT_GT(size.height(), 30);
  EXPECT_LT(size.height(), 100);
  QImage image = uitest::canvas(300, size.height());
  QPainter p(&image);
  paintQuotePlate(p, image.rect(), spec, AppTokens::light());
}

// The same patterns run by JavaScript itself.
const char kNodeSnippet[] = R"JS(
const P = {
  chronicle: /<kavri:chronicle>[\s\S]*?(?:<\/kavri:chronicle>|$)/gi,
  fence: /^ {0,3}(`{3,}|~{3,})[^\n]*(?:\n[\s\S]*?^ {0,3}\1[ \t]*$|[\s\S]*)/gm,
  autopilot: /\[\[(?:ПРОДОЛЖАЮ|ГОТОВО|ЖДУ)\]\]/g,
  silent: /(?:^|\s)[*_`>]*(?:NO_REPLY|HEARTBEAT_OK)[*_`]*(?=\s|$)/gi,
  tag: /<[^>\n]{1,120}>/g,
  image: /!\[[^\]]*\]\([^)\n]*\)/g,
  link: /\[([^\]]*)\]\([^)\n]*\)/g,
  rule: /^[ \t]*\|?[ \t]*:?-{2,}:?[ \t]*(?:\|[ \t]*:?-{2,}:?[ \t]*)+\|?[ \t]*$/gm,
  hashes: /^[ \t]{0,3}#{1,6}[ \t]*/gm,
  quotes: /^[ \t]{0,3}>\s?/gm,
  emphasis: /(\*\*|__|~~)(.+?)\1/g,
  ticks: /`+/g,
  holders: /[\uFFFC\uFFFD\u0000-\u0008\u000B\u000C\u000E-\u001F]/g,
  letters: /[0-9A-Za-z\u0400-\u04FF]/g,
};
function snippet(t, limit) {
  for (const k of ['chronicle', 'fence', 'autopilot', 'silent', 'tag', 'image']) t = t.replace(P[k], ' ');
  t = t.replace(P.link, (m, g) => ' ' + (g || '') + ' ');
  t = t.replace(P.rule, ' ').replace(/\|/g, ' ');
  t = t.replace(P.hashes, '').replace(P.quotes, '');
  t = t.replace(P.emphasis, (m, a, b) => b || '');
  t = t.replace(P.ticks, '').replace(P.holders, '');
  t = t.replace(/\s+/g, ' ').trim();
  if (!t || (t.match(P.letters) || []).length < 2) return '';
  if (limit < 8) limit = 8;
  if (t.length <= limit) return t;
  let piece = t.substring(0, limit - 1);
  const sp = piece.lastIndexOf(' ');
  if (sp > 0.6 * limit) piece = piece.substring(0, sp);
  return piece.trimEnd() + '…';
}
const cases = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const units = s => Array.from({length: s.length}, (_, i) => s.charCodeAt(i));
const text = a => String.fromCharCode(...a);
process.stdout.write(JSON.stringify(cases.map(([t, l]) => units(snippet(text(t), l)))));
)JS";

TEST(QuotingPeer, NodeAgreesOnSnippets) {
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (node.isEmpty()) GTEST_SKIP() << "node is not installed";
  const QString texts[] = {
      "**Итог:** [документ](https://x.ru/a)",
      "```js\ncode()\n```\nпосле",
      "  ````\nx\n```\nстрока\n````  \nконец",
      "a\r```\nb\u2028```\nc",
      "x <KAVRI:chronicle>s</kavri:CHRONICLE> y <kavri:chronicle> z",
      "ok NO_REPLY\u00A0end *heartbeat_ok*\n_NO_REPLY_x",
      "k\u212Aa NO_REP\u017FY HEARTBEAT_O\u212A done",
      "<b>a</b> <" + QString(121, 'x') + "> <\n> tag",
      "<" + QString::fromUtf8("😀").repeated(61) + "> тег",
      "![i](a.png)[ссылка]() [](x) [a](b\nc)",
      "| a | b |\n|---|:--:|\n |-- | --:|\r| c |",
      "  ### h\n\u2028# h2\n   > q\n>\nnext\n    > deep",
      "**a** __b__ ~~c~~ **d\ne** ***f*** ~~~~ ****",
      "`x` ``y`` a\uFFFC\uFFFD\u0001\u000B\u001Fb",
      "\uFEFF\u3000 word\u2029\u00A0 \u180E word ",
      "a1",
      "а—б",
      QString(300, 'x') + " tail",
      QString("слово ").repeated(60),
      QStringLiteral("ab ") + QChar(0xDC00) + QChar(0xD83D) + " cd" + QChar(0xD83D),
      "[[ГОТОВО]] [[ждУ]] [[ЖДУ]]x",
  };
  const int limits[] = {240, 20, 3};
  Json cases = Json::array();
  QList<QPair<QString, int>> asked;
  for (const QString& t : texts)
    for (int l : limits) {
      Json codes = Json::array();
      for (QChar c : t) codes.push_back(int(c.unicode()));
      cases.push_back(Json::array({codes, l}));
      asked.append({t, l});
    }
  QProcess proc;
  proc.start(node, {QStringLiteral("-e"), QString::fromUtf8(kNodeSnippet)});
  ASSERT_TRUE(proc.waitForStarted());
  proc.write(QByteArray::fromStdString(cases.dump()));
  proc.closeWriteChannel();
  ASSERT_TRUE(proc.waitForFinished(120000));
  ASSERT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
  const Json got = Json::parse(proc.readAllStandardOutput().toStdString());
  ASSERT_EQ(got.size(), size_t(asked.size()));
  for (qsizetype i = 0; i < asked.size(); ++i) {
    QString want;
    for (const Json& c : got[size_t(i)]) want.append(QChar(char16_t(c.get<int>())));
    EXPECT_EQ(readableReplySnippet(asked[i].first, asked[i].second), want)
        << u(asked[i].first) << " limit " << asked[i].second;
  }
}

TEST(QuotingPlate, SizesAndPicture) {
  const QuotePlateSpec bar{.text = QStringLiteral("Короткая цитата"), .maxLines = 3, .removable = true};
  const QuotePlateSpec titled{.text = QString(QStringLiteral("длинный ответ ")).repeated(30),
                              .title = QStringLiteral("В ответ · Кира"), .maxLines = 3, .inBubble = true};
  const QuotePlateSpec accent{.text = QStringLiteral("на акценте"), .title = QStringLiteral("Вы"),
                              .maxLines = 4, .inBubble = true, .onAccent = true};
  const int w = 320;
  const QSize one = quotePlateSize(bar, w);
  const QSize three = quotePlateSize(titled, w);
  EXPECT_EQ(one.width(), w);
  EXPECT_GE(one.height(), 32);
  EXPECT_GT(three.height(), one.height() * 2);
  EXPECT_EQ(quotePlateSize(titled, 120).height(), three.height());  // capped at three lines
  EXPECT_EQ(quotePlateCloseRect(bar, QRect(0, 0, w, one.height())).left(), w - 32);
  EXPECT_TRUE(quotePlateCloseRect(titled, QRect(0, 0, w, 50)).isEmpty());
  EXPECT_EQ(u(quotePlateLabel(accent)), "Вы: на акценте");
  EXPECT_EQ(u(quotePlateLabel(bar)), "Короткая цитата");

  const QuotePlateSpec specs[] = {bar, titled, accent};
  int h = 8;
  for (const auto& s : specs) h += quotePlateSize(s, w).height() + 8;
  QImage image = uitest::canvas(w + 16, h);
  image.fill(QColor(0xF0, 0xEE, 0xE8));
  QPainter p(&image);
  int y = 8;
  for (const auto& s : specs) {
    const QRect r(QPoint(8, y), quotePlateSize(s, w));
    if (s.onAccent) p.fillRect(r.adjusted(-4, -4, 4, 4), AppTokens::light().accent);
    paintQuotePlate(p, r, s, AppTokens::light());
    y += r.height() + 8;
  }
  p.end();
  // The bar at the left edge takes the accent colour.
  EXPECT_EQ(image.pixelColor(9, 8 + one.height() / 2).rgb(), AppTokens::light().accent.rgb());
  QDir().mkpath(uitest::artifactDir());
  EXPECT_TRUE(image.save(uitest::artifactDir() + "/quote_plates.png"));
}

}  // namespace
