// The portrait, the notes' revisions and the way back, against the fake server.

#include "assistant/memory_api.h"

#include <gtest/gtest.h>

#include "api/api_error.h"
#include "api/api_test_fixture.h"
#include "api/assistant_info.h"
#include "api/assistant_records.h"
#include "fake_assistant_journal.h"

namespace {

using namespace assistant;
using vtest::FakeAssistantJournal;
using vtest::runTask;
using J = nlohmann::ordered_json;

QString q(const char* s) { return QString::fromUtf8(s); }

TEST(MemoryRecords, PortraitTitlesDefaultsAndEmptySections) {
  const AssistantPortrait p = AssistantPortrait::fromJson(J{
      {"sections",
       {{{"key", "food"}, {"title", "Кухня"}, {"text", "Любит суши"}},
        {{"key", "pets"}, {"title", ""}, {"text", "Кот"}},
        {{"key", "art"}, {"title", "Искусство"}, {"text", "Импрессионисты"}},
        {{"key", "tone"}, {"text", ""}},
        7}},
      {"dream_error", ""}});
  ASSERT_EQ(p.sections.size(), 3u);
  EXPECT_EQ(p.sections[0].title, q("Еда"));
  EXPECT_EQ(p.sections[1].title, q("pets"));
  EXPECT_EQ(p.sections[2].title, q("Искусство"));
  EXPECT_TRUE(p.dreaming);
  EXPECT_FALSE(p.dreamError);
  EXPECT_FALSE(AssistantPortrait::fromJson(J{{"dreaming", false}}).dreaming);
  EXPECT_TRUE(AssistantPortrait::fromJson(J::array()).dreaming);
  EXPECT_THROW(AssistantPortrait::fromJson(J{{"dream_at", 5}}), AssistantTypeError);

  EXPECT_EQ(dreamingSetting(AssistantSettings(J{{"dreaming", false}})), false);
  EXPECT_FALSE(dreamingSetting(AssistantSettings(J{{"dreaming", "yes"}})));
}

class MemoryWire : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
    fake = std::make_unique<FakeAssistantJournal>(*auth);
  }
  void TearDown() override {
    fake->releaseAll();
    server.stop();
    shared.reset();
    ApiFixture::TearDown();
  }
  std::shared_ptr<Api> shared;
  std::unique_ptr<FakeAssistantJournal> fake;
};

TEST_F(MemoryWire, PortraitRevisionsAndRollback) {
  const AssistantPortrait p = runTask(portrait(shared));
  ASSERT_FALSE(p.sections.empty());
  EXPECT_EQ(p.sections[0].title, q("Еда"));

  const auto revisions = runTask(noteRevisions(shared));
  ASSERT_EQ(revisions.size(), 2u);
  EXPECT_EQ(revisions[0].notes, 12);
  runTask(rollbackNotes(shared, revisions[1].id));
  EXPECT_EQ(server.requests().back().path, "/v1/assistant/notes/rollback");
  EXPECT_EQ(J::parse(server.requests().back().body), (J{{"revision_id", "rev-1"}}));

  fake->answerWith("GET /v1/assistant/notes/revisions", 200, R"([{"id":"x"}])");
  EXPECT_TRUE(runTask(noteRevisions(shared)).empty());
  fake->answerWith("GET /v1/assistant/portrait", 404, R"({"detail":"not_found"})");
  EXPECT_THROW(runTask(portrait(shared)), ApiError);
}

}  // namespace
