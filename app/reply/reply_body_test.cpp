#include "reply/reply_body.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QTest>

#include "api/api.h"
#include "platform/secrets.h"
#include "state/app_state.h"
#include "markdown/md_view.h"
#include "core/wiring.h"
#include "reply/markdown_cache.h"
#include "reply/reply_registry.h"
#include "reply/rich_blocks.h"
#include "block_tree.h"
#include "reply/math.h"
#include "ui/tokens/app_tokens.h"
#include "ui/ui_test_util.h"

namespace {

using namespace feed;

std::string u(const QString& s) { return s.toStdString(); }

// Fresh caches and registries for every test; a counting transform shows
// whether a text was prepared anew.
class ReplyCache : public ::testing::Test {
 protected:
  void SetUp() override {
    forgetPreparedMarkdown();
    forgetLinkedPictures();
    steps.transform = [this](const QString& text, bool) {
      ++runs;
      return TransformedReply{text + grow, std::nullopt};
    };
  }
  void TearDown() override {
    forgetPreparedMarkdown();
    forgetLinkedPictures();
  }
  QString prepare(const QString& raw, bool live = false, const core::Wiring* wiring = nullptr) {
    return prepareReplyMarkdown(raw, live, wiring, steps);
  }
  static QString text(int n, QChar c = u'a') { return QString(n, c); }
  static QString numbered(int i) { return QStringLiteral("ответ %1").arg(i); }

  int runs = 0;
  QString grow;  // what the transform appends
  ReplyPrepSteps steps = ReplyPrepSteps::standard();
};

TEST_F(ReplyCache, SlicedPerRawText) {
  struct Case {
    QString text;
    bool sliced;
  };
  const QString fence = QStringLiteral("```");
  const Case cases[] = {
      {fence + text(597), false},  // 600 with a fence
      {fence + text(598), true},   // 601 with a fence
      {text(1800), false},
      {text(1801), true},
  };
  for (const Case& c : cases) {
    auto body = markdownBody(c.text, {}, ReplyBodyStyle{});
    EXPECT_EQ(body->params().chunked, c.sliced) << c.text.size();
  }
}

TEST_F(ReplyCache, StoresFinishedTextsUpToTheLimit) {
  const QString atLimit = text(200000), above = text(200001);
  prepare(atLimit);
  prepare(atLimit);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(preparedMarkdownStats(), (TextCacheStats{1, 400000}));

  prepare(above);
  prepare(above);
  EXPECT_EQ(runs, 3);
  EXPECT_FALSE(preparedMarkdownHolds(above));

  // Live: prepared but not kept; once finished it is kept, and a kept entry
  // serves the live text too.
  prepare(QStringLiteral("живой"), true);
  EXPECT_FALSE(preparedMarkdownHolds(QStringLiteral("живой")));
  prepare(QStringLiteral("живой"));
  EXPECT_TRUE(preparedMarkdownHolds(QStringLiteral("живой")));
  const int before = runs;
  prepare(QStringLiteral("живой"), true);
  EXPECT_EQ(runs, before);
}

TEST_F(ReplyCache, EvictsLeastRecentlyUsed) {
  for (int i = 0; i < 200; ++i) prepare(numbered(i));
  prepare(numbered(200));
  EXPECT_FALSE(preparedMarkdownHolds(numbered(0)));
  EXPECT_TRUE(preparedMarkdownHolds(numbered(1)));
  EXPECT_EQ(preparedMarkdownStats().entries, 200);

  // Reading the oldest makes it the newest: the next store takes another.
  prepare(numbered(1));
  prepare(numbered(201));
  EXPECT_TRUE(preparedMarkdownHolds(numbered(1)));
  EXPECT_FALSE(preparedMarkdownHolds(numbered(2)));

  qint64 chars = 0;
  for (int i = 0; i <= 201; ++i)
    if (preparedMarkdownHolds(numbered(i))) chars += 2 * numbered(i).size();
  EXPECT_EQ(preparedMarkdownStats().chars, chars);
}

TEST_F(ReplyCache, NewestStaysEvenAboveTheCharacterLimit) {
  grow = text(1400000, u'b');
  const QString first = text(150000), second = text(10, u'c');
  prepare(first);
  EXPECT_EQ(preparedMarkdownStats(), (TextCacheStats{1, 150000 + 1550000}));
  grow.clear();
  prepare(second);
  EXPECT_FALSE(preparedMarkdownHolds(first));
  EXPECT_EQ(preparedMarkdownStats(), (TextCacheStats{1, 20}));
}

TEST_F(ReplyCache, EntityInputIsCheckedOnEveryHit) {
  int linked = 0;
  std::optional<bool> linkerCache;
  steps.transform = [&](const QString& text, bool cache) {
    ++linked;
    linkerCache = cache;
    return TransformedReply{text + QStringLiteral("!"), text};
  };
  const QString raw = QStringLiteral("Москва");
  EXPECT_EQ(u(prepare(raw)), "Москва!");
  EXPECT_EQ(linkerCache, true);

  QStringList asked;
  steps.warm = [&](const QString& input) {
    asked << input;
    return true;
  };
  prepare(raw);
  EXPECT_EQ(linked, 1);
  EXPECT_EQ(asked, QStringList{raw});  // the linker's input: the text before it

  // Entities that cannot be restored: dropped and prepared again.
  steps.warm = [](const QString&) { return false; };
  prepare(raw);
  EXPECT_EQ(linked, 2);
  EXPECT_EQ(preparedMarkdownStats(), (TextCacheStats{1, 6 + 7}));

  // A live preparation hands the linker no cache flag.
  prepare(QStringLiteral("другой"), true);
  EXPECT_EQ(linkerCache, false);
}

QString markLinks(const QString& text) { return text + QStringLiteral(" [файлы]"); }

// The prepared text follows the file linker of the wiring it is asked with;
// the same wiring again is a hit.
TEST_F(ReplyCache, FileLinksFollowTheWiringAsked) {
  core::Wiring linking, plain;
  linking.fill<rich::ReplyRegistry>().fileLinks = &markLinks;
  plain.fill<rich::ReplyRegistry>();
  const QString raw = QStringLiteral("ответ");
  EXPECT_EQ(u(prepare(raw, false, &linking)), "ответ [файлы]");
  EXPECT_EQ(u(prepare(raw, false, &linking)), "ответ [файлы]");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(u(prepare(raw, false, &plain)), "ответ");
  EXPECT_EQ(u(prepare(raw)), "ответ");
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(u(prepare(raw, false, &linking)), "ответ [файлы]");
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(preparedMarkdownStats().entries, 1);
}

TEST(ReplyEnv, LiveKeysAndSnapshots) {
  struct Case {
    const char* key;
    bool live;
  };
  const Case cases[] = {
      {"t1|live", true}, {"t1|live#2", true}, {"t1", false}, {"t1|live2", false},
      {"|liveX", false}, {"chat-tasks", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(RichBlockContext::isLive(c.key), c.live) << c.key;

  RichBlockContext env;
  env.live = env.last = true;
  env.turnId = QStringLiteral("t1|live");
  const RichBlockContext snap = env.copyWith();
  EXPECT_FALSE(snap.live);
  EXPECT_FALSE(snap.last);
  EXPECT_TRUE(snap.snapshot);
  EXPECT_EQ(u(snap.turnId), "t1|live");
}

TEST(ReplyEnv, FromTheSession) {
  AppState state{std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory())};
  state.currentThread = Json{{"id", "c1"}, {"project_id", "p1"}};
  state.messages = Json::array({Json{{"id", "m1"}, {"text", "a"}},
                                Json{{"id", "m2"}, {"author_server_name", " север "}},
                                Json{{"id", "m3"}, {"author_server_name", "  "}}});
  QStringList opened;
  ReplyScreen screen;
  screen.confirmOpen = [&](const QString& link) { opened << link; };
  RichEnvOptions last;
  last.last = true;

  RichBlockContext env = richEnv(&state, screen, QStringLiteral("t9|live"), last);
  EXPECT_EQ(env.threadId, QStringLiteral("c1"));
  EXPECT_EQ(env.projectId, QStringLiteral("p1"));
  EXPECT_TRUE(env.live);
  EXPECT_TRUE(env.last);
  EXPECT_TRUE(env.send);
  EXPECT_EQ(env.api, state.api);
  EXPECT_FALSE(env.foreign);
  env.openLink(QStringLiteral("https://a.ru"));
  EXPECT_EQ(opened, QStringList{"https://a.ru"});
  env.say(QStringLiteral("привет"), FailureKind::other);
  EXPECT_EQ(u(state.notice), "привет");

  struct Case {
    const char* id;
    bool foreign;
  };
  for (const Case& c : {Case{"m1", false}, Case{"m2", true}, Case{"m3", false}, Case{"zz", false}}) {
    RichEnvOptions o;
    o.messageId = QString(c.id);
    EXPECT_EQ(richEnv(&state, screen, "t", o).foreign, c.foreign) << c.id;
    // Handed a message of another id (a row made from older messages), the
    // chat's messages answer.
    const Json other{{"id", "m0"}, {"author_server_name", "юг"}};
    o.message = &other;
    EXPECT_EQ(richEnv(&state, screen, "t", o).foreign, c.foreign) << c.id;
  }
  // The message itself answers without the chat's list.
  const Json own{{"id", "zz"}, {"author_server_name", "юг"}};
  RichEnvOptions held;
  held.messageId = QStringLiteral("zz");
  held.message = &own;
  EXPECT_TRUE(richEnv(&state, screen, "t", held).foreign);

  state.currentThread["archived"] = true;
  state.currentThread["federated"] = Json{{"side", "mirror"}};
  env = richEnv(&state, screen, QStringLiteral("t9"));
  EXPECT_FALSE(env.send);
  EXPECT_TRUE(env.foreign);
  EXPECT_FALSE(env.live);

  // No session: only what the screen and the key give.
  env = richEnv(nullptr, screen, QStringLiteral("artifacts"));
  EXPECT_FALSE(env.threadId);
  EXPECT_FALSE(env.send);
  EXPECT_TRUE(env.openLink);
}

TEST_F(ReplyCache, LinkTaps) {
  struct Case {
    const char* target;
    ReplyLinkKind kind;
    const char* to;
  };
  const Case cases[] = {
      {"", ReplyLinkKind::none, ""},
      {"/project/img/plan.PNG", ReplyLinkKind::projectPicture, "/project/img/plan.PNG"},
      {"sandbox:/work/out/chart.webp", ReplyLinkKind::projectPicture, "out/chart.webp"},
      {"./notes/report.pdf", ReplyLinkKind::projectFile, "notes/report.pdf"},
      {"https://example.com/a?b=1", ReplyLinkKind::webLink, "https://example.com/a?b=1"},
      {"http:///nohost", ReplyLinkKind::copy, "http:///nohost"},
      {"mailto:anna@example.com", ReplyLinkKind::copy, "mailto:anna@example.com"},
      {"ftp://example.com/x", ReplyLinkKind::copy, "ftp://example.com/x"},
  };
  RichBlockContext env;
  env.turnId = QStringLiteral("t1");
  env.threadId = QStringLiteral("c1");
  for (const Case& c : cases) {
    const ReplyLinkAction a = replyLinkAction(c.target, env);
    EXPECT_EQ(int(a.kind), int(c.kind)) << c.target;
    EXPECT_EQ(u(a.target), c.to) << c.target;
  }

  QStringList log;
  ReplyLinkRoutes routes{
      .openProjectPicture = [&](const QString& p, const QString& turn,
                                const std::optional<QString>& chat) {
        log << "picture " + p + " " + turn + " " + chat.value_or("-");
      },
      .openProjectFile = [&](const QString& p,
                             const std::optional<QString>& chat) { log << "file " + p + " " + chat.value_or("-"); },
      .confirmOpen = [&](const QString& l) { log << "confirm " + l; },
      .copyLink = [&](const QString& l) { log << "copy " + l; },
  };
  // The registries' handlers go first: an entity link never reaches the defaults.
  EXPECT_EQ(int(replyLinkAction(QStringLiteral("velmora-entity:42"), env).kind), int(ReplyLinkKind::handled));
  for (const char* t : {"", "velmora-entity:42", "/project/a.jpg", "./b.txt", "https://a.ru", "tel:123"})
    tapReplyLink(t, env, routes);
  EXPECT_EQ(log, (QStringList{"picture /project/a.jpg t1 c1", "file b.txt c1", "confirm https://a.ru",
                              "copy tel:123"}));
}

TEST_F(ReplyCache, PicturesInsideAReply) {
  RichBlockContext env;
  env.turnId = QStringLiteral("t1");
  int counter = 0;
  QStringList kinds;
  for (int i = 1; i <= 6; ++i) {
    const QString alt = i == 6 ? QStringLiteral("схема") : QString();
    const ReplyPicture p = replyPictureFor(QStringLiteral("/project/img/p%1.png").arg(i), {}, alt, counter, env);
    kinds << (p.kind == ReplyPictureKind::inlineProject ? "inline" : QStringLiteral("text ") + p.text);
  }
  EXPECT_EQ(kinds, (QStringList{"inline", "inline", "inline", "inline", "text [картинка: p5.png — открыть]",
                                "text [картинка: схема — открыть]"}));
  EXPECT_EQ(counter, 6);

  struct Case {
    const char* address;
    const char* alt;
    ReplyPictureKind kind;
    const char* text;
  };
  const Case cases[] = {
      {"data:image/png;base64,AAAA", "", ReplyPictureKind::placeholder, "[картинка]"},
      {"/project/doc.pdf", "план", ReplyPictureKind::placeholder, "[картинка: план]"},
      {"https://example.com/cat.jpg", "кот", ReplyPictureKind::web, "[картинка: кот]"},
      // A local file is never loaded from a reply.
      {"file:///etc/passwd", "", ReplyPictureKind::placeholder, "[картинка]"},
  };
  for (const Case& c : cases) {
    int n = 0;
    const ReplyPicture p = replyPictureFor(c.address, {}, c.alt, n, env);
    EXPECT_EQ(int(p.kind), int(c.kind)) << c.address;
    EXPECT_EQ(u(p.text), c.text) << c.address;
    EXPECT_FALSE(p.gate);
    EXPECT_EQ(n, 0);
  }

  env.foreign = true;
  int n = 0;
  const ReplyPicture web = replyPictureFor(QStringLiteral("https://example.com/cat.jpg"), {}, {}, n, env);
  EXPECT_TRUE(web.gate);
  EXPECT_EQ(u(web.question), "Внешняя картинка, показать?");

  // The body's own builder counts per body and routes the press of a fifth picture.
  QStringList opened;
  ReplyLinkRoutes routes;
  routes.openProjectPicture = [&](const QString& p, const QString&, const std::optional<QString>&) {
    opened << p;
  };
  int inlineViews = 0;
  ReplyPictureViews views;
  views.projectPicture = [&](const QString&, const QString&, const std::optional<QString>&) -> BlockPtr {
    ++inlineViews;
    return std::make_shared<SpaceBlock>(QSizeF(40, 30));
  };
  for (int round = 0; round < 2; ++round) {
    auto body = markdownBody(QStringLiteral("текст"), env, ReplyBodyStyle{}, routes, views);
    BlockPtr last;
    for (int i = 1; i <= 5; ++i)
      last = body->params().imageBuilder(QStringLiteral("/work/p%1.png").arg(i), {}, {});
    EXPECT_EQ(u(last->plainText()), "[картинка: p5.png — открыть]");
    last->size(300);
    auto hit = last->hitTest(QPointF(2, 2));
    ASSERT_TRUE(hit);
    hit->press({}, {});
  }
  EXPECT_EQ(inlineViews, 8);
  EXPECT_EQ(opened, (QStringList{"p5.png", "p5.png"}));

  // A web picture sits 4 px below and above; the gate goes to its view.
  std::optional<bool> gated;
  views.webPicture = [&](const QString&, const QString&, bool gate) -> BlockPtr {
    gated = gate;
    return std::make_shared<SpaceBlock>(QSizeF(100, 50));
  };
  const BlockPtr webBlock = replyPictureBlock(web, env, {}, routes, views);
  EXPECT_EQ(webBlock->size(300), QSizeF(100, 58));
  EXPECT_EQ(gated, true);

  const BlockPtr italic = replyPictureBlock(replyPictureFor("x", {}, "alt", n, env), env, {}, {}, {});
  EXPECT_EQ(u(italic->plainText()), "[картинка: alt]");
  EXPECT_GT(italic->size(200).height(), 0);
}

TEST_F(ReplyCache, LinkedPictures) {
  // A marker sends the text through the link rule and keeps even an empty answer.
  EXPECT_TRUE(cachedLinkedPictures(QStringLiteral("see /work/ for details")).isEmpty());
  EXPECT_TRUE(linkedPicturesHolds(QStringLiteral("see /work/ for details")));
  EXPECT_TRUE(cachedLinkedPictures(QStringLiteral("[x](https://a.ru/b.png)")).isEmpty());
  EXPECT_FALSE(linkedPicturesHolds(QStringLiteral("[x](https://a.ru/b.png)")));

  const QString linked = QStringLiteral("[план](/project/plan.png) и [отчёт](./out/r.pdf)");
  EXPECT_EQ(cachedLinkedPictures(linked), QStringList{"/project/plan.png"});
  EXPECT_TRUE(linkedPicturesHolds(linked));
  EXPECT_EQ(linkedPicturesStats().entries, 2);

  forgetLinkedPictures();
  for (int i = 0; i < 201; ++i) cachedLinkedPictures(QStringLiteral("./a%1").arg(i));
  EXPECT_EQ(linkedPicturesStats().entries, 200);
  EXPECT_FALSE(linkedPicturesHolds(QStringLiteral("./a0")));

  // Characters: 200,000 is kept, above it never; eight of 199,999 pass the
  // total, so the oldest ones go.
  forgetLinkedPictures();
  const QString big = QStringLiteral("./") + text(199998);
  cachedLinkedPictures(big);
  EXPECT_TRUE(linkedPicturesHolds(big));
  cachedLinkedPictures(big + QStringLiteral("xx"));
  EXPECT_FALSE(linkedPicturesHolds(big + QStringLiteral("xx")));
  for (int i = 0; i < 8; ++i) cachedLinkedPictures(QStringLiteral("./") + text(199997, QChar(u'b' + i)));
  EXPECT_EQ(linkedPicturesStats(), (TextCacheStats{7, 7 * 199999}));
  EXPECT_FALSE(linkedPicturesHolds(big));
}

TEST(ReplyParts, GapsAndLabels) {
  using K = AssistantPartKind;
  EXPECT_EQ(partGaps({K::bubble, K::bubble, K::rich, K::bubble}),
            (std::vector<PartGap>{{0, 0}, {3, 0}, {8, 2}, {8, 0}}));
  EXPECT_EQ(partGaps({K::rich, K::next}), (std::vector<PartGap>{{0, 2}, {8, 0}}));
  EXPECT_TRUE(partGaps({}).empty());

  EXPECT_EQ(u(morePicturesLabel(1)), "Ещё 1 картинка");
  EXPECT_EQ(u(morePicturesLabel(2)), "Ещё 2 картинки");
  EXPECT_EQ(u(morePicturesLabel(11)), "Ещё 11 картинок");
  EXPECT_EQ(u(morePicturesLabel(21)), "Ещё 21 картинка");
}

// ---- The body ---------------------------------------------------------------

const char* const kEveryConstruct =
    "## План\n\n"
    "Текст со **словом**, *курсивом*, `кодом` и ~~зачёркнутым~~. Источник [1](https://www.mos.ru/a).\n\n"
    "- первый\n- второй\n  1. вложенный\n\n"
    "- [x] сделано\n- [ ] не сделано\n\n"
    "| Товар | Цена |\n|---|---|\n| Хлеб | 45 ₽ |\n| Сыр | 1 200 ₽ |\n\n"
    "> цитата\n\n"
    "```python\nprint(1)\n```\n\n"
    "Формула $a^2+b^2=c^2$ и цены $5 and $10.\n\n"
    "$$\n\\int_0^1 x\\,dx\n$$\n\n"
    "```latex\n$$E=mc^2$$\n```\n";

TEST(ReplyBody, RendersEveryConstructOfAReply) {
  RichBlockContext env;
  env.turnId = QStringLiteral("t1");
  QStringList opened;
  env.openLink = [&](const QString& link) { opened << link; };
  auto body = markdownBody(QString::fromUtf8(kEveryConstruct), env, replyBodyStyle(AppTokens::light(), false));
  body->size(720);
  const QString text = body->plainText();
  for (const char* piece : {"План", "словом", "первый", "вложенный", "сделано", "Хлеб", "1 200 ₽", "цитата",
                            "print(1)", "$5 and $10"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(piece))) << piece << "\n" << u(text);
  // The markers are gone: markdown was read, not shown.
  EXPECT_FALSE(text.contains(QStringLiteral("**")));
  EXPECT_FALSE(text.contains(QStringLiteral("## ")));
  EXPECT_FALSE(text.contains(QStringLiteral("](https")));

  const std::vector<const Block*> all = vtest::blocksOf(body.get());
  int formulas = 0, code = 0;
  for (const Block* b : all) {
    formulas += dynamic_cast<const rich::MathView*>(b) ? 1 : 0;
    code += dynamic_cast<const md::CodeBlockView*>(b) ? 1 : 0;
  }
  // The display block and the latex fence (inline formulas sit inside their paragraph).
  EXPECT_EQ(formulas, 2);
  EXPECT_EQ(code, 1);
}

TEST(ReplyBody, HostileRepliesLayOut) {
  struct Case {
    const char* name;
    QString text;
  };
  const Case cases[] = {
      {"brackets", QString(50000, u'[') + QString(50000, u']')},
      {"quotes", QString(10000, u'>') + QStringLiteral(" x")},
      {"lists", QStringLiteral("- ").repeated(5000) + QStringLiteral("x")},
      {"nul", QStringLiteral("a") + QChar(0) + QStringLiteral("b $x$ \\(")},
      {"surrogates", QString(QChar(0xD800)) + QStringLiteral("**a**") + QChar(0xDC00)},
      {"emphasis", QStringLiteral("*_").repeated(20000)},
      {"html", QStringLiteral("<img src=\"file:///etc/passwd\"> <script>x</script>")},
  };
  for (const Case& c : cases) {
    auto body = markdownBody(c.text, {}, replyBodyStyle(AppTokens::light(), false));
    const QSizeF size = body->size(600);
    EXPECT_TRUE(std::isfinite(size.height())) << c.name;
    EXPECT_LE(size.width(), 600.5) << c.name;
  }
  // Raw HTML shows as its text: a picture tag loads nothing.
  auto body =
      markdownBody(QStringLiteral("<img src=\"file:///etc/passwd\">"), {}, replyBodyStyle(AppTokens::light(), false));
  body->size(600);
  EXPECT_TRUE(body->plainText().contains(QStringLiteral("<img src=")));
}

// Looks of a reply at a desktop and a narrow width, in both themes (PNGs in the build tree).
TEST(ReplyBody, PaintsAReplyInBothThemes) {
  for (const AppTokens* t : {&AppTokens::light(), &AppTokens::dark()}) {
    for (int width : {1200, 500}) {
      const qreal column = std::min(720, width - 40);
      RichBlockContext env;
      auto body = markdownBody(QString::fromUtf8(kEveryConstruct), env, replyBodyStyle(*t, width < 600));
      rich::MarkdownParams params = body->params();
      params.tokens = t;
      body->update(params);
      body->size(column);
      // Formulas are typeset off the UI thread: wait until each has come back.
      const std::vector<const Block*> all = vtest::blocksOf(body.get());
      std::vector<const rich::MathView*> formulas;
      for (const Block* b : all)
        if (auto* m = dynamic_cast<const rich::MathView*>(b)) formulas.push_back(m);
      EXPECT_TRUE(QTest::qWaitFor(
          [&] {
            return std::all_of(formulas.begin(), formulas.end(),
                               [](const rich::MathView* m) { return m->ready() || m->failed(); });
          },
          60000));
      for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
      const QSizeF size = body->size(column);
      QImage image = uitest::canvas(width, int(size.height()) + 40);
      image.fill(t->bg);
      QPainter p(&image);
      PaintEnv paintEnv;
      paintEnv.tokens = t;
      body->paint(p, QPointF(20, 20), paintEnv);
      p.end();
      QDir().mkpath(uitest::artifactDir());
      const QString name = QStringLiteral("/reply_markdown_%1_%2.png")
                               .arg(t->brightness == Brightness::dark ? "dark" : "light")
                               .arg(width);
      EXPECT_TRUE(image.save(uitest::artifactDir() + name));
      bool inked = false;
      for (int x = 20; x < 400 && !inked; ++x)
        for (int y = 20; y < 60 && !inked; ++y) inked = image.pixelColor(x, y) != t->bg;
      EXPECT_TRUE(inked) << u(name);
    }
  }
}

}  // namespace
