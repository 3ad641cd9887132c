// The long picture: part sizes and names from real renders, the length cap,
// cancelling during the picture wait on a driven clock, and the flow's
// personal-data question and saving, with the save dialog stood in for.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

#include "fake_link_preview.h"
#include "reply_extras/long_image.h"
#include "reply/markdown_cache.h"
#include "reply/reply_registry.h"
#include "reply/web_image.h"
#include "state/app_state_test_fixture.h"
#include "reply_extras/magic_text.h"
#include "ui/tokens/app_tokens.h"
#include "run_task.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;
using vtest::runTask;

QSize pngSize(const QByteArray& png) {
  QBuffer buffer;
  buffer.setData(png);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "png");
  return reader.size();
}

// A body of exactly this much content height around the picture's chrome.
qreal chrome() {
  return reply_extras::layOutLongImage(std::make_shared<feed::SpaceBlock>(QSizeF(1, 0)), {}, {}, QDateTime()).total;
}

struct DrivenClock {
  std::chrono::steady_clock::time_point at{};
  int waits = 0;
  std::function<void()> onWait;
  rich::SnapshotClock clock() {
    return {[this] { return at; },
            [this](std::chrono::milliseconds d) -> QCoro::Task<> {
              at += d;
              ++waits;
              if (onWait) onWait();
              co_return;
            }};
  }
};

reply_extras::LongImageRequest spaced(qreal contentHeight) {
  reply_extras::LongImageRequest r;
  r.body = [contentHeight](std::shared_ptr<rich::SnapshotWaiter>) {
    return std::make_shared<feed::SpaceBlock>(QSizeF(354, contentHeight));
  };
  r.date = QDateTime(QDate(2025, 3, 5), QTime(9, 7));
  return r;
}

TEST(LongImageRenderTest, FiveThousandPixelsMakeOnePartAtRatioThree) {
  auto request = spaced(5000 - chrome());
  QStringList progress;
  request.progress = [&](const QString& t) { progress << t; };
  auto result = runTask(reply_extras::renderLongImage(std::move(request)));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->parts.size(), 1u);
  EXPECT_FALSE(result->truncated);
  EXPECT_EQ(pngSize(result->parts[0]), QSize(1170, 15000));
  EXPECT_EQ(progress, (QStringList{"Рисую ответ…", "Собираю картинку…"}));
}

TEST(LongImageRenderTest, AHundredThousandPixelsStopAtTwelvePartsOneInMemoryAtATime) {
  auto request = spaced(100000 - chrome());
  std::vector<qreal> heights;
  request.painted = [&](int, qreal h) { heights.push_back(h); };
  auto result = runTask(reply_extras::renderLongImage(std::move(request)));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->truncated);
  ASSERT_EQ(result->parts.size(), 12u);
  for (const QByteArray& part : result->parts) EXPECT_EQ(pngSize(part), QSize(780, 16000));
  EXPECT_EQ(heights.size(), 12u);
}

TEST(LongImageRenderTest, CancellingDuringThePictureWaitMakesNothing) {
  DrivenClock driven;
  auto request = spaced(1000);
  auto cancel = request.cancel;
  auto stuck = std::make_shared<platform::Latch>();
  request.body = [stuck](std::shared_ptr<rich::SnapshotWaiter> waiter) {
    waiter->add(platform::Completion::start([](std::shared_ptr<platform::Latch> l) -> QCoro::Task<> {
      co_await l->wait();
    }(stuck)));
    return std::make_shared<feed::SpaceBlock>(QSizeF(354, 1000));
  };
  driven.onWait = [&] {
    if (driven.waits == 3) cancel->cancel();
  };
  request.clock = driven.clock();
  bool painted = false;
  request.painted = [&](int, qreal) { painted = true; };
  EXPECT_FALSE(runTask(reply_extras::renderLongImage(std::move(request))));
  EXPECT_EQ(driven.waits, 3);
  EXPECT_FALSE(painted);
  stuck->set();
}

TEST(LongImageRenderTest, APictureThatNeverLoadsIsWaitedForEightSecondsOnly) {
  DrivenClock driven;
  auto request = spaced(1000);
  auto stuck = std::make_shared<platform::Latch>();
  request.body = [stuck](std::shared_ptr<rich::SnapshotWaiter> waiter) {
    waiter->add(platform::Completion::start([](std::shared_ptr<platform::Latch> l) -> QCoro::Task<> {
      co_await l->wait();
    }(stuck)));
    return std::make_shared<feed::SpaceBlock>(QSizeF(354, 1000));
  };
  request.clock = driven.clock();
  auto result = runTask(reply_extras::renderLongImage(std::move(request)));
  ASSERT_TRUE(result);
  EXPECT_EQ(driven.at.time_since_epoch(), std::chrono::steady_clock::duration(8s));
  stuck->set();
}

// A web picture that arrives late: the render says it waits for it and
// captures the picture itself, not its placeholder.
class LongImagePictureTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    previews = std::make_unique<vtest::FakeLinkPreview>(*auth);
  }
  void TearDown() override {
    previews->releaseAll();
    AppStateTest::TearDown();
  }
  std::unique_ptr<vtest::FakeLinkPreview> previews;
};

// A block that shows its child through `inner`, as galleries do.
class Wrapped : public feed::WrapperBlock {
 public:
  explicit Wrapped(feed::BlockPtr child) : _child(std::move(child)) { adopt(*_child); }

 protected:
  QSizeF layout(qreal width) override { return _child->size(width); }
  feed::Block* inner() const override { return _child.get(); }

 private:
  feed::BlockPtr _child;
};

TEST_F(LongImagePictureTest, ASlowWebPictureIsWaitedForAndCaptured) {
  const std::string url = "https://photos.example.org/kremlin.png";
  previews->setImage(url, vtest::demoPreviewPng(400, 300), "c1");
  previews->slowImages(700ms);
  feed::RichBlockContext env;
  env.api = api;
  env.wiring = wiring;
  env.threadId = QStringLiteral("c1");
  env.turnId = QStringLiteral("t1");
  for (const bool wrapped : {false, true}) {
    SCOPED_TRACE(wrapped ? "inside a wrapper" : "in the column");
    std::shared_ptr<rich::WebImage> picture;
    auto request = spaced(0);
    request.body = [&](std::shared_ptr<rich::SnapshotWaiter>) {
      auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch);
      // Another address each round: the first round's bytes would be kept.
      picture = rich::WebImage::create(env, QString::fromStdString(url) + (wrapped ? "?w" : ""), {.height = 200});
      if (wrapped)
        column->add(std::make_shared<Wrapped>(picture));
      else
        column->add(picture);
      return column;
    };
    if (wrapped) previews->setImage(url + "?w", vtest::demoPreviewPng(400, 300), "c1");
    QStringList progress;
    request.progress = [&](const QString& t) { progress << t; };
    auto result = runTask(reply_extras::renderLongImage(std::move(request)));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->parts.size(), 1u);
    EXPECT_EQ(picture->phase(), rich::WebImagePhase::shown);
    EXPECT_EQ(progress, (QStringList{"Рисую ответ…", "Загружаю картинки…", "Собираю картинку…"}));
    // The picture's green roof is in the capture.
    QImage image = QImage::fromData(result->parts[0], "PNG");
    ASSERT_FALSE(image.isNull());
    image.save(uitest::artifactDir() + (wrapped ? QStringLiteral("/long_image_web_picture_wrapped.png")
                                                : QStringLiteral("/long_image_web_picture.png")));
    int roof = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        roof += std::abs(c.red() - 0x2f) + std::abs(c.green() - 0x8f) + std::abs(c.blue() - 0x5b) < 30;
      }
    EXPECT_GT(roof, 500);
  }
}

TEST(LongImageLayoutTest, AGroupOfParagraphsIsCutBetweenItsParagraphs) {
  // A long reply's paragraphs are grouped behind boundaries; each paragraph still ends a safe line.
  QString text;
  for (int i = 1; i <= 40; ++i) text += QStringLiteral("Абзац %1: прогулка по центру и ужин у реки.\n\n").arg(i);
  auto body = feed::buildReplyBody(feed::replyBodyStyle(AppTokens::light(), true), text, {}, std::make_shared<rich::SnapshotWaiter>(), &AppTokens::light());
  const auto laid = reply_extras::layOutLongImage(body, {}, {}, QDateTime());
  EXPECT_GE(laid.safe.size(), 39u);
  EXPECT_TRUE(std::is_sorted(laid.safe.begin(), laid.safe.end()));
}

class ShareLongImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    info.env.say = [this](const QString& t, bool bad) { said << (bad ? "!" : "") + t; };
    info.message = Json{{"id", "r1"}, {"created_at", "2025-03-05T09:07:00"}};
    hooks.save = [this](QString name, QByteArray) -> QCoro::Task<std::optional<QString>> {
      names << name;
      if (names.size() == cancelAt) co_return std::nullopt;
      co_return QStringLiteral("/home/anna/") + name;
    };
    hooks.confirm = [this](QWidget*, QString message) -> QCoro::Task<bool> {
      asked << message;
      co_return answer;
    };
  }
  rich::ReplyInfo info;
  reply_extras::LongImageHooks hooks;
  QWidget context;
  QStringList said, names, asked;
  int cancelAt = -1;
  bool answer = true;
};

TEST_F(ShareLongImageTest, PersonalDataIsAskedAboutAndDecliningMakesNothing) {
  info.text = QStringLiteral("```velmora-form\n{}\n```\n\n```velmora-contact\n{}\n```");
  answer = false;
  runTask(reply_extras::shareLongImage(&context, info, rich::SnapshotClock::steady(), hooks));
  ASSERT_EQ(asked.size(), 1);
  EXPECT_TRUE(asked[0].startsWith(QStringLiteral("В картинке будут контакты, данные из формы. Любой")));
  EXPECT_TRUE(names.isEmpty());
  EXPECT_TRUE(said.isEmpty());
}

TEST_F(ShareLongImageTest, APlainReplySavesOnePictureNamedByItsDate) {
  info.text = QStringLiteral("Короткий ответ.\n\nВторой абзац.");
  runTask(reply_extras::shareLongImage(&context, info, rich::SnapshotClock::steady(), hooks));
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_EQ(names, QStringList{"Velmora-2025-03-05-0907.png"});
  EXPECT_EQ(said, QStringList{"Картинка сохранена: Velmora-2025-03-05-0907.png"});
}

TEST_F(ShareLongImageTest, ATallReplyIsCutBetweenItsParagraphsAndACancelledSaveStopsTheRest) {
  QString text;
  for (int i = 0; i < 500; ++i) text += QStringLiteral("Абзац %1: немного текста, чтобы заполнить строку.\n\n").arg(i);
  info.text = text;
  cancelAt = 2;
  runTask(reply_extras::shareLongImage(&context, info, rich::SnapshotClock::steady(), hooks));
  ASSERT_GE(names.size(), 2);
  EXPECT_TRUE(names[0].contains("-1of"));
  EXPECT_TRUE(names[1].contains("-2of"));
  EXPECT_EQ(names.size(), 2) << "the cancelled dialog stops the saving";
  EXPECT_TRUE(said[0].startsWith(QStringLiteral("Сохранена часть 1 из ")));
  EXPECT_EQ(said.back(), QStringLiteral("Сохранение отменено"));
}

TEST(LongImageLayoutTest, SafeLinesAreTheBottomsOfTheBodysBlocks) {
  QString text;
  for (int i = 0; i < 5; ++i) text += QStringLiteral("Абзац %1.\n\n").arg(i);
  auto body = feed::buildReplyBody(feed::replyBodyStyle(AppTokens::light(), true), text, {}, nullptr,
                                   &AppTokens::light());
  const auto laid = reply_extras::layOutLongImage(body, QStringLiteral("Вопрос"), QStringLiteral("Модель"), QDateTime());
  ASSERT_GE(laid.safe.size(), 5u);
  EXPECT_TRUE(std::is_sorted(laid.safe.begin(), laid.safe.end()));
  EXPECT_GT(laid.safe.front(), 60) << "below the header";
  EXPECT_LT(laid.safe.back(), laid.total - 18) << "above the footer";
}

}  // namespace
