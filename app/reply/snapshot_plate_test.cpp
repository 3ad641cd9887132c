// Replies drawn for a long picture: plates for interactive fences, pictures
// only from memory, and the capture that waits for their decodes.

#include "reply/snapshot_plate.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QPainter>

#include "api/rich_api.h"
#include "fake_link_preview.h"
#include "state/app_state_test_fixture.h"
#include "markdown/md_view.h"
#include "reply/markdown_cache.h"
#include "reply/rich_blocks.h"
#include "block_tree.h"
#include "reply/math.h"
#include "ui/ui_test_util.h"

namespace {

using namespace apptest;
using namespace std::chrono_literals;
using rich::SnapshotImage;
using rich::SnapshotPlate;
using rich::SnapshotPlateImage;

std::string u(const QString& s) { return s.toStdString(); }

QByteArray png(int w, int h, const QColor& color) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// A clock the test moves: the budget's pause ends when the test says so.
struct DrivenClock {
  std::chrono::steady_clock::time_point at{};
  std::shared_ptr<platform::Latch> timeUp = std::make_shared<platform::Latch>();
  std::vector<std::chrono::milliseconds> pauses;

  rich::SnapshotClock clock() {
    return {[this] { return at; },
            [this](std::chrono::milliseconds d) -> QCoro::Task<> {
              pauses.push_back(d);
              auto latch = timeUp;
              co_await latch->wait();
            }};
  }
  ~DrivenClock() { timeUp->set(); }  // no pause is left hanging
};

std::shared_ptr<platform::Completion> pendingOn(const std::shared_ptr<platform::Latch>& latch) {
  auto wait = [](std::shared_ptr<platform::Latch> l) -> QCoro::Task<> { co_await l->wait(); };
  return platform::Completion::start(wait(latch));
}

class SnapshotTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    previews = std::make_unique<vtest::FakeLinkPreview>(*auth);
    state = &makeState();
    state->currentThread = Json{{"id", "c1"}};
  }
  void TearDown() override {
    previews->releaseAll();
    AppStateTest::TearDown();
  }

  feed::RichBlockContext env(std::optional<QString> thread = QStringLiteral("c1")) {
    feed::RichBlockContext e;
    e.api = api;
    e.appState = state;
    e.threadId = std::move(thread);
    e.turnId = QStringLiteral("t1");
    return e;
  }
  void keep(const QString& path, const QByteArray& bytes, const QString& turn = QStringLiteral("t1")) {
    AppStatePeer::_keepPicture(*state, AppStatePeer::_pictureKey(*state, path, turn, QStringLiteral("c1")), bytes);
  }
  std::shared_ptr<rich::SharedMarkdownBody> body(const QString& text, const feed::RichBlockContext& e) {
    return feed::buildReplyBody(feed::replyBodyStyle(AppTokens::light(), false), text, e, waiter);
  }
  QImage capture(const feed::BlockPtr& b, qreal width = 600) {
    rich::SnapshotCapture c;
    c.width = width;
    c.pixelRatio = 1;
    c.padding = {};
    c.clock = clock.clock();
    return runTask(rich::captureSnapshot(b, waiter, c));
  }

  std::unique_ptr<vtest::FakeLinkPreview> previews;
  AppState* state = nullptr;
  std::shared_ptr<rich::SnapshotWaiter> waiter = std::make_shared<rich::SnapshotWaiter>();
  DrivenClock clock;
};

TEST_F(SnapshotTest, InteractiveFencesBecomePlates) {
  struct Case {
    const char* fence;
    const char* label;  // "": the ordinary rendering
    const char* icon;
  };
  const Case cases[] = {
      {"mermaid", "Схема", "git-branch"},
      {"graphviz", "Схема", "git-branch"},
      {"velmora-html", "Виджет", "code"},
      {"velmora-route", "Маршрут на карте", "navigation"},
      {"velmora-podcast extra words", "Подкаст", "mic"},
      {"velmora-chart", "", ""},
      {"python", "", ""},
      {"", "", ""},
      {"Mermaid", "", ""},
  };
  for (const Case& c : cases) {
    const QString text = QStringLiteral("Было так:\n\n```%1\ngraph TD; A-->B\n```\n").arg(QString::fromUtf8(c.fence));
    auto b = body(text, env());
    b->size(600);
    const auto plates = vtest::blocksOfType<SnapshotPlate>(b.get());
    const auto code = vtest::blocksOfType<md::CodeBlockView>(b.get());
    if (*c.label) {
      ASSERT_EQ(plates.size(), 1u) << c.fence;
      EXPECT_EQ(u(plates[0]->look().label), c.label);
      EXPECT_EQ(u(plates[0]->look().icon), c.icon);
      EXPECT_TRUE(code.empty()) << c.fence;
    } else {
      EXPECT_TRUE(plates.empty()) << c.fence;
      EXPECT_EQ(code.size(), 1u) << c.fence;
    }
  }
  EXPECT_EQ(SnapshotPlate::key(), QStringLiteral("snapshot-plate"));

  // The feed's formulas stay formulas in a snapshot.
  auto formula = body(QStringLiteral("```latex\nE = mc^2\n```\n"), env());
  EXPECT_EQ(vtest::blocksOfType<rich::MathView>(formula.get()).size(), 1u);

  // A live reply is drawn as a finished one, in one piece.
  feed::RichBlockContext live = env();
  live.live = true;
  live.turnId = QStringLiteral("t1|live");
  auto whole = body(QString(3000, u'а'), live);
  EXPECT_FALSE(whole->params().live.has_value());
  EXPECT_FALSE(whole->params().chunked);
  EXPECT_EQ(whole->params().scope, QStringLiteral("reply"));
}

TEST_F(SnapshotTest, PicturesComeOnlyFromMemory) {
  const QString seen = QStringLiteral("https://pics.example/seen.png");
  const QString unseen = QStringLiteral("https://pics.example/never.png");
  previews->setImage(u(seen), png(40, 20, Qt::red).toStdString(), "c1");
  previews->setImage(u(unseen), png(40, 20, Qt::blue).toStdString(), "c1");
  ASSERT_EQ(runTask(RichApi::of(api).webImage(QStringLiteral("c1"), seen)).kind, WebImageResult::Kind::bytes);
  keep(QStringLiteral("/project/img/kept.png"), png(30, 30, Qt::green));

  struct Case {
    const char* name;
    QString markdown;
    std::optional<QString> thread;
    const char* label;  // "": the picture itself
  };
  const Case cases[] = {
      {"web, loaded", QStringLiteral("![вид](%1)").arg(seen), QStringLiteral("c1"), ""},
      {"web, never loaded", QStringLiteral("![Схема сети](%1)").arg(unseen), QStringLiteral("c1"), "Схема сети"},
      {"web, no alt", QStringLiteral("![](%1)").arg(unseen), QStringLiteral("c1"), "Картинка из интернета"},
      {"web, no chat", QStringLiteral("![вид](%1)").arg(seen), std::nullopt, "вид"},
      {"web, another chat", QStringLiteral("![вид](%1)").arg(seen), QStringLiteral("c2"), "вид"},
      {"project, kept", QStringLiteral("![x](/project/img/kept.png)"), QStringLiteral("c1"), ""},
      {"project, not kept", QStringLiteral("![x](/project/a/b/c/name.png)"), QStringLiteral("c1"),
       "Картинка: name.png"},
  };
  for (const Case& c : cases) {
    auto b = body(c.markdown, env(c.thread));
    b->size(600);
    const auto images = vtest::blocksOfType<SnapshotImage>(b.get());
    ASSERT_EQ(images.size(), 1u) << c.name;
    const SnapshotImage* image = images[0];
    EXPECT_EQ(image->maxHeight(), 420);
    if (*c.label) {
      EXPECT_FALSE(image->bytes()) << c.name;
      EXPECT_TRUE(image->showsPlate()) << c.name;
      EXPECT_EQ(u(image->label()), c.label) << c.name;
      EXPECT_EQ(image->lastSize().height(), 64 + 2 * 4) << c.name;
    } else {
      EXPECT_TRUE(image->bytes()) << c.name;
      EXPECT_FALSE(image->showsPlate()) << c.name;
    }
    // The decode the layout started ends before the body goes.
    for (const auto& task : waiter->tasks()) runTask(task->settle());
  }
  // Nothing was fetched for the body: one request, the feed's load above.
  EXPECT_EQ(previews->imageRequests(u(unseen), false) + previews->imageRequests(u(unseen), true), 0);
  EXPECT_EQ(previews->imageRequests(u(seen), false), 1);

  // Other pictures show their text.
  auto b = body(QStringLiteral("![план](data:image/png;base64,AAAA) и ![](file:///etc/passwd)"), env());
  b->size(600);
  EXPECT_TRUE(vtest::blocksOfType<SnapshotImage>(b.get()).empty());
  EXPECT_TRUE(b->plainText().contains(QStringLiteral("[картинка: план]"))) << u(b->plainText());
  EXPECT_TRUE(b->plainText().contains(QStringLiteral("[картинка]"))) << u(b->plainText());
}

TEST_F(SnapshotTest, ATallPictureIsScaledDownWhole) {
  keep(QStringLiteral("/project/img/tall.png"), png(1000, 2000, QColor(200, 30, 30)));
  keep(QStringLiteral("/project/img/small.png"), png(100, 50, QColor(30, 30, 200)));
  auto b = body(QStringLiteral("![a](/project/img/tall.png)\n\n![b](/project/img/small.png)"), env());
  const QImage shot = capture(b);
  const auto images = vtest::blocksOfType<SnapshotImage>(b.get());
  ASSERT_EQ(images.size(), 2u);
  // 420 high and half as wide: the whole picture, not a crop.
  EXPECT_EQ(images[0]->pictureRect(), QRectF(0, 4, 210, 420));
  EXPECT_EQ(images[0]->lastSize(), QSizeF(210, 428));
  // Never enlarged.
  EXPECT_EQ(images[1]->pictureRect().size(), QSizeF(100, 50));
  ASSERT_FALSE(images[0]->decoded().isNull());
  EXPECT_NEAR(double(images[0]->decoded().width()) / images[0]->decoded().height(), 0.5, 0.01);
  EXPECT_LE(images[0]->decoded().height(), 420 * 3);
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.width(), 600);
}

TEST_F(SnapshotTest, TheCaptureWaitsForDecodes) {
  keep(QStringLiteral("/project/img/red.png"), png(200, 100, QColor(220, 20, 20)));
  keep(QStringLiteral("/project/img/broken.png"), png(200, 100, Qt::black).left(60));  // a header, no pixels
  keep(QStringLiteral("/project/img/junk.png"), QByteArray("not a picture"));
  auto b = body(QStringLiteral("![](/project/img/red.png)\n\n![](/project/img/broken.png)\n\n"
                               "![](/project/img/junk.png)"),
                env());
  rich::SnapshotCapture c;
  c.width = 400;
  c.pixelRatio = 1;
  c.padding = {};
  c.clock = clock.clock();
  auto running = rich::captureSnapshot(b, waiter, c);
  EXPECT_FALSE(running.isReady()) << "the decodes end later, on their threads";
  EXPECT_EQ(waiter->tasks().size(), 3u);
  EXPECT_EQ(clock.pauses, std::vector<std::chrono::milliseconds>{8000ms});
  const QImage shot = runTask(std::move(running));

  const auto images = vtest::blocksOfType<SnapshotImage>(b.get());
  ASSERT_EQ(images.size(), 3u);
  EXPECT_FALSE(images[0]->showsPlate());
  for (const SnapshotImage* failed : {images[1], images[2]}) {
    EXPECT_TRUE(failed->failed());
    EXPECT_TRUE(failed->showsPlate());
    EXPECT_EQ(failed->lastSize().height(), 72);
  }
  for (const auto& task : waiter->tasks()) EXPECT_TRUE(task->finished());
  // The picture is in the capture, whole.
  int red = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) red += shot.pixelColor(x, y) == QColor(220, 20, 20) ? 1 : 0;
  EXPECT_GT(red, 200 * 100 * 9 / 10);
  EXPECT_LE(red, 200 * 100);
}

TEST_F(SnapshotTest, TheCaptureWaitsWhileTheListGrowsThenStopsAtTheBudget) {
  auto first = std::make_shared<platform::Latch>();
  auto second = std::make_shared<platform::Latch>();
  auto never = std::make_shared<platform::Latch>();
  waiter->add(pendingOn(first));
  auto b = body(QStringLiteral("Текст"), env());
  rich::SnapshotCapture c;
  c.width = 300;
  c.clock = clock.clock();
  auto running = rich::captureSnapshot(b, waiter, c);
  ASSERT_FALSE(running.isReady());

  // The first task ends and a later one has joined: the capture waits again.
  waiter->add(pendingOn(second));
  clock.at += 3s;
  first->set();
  EXPECT_FALSE(running.isReady());
  ASSERT_EQ(clock.pauses.size(), 2u);
  EXPECT_EQ(clock.pauses[1], 5000ms) << "what is left of the budget";

  // One that never ends is given up at the budget.
  waiter->add(pendingOn(never));
  second->set();
  EXPECT_FALSE(running.isReady());
  clock.at += 5s;
  clock.timeUp->set();
  EXPECT_TRUE(running.isReady());
  const QImage shot = runTask(std::move(running));
  EXPECT_FALSE(shot.isNull());
  EXPECT_FALSE(waiter->tasks().back()->finished());
  never->set();
}

TEST_F(SnapshotTest, PaintsALongReply) {
  const QString web = QStringLiteral("https://pics.example/view.png");
  previews->setImage(u(web), vtest::demoPreviewPng(640, 360), "c1");
  ASSERT_EQ(runTask(RichApi::of(api).webImage(QStringLiteral("c1"), web)).kind, WebImageResult::Kind::bytes);
  keep(QStringLiteral("/project/img/plan.png"), png(300, 900, QColor(70, 130, 180)));
  const QString text = QStringLiteral(
                           "## Поездка в Казань\n\n"
                           "Маршрут на два дня: Кремль, набережная и **Старо-Татарская слобода**.\n\n"
                           "```velmora-route\n{\"points\": []}\n```\n\n"
                           "```mermaid\ngraph TD; Кремль-->Слобода\n```\n\n"
                           "![Вид на Кремль](%1)\n\n"
                           "Карта:\n\n"  // apart, or the two become one gallery
                           "![Карта](https://pics.example/missing.png)\n\n"
                           "```velmora-video\n{}\n```\n\n"
                           "![](/project/img/plan.png)\n\n"
                           "![](/project/trip/day2/schedule.png)\n\n"
                           "```python\nprint(\"до встречи\")\n```\n")
                           .arg(web);
  struct Look {
    const AppTokens* tokens;
    qreal width;
    const char* file;
  };
  for (const Look& look : {Look{&AppTokens::light(), 640, "/snapshot_plates.png"},
                           Look{&AppTokens::dark(), 640, "/snapshot_plates_dark.png"},
                           Look{&AppTokens::light(), 300, "/snapshot_plates_narrow.png"}}) {
    const AppTokens* t = look.tokens;
    auto w = std::make_shared<rich::SnapshotWaiter>();
    auto b = feed::buildReplyBody(feed::replyBodyStyle(*t, look.width < 600), text, env(), w, t);
    rich::SnapshotCapture c;
    c.width = look.width;
    c.tokens = t;
    c.clock = clock.clock();
    const QImage shot = runTask(rich::captureSnapshot(b, w, c));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(vtest::blocksOfType<SnapshotPlate>(b.get()).size(), 3u);
    EXPECT_EQ(vtest::blocksOfType<SnapshotImage>(b.get()).size(), 4u);
    QDir().mkpath(uitest::artifactDir());
    EXPECT_EQ(shot.width(), int((look.width + 48) * 2));
    EXPECT_TRUE(shot.save(uitest::artifactDir() + QString::fromLatin1(look.file)));
  }
}

}  // namespace
