#include "reply/pictures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <limits>

#include "platform/async.h"
#include "run_task.h"
#include "core/image_test_bytes.h"
#include "ui/tokens/app_tokens.h"
#include "ui/ui_test_util.h"

// Specs name only the fields a case needs; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace std::chrono_literals;
using feed::PictureBlock;
using feed::PictureResult;
using feed::PictureSpec;

std::string u(const QString& s) { return s.toStdString(); }

// Pauses the tests release by hand, with the lengths asked for; whatever is
// still paused is let go when it goes out of scope.
struct FakeWait {
  struct State {
    std::vector<std::chrono::milliseconds> asked;
    std::vector<std::shared_ptr<platform::Latch>> pending;
  };
  std::shared_ptr<State> st = std::make_shared<State>();
  std::vector<std::chrono::milliseconds>& asked = st->asked;
  std::vector<std::shared_ptr<platform::Latch>>& pending = st->pending;

  FakeWait() = default;
  FakeWait(const FakeWait&) = delete;
  ~FakeWait() {
    while (!st->pending.empty()) releaseAll();
  }

  feed::WaitFn fn() const {
    return [st = st](std::chrono::milliseconds d) {
      st->asked.push_back(d);
      auto latch = std::make_shared<platform::Latch>();
      st->pending.push_back(latch);
      return waitOn(latch);
    };
  }
  static QCoro::Task<> waitOn(std::shared_ptr<platform::Latch> latch) { co_await latch->wait(); }
  // Lets the pauses asked for so far end (not the ones they lead to).
  void releaseAll() {
    auto all = std::move(st->pending);
    st->pending.clear();
    for (auto& l : all) l->set();
  }
};

// Loads that finish when the test says, one per call.
struct HeldLoads {
  struct Call {
    QString id;
    std::shared_ptr<platform::Latch> latch = std::make_shared<platform::Latch>();
    std::shared_ptr<PictureResult> result = std::make_shared<PictureResult>();
  };
  std::vector<Call> calls;

  feed::PictureLoader loaderFor(const QString& id) {
    return [this, id] {
      calls.push_back({id});
      return held(calls.back().latch, calls.back().result);
    };
  }
  static QCoro::Task<PictureResult> held(std::shared_ptr<platform::Latch> latch,
                                         std::shared_ptr<PictureResult> result) {
    co_await latch->wait();
    co_return *result;
  }
  void finish(std::size_t i, PictureResult r) {
    *calls[i].result = std::move(r);
    calls[i].latch->set();
  }
};

QCoro::Task<PictureResult> ready(PictureResult r) { co_return r; }

QByteArray pngOf(int w, int h, QColor c = QColor(40, 120, 200)) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(c);
  return imgtest::encoded(img, "png");
}

// Waits for the block's background decode; the decode posts its result.
bool decoded(const PictureBlock& b) {
  return QTest::qWaitFor([&] { return !b.decoding(); }, 20000);
}

class FeedPictureTest : public ::testing::Test {
 protected:
  void SetUp() override { feed::known_dims::clear(); }
  void TearDown() override { feed::known_dims::clear(); }
  FakeWait idle;  // retries that never come
};

// ---- Loading --------------------------------------------------------------------

TEST_F(FeedPictureTest, EmptyLoaderRetriesAfterTwoFourEightThenShowsRetryBox) {
  FakeWait wait;
  int calls = 0;
  PictureSpec spec{.id = "a1",
                   .load = [&] {
                     ++calls;
                     return ready(PictureResult::nothing());
                   },
                   .maxWidth = 160,
                   .maxHeight = 200,
                   .placeholder = {120, 90}};
  auto b = PictureBlock::create(spec, wait.fn());
  EXPECT_EQ(calls, 1);
  for (int round = 0; round < 3; ++round) {
    EXPECT_FALSE(b->failed());
    wait.releaseAll();
  }
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(wait.asked, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s}));
  EXPECT_TRUE(b->failed());
  EXPECT_TRUE(wait.pending.empty());
  EXPECT_EQ(b->size(400), QSizeF(120, 90));  // failed: the placeholder, not a known size

  // The retry box starts over at once with a fresh count.
  auto hit = b->hitTest(QPointF(60, 45));
  ASSERT_TRUE(hit);
  EXPECT_EQ(u(hit->key), "picture-retry-a1");
  hit->press({}, {});
  EXPECT_EQ(calls, 5);
  EXPECT_FALSE(b->failed());
  EXPECT_EQ(b->attempts(), 1);
  EXPECT_EQ(wait.asked.back(), 2s);
  EXPECT_FALSE(b->hitTest(QPointF(60, 45)));
}

TEST_F(FeedPictureTest, KeptBytesComeFirstAndTooBigStops) {
  int calls = 0;
  const QByteArray png = pngOf(30, 20);
  auto kept = PictureBlock::create({.id = "k", .load = [&] {
                                      ++calls;
                                      return ready(PictureResult::nothing());
                                    },
                                    .kept = [&] { return std::optional(png); },
                                    .maxWidth = 160, .maxHeight = 200, .placeholder = {120, 90}});
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(kept->hasImage());
  EXPECT_EQ(kept->dims(), QSize(30, 20));  // from the header, no decode

  FakeWait wait;
  feed::known_dims::remember("big", QSize(50, 50));
  auto big = PictureBlock::create({.id = "big", .load = [&] {
                                     ++calls;
                                     return ready(PictureResult::refused());
                                   },
                                   .maxWidth = 160, .maxHeight = 200, .placeholder = {120, 90}},
                                  wait.fn());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(big->tooBig());
  EXPECT_TRUE(wait.asked.empty());
  EXPECT_EQ(big->size(400), QSizeF(120, 90));
}

TEST_F(FeedPictureTest, LateResultsForAnOldIdOrAGoneBlockAreDropped) {
  HeldLoads loads;
  PictureSpec spec{.id = "old", .load = loads.loaderFor("old"), .maxWidth = 160, .maxHeight = 200,
                   .placeholder = {120, 90}};
  auto b = PictureBlock::create(spec, idle.fn());
  ASSERT_EQ(loads.calls.size(), 1u);

  spec.id = "new";
  spec.load = loads.loaderFor("new");
  b->update(spec);
  ASSERT_EQ(loads.calls.size(), 2u);
  loads.finish(0, PictureResult::of(pngOf(10, 10)));
  EXPECT_FALSE(b->hasImage());
  EXPECT_EQ(b->attempts(), 0);

  loads.finish(1, PictureResult::of(pngOf(40, 30)));
  EXPECT_TRUE(b->hasImage());
  EXPECT_EQ(b->dims(), QSize(40, 30));

  // A block that went away while its load ran: the result touches nothing.
  HeldLoads later;
  auto gone = PictureBlock::create({.id = "g", .load = later.loaderFor("g"), .maxWidth = 100, .maxHeight = 100},
                                   idle.fn());
  gone.reset();
  later.finish(0, PictureResult::of(pngOf(5, 5)));
  SUCCEED();
}

TEST_F(FeedPictureTest, ARetryWaitingForAGoneBlockEndsQuietly) {
  FakeWait wait;
  int calls = 0;
  auto b = PictureBlock::create({.id = "r", .load = [&] {
                                   ++calls;
                                   return ready(PictureResult::nothing());
                                 }},
                                wait.fn());
  b.reset();
  wait.releaseAll();
  EXPECT_EQ(calls, 1);
}

// ---- Sizes ----------------------------------------------------------------------

TEST_F(FeedPictureTest, KnownSizesKeepTheFourHundredMostRecentlySeen) {
  for (int i = 0; i < 400; ++i) feed::known_dims::remember(QString::number(i), QSize(i + 1, 1));
  EXPECT_TRUE(feed::known_dims::take("0"));  // seen again: now the newest
  feed::known_dims::remember("400", QSize(9, 9));
  EXPECT_EQ(feed::known_dims::count(), 400u);
  EXPECT_TRUE(feed::known_dims::peek("0"));
  EXPECT_FALSE(feed::known_dims::peek("1"));
  feed::known_dims::remember("2", QSize(7, 7));  // set again: moves, keeps the count
  feed::known_dims::remember("401", QSize(9, 9));
  EXPECT_TRUE(feed::known_dims::peek("2"));
  EXPECT_FALSE(feed::known_dims::peek("3"));
  EXPECT_EQ(feed::known_dims::peek("2"), QSize(7, 7));
}

TEST_F(FeedPictureTest, PlaceholderTakesAKnownSizeWithinLimits) {
  const qreal inf = std::numeric_limits<qreal>::infinity();
  struct Case {
    const char* name;
    std::optional<QSize> known;
    qreal maxW, maxH;
    QSizeF want;
  };
  const Case cases[] = {
      {"small known size grows to 72", QSize(50, 50), 160, 200, {72, 72}},
      {"wide picture fits the width", QSize(1000, 500), 160, 200, {160, 80}},
      {"tall picture fits the height", QSize(500, 1000), 160, 200, {100, 200}},
      {"no height limit", QSize(100, 1000), 160, inf, {100, 1000}},
      {"thin strip keeps 72 of height", QSize(2000, 10), 160, 200, {160, 72}},
      {"unknown: the placeholder", std::nullopt, 160, 200, {120, 90}},
      {"limit under 72", QSize(50, 50), 40, 200, {40, 72}},
  };
  for (const Case& c : cases) {
    feed::known_dims::clear();
    if (c.known) feed::known_dims::remember("p", *c.known);
    auto b = PictureBlock::create({.id = "p", .maxWidth = c.maxW, .maxHeight = c.maxH, .placeholder = {120, 90}},
                                  idle.fn());
    EXPECT_EQ(b->size(1000), c.want) << c.name;
  }
}

TEST_F(FeedPictureTest, HostileLimitsGiveFiniteBoxes) {
  const qreal nan = std::numeric_limits<qreal>::quiet_NaN();
  const qreal limits[] = {-1, 1e300, nan, 0, std::numeric_limits<qreal>::infinity()};
  const QByteArray png = pngOf(64, 48);
  for (qreal w : limits)
    for (qreal h : limits)
      for (bool tile : {false, true}) {
        feed::known_dims::clear();
        auto b = PictureBlock::create({.id = "h", .kept = [&] { return std::optional(png); }, .maxWidth = w,
                                       .maxHeight = h, .placeholder = {w, h}, .tile = tile},
                                      idle.fn());
        const QSizeF s = b->size(300);
        EXPECT_TRUE(std::isfinite(s.width()) && std::isfinite(s.height()) && s.width() >= 0 && s.height() >= 0)
            << w << " " << h << " " << tile;
        EXPECT_LE(s.height(), 100000);
        QImage canvas = uitest::canvas(320, 320);
        QPainter p(&canvas);
        feed::PaintEnv env{.tokens = &AppTokens::light(), .dpr = nan};
        b->paint(p, {}, env);
        p.end();
        ASSERT_TRUE(decoded(*b));
      }
}

TEST(PictureDecode, CoverDecodeSizes) {
  struct Case {
    QSize picture;
    QSizeF box;
    qreal dpr;
    QSize want;
  };
  const Case cases[] = {
      {{4000, 3000}, {100, 100}, 2, {267, 200}},
      {{1000, 500}, {3000, 100}, 1, {1000, 500}},
      {{10000, 100}, {3000, 3000}, 1, {2048, 20}},
      {{0, 500}, {100, 100}, 1, {1, 1}},
      {{-5, -5}, {100, 100}, 1, {1, 1}},
      {{800, 600}, {std::numeric_limits<qreal>::quiet_NaN(), 1e300}, std::numeric_limits<qreal>::infinity(),
       {800, 600}},
      {{100000, 100000}, {100, 100}, 3, {300, 300}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(feed::coverDecode(c.picture, c.box, c.dpr), c.want) << c.picture.width() << "x" << c.picture.height();
}

TEST(PictureDecode, WholeDecodeUsesTheClampedRatioAndNeverGrows) {
  const qreal inf = std::numeric_limits<qreal>::infinity();
  EXPECT_EQ(feed::wholeDecode({4000, 3000}, 160, 200, 2), QSize(320, 240));
  EXPECT_EQ(feed::wholeDecode({4000, 3000}, 160, 200, 5), QSize(480, 360));  // ratio at most 3
  EXPECT_EQ(feed::wholeDecode({4000, 3000}, 160, 200, 0.5), QSize(160, 120));  // at least 1
  EXPECT_EQ(feed::wholeDecode({100, 5000}, 160, inf, 2), QSize(100, 5000));
  EXPECT_EQ(feed::wholeDecode({50, 40}, 160, 200, 2), QSize(50, 40));
}

TEST_F(FeedPictureTest, DecodesOffThreadAtTheShownSize) {
  const QByteArray png = pngOf(800, 600);
  auto whole = PictureBlock::create({.id = "w", .kept = [&] { return std::optional(png); }, .maxWidth = 160,
                                     .maxHeight = 200});
  EXPECT_EQ(whole->size(400), QSizeF(160, 120));
  whole->requestDecode(2);
  ASSERT_TRUE(decoded(*whole));
  EXPECT_EQ(whole->shown().size(), QSize(320, 240));

  // A new ratio decodes again; the old picture stays until then.
  whole->requestDecode(1);
  EXPECT_TRUE(whole->decoding());
  EXPECT_EQ(whole->shown().size(), QSize(320, 240));
  ASSERT_TRUE(decoded(*whole));
  EXPECT_EQ(whole->shown().size(), QSize(160, 120));

  auto tile = PictureBlock::create({.id = "t", .kept = [&] { return std::optional(png); }, .maxWidth = 100,
                                    .maxHeight = 100, .placeholder = {100, 100}, .tile = true});
  tile->size(100);
  tile->requestDecode(2);
  ASSERT_TRUE(decoded(*tile));
  EXPECT_EQ(tile->shown().size(), QSize(267, 200));
}

TEST_F(FeedPictureTest, TileWithoutHeaderSizeLearnsItInTheBackground) {
  QImage img(90, 70, QImage::Format_RGB32);
  img.fill(Qt::red);
  const QByteArray bmp = imgtest::encoded(img, "bmp");  // the header peek knows no BMP
  auto whole = PictureBlock::create({.id = "bw", .kept = [&] { return std::optional(bmp); }, .maxWidth = 160,
                                     .maxHeight = 200, .placeholder = {120, 90}});
  EXPECT_FALSE(whole->dims());
  EXPECT_EQ(whole->size(400), QSizeF(120, 90));

  auto tile = PictureBlock::create({.id = "bt", .kept = [&] { return std::optional(bmp); }, .maxWidth = 50,
                                    .maxHeight = 50, .placeholder = {50, 50}, .tile = true});
  ASSERT_TRUE(QTest::qWaitFor([&] { return tile->dims().has_value(); }, 20000));
  EXPECT_EQ(tile->dims(), QSize(90, 70));
  EXPECT_EQ(feed::known_dims::peek("bt"), QSize(90, 70));
}

TEST_F(FeedPictureTest, BrokenBytesEndInTheRetryBox) {
  const QByteArray png = pngOf(40, 40);
  QImage img(40, 40, QImage::Format_RGB32);
  img.fill(Qt::green);
  const QByteArray jpeg = imgtest::encoded(img, "jpeg");
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  const Case cases[] = {
      {"png cut short", png.left(png.size() / 2)},
      {"png with a broken body", png.left(40) + QByteArray(png.size() - 40, '\x55')},
      {"jpeg cut after the header", jpeg.left(200)},
      {"webp header over garbage", imgtest::riff(QByteArray("VP8X") + imgtest::le32(10) + QByteArray(10, '\0') +
                                                 QByteArray("VP8 ") + imgtest::le32(50) + QByteArray(50, '\x11'))},
      {"png claiming 100000 x 100000", imgtest::pngHeader(100000, 100000)},
      {"random bytes", imgtest::encoded(imgtest::noise(8, 8), "png").mid(8)},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(feed::decodePicture(c.bytes, QSize(160, 200)).image.isNull()) << c.name;
    for (bool tile : {false, true}) {
      auto b = PictureBlock::create({.id = QString::fromLatin1(c.name), .kept = [&] { return std::optional(c.bytes); },
                                     .maxWidth = 160, .maxHeight = 200, .placeholder = {120, 90}, .tile = tile});
      b->size(400);
      b->requestDecode(1);
      ASSERT_TRUE(QTest::qWaitFor([&] { return b->failed() || (!b->decoding() && b->dims()); }, 20000));
      if (!b->failed()) {  // a tile learnt the size from the header: its decode still fails
        b->requestDecode(1);
        ASSERT_TRUE(decoded(*b));
      }
      EXPECT_TRUE(b->failed()) << c.name << (tile ? " tile" : " whole");
      EXPECT_TRUE(b->shown().isNull()) << c.name;
    }
  }
  // The huge header still gives a row its box at once.
  auto huge = PictureBlock::create({.id = "huge", .kept = [] { return std::optional(imgtest::pngHeader(100000, 100000)); },
                                    .maxWidth = 160, .maxHeight = 200});
  EXPECT_EQ(huge->size(400), QSizeF(160, 160));
}

// ---- Albums -----------------------------------------------------------------------

TEST(PictureAlbum, RowsOfOneToThree) {
  const std::vector<std::vector<int>> want = {{},        {1},       {2},          {1, 2},       {2, 2},   {2, 3},
                                              {3, 3},    {2, 2, 3}, {2, 3, 3},    {3, 3, 3},    {2, 2, 3, 3}};
  for (int n = 0; n <= 10; ++n) EXPECT_EQ(feed::albumRows(n), want[std::size_t(n)]) << n;
  EXPECT_TRUE(feed::albumRows(-3).empty());
  int total = 0;
  for (int c : feed::albumRows(31)) total += c;
  EXPECT_EQ(total, 31);
}

TEST_F(FeedPictureTest, AlbumTilesAndTargets) {
  std::vector<Json> items = {Json{{"id", "a"}, {"name", "1.png"}}, Json{{"id", "b"}}, Json{{"id", "c"}}};
  std::vector<QString> opened, loaded;
  feed::AlbumBlock album(
      items, 300,
      [&](QString id) {
        loaded.push_back(id);
        return ready(PictureResult::of(pngOf(60, 40)));
      },
      {}, [&](const Json& item) { opened.push_back(jsonText(item, "id")); });
  EXPECT_EQ(u(album.key()), "album-a");
  EXPECT_EQ(loaded, (std::vector<QString>{"a", "b", "c"}));
  EXPECT_EQ(album.size(300), QSizeF(300, 186 + 2 + 149));
  EXPECT_EQ(album.tileRect(0), QRectF(0, 0, 300, 186));
  EXPECT_EQ(album.tileRect(1), QRectF(0, 188, 149, 149));
  EXPECT_EQ(album.tileRect(2), QRectF(151, 188, 149, 149));
  EXPECT_TRUE(album.tiles()[2]->spec().tile);
  EXPECT_EQ(album.tiles()[2]->spec().maxWidth, 149);

  auto hit = album.hitTest(QPointF(200, 250));
  ASSERT_TRUE(hit);
  EXPECT_EQ(u(hit->key), "picture-c");
  EXPECT_EQ(u(hit->tooltip), "Нажмите, чтобы открыть");
  EXPECT_EQ(hit->rect, QRectF(151, 188, 149, 149));
  hit->press({}, {});
  EXPECT_EQ(opened, (std::vector<QString>{"c"}));
  EXPECT_FALSE(album.hitTest(QPointF(150, 250)));  // the gap

  // Narrower than asked: tiles follow, no load starts again.
  EXPECT_EQ(album.size(200).width(), 200);
  EXPECT_EQ(album.tiles()[1]->spec().maxWidth, 99);
  EXPECT_EQ(loaded.size(), 3u);
}

// ---- File cards --------------------------------------------------------------------

TEST(PictureFiles, KindsLabelsSizesAndNames) {
  struct Kind {
    const char* name;
    feed::FileKind kind;
    const char* icon;
    const char* label;
  };
  const Kind kinds[] = {
      {"Report.PDF", feed::FileKind::pdf, "file-text", "PDF"},
      {"photo.HEIC", feed::FileKind::picture, "file-image", "HEIC"},
      {"page.html", feed::FileKind::code, "file-code", "HTML"},
      {"build.dockerfile", feed::FileKind::code, "file-code", "Файл"},
      {"Dockerfile", feed::FileKind::other, "file", "Файл"},
      {"clip.mkv", feed::FileKind::video, "file-video", "MKV"},
      {"clip.ogg", feed::FileKind::audio, "file-audio", "OGG"},
      {"a.markdown", feed::FileKind::markdown, "file-text", "Файл"},
      {"t.tsv", feed::FileKind::table, "file-spreadsheet", "TSV"},
      {".gitignore", feed::FileKind::text, "file-text", "Файл"},
      {"notes.", feed::FileKind::other, "file", "Файл"},
      {"deck.pptx", feed::FileKind::slides, "layers", "PPTX"},
      {"x.tar", feed::FileKind::archive, "folder-archive", "TAR"},
  };
  for (const Kind& k : kinds) {
    EXPECT_EQ(feed::kindOf(k.name), k.kind) << k.name;
    EXPECT_EQ(u(feed::FileCardBlock::iconFor(k.name)), k.icon) << k.name;
    EXPECT_EQ(u(feed::labelOf(k.name)), k.label) << k.name;
  }
  const std::pair<qint64, const char*> sizes[] = {{512, "512 Б"},        {1023, "1023 Б"},     {1024, "1,0 КБ"},
                                                 {1536, "1,5 КБ"},      {10239, "10,0 КБ"},   {10240, "10 КБ"},
                                                 {12500, "12 КБ"},      {1048575, "1024 КБ"}, {2097152, "2,0 МБ"},
                                                 {5LL << 30, "5120,0 МБ"}};
  for (auto [n, want] : sizes) EXPECT_EQ(u(feed::sizeText(n)), want) << n;
  const QString n34 = QString(30, u'a') + ".txt";
  EXPECT_EQ(feed::middleEllipsis(n34), n34);
  const QString n35 = "0123456789abcdefghijKLMNOPQRSTUVWXYZ";  // 36
  EXPECT_EQ(u(feed::middleEllipsis(n35.left(35))), u(n35.left(21) + "…" + n35.mid(23, 12)));

  for (const char* yes : {"a.JPG", "b.jpeg", "c.heif", "x.y.webp", "z.bmp"}) EXPECT_TRUE(feed::looksLikePicture(yes)) << yes;
  for (const char* no : {"png", "a.svg", "a.png.txt", "a.", ""}) EXPECT_FALSE(feed::looksLikePicture(no)) << no;
}

TEST(PictureFiles, FullCardMetaTintAndTargets) {
  const AppTokens& t = AppTokens::light();
  const QString name = "Квартальный_отчёт_по_продажам_2026.pdf";  // 38 characters
  const QString forty = name.left(34) + "__.pdf";
  ASSERT_EQ(forty.size(), 40);
  int downloads = 0, opens = 0;
  feed::FileCardBlock card({.name = forty, .size = 2048, .onOpen = [&] { ++opens; }, .onDownload = [&] { ++downloads; }});
  EXPECT_EQ(u(card.metaLine()), "PDF · 2,0 КБ");
  EXPECT_EQ(card.shownName().size(), 34);
  EXPECT_EQ(u(card.shownName()), u(forty.left(21) + "…" + forty.right(12)));
  const auto tint = feed::FileCardBlock::tint(t, feed::FileKind::pdf);
  EXPECT_EQ(uitest::css(tint.background), uitest::css(t.redTint));
  EXPECT_EQ(uitest::css(tint.foreground), uitest::css(t.red));
  EXPECT_EQ(uitest::css(feed::FileCardBlock::tint(t, feed::FileKind::archive).foreground), uitest::css(t.text3));

  const QSizeF size = card.size(600);
  EXPECT_EQ(size.width(), 420);
  EXPECT_EQ(size.height(), 60);
  auto open = card.hitTest(QPointF(30, 30));
  ASSERT_TRUE(open);
  EXPECT_EQ(u(open->key), "file-card-open");
  EXPECT_EQ(open->tooltip, forty);
  open->press({}, {});
  auto download = card.hitTest(QPointF(420 - 6 - 18, 30));
  ASSERT_TRUE(download);
  EXPECT_EQ(u(download->key), "file-card-btn-download");
  download->press({}, {});
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(downloads, 1);
  // Each stop names the file: inside the card a reader hears no card around the button.
  {
    std::vector<feed::AccessibleNode> nodes;
    feed::PaintEnv env;
    env.accessible = &nodes;
    QImage image(600, 100, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    card.paint(p, QPointF(), env);
    QStringList read;
    for (const feed::AccessibleNode& n : nodes) read << n.name;
    EXPECT_EQ(read, QStringList({"Открыть " + card.shownName(), "Скачать " + card.shownName()}));
  }

  feed::FileCardBlock plain({.name = "a.bin", .size = 0});
  EXPECT_EQ(u(plain.metaLine()), "BIN");
  EXPECT_EQ(plain.size(300).width(), 300);
  auto tip = plain.hitTest(QPointF(10, 10));
  ASSERT_TRUE(tip);
  EXPECT_FALSE(tip->press);
  EXPECT_EQ(u(tip->tooltip), "a.bin");
}

TEST(PictureFiles, CompactChipShrinksAndRemoves) {
  int removed = 0;
  feed::FileCardBlock chip({.name = QString(200, u'я') + ".docx", .onRemove = [&] { ++removed; }, .compact = true});
  const QSizeF size = chip.size(600);
  EXPECT_EQ(size.width(), 224);
  EXPECT_GE(size.height(), 34);
  // The 24 px button takes taps over 28 px.
  auto hit = chip.hitTest(QPointF(224 - 4 - 24 - 1, size.height() / 2));
  ASSERT_TRUE(hit);
  EXPECT_EQ(u(hit->tooltip), "Убрать");
  hit->press({}, {});
  EXPECT_EQ(removed, 1);

  feed::FileCardBlock small({.name = "a.md", .compact = true});
  EXPECT_LT(small.size(600).width(), 120);
  EXPECT_EQ(small.size(600).height(), 34);
}

// ---- Stable bytes ----------------------------------------------------------------------

TEST(PictureKeeper, SameInstanceAndBoundedByBytesUnlessPinned) {
  QSet<QString> pinned = {"draft"};
  feed::PictureBytesKeeper keeper([&](const QString& k) { return pinned.contains(k); }, 100);
  const QByteArray first(40, 'a');
  const QByteArray kept = keeper.stable("x", first);
  // An equal copy made later gets the kept instance back.
  const QByteArray again = keeper.stable("x", QByteArray(40, 'a'));
  EXPECT_EQ(again.constData(), kept.constData());

  keeper.stable("draft", QByteArray(500, 'd'));  // pinned: not counted, never dropped
  keeper.stable("y", QByteArray(40, 'b'));
  keeper.stable("x", first);  // seen again: y is now the oldest
  keeper.stable("z", QByteArray(40, 'c'));
  EXPECT_TRUE(keeper.kept("draft"));
  EXPECT_TRUE(keeper.kept("x"));
  EXPECT_FALSE(keeper.kept("y"));
  EXPECT_TRUE(keeper.kept("z"));
  EXPECT_EQ(keeper.unpinnedBytes(), 80);

  // Unpinned once sent: the budget applies to it as well.
  pinned.clear();
  keeper.trim();
  EXPECT_FALSE(keeper.kept("draft"));
  EXPECT_EQ(keeper.count(), 2u);

  // Other bytes under a key replace the entry.
  const QByteArray other = keeper.stable("x", QByteArray(10, 'q'));
  EXPECT_EQ(other, QByteArray(10, 'q'));
  EXPECT_EQ(keeper.kept("x"), QByteArray(10, 'q'));
}

// ---- Opening the viewer ------------------------------------------------------------------

struct FakeSession {
  std::vector<std::pair<QString, bool>> projectCalls;  // path, automatic
  QStringList thumbCalls;
  std::vector<std::shared_ptr<platform::Latch>> held;  // loads held back when `hold`
  bool hold = false;
  QHash<QString, QByteArray> files, thumbs;

  static QCoro::Task<PictureResult> answer(std::shared_ptr<platform::Latch> latch, std::optional<QByteArray> bytes) {
    if (latch) co_await latch->wait();
    co_return bytes ? PictureResult::of(*bytes) : PictureResult::nothing();
  }
  static QCoro::Task<std::optional<QByteArray>> thumbAnswer(std::optional<QByteArray> bytes) { co_return bytes; }

  feed::PictureSource source() {
    feed::PictureSource s;
    s.projectPicture = [this](QString path, QString, std::optional<QString>, bool automatic) {
      projectCalls.emplace_back(path, automatic);
      std::shared_ptr<platform::Latch> latch;
      if (hold) held.push_back(latch = std::make_shared<platform::Latch>());
      return answer(latch, files.contains(path) ? std::optional(files[path]) : std::nullopt);
    };
    s.thumb = [this](QString id) {
      thumbCalls << id;
      return thumbAnswer(thumbs.contains(id) ? std::optional(thumbs[id]) : std::nullopt);
    };
    s.projectId = [] { return QStringLiteral("p1"); };
    s.openChat = [] { return std::optional<QString>("c1"); };
    return s;
  }
};

struct Viewer {
  std::vector<std::pair<QStringList, int>> opened;
  std::vector<std::pair<QString, bool>> notices;
  bool shown = true;
  std::vector<QList<feed::ShownPicture>> lists;

  feed::PictureViewing ctx(FakeSession& s, FakeWait* wait = nullptr) {
    feed::PictureViewing v;
    v.source = s.source();
    v.shown = [this] { return shown; };
    v.say = [this](const QString& text, bool bad) { notices.emplace_back(text, bad); };
    v.opening = std::make_shared<QSet<QString>>();
    v.view = [this](QList<feed::ShownPicture> list, int index) {
      QStringList names;
      for (const auto& e : list) names << e.name;
      opened.emplace_back(names, index);
      lists.push_back(list);
    };
    if (wait) v.wait = wait->fn();
    return v;
  }
};

TEST(PictureOpening, KeysOfAProjectPicture) {
  FakeSession s;
  const auto k = feed::projectPictureKeys(s.source(), "/project/img/a.png", "t1", std::nullopt);
  EXPECT_EQ(u(k.picture), "file|p1|c1|project|img/a.png|t1");
  EXPECT_EQ(u(k.view), "file|/project/img/a.png|t1");
  EXPECT_EQ(u(k.opening), "file|p1|c1|project|img/a.png");
  EXPECT_EQ(u(k.name), "a.png");
}

TEST(PictureOpening, LinkedPictureOpensAtItsPlaceBeforeAttachments) {
  FakeSession s;
  Viewer v;
  FakeWait wait;
  const QStringList linked = {"/project/1.png", "/project/2.png", "/work/out/3.png", "4.png", "/legacy/5.png"};
  s.files["/work/out/3.png"] = "three";
  s.files["/project/1.png"] = "one";
  const std::vector<Json> attached = {Json{{"id", "x"}, {"name", "x.jpg"}}};
  platform::quietly(feed::openProjectPicture(v.ctx(s, &wait), "/work/out/3.png", "t1", std::nullopt, linked, attached));
  ASSERT_EQ(v.opened.size(), 1u);
  EXPECT_EQ(v.opened[0].first, (QStringList{"1.png", "2.png", "3.png", "4.png", "5.png", "x.jpg"}));
  EXPECT_EQ(v.opened[0].second, 2);
  EXPECT_EQ(s.projectCalls, (std::vector<std::pair<QString, bool>>{{"/work/out/3.png", false}}));

  // The tapped picture hands its bytes over; the others load when asked.
  const auto& list = v.lists[0];
  EXPECT_EQ(vtest::runTask(list[2].load()), QByteArray("three"));
  EXPECT_EQ(vtest::runTask(list[0].load()), QByteArray("one"));
  EXPECT_EQ(vtest::runTask(list[1].load()), std::nullopt);
  s.thumbs["x"] = "xx";
  EXPECT_EQ(vtest::runTask(list[5].load()), QByteArray("xx"));
}

TEST(PictureOpening, AttachmentOpensAfterTheLinkedPictures) {
  FakeSession s;
  Viewer v;
  s.thumbs["b"] = "bee";
  const std::vector<Json> pictures = {Json{{"id", "a"}, {"name", "a.png"}}, Json{{"id", "b"}, {"name", "b.png"}}};
  platform::quietly(feed::openPicture(v.ctx(s), pictures[1], pictures, {"/project/l1.png", "/project/l2.png"}, "t"));
  ASSERT_EQ(v.opened.size(), 1u);
  EXPECT_EQ(v.opened[0].first, (QStringList{"l1.png", "l2.png", "a.png", "b.png"}));
  EXPECT_EQ(v.opened[0].second, 3);

  // An attachment missing from the list opens alone; missing bytes are told.
  platform::quietly(feed::openPicture(v.ctx(s), Json{{"id", "b"}, {"name", "solo.png"}}, std::vector<Json>{}, {}, {}));
  EXPECT_EQ(v.opened.back(), (std::pair<QStringList, int>{{"solo.png"}, 0}));
  platform::quietly(feed::openPicture(v.ctx(s), Json{{"id", "none"}}, {}, {}, {}));
  ASSERT_EQ(v.notices.size(), 1u);
  EXPECT_EQ(u(v.notices[0].first), "Не удалось загрузить изображение — попробуйте ещё раз");
  EXPECT_TRUE(v.notices[0].second);
}

TEST(PictureOpening, SlowDoubleTapShowsOneNoticeAndOpensOnce) {
  FakeSession s;
  Viewer v;
  FakeWait wait;
  s.hold = true;
  s.files["/project/slow.png"] = "slow";
  const feed::PictureViewing ctx = v.ctx(s, &wait);
  platform::quietly(feed::openProjectPicture(ctx, "/project/slow.png", "t1"));
  platform::quietly(feed::openProjectPicture(ctx, "/project/slow.png", "t1"));
  EXPECT_EQ(s.projectCalls.size(), 1u);
  wait.releaseAll();  // 300 ms pass
  ASSERT_EQ(v.notices.size(), 1u);
  EXPECT_EQ(u(v.notices[0].first), "Загружаю «slow.png»…");
  EXPECT_FALSE(v.notices[0].second);
  s.held[0]->set();
  EXPECT_EQ(v.opened.size(), 1u);
  EXPECT_TRUE(ctx.opening->isEmpty());

  // Fast bytes: no notice; no bytes: the bad notice; a closed screen: nothing.
  s.hold = false;
  v.notices.clear();
  platform::quietly(feed::openProjectPicture(ctx, "/project/slow.png", "t1"));
  wait.releaseAll();
  EXPECT_TRUE(v.notices.empty());
  platform::quietly(feed::openProjectPicture(ctx, "/project/gone.png", "t1"));
  ASSERT_EQ(v.notices.size(), 1u);
  EXPECT_EQ(u(v.notices[0].first), "Не открыто «gone.png» — попробуйте ещё раз");
  v.shown = false;
  platform::quietly(feed::openProjectPicture(ctx, "/project/slow.png", "t1"));
  EXPECT_EQ(v.opened.size(), 2u);
}

TEST(PictureOpening, ThumbnailsAsPictureLoads) {
  FakeSession s;
  s.thumbs["a"] = "A";
  s.thumbs["empty"] = "";
  auto load = feed::thumbLoads(s.source());
  const PictureResult got = vtest::runTask(load("a"));
  EXPECT_EQ(got.kind, PictureResult::Kind::bytes);
  EXPECT_EQ(got.bytes, QByteArray("A"));
  EXPECT_EQ(vtest::runTask(load("empty")).kind, PictureResult::Kind::none);
  EXPECT_EQ(vtest::runTask(load("missing")).kind, PictureResult::Kind::none);
}

TEST(PictureOpening, ProjectPictureBlockLoadsAutomaticallyAndOpensOnPress) {
  FakeSession s;
  Viewer v;
  FakeWait wait;
  s.files["/project/p.png"] = pngOf(100, 50);
  auto block = feed::projectPicture(v.ctx(s, &wait), "/project/p.png", "t1");
  EXPECT_EQ(s.projectCalls, (std::vector<std::pair<QString, bool>>{{"/project/p.png", true}}));
  EXPECT_EQ(block->size(1000), QSizeF(100, 50));
  auto hit = block->hitTest(QPointF(50, 25));
  ASSERT_TRUE(hit);
  EXPECT_EQ(u(hit->key), "picture-file|/project/p.png|t1");
  EXPECT_EQ(u(hit->tooltip), "Нажмите, чтобы открыть");
  hit->press({}, {});
  EXPECT_EQ(v.opened.size(), 1u);
}

// ---- A look at the painted blocks ------------------------------------------------------------

TEST_F(FeedPictureTest, PaintedBlocksForALook) {
  const AppTokens& t = AppTokens::light();
  QImage photo(640, 480, QImage::Format_RGB32);
  {
    QPainter g(&photo);
    QLinearGradient grad(0, 0, 640, 480);
    grad.setColorAt(0, QColor(250, 180, 90));
    grad.setColorAt(1, QColor(60, 90, 200));
    g.fillRect(photo.rect(), grad);
  }
  const QByteArray png = imgtest::encoded(photo, "png");
  FakeWait wait;
  auto whole = PictureBlock::create({.id = "look-whole", .kept = [&] { return std::optional(png); }, .maxWidth = 240,
                                     .maxHeight = 200});
  std::vector<Json> items;
  for (int i = 0; i < 3; ++i) items.push_back(Json{{"id", "look-" + std::to_string(i)}});
  feed::AlbumBlock album(items, 240, [&](QString) { return ready(PictureResult::of(png)); }, {}, {});
  auto retry = PictureBlock::create({.id = "look-retry", .load = [] { return ready(PictureResult::nothing()); },
                                     .maxWidth = 160, .maxHeight = 200, .placeholder = {160, 110}},
                                    wait.fn());
  for (int i = 0; i < 3; ++i) wait.releaseAll();
  auto big = PictureBlock::create({.id = "look-big", .load = [] { return ready(PictureResult::refused()); },
                                   .maxWidth = 160, .maxHeight = 200, .placeholder = {160, 110}});
  auto loading = PictureBlock::create({.id = "look-load", .load = [] { return ready(PictureResult::nothing()); },
                                       .maxWidth = 160, .maxHeight = 200, .placeholder = {120, 90}},
                                      idle.fn());
  feed::FileCardBlock card({.name = "Квартальный отчёт по продажам за 2026 год.pdf", .size = 2048,
                            .onOpen = [] {}, .onDownload = [] {}});
  feed::FileCardBlock chip({.name = "main.cpp", .onRemove = [] {}, .compact = true});

  QImage canvas(560, 640, QImage::Format_ARGB32_Premultiplied);
  auto paintAll = [&] {
    canvas.fill(t.bg);
    QPainter p(&canvas);
    feed::PaintEnv env{.tokens = &t, .dpr = 1};
    whole->size(240);
    whole->paint(p, {10, 10}, env);
    album.size(240);
    album.paint(p, {270, 10}, env);
    retry->size(200);
    retry->paint(p, {10, 340}, env);
    big->size(200);
    big->paint(p, {190, 340}, env);
    loading->size(200);
    loading->paint(p, {370, 340}, env);
    card.size(540);
    card.paint(p, {10, 470}, env);
    chip.size(540);
    chip.paint(p, {10, 550}, env);
  };
  paintAll();
  ASSERT_TRUE(decoded(*whole));
  for (const auto& tile : album.tiles()) ASSERT_TRUE(decoded(*tile));
  paintAll();
  EXPECT_FALSE(whole->shown().isNull());
  EXPECT_TRUE(retry->failed());
  // The picture's own colours show inside the whole box; the placeholder fill outside the album's tiles.
  EXPECT_NE(canvas.pixelColor(130, 100), t.fill);
  EXPECT_EQ(canvas.pixelColor(60, 345).rgb(), t.fill.rgb());
  QDir().mkpath(uitest::artifactDir());
  EXPECT_TRUE(canvas.save(uitest::artifactDir() + "/feed_pictures.png"));
}

}  // namespace
