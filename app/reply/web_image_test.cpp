// Web pictures against the fake server's picture proxy: the phases, the
// consent of one chat and one address, failures, decoding at the shown size.

#include "reply/web_image.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QPainter>

#include "api/rich_api.h"
#include "fake_link_preview.h"
#include "reply/reply_registry.h"
#include "state/app_state_test_fixture.h"
#include "ui/ui_test_util.h"

namespace {

using namespace apptest;
using rich::WebImage;
using rich::WebImagePhase;

class WebImageTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    previews = std::make_unique<vtest::FakeLinkPreview>(*auth);
    QDir().mkpath(uitest::artifactDir());
    wiring->fill<rich::ReplyRegistry>().showPicture = [this](QPointer<QWidget>, QString name, QByteArray,
                                                             std::function<void()>) { shown << name; };
  }
  void TearDown() override {
    previews->releaseAll();
    AppStateTest::TearDown();
  }
  feed::RichBlockContext env(const QString& chat = QStringLiteral("c1")) {
    feed::RichBlockContext e;
    e.api = api;
    e.wiring = wiring;
    if (!chat.isEmpty()) e.threadId = chat;
    e.turnId = QStringLiteral("t1");
    return e;
  }
  static QImage render(const WebImage& w, const QString& name = {}) {
    QImage image(int(w.lastSize().width()) + 20, int(w.lastSize().height()) + 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(AppTokens::light().bg);
    QPainter p(&image);
    feed::PaintEnv e;
    e.tokens = &AppTokens::light();
    w.paint(p, QPointF(10, 10), e);
    p.end();
    if (!name.isEmpty()) image.save(uitest::artifactDir() + u'/' + name);
    return image;
  }
  // The test answers the picture's consent question.
  void answers(WebImage& w) {
    w.question = [this](QWidget*, QString address) -> QCoro::Task<bool> {
      asked << address;
      co_return answer;
    };
  }
  bool settled(WebImage& w) {
    return eventually([&] { return w.phase() != WebImagePhase::loading; });
  }

  std::unique_ptr<vtest::FakeLinkPreview> previews;
  QStringList asked, shown;
  bool answer = true;
};

TEST_F(WebImageTest, ConsentBelongsToOneChatAndOneAddress) {
  const std::string url = "https://photos.example.org/a/kremlin.png";
  previews->setImage(url, vtest::demoPreviewPng(400, 300));  // seen in no chat
  auto first = WebImage::create(env(), QString::fromStdString(url));
  answers(*first);
  ASSERT_TRUE(settled(*first));
  EXPECT_EQ(first->phase(), WebImagePhase::notSeen);
  first->size(500);
  EXPECT_EQ(first->plateText(), QStringLiteral("Картинка с photos.example.org — показать"));
  render(*first, QStringLiteral("web_image_consent.png"));
  const auto hit = first->hitTest(QPointF(10, 10));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->key, QString::fromLatin1(WebImage::kConsentKey));
  EXPECT_EQ(hit->tooltip, QStringLiteral("Показать картинку с photos.example.org"));

  // Refused: no second request. Agreed: a confirmed one, then the picture.
  answer = false;
  first->ask(nullptr);
  ASSERT_TRUE(eventually([&] { return asked.size() == 1; }));
  EXPECT_EQ(first->phase(), WebImagePhase::notSeen);
  answer = true;
  first->ask(nullptr);
  ASSERT_TRUE(eventually([&] { return first->phase() == WebImagePhase::shown; }));
  EXPECT_EQ(previews->imageRequests(url, true), 1);
  // Another view in the same chat starts shown; one in another chat asks again.
  EXPECT_EQ(WebImage::create(env(), QString::fromStdString(url))->phase(), WebImagePhase::shown);
  auto other = WebImage::create(env(QStringLiteral("c2")), QString::fromStdString(url));
  ASSERT_TRUE(settled(*other));
  EXPECT_EQ(other->phase(), WebImagePhase::notSeen);
  // A tap on the shown picture opens the viewer under the picture's file name.
  first->open(nullptr);
  EXPECT_EQ(shown, QStringList{QStringLiteral("kremlin.png")});
}

TEST_F(WebImageTest, PhasesWithoutAChatFailuresAndRetry) {
  auto none = WebImage::create(env(QString()), QStringLiteral("https://a.example/x.png"), {.compact = true});
  EXPECT_EQ(none->phase(), WebImagePhase::noChat);
  none->size(300);
  EXPECT_EQ(none->plateText(), QStringLiteral("Картинка из интернета"));
  EXPECT_EQ(none->lastSize(), QSizeF(300, 72));
  EXPECT_FALSE(none->hitTest(QPointF(5, 5)));

  // An empty answer: the failure plate; a retry loads what the proxy has then.
  const std::string url = "https://a.example/late.png";
  previews->setImage(url, "", "c1");
  auto late = WebImage::create(env(), QString::fromStdString(url), {.height = 120, .radius = 12});
  late->size(400);
  EXPECT_EQ(late->phase(), WebImagePhase::loading);
  const auto loading = late->hitTest(QPointF(5, 5));
  ASSERT_TRUE(loading);
  EXPECT_EQ(loading->key, QStringLiteral("web-image-loading"));
  ASSERT_TRUE(settled(*late));
  EXPECT_EQ(late->phase(), WebImagePhase::failed);
  EXPECT_EQ(late->plateText(), QStringLiteral("Не удалось загрузить картинку"));
  render(*late, QStringLiteral("web_image_failed.png"));
  previews->setImage(url, vtest::demoPreviewPng(64, 64), "c1");
  late->hitTest(QPointF(5, 5))->press({}, {});
  ASSERT_TRUE(settled(*late));
  EXPECT_EQ(late->phase(), WebImagePhase::shown);
  // Consent to an address the proxy does not know (404) also ends on the plate.
  auto gone = WebImage::create(env(), QStringLiteral("https://a.example/gone.png"));
  ASSERT_TRUE(settled(*gone));
  EXPECT_EQ(gone->phase(), WebImagePhase::notSeen);
  gone->confirm();
  ASSERT_TRUE(settled(*gone));
  EXPECT_EQ(gone->phase(), WebImagePhase::failed);

  // Bytes that are no picture, or an HTML page: shown phase, then the decode plate.
  const std::string html = "https://a.example/page.png";
  previews->setImage(html, "<html><body>nope</body></html>", "c1", "text/html");
  auto bad = WebImage::create(env(), QString::fromStdString(html), {.height = 100});
  ASSERT_TRUE(settled(*bad));
  bad->size(300);
  render(*bad);
  ASSERT_TRUE(eventually([&] { return bad->decodeFailed(); }));
  EXPECT_EQ(bad->plateText(), QStringLiteral("Не удалось показать картинку"));
  EXPECT_FALSE(bad->hitTest(QPointF(5, 5)));
}

TEST_F(WebImageTest, DecodesAtTheShownSizeAndReservesKnownSizes) {
  const std::string url = "https://a.example/big.png";
  previews->setImage(url, vtest::demoPreviewPng(1600, 1200), "c1");
  auto cover = WebImage::create(env(), QString::fromStdString(url), {.width = 300, .height = 200, .radius = 12});
  ASSERT_TRUE(settled(*cover));
  cover->size(600);
  render(*cover);
  ASSERT_TRUE(eventually([&] { return !cover->shown().isNull(); }));
  EXPECT_EQ(cover->decodeTarget(), QSize(300, 225));  // covers 300 × 200 at ratio 1
  EXPECT_EQ(cover->shown().size(), QSize(300, 225));
  render(*cover, QStringLiteral("web_image_shown.png"));

  // Known from that load: a new view without a height reserves the final size.
  const QSizeF reserved = rich::webImageReservedSize(QSize(3000, 1000), std::nullopt, 700);
  EXPECT_DOUBLE_EQ(reserved.width(), 560);
  EXPECT_NEAR(reserved.height(), 186.67, 0.01);
  EXPECT_EQ(rich::webImageDecodeSize({.width = 300, .height = 200}, QSize(4000, 3000), 2), QSize(600, 450));
  EXPECT_EQ(rich::webImageDecodeSize({}, std::nullopt, 5), QSize(1680, 2700));  // contain within 560 × 900 at 3
  EXPECT_EQ(rich::webImageDecodeSize({.height = 100}, std::nullopt, 1), QSize(2048, 2048));
}

// A PNG whose header claims w × h (the pixels are cut off after it).
QByteArray pngClaiming(quint32 w, quint32 h) {
  QImage one(1, 1, QImage::Format_RGB32);
  one.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  one.save(&buffer, "PNG");
  QByteArray head = png.left(33);  // signature and IHDR with its CRC
  for (int i = 0; i < 4; ++i) {
    head[16 + i] = char((w >> (24 - 8 * i)) & 0xff);
    head[20 + i] = char((h >> (24 - 8 * i)) & 0xff);
  }
  quint32 crc = 0xffffffffu;
  for (int i = 12; i < 29; ++i) {
    crc ^= quint8(head[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xffffffffu;
  for (int i = 0; i < 4; ++i) head[29 + i] = char((crc >> (24 - 8 * i)) & 0xff);
  return head + png.mid(33);
}

TEST_F(WebImageTest, AHugeClaimedSizeIsDecodedOnlyAtTheBox) {
  const std::string url = "https://a.example/claims.png";
  previews->setImage(url, pngClaiming(100000, 100000).toStdString(), "c1");
  auto pic = WebImage::create(env(), QString::fromStdString(url), {.width = 300, .height = 200});
  ASSERT_TRUE(settled(*pic));
  ASSERT_EQ(pic->phase(), WebImagePhase::shown);
  pic->size(400);
  render(*pic);
  EXPECT_EQ(pic->decodeTarget(), QSize(300, 300));
  ASSERT_TRUE(eventually([&] {
    render(*pic);
    return pic->decodeFailed() || !pic->shown().isNull();
  }));
  EXPECT_LE(pic->shown().width(), 300);
}

TEST_F(WebImageTest, AnAnswerOverTheLimitShowsTheFailurePlate) {
  const std::string url = "https://a.example/huge.png";
  previews->setImage(url, std::string(13 * 1024 * 1024, 'x'), "c1");
  auto pic = WebImage::create(env(), QString::fromStdString(url), {.compact = true});
  ASSERT_TRUE(settled(*pic));
  EXPECT_EQ(pic->phase(), WebImagePhase::failed);
  EXPECT_EQ(pic->plateText(), QStringLiteral("Не загрузилась"));
}

TEST(WebImageNames, FileNames) {
  struct Case {
    const char* address;
    const char* name;
  } cases[] = {{"https://a.ru/photos/My%20Cat.PNG", "My_Cat.PNG"},
               {"https://a.ru", "картинка.jpg"},
               {"https://a.ru/", "картинка.jpg"},
               {"https://a.ru/pic?x=1.png", "pic.jpg"},
               {"https://a.ru/кот", "_.jpg"},
               {"https://a.ru/a/b.webp/", "b.webp"}};
  for (const Case& c : cases) EXPECT_EQ(rich::imageFileName(QString::fromUtf8(c.address)), QString::fromUtf8(c.name)) << c.address;
}

}  // namespace
