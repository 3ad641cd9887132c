#include "assistant_settings/assistant_voice.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSlider>
#include <QTest>

#include "assistant_settings/assistant_page.h"
#include "fake_actions.h"
#include "fake_assistant.h"
#include "fake_home.h"
#include "fake_live_keys.h"
#include "fake_rich.h"
#include "fake_settings.h"
#include "state/app_state_test_fixture.h"
#include "state/assistant_hub.h"
#include "ui/kit/controls.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"
#include "voice/speech_text.h"

namespace assistant_settings {
namespace {

using vtest::runTask;
using vtest::spinUntil;

AssistantInfo infoOf(Json settings, Json extra = Json::object()) {
  Json record = extra;
  record["settings"] = std::move(settings);
  record["state"] = Json::object();
  return *AssistantInfo::parse(record);
}

TEST(AssistantVoiceRules, SpeedTextsAndSteps) {
  const std::pair<double, const char*> texts[] = {{1.0, "1×"}, {1.25, "1,25×"}, {0.8, "0,8×"}, {2.5, "2,5×"},
                                                  {1.1, "1,1×"}, {2.0, "2×"}};
  for (const auto& [speed, text] : texts) EXPECT_EQ(speedText(speed), QString::fromUtf8(text)) << speed;
  EXPECT_DOUBLE_EQ(speedOfStep(0), 0.8);
  EXPECT_DOUBLE_EQ(speedOfStep(5), 1.05);
  EXPECT_DOUBLE_EQ(speedOfStep(24), 2.0);
}

TEST(AssistantVoiceRules, SamplePhraseFollowsTheVoicesLanguage) {
  const std::pair<const char*, const char*> cases[] = {
      {"en-GB", "Hello! I am your assistant."}, {"EN_us", "Hello!"}, {"ru", "Здравствуйте!"},
      {"ja-nanami", "Здравствуйте!"},           {"de", "Hallo!"},    {"zh_cn", "你好"}};
  for (const auto& [voice, start] : cases)
    EXPECT_TRUE(previewPhrase(voice).startsWith(QString::fromUtf8(start))) << voice;
}

TEST(AssistantVoiceRules, LiveVoicePatchSetsTheIdOnlyForTheActiveProvider) {
  const Json connected{{"connected", {{"gemini_key", {{"ready", false}}}, {"xai", {{"ready", true}, {"mode", "key"}}}}}};
  struct Case {
    const char* name;
    Json settings;
    QString provider, voice;
    Json patch;
  };
  const Case cases[] = {
      {"auto, only xAI ready: Grok is active",
       {{"live_provider", "auto"}, {"live_voice_id", "kore"}},
       "xai",
       "rex",
       {{"live_voices", {{"gemini", "kore"}, {"openai", "auto"}, {"xai", "rex"}}}, {"live_voice_id", "rex"}}},
      {"another provider keeps the id",
       {{"live_provider", "gemini"}, {"live_voices", {{"gemini", "puck"}}}, {"live_voice_id", "puck"}},
       "openai",
       "ash",
       {{"live_voices", {{"gemini", "puck"}, {"openai", "ash"}, {"xai", "auto"}}}}},
      {"chosen provider",
       {{"live_provider", "openai"}},
       "openai",
       "auto",
       {{"live_voices", {{"gemini", "auto"}, {"openai", "auto"}, {"xai", "auto"}}}, {"live_voice_id", "auto"}}},
  };
  for (const Case& c : cases) {
    const AssistantInfo info = infoOf(c.settings, connected);
    EXPECT_EQ(liveVoicePatch(info, c.provider, c.voice), c.patch) << c.name;
  }
}

TEST(AssistantVoiceRules, ProviderStatuses) {
  const AssistantInfo info = infoOf(
      Json::object(), {{"connected", {{"gemini_key", {{"ready", true}}}, {"xai", {{"ready", true}, {"mode", "subscription"}}}}},
                       {"live", {{"providers", {{{"id", "gemini"}, {"ready", true}, {"source", "server"}},
                                                {{"id", "openai"}, {"ready", false}}}}}}});
  EXPECT_EQ(geminiStatus(info), "Gemini подключён (ключ сервера)");
  EXPECT_EQ(xaiStatus(info), "xAI подключён (SuperGrok)");
  EXPECT_EQ(openaiStatus(info), "ChatGPT не подключён");
  EXPECT_EQ(activeLiveProvider(info), "gemini");
}

class AssistantVoiceTest : public apptest::AppStateTest {
 public:
  void SetUp() override {
    AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    actions = std::make_unique<vtest::FakeActions>(server, *auth);
    home = std::make_unique<vtest::FakeHome>(*auth, *chats);
    notices = std::make_unique<vtest::FakeSettings>(*auth, *chats);
    notices->setPrefs({{"done", true}, {"assistant", true}});
    assistant = std::make_unique<vtest::FakeAssistant>(*auth, *actions);
    keys = std::make_unique<vtest::FakeLiveKeys>(server, *auth);
    rich = std::make_unique<vtest::FakeRich>(*auth);
    vtest::seedDemoAssistantSettings(*home, *assistant);
    home->setAssistantRecordLive([this] {
      return vtest::FakeJson{{"connected", keys->connected()}, {"live", {{"providers", keys->providers()}}}};
    });
    window = std::make_unique<QWidget>();
    AppMotion::setDisableAnimations(window.get(), true);
    window->resize(900, 2400);
    window->show();
  }
  void TearDown() override {
    window.reset();
    uitest::settle();
    for (auto* g : std::initializer_list<vtest::RouteGates*>{home.get(), assistant.get(), notices.get(), keys.get(),
                                                             rich.get()})
      g->releaseAll();
    for (auto& s : states) s->dispose();
    server.stop();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    rich.reset();
    keys.reset();
    assistant.reset();
    home.reset();
    notices.reset();
    actions.reset();
  }
  void settings(const Json& patch) {
    Json s = home->assistantSettings();
    for (const auto& [k, v] : patch.items()) {
      if (v.is_null())
        s.erase(k);
      else
        s[k] = v;
    }
    home->serveAssistant(s);
  }
  AssistantPage* open() {
    state = &makeState();
    AssistantPageSession session = AssistantPageSession::of(*state);
    session.say = [this](const QString& text, bool bad) { said.push_back({text, bad}); };
    auto* page = new AssistantPage(std::move(session), 700, window.get(), &clock);
    page->setAskConsent([this](QWidget*) -> QCoro::Task<bool> {
      ++asked;
      co_return consent;
    });
    page->resize(860, 2300);
    page->show();
    spinUntil([&] { return page->shown() == AssistantPage::Shown::shown && page->monitors().has_value(); });
    uitest::settle();
    return page;
  }
  void settleSaves() {
    auto chain = state->assistant().saves().chain;
    runTask(chain->settle());
    uitest::settle();
  }
  std::vector<Json> puts() const {
    std::vector<Json> out;
    for (const auto& r : server.requests())
      if (r.method == "PUT" && r.path == "/v1/assistant") out.push_back(jsonParse(r.body));
    return out;
  }
  int ttsCalls() const {
    int n = 0;
    for (const auto& r : server.requests()) n += r.method == "POST" && r.path == "/v1/tts";
    return n;
  }
  bool has(QWidget* page, const char* key) { return page->findChild<QWidget*>(key) != nullptr; }
  void shot(QWidget* w, const QString& name) {
    QDir().mkpath(uitest::artifactDir());
    w->grab().save(uitest::artifactDir() + QStringLiteral("/assistant_voice_") + name + QStringLiteral(".png"));
  }

  core::ManualClock clock{QDateTime(QDate(2026, 3, 10), QTime(12, 0))};
  std::unique_ptr<vtest::FakeActions> actions;
  std::unique_ptr<vtest::FakeHome> home;
  std::unique_ptr<vtest::FakeSettings> notices;
  std::unique_ptr<vtest::FakeAssistant> assistant;
  std::unique_ptr<vtest::FakeLiveKeys> keys;
  std::unique_ptr<vtest::FakeRich> rich;
  std::unique_ptr<QWidget> window;
  AppState* state = nullptr;
  std::vector<std::pair<QString, bool>> said;
  int asked = 0;
  bool consent = true;
};

TEST_F(AssistantVoiceTest, RowsFollowTheKeysTheServerHolds) {
  const char* live[] = {"assistant-live", "assistant-gemini-badge", "assistant-xai-setup"};
  const char* liveOn[] = {"assistant-live-provider", "assistant-live-voice-gemini", "assistant-live-voice-openai",
                          "assistant-live-voice-xai", "assistant-live-style", "assistant-gentle-pauses"};
  const char* always[] = {"assistant-voice", "assistant-listen-lang", "assistant-speed", "assistant-speed-text",
                          "assistant-listen"};
  struct Case {
    const char* name;
    Json patch;
    bool live, on;
  };
  const Case cases[] = {
      {"no live voice key", {{"live_voice", nullptr}}, false, false},
      {"live voice off", {{"live_voice", false}}, true, false},
      {"live voice on", {{"live_voice", true}}, true, true},
  };
  for (const Case& c : cases) {
    settings(c.patch);
    AssistantPage* page = open();
    for (const char* k : live) EXPECT_EQ(has(page, k), c.live) << c.name << " " << k;
    EXPECT_EQ(page->findChild<QWidget*>("assistant-gemini-key-box") != nullptr, c.live) << c.name;
    for (const char* k : liveOn) EXPECT_EQ(has(page, k), c.on) << c.name << " " << k;
    for (const char* k : always) EXPECT_TRUE(has(page, k)) << c.name << " " << k;
    if (c.on) {
      page->window()->resize(900, 2400);
      shot(page, "live_on");
    }
    delete page;
    uitest::settle();
  }
}

TEST_F(AssistantVoiceTest, SpeedSavesOncePerReleaseOrKeyStep) {
  settings({{"voice_speed", 2.5}});
  AssistantPage* page = open();
  auto* slider = page->findChild<QSlider*>("assistant-speed");
  auto* text = page->findChild<KitLabel*>("assistant-speed-text");
  ASSERT_NE(slider, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(slider->value(), 24);
  EXPECT_EQ(text->text(), "2,5×");
  const std::size_t before = puts().size();

  // A drag: local changes only, the text follows; one save at the release.
  slider->setSliderDown(true);
  for (int step : {20, 12, 9, 5}) {
    slider->setValue(step);
    uitest::settle();
  }
  EXPECT_EQ(puts().size(), before);
  EXPECT_EQ(text->text(), "1,05×");
  EXPECT_EQ(page->findChild<QSlider*>("assistant-speed"), slider);  // never remade under the pointer
  slider->setSliderDown(false);
  settleSaves();
  ASSERT_EQ(puts().size(), before + 1);
  EXPECT_EQ(puts().back(), (Json{{"voice_speed", 1.05}}));

  // Keys have no release: each step saves.
  slider->setFocus();
  QTest::keyClick(slider, Qt::Key_Right);
  settleSaves();
  QTest::keyClick(slider, Qt::Key_Right);
  settleSaves();
  ASSERT_EQ(puts().size(), before + 3);
  EXPECT_EQ(puts().back(), (Json{{"voice_speed", 1.15}}));
  EXPECT_EQ(text->text(), "1,15×");
}

TEST_F(AssistantVoiceTest, LiveSwitchAsksConsentFirst) {
  settings({{"live_voice", false}});
  AssistantPage* page = open();
  auto* row = page->findChild<AppRow*>("assistant-live");
  ASSERT_NE(row, nullptr);
  const std::size_t before = puts().size();
  consent = false;
  uitest::click(row->rowSwitch());
  uitest::settle();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(puts().size(), before);
  EXPECT_FALSE(page->findChild<AppRow*>("assistant-live")->rowSwitch()->value());

  consent = true;
  uitest::click(page->findChild<AppRow*>("assistant-live")->rowSwitch());
  settleSaves();
  EXPECT_EQ(asked, 2);
  ASSERT_EQ(puts().size(), before + 1);
  EXPECT_EQ(puts().back(), (Json{{"live_voice", true}}));
  EXPECT_TRUE(has(page, "assistant-live-voice-xai"));

  // Off asks nothing.
  uitest::click(page->findChild<AppRow*>("assistant-live")->rowSwitch());
  settleSaves();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(puts().back(), (Json{{"live_voice", false}}));
}

TEST_F(AssistantVoiceTest, ChoicesGoThroughTheSheet) {
  settings({{"live_voice", true}, {"listen_lang", "pt"}});
  keys->setServerKey("xai", true);
  home->setAssistantRecordLive([this] { return vtest::FakeJson{{"connected", keys->connected()}}; });
  AssistantPage* page = open();
  // A language outside the list is offered last, under its code.
  uitest::click(page->findChild<QWidget*>("assistant-listen-lang"));
  AppModalHost* sheet = uitest::openModal(*window);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->findChildren<AppRow*>().size(), 10);
  EXPECT_TRUE(sheet->findChild<AppRow*>("pick-9")->accessibleName().contains("pt"));
  uitest::click(sheet->findChild<AppRow*>("pick-2"));
  settleSaves();
  EXPECT_EQ(puts().back(), (Json{{"listen_lang", "en"}}));

  // A Grok voice while the provider is "auto", Gemini not ready and xAI ready sets the live voice too.
  uitest::click(page->findChild<QWidget*>("assistant-live-voice-xai"));
  sheet = uitest::openModal(*window);
  ASSERT_NE(sheet, nullptr);
  shot(sheet, "grok_sheet");
  uitest::click(sheet->findChild<AppRow*>("pick-2"));  // rex
  settleSaves();
  EXPECT_EQ(puts().back(),
            (Json{{"live_voices", {{"gemini", "auto"}, {"openai", "auto"}, {"xai", "rex"}}}, {"live_voice_id", "rex"}}));
}

TEST_F(AssistantVoiceTest, SampleFailureIsSaidAndTheRowWorksAgain) {
  settings({{"voice", "en-us"}, {"voice_speed", 1.25}});
  AssistantPage* page = open();
  page->setMakePlayer([] {
    return std::make_unique<voice::SpeechPlayer>([]() -> std::unique_ptr<voice::Players> {
      throw std::runtime_error("no audio");
    });
  });
  uitest::click(page->findChild<QWidget*>("assistant-listen"));
  EXPECT_TRUE(page->previewing());
  uitest::click(page->findChild<QWidget*>("assistant-listen"));  // ignored while it runs
  ASSERT_TRUE(spinUntil([&] { return !page->previewing(); }));
  uitest::settle();
  EXPECT_EQ(ttsCalls(), 1);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_TRUE(said[0].second);
  for (const auto& r : server.requests())
    if (r.path == "/v1/tts") {
      const Json body = jsonParse(r.body);
      EXPECT_EQ(body["voice"], "en-us");
      EXPECT_EQ(body["speed"], 1.25);
      EXPECT_EQ(body["text"], "Hello! I am your assistant. This is how my voice sounds.");
    }
  uitest::click(page->findChild<QWidget*>("assistant-listen"));
  ASSERT_TRUE(spinUntil([&] { return ttsCalls() == 2 && !page->previewing(); }));
}

}  // namespace
}  // namespace assistant_settings
