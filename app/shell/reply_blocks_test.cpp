// Seeded replies as the app draws and opens them, through the production
// wiring: every fence kind of the blocks reply ends as its card, none as a
// listing of its JSON body (the picture is saved to the build tree), and a
// cited page opens the document its chip downloads.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "api/api_test_fixture.h"
#include "block_tree.h"
#include "charts/chart_view.h"
#include "fake_files.h"
#include "fake_limits.h"
#include "fake_maps.h"
#include "fake_seed_blocks.h"
#include "fake_seed_cards.h"
#include "fake_seed_worklog.h"
#include "files/file_viewer.h"
#include "reply/doc_ref.h"
#include "reply/reply_registry.h"
#include "feed/message_rows.h"
#include "places/places_card.h"
#include "reply_cards/code_block.h"
#include "reply_cards/gallery.h"
#include "reply_cards/slides_view.h"
#include "reply_cards/weather.h"
#include "run_task.h"
#include "shell/production_wiring.h"
#include "stat_cards/plan_card.h"
#include "state/open_chat_face.h"
#include "steps/work_log.h"
#include "state/app_state.h"
#include "ui/tokens/app_tokens.h"
#include "ui/ui_test_util.h"

namespace {

class SeededBlocks : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
    state = std::make_unique<AppState>(shared, false, shell::productionWiring());
  }
  void TearDown() override {
    state.reset();
    shared.reset();
    ApiFixture::TearDown();
  }

  std::shared_ptr<Api> shared;
  std::unique_ptr<AppState> state;
};

QImage shot(const feed::BlockPtr& row, qreal width) {
  const QSizeF size = row->size(width);
  QImage image(int(width) + 40, int(size.height()) + 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(AppTokens::light().bg);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  feed::PaintEnv env;
  env.tokens = &AppTokens::light();
  row->paint(p, QPointF(20, 20), env);
  return image;
}

TEST_F(SeededBlocks, EveryFenceOfTheStoredReplyEndsAsItsCard) {
  vtest::FakeChats chats(server, *auth);
  vtest::seedDemoBlocks(chats);
  vtest::runTask(state->openThread(chats.thread(vtest::DemoBlocksChat::id)));
  Json messages = state->messages;
  ASSERT_FALSE(messages.empty());
  const Json reply = messages.back();
  ASSERT_EQ(reply.value("role", ""), "assistant");

  feed::RowContext c;
  c.state = state.get();
  c.chat = Json{{"id", vtest::DemoBlocksChat::id}, {"title", vtest::DemoBlocksChat::title}};
  c.messages = &messages;
  c.pictureWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
  const feed::BlockPtr row = feed::messageRow(reply, c);
  ASSERT_TRUE(row);
  QDir().mkpath(uitest::artifactDir());
  shot(row, 720).save(uitest::artifactDir() + QStringLiteral("/seeded_blocks_reply.png"));

  EXPECT_EQ(vtest::blocksOfType<charts::RichChart>(row.get()).size(), 1u);
  const auto weather = vtest::blocksOfType<reply_cards::WeatherBlockView>(row.get());
  ASSERT_EQ(weather.size(), 1u);
  EXPECT_EQ(weather[0]->label(), QStringLiteral("Погода: Казань, 4°, облачно"));
  EXPECT_EQ(weather[0]->block().days.size(), 3u);
  const auto places = vtest::blocksOfType<places::PlacesCard>(row.get());
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(places[0]->block().places.size(), 2u);
  // The one listing left is the python fence.
  const auto listings = vtest::blocksOfType<reply_cards::CodeBlockView>(row.get());
  ASSERT_EQ(listings.size(), 1u);
  EXPECT_EQ(listings[0]->language(), QStringLiteral("python"));
  const QString text = row->plainText();
  for (const char* body : {"\"type\": \"line\"", "\"now\":", "\"places\":", "\"items\":"})
    EXPECT_FALSE(text.contains(QString::fromUtf8(body))) << body;
}

TEST_F(SeededBlocks, ARunOfWebPicturesEndsAsAGalleryNotItsFence) {
  vtest::FakeChats chats(server, *auth);
  vtest::FakeLimits limits(*auth);
  vtest::seedDemoPlaces(chats, limits);
  vtest::runTask(state->openThread(chats.thread(vtest::DemoPlacesChat::id)));
  Json messages = state->messages;
  const Json reply = messages.back();
  feed::RowContext c;
  c.state = state.get();
  c.chat = Json{{"id", vtest::DemoPlacesChat::id}};
  c.messages = &messages;
  c.pictureWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
  const feed::BlockPtr row = feed::messageRow(reply, c);
  ASSERT_TRUE(row);
  row->size(720);
  const auto galleries = vtest::blocksOfType<reply_cards::GalleryBlockView>(row.get());
  ASSERT_EQ(galleries.size(), 1u);
  EXPECT_EQ(galleries[0]->block().images.size(), 3u);
  EXPECT_FALSE(galleries[0]->strip());
  for (const auto* code : vtest::blocksOfType<reply_cards::CodeBlockView>(row.get()))
    EXPECT_FALSE(code->language().startsWith(QStringLiteral("velmora-"))) << code->language().toStdString();
}

TEST_F(SeededBlocks, ACitedPageOpensTheDocumentItsChipDownloads) {
  vtest::FakeChats chats(server, *auth);
  vtest::FakeLimits limits(*auth);
  vtest::FakeFileArea files(*auth);
  vtest::viewAttachmentsOf(files, limits);  // as the local server links them
  vtest::seedDemoPlaces(chats, limits);
  vtest::runTask(state->openThread(chats.thread(vtest::DemoPlacesChat::id)));
  QString target;
  for (const Json& m : state->messages) {
    const QString text = QString::fromStdString(m.value("text", ""));
    if (const qsizetype at = text.indexOf(QStringLiteral("](att:")); at >= 0)
      target = text.mid(at + 2, text.indexOf(u')', at) - at - 2);
  }
  const auto ref = rich::DocRef::parse(target);
  ASSERT_TRUE(ref) << target.toStdString();
  EXPECT_EQ(ref->page, 3);
  // The chip's download.
  EXPECT_TRUE(vtest::runTask(shared->downloadBytes(QStringLiteral("/v1/attachments/") + *ref->attachmentId))
                  .startsWith("%PDF"));

  QWidget window;
  window.resize(1000, 700);
  window.show();
  const rich::DocCiteOpener& open = rich::registryOf(state->wiring().get()).docCite;
  ASSERT_TRUE(open);
  platform::quietly(open(&window, state.get(), *ref, QString::fromLatin1(vtest::DemoPlacesChat::id)));
  files::FileViewer* viewer = nullptr;
  ASSERT_TRUE(vtest::spinUntil([&] {
    viewer = window.findChild<files::FileViewer*>();
    return viewer && !viewer->loading() && (viewer->error() || viewer->body());
  }));
  EXPECT_FALSE(viewer->error()) << viewer->error()->toStdString();
  EXPECT_EQ(viewer->bodyKey(), QStringLiteral("viewer-pdf"));
  window.grab().save(uitest::artifactDir() + QStringLiteral("/cited_page.png"));
  QTest::keyClick(viewer, Qt::Key_Escape);
  EXPECT_TRUE(vtest::spinUntil([&] { return !window.findChild<files::FileViewer*>(); }));
}

// The seeded deck of «Рецепты и медиа» as the app draws it: its card, and its
// "/work/" pictures fetched from the project files; a path escaping through
// encoded dots travels encoded and is refused.
TEST_F(SeededBlocks, TheSeededDeckShowsItsProjectPictures) {
  vtest::FakeChats chats(server, *auth);
  vtest::FakeFileArea files(*auth);
  files.sharedWork = true;
  vtest::putDemoSlidePictures(files);
  vtest::seedDemoMediaCards(chats);
  vtest::seedDemoMediaSlides(chats);
  vtest::runTask(state->openThread(chats.thread(vtest::DemoMediaCardsChat::id)));
  Json messages = state->messages;
  const Json reply = messages.back();
  feed::RowContext c;
  c.state = state.get();
  c.chat = Json{{"id", vtest::DemoMediaCardsChat::id}};
  c.messages = &messages;
  c.pictureWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
  const feed::BlockPtr row = feed::messageRow(reply, c);
  ASSERT_TRUE(row);
  row->size(720);
  const auto decks = vtest::blocksOfType<reply_cards::SlidesBlockView>(row.get());
  ASSERT_EQ(decks.size(), 1u);
  auto* deck = const_cast<reply_cards::SlidesBlockView*>(decks[0]);
  EXPECT_EQ(deck->count(), 6);
  EXPECT_EQ(deck->block().file, std::optional<QString>(QStringLiteral("/work/slides/итоги-квартала.pptx")));
  deck->go(1);
  row->size(720);
  shot(row, 720);
  EXPECT_TRUE(vtest::spinUntil([&] {
    shot(row, 720);
    return deck->pictureOf(1) != reply_cards::SlidesBlockView::Picture::empty;
  }));
  EXPECT_EQ(deck->pictureOf(1), reply_cards::SlidesBlockView::Picture::shown);
  EXPECT_TRUE(vtest::spinUntil([&] {
    shot(row, 720);
    return deck->pagePosition() == 1;
  })) << "the glide ends";
  QDir().mkpath(uitest::artifactDir());
  shot(row, 720).save(uitest::artifactDir() + QStringLiteral("/seeded_slides.png"));

  const QString escaping = QStringLiteral(
      R"({"slides": [{"title": "x", "image": "/work/%2e%2e/x.png"}]})");
  ASSERT_TRUE(reply_cards::SlidesBlock::parse(escaping)) << "the client's rule lets it pass";
  feed::RichBlockContext env = feed::richEnv(state.get(), {}, QStringLiteral("t"), {});
  auto other = reply_cards::buildSlidesBlock({}, env, escaping);
  auto* view = dynamic_cast<reply_cards::SlidesBlockView*>(other.get());
  ASSERT_TRUE(view);
  EXPECT_TRUE(vtest::spinUntil([&] {
    shot(other, 720);
    return view->pictureOf(0) != reply_cards::SlidesBlockView::Picture::empty;
  }));
  EXPECT_EQ(view->pictureOf(0), reply_cards::SlidesBlockView::Picture::plate);
  bool encoded = false;
  for (const auto& r : server.requests())
    encoded = encoded || (r.path == "/v1/files/download" && r.query.find("%252e%252e") != std::string::npos);
  EXPECT_TRUE(encoded) << "the dots travel encoded";
}

}  // namespace

TEST_F(SeededBlocks, TheWorkLogsPlanStandsAboveItsHeadingAndAsACardWhileLive) {
  stat_cards::PlanCard::reduceMotion = true;
  vtest::FakeChats chats(server, *auth);
  vtest::seedDemoWorkLog(chats);
  vtest::runTask(state->openThread(chats.thread(vtest::DemoWorkLogChat::id)));
  Json messages = state->messages;
  const Json reply = messages.back();
  feed::RowContext c;
  c.state = state.get();
  c.chat = Json{{"id", vtest::DemoWorkLogChat::id}};
  c.messages = &messages;
  c.stepStates = std::make_shared<StepStates>();
  c.pictureWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
  const auto planOf = [&](const feed::BlockPtr& row) -> const stat_cards::PlanCard* {
    row->size(720);
    const auto plans = vtest::blocksOfType<stat_cards::PlanCard>(row.get());
    return plans.size() == 1 ? plans[0] : nullptr;
  };
  feed::BlockPtr row = feed::messageRow(reply, c);
  const stat_cards::PlanCard* line = planOf(row);
  ASSERT_TRUE(line);
  EXPECT_FALSE(line->card());
  EXPECT_FALSE(line->open());
  const QString text = row->plainText();
  const qsizetype plan = text.indexOf(QStringLiteral("План · 4 из 4 ✓")), heading = text.indexOf(QStringLiteral("Работал"));
  EXPECT_TRUE(plan >= 0 && heading > plan) << text.toStdString();

  // The line keeps the user's choice across rebuilds of the row.
  const_cast<stat_cards::PlanCard*>(line)->toggle();
  row = feed::messageRow(reply, c);
  const stat_cards::PlanCard* again = planOf(row);
  ASSERT_TRUE(again);
  EXPECT_EQ(again, line);
  EXPECT_TRUE(again->open());
  QDir().mkpath(uitest::artifactDir());
  shot(row, 720).save(uitest::artifactDir() + QStringLiteral("/seeded_work_log_plan.png"));

  // While live the plan item is the framed card, first in the timeline.
  const std::vector<ActivityStep>* steps = OpenChatFace(state.get()).steps(QString::fromUtf8(vtest::DemoWorkLogChat::turn));
  ASSERT_TRUE(steps);
  const feed::BlockPtr live = steps::activityTimeline(state.get(), StepEnv{}, buildTimeline(*steps, Json::array()),
                                                      {}, QStringLiteral("t|live"), true);
  const stat_cards::PlanCard* card = planOf(live);
  ASSERT_TRUE(card);
  EXPECT_TRUE(card->card());
  EXPECT_TRUE(vtest::keyedRect(card->content(), QStringLiteral("plan-card")));
  EXPECT_TRUE(live->plainText().startsWith(QStringLiteral("План · 4 из 4 ✓"))) << live->plainText().toStdString();
  stat_cards::PlanCard::reduceMotion.reset();
}
