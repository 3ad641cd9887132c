// The gallery body's reading rules, the strip or mosaic choice and the
// mosaic's tiles.

#include "reply_cards/gallery.h"

#include <gtest/gtest.h>

#include "fake_link_preview.h"
#include "platform/async.h"
#include "reply/reply_registry.h"
#include "state/app_state_test_fixture.h"

namespace reply_cards {
namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

TEST(GalleryBlock, KeepsWebPicturesOnly) {
  for (const char* bad : {"[1]", R"({"images": {}})", R"({"images": [{"url": "ftp://a.test/x.png"}, {"url": "x"}, 5]})", "{"})
    EXPECT_FALSE(GalleryBlock::parse(q(bad))) << bad;
  QString many = QString::fromUtf8(R"({"title": "  Виды  ", "images": [{"url": "javascript:x"},)");
  for (int i = 0; i < 25; ++i) many += QString::fromUtf8(R"({"url": "https://p.test/%1.jpg", "caption": " к "},)").arg(i);
  many += QString::fromUtf8(R"({"url": "https://p.test/last.jpg"}]})");
  const auto g = GalleryBlock::parse(many);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->title, q("Виды"));
  ASSERT_EQ(g->images.size(), 20u);
  EXPECT_EQ(g->images[0].url, q("https://p.test/0.jpg"));
  EXPECT_EQ(g->images[0].caption, q("к"));
  EXPECT_FALSE(g->images[0].source);
}

TEST(GalleryBlock, StripForTextsOrOnePictureElseMosaic) {
  struct Case {
    const char* body;
    bool strip;
  } cases[] = {
      {R"({"images": [{"url": "https://p.test/a.jpg"}]})", true},
      {R"({"images": [{"url": "https://p.test/a.jpg"}, {"url": "https://p.test/b.jpg", "source": "Сайт"}]})", true},
      {R"({"images": [{"url": "https://p.test/a.jpg"}, {"url": "https://p.test/b.jpg"}]})", false},
  };
  for (const Case& c : cases) {
    auto g = std::make_shared<GalleryBlock>(*GalleryBlock::parse(q(c.body)));
    GalleryBlockView view(feed::RichBlockContext{}, g);
    view.size(700);
    EXPECT_EQ(view.strip(), c.strip) << c.body;
  }
}

TEST(GalleryBlock, MosaicTilesAsSpecified) {
  const auto two = mosaicTiles(2, 440);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_DOUBLE_EQ(two[0].width(), 218.5);
  EXPECT_NEAR(two[0].height(), 240.35, 1e-9);
  const auto three = mosaicTiles(3, 303);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_NEAR(three[0].width(), 186, 1e-9);
  EXPECT_NEAR(three[0].height(), 218.16, 1e-9);
  EXPECT_NEAR(three[1].width(), 114, 1e-9);
  EXPECT_NEAR(three[2].top(), three[1].bottom() + 3, 1e-9);
  const auto four = mosaicTiles(4, 440);
  ASSERT_EQ(four.size(), 4u);
  EXPECT_DOUBLE_EQ(four[3].right(), 440);
  // Seven pictures in a wide reply: four tiles, 440 wide at most.
  QString seven = QString::fromUtf8(R"({"images": [)");
  for (int i = 0; i < 7; ++i) seven += QString::fromUtf8(R"(%1{"url": "https://p.test/%2.jpg"})").arg(i ? "," : "").arg(i);
  seven += QStringLiteral("]}");
  GalleryBlockView view(feed::RichBlockContext{}, std::make_shared<GalleryBlock>(*GalleryBlock::parse(seven)));
  view.size(900);
  ASSERT_EQ(view.tiles().size(), 4u);
  EXPECT_DOUBLE_EQ(view.tiles()[3].right(), 440);
}

// Seven pictures of a chat through the fake picture proxy: the "+3" tile opens
// the viewer at the fourth picture over all seven, each page loading its own.
class GalleryViewer : public apptest::AppStateTest {
 protected:
  void TearDown() override {
    previews.reset();
    AppStateTest::TearDown();
  }
  std::unique_ptr<vtest::FakeLinkPreview> previews;
};

TEST_F(GalleryViewer, TheMoreTileOpensAllPicturesAtItsOwn) {
  previews = std::make_unique<vtest::FakeLinkPreview>(*auth);
  QString seven = QString::fromUtf8(R"({"images": [)");
  for (int i = 0; i < 7; ++i) {
    const QString url = QStringLiteral("https://p.test/%1.png").arg(i);
    if (i != 5) previews->setImage(url.toStdString(), vtest::demoPreviewPng(60 + i, 40), "c1");
    seven += QString::fromUtf8(R"(%1{"url": "%2"})").arg(i ? "," : "", url);
  }
  seven += QStringLiteral("]}");
  QList<feed::ShownPicture> opened;
  int at = -1;
  wiring->fill<rich::ReplyRegistry>().showPictures = [&](QPointer<QWidget>, QList<feed::ShownPicture> pictures, int index,
                                                         auto) {
    opened = pictures;
    at = index;
  };
  feed::RichBlockContext env;
  env.api = api;
  env.wiring = wiring;
  env.threadId = QStringLiteral("c1");
  auto view = std::make_shared<GalleryBlockView>(env, std::make_shared<GalleryBlock>(*GalleryBlock::parse(seven)));
  view->size(440);
  ASSERT_FALSE(view->strip());
  const QPointF more = view->tiles()[3].center() + QPointF(0, 8);
  ASSERT_TRUE(eventually([&] {
    const auto hit = view->hitTest(more);
    return hit && hit->key == QString::fromLatin1(rich::WebImage::kOpenKey);
  }));
  view->hitTest(more)->press({}, {});
  ASSERT_EQ(opened.size(), 7);
  EXPECT_EQ(at, 3);
  EXPECT_EQ(opened[6].name, QStringLiteral("6.png"));
  std::optional<QByteArray> last, missing;
  bool done = false;
  platform::quietly([](const feed::ShownPicture a, const feed::ShownPicture b, std::optional<QByteArray>& x,
                       std::optional<QByteArray>& y, bool& d) -> QCoro::Task<> {
    x = co_await a.load();
    y = co_await b.load();
    d = true;
  }(opened[6], opened[5], last, missing, done));
  ASSERT_TRUE(eventually([&] { return done; }));
  EXPECT_TRUE(last && !last->isEmpty());
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace reply_cards
