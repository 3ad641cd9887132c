// Link preview cards under replies against the fake server's preview and
// picture routes: when cards show, the limit of parallel lookups, late
// answers, failures, Google app links, hostile answers, the consent of
// foreign replies and the two layouts.

#include "reply/link_preview.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>

#include "api/rich_api.h"
#include "fake_link_preview.h"
#include "state/app_state_test_fixture.h"
#include "reply/reply_slots.h"
#include "ui/ui_test_util.h"

namespace {

using namespace apptest;
using feed::LinkPreviewCard;

class LinkPreviewTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    previews = std::make_unique<vtest::FakeLinkPreview>(*auth);
    QDir().mkpath(uitest::artifactDir());
  }
  void TearDown() override {
    previews->releaseAll();
    AppStateTest::TearDown();  // stops the server before the routes' data goes
  }

  feed::RichBlockContext env(bool foreign = false) {
    feed::RichBlockContext e;
    e.api = api;
    e.threadId = QStringLiteral("c1");
    e.turnId = QStringLiteral("t1");
    e.foreign = foreign;
    e.openLink = [this](const QString& link) { opened << link; };
    return e;
  }

  std::vector<std::shared_ptr<LinkPreviewCard>> cardsOf(const QString& text, bool live = false,
                                                       bool foreign = false) {
    feed::RichBlockContext e = env(foreign);
    e.live = live;
    const rich::ReplyInfo info = rich::replyInfoOf(Json{{"id", "m1"}, {"text", text.toStdString()}}, true, true,
                                                   nullptr, e, false);
    std::vector<std::shared_ptr<LinkPreviewCard>> out;
    feed::BlockPtr slot = rich::linkPreviewBelow(nullptr, info);
    if (!slot) return out;
    auto box = std::dynamic_pointer_cast<feed::BoxBlock>(slot);
    EXPECT_TRUE(box);
    if (!box) return out;
    EXPECT_EQ(box->look().padding, QMarginsF(2, 2, 0, 6));
    auto* column = dynamic_cast<feed::ColumnBlock*>(box->child());
    EXPECT_TRUE(column);
    if (!column) return out;
    for (const auto& child : column->children())
      out.push_back(std::dynamic_pointer_cast<LinkPreviewCard>(child));
    held.push_back(slot);
    return out;
  }

  std::shared_ptr<LinkPreviewCard> card(const std::string& url, bool foreign = false) {
    return LinkPreviewCard::create(env(foreign), QString::fromStdString(url));
  }

  static FakeJson previewOf(const std::string& url, const std::string& title, const std::string& image = {}) {
    FakeJson p{{"url", url}, {"title", title}, {"description", "Описание страницы " + title},
               {"site", "Пример"}, {"domain", "example.com"}};
    if (!image.empty()) p["image"] = image;
    return p;
  }

  // Paints the card at a width, so it asks for its picture's decode.
  static QImage render(LinkPreviewCard& c, qreal width) {
    const QSizeF size = c.size(width);
    QImage image(int(width) + 24, int(std::max<qreal>(size.height(), 1)) + 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(AppTokens::light().bg);
    QPainter p(&image);
    feed::PaintEnv e;
    e.tokens = &AppTokens::light();
    c.paint(p, QPointF(12, 12), e);
    return image;
  }
  bool decoded(LinkPreviewCard& c, qreal width) {
    render(c, width);
    return eventually([&] { return !c.decoding(); });
  }

  std::unique_ptr<vtest::FakeLinkPreview> previews;
  std::vector<feed::BlockPtr> held;
  QStringList opened;
};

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

TEST_F(LinkPreviewTest, ACardShowsForALinkAloneOnItsLineOnceTheReplyIsFinal) {
  const std::string link = "https://example.com/guide", picture = "https://example.com/og.png";
  previews->setPreview(link, previewOf(link, "Путеводитель", picture));
  previews->setImage(picture, vtest::demoPreviewPng(400, 210), "c1");
  const QString text = QStringLiteral("Вот где всё расписано:\n\n") + QString::fromStdString(link) +
                       QStringLiteral("\n\nА ещё https://example.com/inline посреди фразы.");

  EXPECT_TRUE(cardsOf(text, /*live=*/true).empty());
  EXPECT_TRUE(cardsOf(QStringLiteral("Без ссылок")).empty());
  auto cards = cardsOf(text);
  ASSERT_EQ(cards.size(), 1u);
  auto c = cards[0];
  ASSERT_TRUE(c);
  EXPECT_EQ(c->key(), QStringLiteral("link-preview-https://example.com/guide"));
  EXPECT_EQ(c->size(400), QSizeF(0, 0)) << "nothing before the answer";

  ASSERT_TRUE(eventually([&] { return c->imageBytes().has_value(); }));
  EXPECT_TRUE(c->looked());
  EXPECT_EQ(c->effectiveCard()->title, QStringLiteral("Путеводитель"));
  EXPECT_EQ(previews->imageRequests(picture, /*confirmed=*/true), 1);
  EXPECT_EQ(previews->imageRequests(picture, false), 0);
  ASSERT_TRUE(decoded(*c, 400));
  EXPECT_FALSE(c->shown().isNull());
  EXPECT_EQ(c->pictureRect(), QRectF(0, 6, 112, 132));

  auto hit = c->hitTest(QPointF(300, 40));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->key, c->key());
  hit->press({}, {});
  EXPECT_EQ(opened, QStringList{QString::fromStdString(link)});

  // A rebuild takes the known preview and picture before its first draw.
  auto again = card(link);
  EXPECT_TRUE(again->looked());
  EXPECT_TRUE(again->imageBytes());
  EXPECT_EQ(previews->previewRequests(link), 1);
}

TEST_F(LinkPreviewTest, AtMostFourLookupsRunAtOnce) {
  QString first, second;
  for (int i = 0; i < 6; ++i) {
    const std::string link = "https://site" + std::to_string(i) + ".example/page";
    previews->setPreview(link, previewOf(link, "Страница " + std::to_string(i)));
    (i < 3 ? first : second) += QStringLiteral("- ") + QString::fromStdString(link) + u'\n';
  }
  previews->holdPreviews(true);
  auto cards = cardsOf(first);
  auto more = cardsOf(second);
  ASSERT_EQ(cards.size() + more.size(), 6u);
  cards.insert(cards.end(), more.begin(), more.end());
  ASSERT_TRUE(eventually([&] { return previews->held() == 4; }));
  vtest::spin(100ms);
  EXPECT_EQ(previews->previewRequests(), 4);
  previews->holdPreviews(false);
  ASSERT_TRUE(eventually([&] {
    return std::all_of(cards.begin(), cards.end(), [](const auto& c) { return c->looked(); });
  }));
  EXPECT_EQ(previews->previewRequests(), 6);
  EXPECT_EQ(previews->maxPreviewsInFlight(), 4);
  for (const auto& c : cards) EXPECT_TRUE(c->effectiveCard());
}

TEST_F(LinkPreviewTest, AnAnswerForTheEarlierLinkIsDropped) {
  const std::string a = "https://a.example/old", b = "https://b.example/new";
  previews->setPreview(a, previewOf(a, "Старая"));
  previews->setPreview(b, previewOf(b, "Новая"));
  previews->holdPreview(a);
  auto c = card(a);
  ASSERT_TRUE(eventually([&] { return previews->held(a) == 1; }));
  c->update(env(), QString::fromStdString(b));
  EXPECT_EQ(c->generation(), 2u);
  ASSERT_TRUE(eventually([&] { return c->looked(); }));
  EXPECT_EQ(c->effectiveCard()->title, QStringLiteral("Новая"));

  previews->release(a);
  ASSERT_TRUE(eventually([&] { return MessageExtrasApi::of(api).hasPreview(QString::fromStdString(a)); }));
  vtest::spin(20ms);
  EXPECT_EQ(c->effectiveCard()->title, QStringLiteral("Новая"));
  EXPECT_EQ(c->url(), QString::fromStdString(b));
}

TEST_F(LinkPreviewTest, RateLimitsAndTimeOutsGiveNoCardButGoogleAppsKeepTheirName) {
  for (int status : {429, 408}) {
    SCOPED_TRACE(status);
    previews->failPreviews(status);
    const std::string plain = "https://plain.example/" + std::to_string(status);
    const std::string docs = "https://docs.google.com/document/d/doc" + std::to_string(status) + "/edit";
    auto p = card(plain), d = card(docs);
    ASSERT_TRUE(eventually([&] { return p->looked() && d->looked(); }));
    EXPECT_FALSE(p->effectiveCard());
    EXPECT_EQ(p->size(400), QSizeF(0, 0));
    ASSERT_TRUE(d->effectiveCard());
    EXPECT_EQ(d->effectiveCard()->title, QStringLiteral("Google Документы"));
    EXPECT_EQ(d->effectiveCard()->site, QStringLiteral("docs.google.com"));
    EXPECT_TRUE(d->effectiveCard()->description.isEmpty());
    EXPECT_GT(d->size(400).height(), 6);
    // Not remembered: the next card asks again.
    auto p2 = card(plain);
    EXPECT_FALSE(p2->looked());
  }
}

TEST_F(LinkPreviewTest, GoogleAppLinksShowTheirAppNotTheSignInPage) {
  const std::string signIn = "https://docs.google.com/document/d/secret/edit";
  FakeJson page{{"url", signIn}, {"final_url", "https://accounts.google.com/ServiceLogin?continue=x"},
                {"title", "Вход – Google Аккаунты"}, {"site", "Google"}, {"domain", "accounts.google.com"}};
  previews->setPreview(signIn, page);
  const std::string plan = "https://docs.google.com/spreadsheets/d/plan/edit";
  previews->setPreview(plan, {{"url", plan}, {"title", "План проекта"}, {"description", "Сроки"},
                              {"site", "docs.google.com"}, {"domain", "docs.google.com"}});
  const std::string named = "https://docs.google.com/presentation/d/deck/edit";
  previews->setPreview(named, {{"url", named}, {"title", "Отчёт"}, {"site", "Google Slides"},
                               {"domain", "docs.google.com"}});
  // The same sign-in page for an ordinary link is what it is.
  const std::string other = "https://portal.example/login";
  previews->setPreview(other, page);

  auto s = card(signIn), p = card(plan), n = card(named), o = card(other);
  ASSERT_TRUE(eventually([&] { return s->looked() && p->looked() && n->looked() && o->looked(); }));
  EXPECT_FALSE(s->preview());
  EXPECT_EQ(s->effectiveCard()->title, QStringLiteral("Google Документы"));
  EXPECT_EQ(p->effectiveCard()->title, QStringLiteral("План проекта"));
  EXPECT_EQ(p->effectiveCard()->site, QStringLiteral("Google Таблицы"));
  EXPECT_EQ(p->effectiveCard()->url, QString::fromStdString(plan));
  EXPECT_EQ(n->effectiveCard()->site, QStringLiteral("Google Slides"));
  EXPECT_EQ(o->effectiveCard()->title, QStringLiteral("Вход – Google Аккаунты"));

  // A remembered sign-in page is thrown away the same way at once.
  auto again = card(signIn);
  EXPECT_TRUE(again->looked());
  EXPECT_FALSE(again->preview());
}

TEST_F(LinkPreviewTest, HostileAnswersGiveNoCardOrABoundedOne) {
  const std::map<std::string, std::string> bad{
      {"https://bad.example/list", "[1, 2]"},
      {"https://bad.example/number-title", R"({"url": "https://bad.example/n", "title": 42})"},
      {"https://bad.example/no-url", R"({"title": "Без адреса"})"},
      {"https://bad.example/text", "<html>не JSON</html>"},
  };
  std::vector<std::shared_ptr<LinkPreviewCard>> cards;
  for (const auto& [url, body] : bad) {
    previews->setPreviewText(url, body);
    cards.push_back(card(url));
  }
  const std::string huge = "https://bad.example/huge";
  FakeJson big = previewOf(huge, std::string(5000, 'T'));
  big["description"] = std::string(10'000'000, 'd');
  previews->setPreview(huge, big);
  auto h = card(huge);
  ASSERT_TRUE(eventually([&] {
    return h->looked() && std::all_of(cards.begin(), cards.end(), [](const auto& c) { return c->looked(); });
  }));
  for (const auto& c : cards) EXPECT_FALSE(c->effectiveCard()) << c->url().toStdString();
  ASSERT_TRUE(h->effectiveCard());
  const QSizeF size = h->size(400);
  EXPECT_GT(size.height(), 40);
  EXPECT_LT(size.height(), 160) << "two lines of each text";

  // Pictures: bytes that are not one, and a header that claims 30000 × 30000.
  const std::string junk = "https://pics.example/junk", giant = "https://pics.example/giant";
  const std::string p1 = "https://pics.example/junk.png", p2 = "https://pics.example/giant.png";
  previews->setPreview(junk, previewOf(junk, "Мусор", p1));
  previews->setPreview(giant, previewOf(giant, "Великан", p2));
  previews->setImage(p1, "это не картинка", "c1");
  const QByteArray claim = pngClaiming(30000, 30000);
  previews->setImage(p2, claim.toStdString(), "c1");
  EXPECT_EQ(feed::peekWebImageSize(claim), QSize(30000, 30000));
  auto j = card(junk), g = card(giant);
  ASSERT_TRUE(eventually([&] { return j->imageBytes() && g->imageBytes(); }));
  for (const auto& c : {j, g}) {
    ASSERT_TRUE(decoded(*c, 400));
    EXPECT_LE(c->decodeTarget().width(), 2048);
    EXPECT_LE(c->decodeTarget().height(), 2048);
    EXPECT_TRUE(c->shown().isNull() || std::max(c->shown().width(), c->shown().height()) <= 2048);
  }
  EXPECT_TRUE(j->decodeFailed());
  j->size(400);
  EXPECT_TRUE(j->pictureRect().isEmpty()) << "no picture box for bytes that are not a picture";
  EXPECT_TRUE(j->effectiveCard());
}

TEST_F(LinkPreviewTest, AForeignReplysPictureWaitsBehindTheConsentPlate) {
  const std::string link = "https://shop.example/item", picture = "https://tracker.example/pixel.png";
  previews->setPreview(link, previewOf(link, "Товар", picture));
  previews->setImage(picture, vtest::demoPreviewPng(382, 200));  // not seen in the chat
  auto cards = cardsOf(QString::fromStdString(link), false, /*foreign=*/true);
  ASSERT_EQ(cards.size(), 1u);
  auto c = cards[0];
  ASSERT_TRUE(eventually([&] { return c->looked(); }));
  EXPECT_TRUE(c->waitsForConsent());
  vtest::spin(50ms);
  EXPECT_EQ(previews->imageRequests(picture, false) + previews->imageRequests(picture, true), 0);
  c->size(300);
  ASSERT_FALSE(c->pictureRect().isEmpty());
  const QImage plate = render(*c, 300);
  plate.save(uitest::artifactDir() + QStringLiteral("/link_preview_consent.png"));

  auto hit = c->hitTest(c->pictureRect().center());
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->key, LinkPreviewCard::consentKey(QString::fromStdString(link)));
  hit->press({}, {});
  ASSERT_TRUE(eventually([&] { return c->imageBytes().has_value(); }));
  EXPECT_FALSE(c->waitsForConsent());
  EXPECT_EQ(previews->imageRequests(picture, true), 1);
  EXPECT_EQ(previews->imageRequests(picture, false), 0);
  EXPECT_TRUE(opened.isEmpty()) << "the plate does not open the link";
}

TEST_F(LinkPreviewTest, WebPicturesShareARequestAndRememberRefusals) {
  RichApi& rich = RichApi::of(api);
  const QString chat = QStringLiteral("c/1"), url = QStringLiteral("https://pics.example/a b.png");
  previews->setImage(url.toStdString(), vtest::demoPreviewPng(20, 20));
  auto first = rich.webImage(chat, url);
  auto shared = rich.webImage(chat, url);
  EXPECT_EQ(runTask(std::move(first)).kind, WebImageResult::Kind::notSeen);
  EXPECT_EQ(runTask(std::move(shared)).kind, WebImageResult::Kind::notSeen);
  EXPECT_EQ(previews->imageRequests(url.toStdString(), false), 1);
  EXPECT_TRUE(rich.isImageNotSeen(chat, url));
  EXPECT_EQ(runTask(rich.webImage(chat, url)).kind, WebImageResult::Kind::notSeen);
  EXPECT_EQ(previews->imageRequests(url.toStdString(), false), 1) << "no second request";

  WebImageResult shown = runTask(rich.webImage(chat, url, true));
  ASSERT_EQ(shown.kind, WebImageResult::Kind::bytes);
  EXPECT_FALSE(rich.isImageNotSeen(chat, url));
  EXPECT_EQ(rich.imageIfLoaded(chat, url), shown.bytes);
  EXPECT_EQ(rich.imageDimsIfKnown(chat, url), QSize(20, 20));
  bool escaped = false;
  for (const auto& r : server.requests())
    if (r.path == "/v1/img" && r.query.find("thread=c%2F1&url=https%3A%2F%2Fpics.example%2Fa+b.png&confirm=1") == 0)
      escaped = true;
  EXPECT_TRUE(escaped);

  const QString missing = QStringLiteral("https://pics.example/missing.png");
  WebImageResult gone = runTask(rich.webImage(chat, missing, true));
  EXPECT_EQ(gone.kind, WebImageResult::Kind::failed);
  EXPECT_EQ(gone.status, 404);
}

TEST_F(LinkPreviewTest, TheWidthDecidesWhereThePictureGoes) {
  const std::string link = "https://kazan-kremlin.example/visit", picture = "https://kazan-kremlin.example/og.png";
  previews->setPreview(link, {{"url", link}, {"title", "Посещение Казанского кремля — часы работы и билеты"},
                              {"description", "Расписание, цены билетов, экскурсии и правила посещения территории "
                                              "музея-заповедника."},
                              {"image", picture}, {"site", "Казанский кремль"}, {"domain", "kazan-kremlin.example"}});
  previews->setImage(picture, vtest::demoPreviewPng(600, 314), "c1");
  auto c = card(link);
  ASSERT_TRUE(eventually([&] { return c->imageBytes().has_value(); }));

  c->size(379);
  EXPECT_FALSE(c->wide());
  EXPECT_EQ(c->pictureRect(), QRectF(0, 6, 379, std::round(379 / 1.91)));
  ASSERT_TRUE(decoded(*c, 379));
  render(*c, 379).save(uitest::artifactDir() + QStringLiteral("/link_preview_narrow.png"));

  c->size(380);
  EXPECT_TRUE(c->wide());
  EXPECT_EQ(c->pictureRect(), QRectF(0, 6, 112, 132));
  EXPECT_EQ(c->cardRect(), QRectF(0, 6, 380, 132));
  ASSERT_TRUE(decoded(*c, 380));
  EXPECT_EQ(c->decodeTarget(), feed::webImageCoverDecode({600, 314}, {112, 132}, 1));
  c->size(600);
  EXPECT_EQ(c->cardRect().width(), 440) << "never wider than 440";
  render(*c, 440).save(uitest::artifactDir() + QStringLiteral("/link_preview_wide.png"));
}

TEST_F(LinkPreviewTest, TheDemoChatsReplyGetsItsCardWithAPicture) {
  vtest::seedDemoLinkPreviews(*chats, *previews);
  EXPECT_FALSE(chats->thread(vtest::DemoLinkChat::id).is_null());
  QString reply;
  chats->changeChat(vtest::DemoLinkChat::id, [&](vtest::FakeChat& chat) {
    reply = QString::fromStdString(chat.messages.back()["text"].get<std::string>());
  });
  feed::RichBlockContext e = env();
  e.threadId = QString::fromLatin1(vtest::DemoLinkChat::id);
  const rich::ReplyInfo info = rich::replyInfoOf(Json{{"id", "m2"}, {"text", reply.toStdString()}}, true, true,
                                                 nullptr, e, false);
  auto slot = rich::linkPreviewBelow(nullptr, info);
  ASSERT_TRUE(slot);
  auto* column = dynamic_cast<feed::ColumnBlock*>(static_cast<feed::BoxBlock&>(*slot).child());
  ASSERT_TRUE(column && column->children().size() == 1);
  auto c = std::dynamic_pointer_cast<LinkPreviewCard>(column->children()[0]);
  ASSERT_TRUE(eventually([&] { return c->imageBytes().has_value(); }));
  EXPECT_EQ(c->url(), QString::fromLatin1(vtest::DemoLinkChat::link));
  EXPECT_EQ(c->effectiveCard()->site, QStringLiteral("Казанский кремль"));
  EXPECT_EQ(feed::peekWebImageSize(*c->imageBytes()), QSize(600, 314));
}

TEST(LinkPreviewPieces, CoverDecodeSizes) {
  struct Case {
    QSize size;
    QSizeF box;
    qreal ratio;
    QSize want;
  };
  for (const Case& c : std::vector<Case>{{{4000, 3000}, {300, 200}, 2, {600, 450}},
                                         {{100, 100}, {300, 300}, 2, {100, 100}},
                                         {{0, 100}, {300, 200}, 1, {1, 1}},
                                         {{30000, 30000}, {440, 230}, 3, {1320, 1320}},
                                         {{40000, 100}, {112, 132}, 3, {2048, 5}}}) {
    SCOPED_TRACE(testing::PrintToString(c.size.width()));
    EXPECT_EQ(feed::webImageCoverDecode(c.size, c.box, c.ratio), c.want);
  }
}

TEST(LinkPreviewPieces, GoogleAppLinks) {
  using App = feed::GoogleWorkspaceApp;
  const std::vector<std::pair<const char*, std::optional<App>>> cases{
      {"https://docs.google.com/u/0/document/d/x/edit", App::docs},
      {"https://docs.google.com/a/firm.ru/u/1/document/d/x/edit", App::docs},
      {"https://docs.google.com/document/d/x/export", std::nullopt},
      {"https://docs.google.com/document/d/x/edit?export=download", std::nullopt},
      {"https://docs.google.com/spreadsheets/d/x/edit", App::sheets},
      {"https://docs.google.com/spreadsheets/d/x/pub?output=csv", std::nullopt},
      {"https://docs.google.com/spreadsheets/d/x/gviz/tq", std::nullopt},
      {"https://docs.google.com/presentation/d/x/edit", App::slides},
      {"https://docs.google.com/forms/d/x/viewform", std::nullopt},
      {"https://drive.google.com/file/d/x/view", App::drive},
      {"https://drive.google.com/file/d/x/sign", std::nullopt},
      {"https://DOCS.google.com./document/d/x", App::docs},
      {"https://docs.google.com:8443/document/d/x", std::nullopt},
      {"https://me@docs.google.com/document/d/x", std::nullopt},
      {"https://spreadsheets.google.com/ccc?key=x", App::sheets},
      {"https://spreadsheets.google.com/", std::nullopt},
      {"https://example.com/document/d/x", std::nullopt},
  };
  for (const auto& [link, want] : cases) {
    SCOPED_TRACE(link);
    auto got = feed::parseGoogleWorkspaceUrl(QString::fromLatin1(link));
    EXPECT_EQ(got ? std::optional(got->app) : std::nullopt, want);
  }
  EXPECT_FALSE(feed::parseGoogleWorkspaceUrl(QStringLiteral("https://docs.google.com/document/d/") + QString(2000, u'x')));
  EXPECT_EQ(feed::domainDotLetter(QStringLiteral("ёлки.рф")), QStringLiteral("Ё"));
  EXPECT_EQ(feed::domainDotLetter(QString()), QStringLiteral("·"));
}

}  // namespace
