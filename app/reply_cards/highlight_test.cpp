#include <gtest/gtest.h>

#include <QObject>
#include <memory>

#include "platform/heap.h"
#include "reply_cards/highlight.h"
#include "run_task.h"

namespace {

using reply_cards::Highlighter;
using reply_cards::highlightCode;

// The styled runs once the worker has answered (the first call starts it).
reply_cards::StyledCode settled(const QString& code, const std::optional<QString>& language, bool live = false,
                          const AppTokens& tokens = AppTokens::light()) {
  bool ready = false;
  reply_cards::StyledCode first = highlightCode(code, language, live, tokens, [&ready] { ready = true; });
  if (!first.empty()) return first;
  const QString key = Highlighter::key(reply_cards::canonicalLanguage(language).value_or(QString()), code);
  vtest::spinUntil([&] { return ready || !Highlighter::instance().pending(key); });
  return highlightCode(code, language, live, tokens);
}

bool hasClassColour(const reply_cards::StyledCode& runs, const QColor& colour) {
  for (const auto& r : runs)
    if (r.color == colour) return true;
  return false;
}

TEST(Highlight, AllTwentyGrammarsLoadInTheEngine) {
  QStringList loaded;
  QHash<QString, QString> failed;
  bool done = false;
  Highlighter::instance().grammars([&](QStringList l, QHash<QString, QString> f) {
    loaded = l;
    failed = f;
    done = true;
  });
  ASSERT_TRUE(vtest::spinUntil([&] { return done; }));
  EXPECT_TRUE(failed.isEmpty()) << failed.keys().join(u',').toStdString();
  for (const QString& id : reply_cards::highlightLanguages()) EXPECT_TRUE(loaded.contains(id)) << id.toStdString();
}

TEST(Highlight, AliasesShareOneEntryAndStyleTheTokens) {
  Highlighter::instance().clearCache();
  const QString code = QStringLiteral("def f(x):\n    return \"s\"  # note\n");
  const reply_cards::StyledCode runs = settled(code, QStringLiteral("py"));
  ASSERT_FALSE(runs.empty());
  // Styled runs only, in order, inside the code.
  int end = 0;
  for (const auto& r : runs) {
    EXPECT_GE(r.start, end);
    end = r.start + r.length;
  }
  EXPECT_LE(end, code.size());
  const auto& theme = reply_cards::highlightTheme(AppTokens::light());
  EXPECT_TRUE(hasClassColour(runs, theme.value(QStringLiteral("keyword")).color));
  EXPECT_TRUE(hasClassColour(runs, theme.value(QStringLiteral("string")).color));
  const int entries = Highlighter::instance().cachedEntries();
  // "python" finds the "py" result at once, with no new run.
  const int runsBefore = Highlighter::instance().runs();
  EXPECT_EQ(highlightCode(code, QStringLiteral("python"), false, AppTokens::light()), runs);
  EXPECT_EQ(Highlighter::instance().runs(), runsBefore);
  EXPECT_EQ(Highlighter::instance().cachedEntries(), entries);
  // Another theme: new colours from the same entry.
  EXPECT_NE(highlightCode(code, QStringLiteral("python"), false, AppTokens::dark()), runs);
  EXPECT_EQ(reply_cards::canonicalLanguage(QStringLiteral(" HTML ")), QStringLiteral("xml"));
  EXPECT_EQ(reply_cards::canonicalLanguage(QStringLiteral("plist")), QStringLiteral("xml"));
  EXPECT_EQ(reply_cards::canonicalLanguage(QStringLiteral("diagram")), std::nullopt);
}

TEST(Highlight, ClassMapStylesWholeNamesOnly) {
  reply_cards::HlResult r;
  r.runs = {{0, 1, {QStringLiteral("title.function_")}}, {1, 1, {QStringLiteral("punctuation")}},
            {2, 1, {QStringLiteral("code")}}, {3, 1, {QStringLiteral("comment"), QStringLiteral("doctag")}}};
  const auto styled = reply_cards::renderHighlight(r, AppTokens::light());
  const auto& theme = reply_cards::highlightTheme(AppTokens::light());
  // "punctuation" and "code" keep the base style: no run for them.
  ASSERT_EQ(styled.size(), 2u);
  EXPECT_EQ(styled[0].start, 0);
  EXPECT_EQ(styled[0].color, theme.value(QStringLiteral("title")).color);
  EXPECT_EQ(styled[1].start, 3);
  EXPECT_EQ(styled[1].color, theme.value(QStringLiteral("keyword")).color);
  EXPECT_TRUE(styled[1].italic);
  EXPECT_EQ(theme.size(), 39);  // the 40 names but "code"
}

TEST(Highlight, SizeCapsAndWhenToGuess) {
  const QString line = QStringLiteral("x = 1\n");
  QString at20000 = line.repeated(20000 / line.size());
  at20000 += QString(20000 - at20000.size(), u'#');
  EXPECT_FALSE(settled(at20000, QStringLiteral("python")).empty());
  EXPECT_TRUE(highlightCode(at20000 + u'#', QStringLiteral("python"), false, AppTokens::light()).empty());
  EXPECT_TRUE(highlightCode(at20000.left(6001), QStringLiteral("python"), true, AppTokens::light()).empty());
  EXPECT_FALSE(Highlighter::instance().pending(Highlighter::key(QStringLiteral("python"), at20000 + u'#')));

  // Unknown words are never guessed; a blank fence is guessed when finished and short.
  const QString json = QStringLiteral("{\n  \"name\": \"velmora\",\n  \"items\": [1, 2, 3],\n  \"ok\": true,\n  \"nested\": {\"a\": null}\n}");
  EXPECT_TRUE(highlightCode(json, QStringLiteral("weird"), false, AppTokens::light()).empty());
  EXPECT_FALSE(Highlighter::instance().pending(Highlighter::key(QString(), json)));
  EXPECT_TRUE(highlightCode(json, QString(), true, AppTokens::light()).empty());
  EXPECT_FALSE(Highlighter::instance().pending(Highlighter::key(QString(), json)));
  EXPECT_FALSE(settled(json, QString()).empty());
  // Now kept under the blank key, an unknown word finds it too.
  EXPECT_FALSE(highlightCode(json, QStringLiteral("weird"), false, AppTokens::light()).empty());
  QString longJson = json;
  while (longJson.size() <= 1500) longJson.insert(1, QStringLiteral("\"k\": 1,\n"));
  EXPECT_TRUE(highlightCode(longJson, QString(), false, AppTokens::light()).empty());
  EXPECT_FALSE(Highlighter::instance().pending(Highlighter::key(QString(), longJson)));
}

TEST(Highlight, TheNinetySeventhResultDropsTheOldest) {
  Highlighter& hl = Highlighter::instance();
  hl.clearCache();
  for (int i = 0; i < 96; ++i) settled(QStringLiteral("x = %1").arg(i), QStringLiteral("python"));
  EXPECT_EQ(hl.cachedEntries(), 96);
  // Reading the first makes it the newest: the second goes instead.
  ASSERT_TRUE(hl.cached(Highlighter::key(QStringLiteral("python"), QStringLiteral("x = 0"))));
  settled(QStringLiteral("x = 96"), QStringLiteral("python"));
  EXPECT_EQ(hl.cachedEntries(), 96);
  EXPECT_TRUE(hl.cached(Highlighter::key(QStringLiteral("python"), QStringLiteral("x = 0"))));
  EXPECT_FALSE(hl.cached(Highlighter::key(QStringLiteral("python"), QStringLiteral("x = 1"))));
}

// Without its engine's library a highlighter fails every grammar and keeps
// nothing: the blocks stay plain and nothing crashes.
TEST(Highlight, AMissingEngineLibraryLeavesTheCodePlain) {
  Highlighter hl(Highlighter::defaultBundlePath(), QStringLiteral("/nonexistent/velmora-highlight"));
  QStringList loaded;
  QHash<QString, QString> failed;
  bool done = false;
  hl.grammars([&](QStringList l, QHash<QString, QString> f) {
    loaded = l;
    failed = f;
    done = true;
  });
  ASSERT_TRUE(vtest::spinUntil([&] { return done; }));
  EXPECT_TRUE(loaded.isEmpty());
  EXPECT_EQ(failed.size(), reply_cards::highlightLanguages().size());
  EXPECT_TRUE(failed.value(QStringLiteral("python")).contains(QStringLiteral("velmora-highlight")));
  const QString code = QStringLiteral("no_engine = 1\n");
  const QString key = Highlighter::key(QStringLiteral("python"), code);
  hl.request(QStringLiteral("python"), code, {});
  ASSERT_TRUE(vtest::spinUntil([&] { return !hl.pending(key); }));
  EXPECT_FALSE(hl.cached(key));
}

// Leaving a chat lets the engine go unless the next chat ran it since; a
// block after loads it again.
TEST(Highlight, LeavingAChatLetsTheEngineGoUnlessTheNextOneRanIt) {
  Highlighter& hl = Highlighter::instance();
  hl.clearCache();
  ASSERT_FALSE(settled(QStringLiteral("left = 1\n"), QStringLiteral("python")).empty());
  // Forgetters run in turn: this one runs after the highlighter's.
  int left = 0;
  auto watch = std::make_unique<QObject>();
  platform::forgetOnLeaving(watch.get(), [&left](std::uint64_t) { ++left; });

  platform::giveBackFreedHeapLater(std::size_t(1) << 40);
  ASSERT_TRUE(vtest::spinUntil([&] { return left == 1; }));
  EXPECT_FALSE(hl.releaseEngine()) << "gone on leaving";
  EXPECT_FALSE(settled(QStringLiteral("next = 2\n"), QStringLiteral("python")).empty());

  platform::giveBackFreedHeapLater(std::size_t(1) << 40);
  EXPECT_FALSE(settled(QStringLiteral("shown = 3\n"), QStringLiteral("python")).empty());
  ASSERT_TRUE(vtest::spinUntil([&] { return left == 2; }));
  EXPECT_TRUE(hl.releaseEngine()) << "the shown chat ran it: it stayed";

  // A block still waiting on the worker: the engine goes once it is done.
  const QString waits = Highlighter::key(QStringLiteral("python"), QStringLiteral("waits = 4\n"));
  hl.request(QStringLiteral("python"), QStringLiteral("waits = 4\n"), {});
  EXPECT_FALSE(hl.releaseEngine());
  ASSERT_TRUE(vtest::spinUntil([&] { return !hl.pending(waits); }));
  EXPECT_TRUE(hl.cached(waits));
  EXPECT_FALSE(hl.releaseEngine()) << "gone once the block was done";
}

}  // namespace
