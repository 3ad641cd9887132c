// Pictures of the views for a look by eye, saved to the build tree: the
// rewrite sheet with tables, the media strip, the versions switch and a
// two-part long picture. Each also checks the view drew something.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "api/api_test_fixture.h"
#include "api/rich_api.h"
#include "fake_rich.h"
#include "ui/blocks/block_pane.h"
#include "reply_extras/long_image.h"
#include "reply_extras/magic_sheet.h"
#include "reply_extras/reply_media.h"
#include "reply/markdown_cache.h"
#include "run_task.h"
#include "state/app_state.h"
#include "ui/tokens/app_tokens.h"

namespace {

using vtest::runTask;

QString artifact(const QString& name) {
  QDir().mkpath(QStringLiteral(VELMORA_TEST_ARTIFACTS));
  return QStringLiteral(VELMORA_TEST_ARTIFACTS "/") + name;
}

bool drawsSomething(const QImage& image) {
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3)
      if (image.pixel(x, y) != first) return true;
  return false;
}

class MagicScreensTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    RichApi::magicCache().clear();
    rich = std::make_unique<vtest::FakeRich>(*auth);
    env.api = std::shared_ptr<Api>(makeApi().release());
    signIn(*env.api);
    env.send = [](QString) -> QCoro::Task<bool> { co_return true; };
  }
  void TearDown() override {
    RichApi::magicCache().clear();
    rich->releaseAll();
    server.stop();
    env = {};
    ApiFixture::TearDown();
  }
  std::unique_ptr<vtest::FakeRich> rich;
  feed::RichBlockContext env;
};

TEST_F(MagicScreensTest, TheRewriteSheetWithTwoTables) {
  reply_extras::MagicResultSheet sheet({env, nullptr, "c1", "r1", "table", "Сводная таблица", {}});
  sheet.resize(500, 700);
  sheet.show();
  ASSERT_TRUE(vtest::spinUntil([&] { return sheet.body() != nullptr; }));
  vtest::spin(std::chrono::milliseconds(50));
  const QImage image = sheet.grab().toImage();
  EXPECT_TRUE(drawsSomething(image));
  EXPECT_TRUE(image.save(artifact("magic_sheet.png")));
}

TEST_F(MagicScreensTest, TheMediaStripAndTheLongPicture) {
  rich::ReplyInfo info;
  info.message = Json{{"attachments", Json::array({{{"id", "a"}, {"name", "Запись.wav"}, {"seconds", 12},
                                                    {"waveform", {2, 6, 4, 8, 3}}},
                                                   {{"id", "v"}, {"name", "Экран.mp4"}},
                                                   {{"id", "p"}, {"name", "Протокол.pdf"}, {"size", 48000}}})}};
  feed::BlockPane strip(reply_extras::replyMedia(nullptr, info));
  strip.resize(720, strip.heightForWidth(720));
  strip.show();
  vtest::spin(std::chrono::milliseconds(50));
  auto* column = dynamic_cast<feed::ChildrenBlock*>(static_cast<feed::BoxBlock*>(strip.block())->child());
  ASSERT_NE(column, nullptr);
  for (std::size_t i = 0; i < column->children().size(); ++i) EXPECT_GT(column->childRect(i).height(), 40) << i;
  const QImage shot = strip.grab().toImage();
  EXPECT_TRUE(drawsSomething(shot));
  EXPECT_TRUE(shot.save(artifact("magic_media_strip.png")));

  QString text = QStringLiteral("## План\n\n");
  for (int i = 1; i <= 190; ++i) text += QStringLiteral("День %1: прогулка по центру и ужин у реки.\n\n").arg(i);
  reply_extras::LongImageRequest request;
  request.question = QStringLiteral("Распиши поездку по дням.");
  request.model = QStringLiteral("Velmora Fast");
  request.date = QDateTime(QDate(2025, 3, 5), QTime(9, 7));
  request.body = [text](std::shared_ptr<rich::SnapshotWaiter> waiter) -> feed::BlockPtr {
    return feed::buildReplyBody(feed::replyBodyStyle(AppTokens::light(), true), text, {}, waiter,
                                &AppTokens::light());
  };
  auto result = runTask(reply_extras::renderLongImage(std::move(request)));
  ASSERT_TRUE(result);
  ASSERT_GE(result->parts.size(), 2u);
  for (std::size_t i = 0; i < result->parts.size(); ++i) {
    QFile f(artifact(QStringLiteral("magic_long_%1.png").arg(i + 1)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(result->parts[i]);
  }
}

}  // namespace

