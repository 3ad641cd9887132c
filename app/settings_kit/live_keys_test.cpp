#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "api/api_test_fixture.h"
#include "core/failure_kind.h"
#include "fake_live_keys.h"
#include "held_route.h"
#include "settings_kit/live_key_gemini.h"
#include "settings_kit/live_key_xai.h"
#include "settings_kit/tools_common.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace settings {
namespace {

using J = nlohmann::ordered_json;
using vtest::spinUntil;

class LiveKeysTest : public ApiFixture {
 public:
  void SetUp() override {
    ApiFixture::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    keys = std::make_unique<vtest::FakeLiveKeys>(server, *auth);
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
    window = std::make_unique<QWidget>();
    AppMotion::setDisableAnimations(window.get(), true);
    window->resize(520, 900);
    window->show();
  }
  void TearDown() override {
    window.reset();
    uitest::settle();
    keys->releaseAll();
    server.stop();
    shared.reset();
    AppTheme::uninstall();
    ApiFixture::TearDown();
    keys.reset();
  }
  ApiSource source() {
    return [this] { return shared; };
  }
  int count(const std::string& method, const std::string& path) const {
    int n = 0;
    for (const auto& r : server.requests()) n += r.method == method && r.path == path;
    return n;
  }
  template <class T = QWidget>
  T* find(QWidget* in, const QString& key) {
    return in->findChild<T*>(key);
  }
  void shot(QWidget* w, const QString& name) {
    QDir().mkpath(uitest::artifactDir());
    w->grab().save(uitest::artifactDir() + QStringLiteral("/live_keys_") + name + QStringLiteral(".png"));
  }

  std::unique_ptr<vtest::FakeLiveKeys> keys;
  std::shared_ptr<Api> shared;
  std::unique_ptr<QWidget> window;
  core::ManualClock clock{0};
};

// A box or row closed while its save or load is held aborts it at the
// server, and nothing resumes into what is gone.
TEST_F(LiveKeysTest, ClosingABoxOrRowAbortsItsWorkAtTheServer) {
  struct Case {
    const char* name;
    std::string method, path;
    std::function<QWidget*()> make;
    std::function<void(QWidget*)> act;
  };
  const auto typeAndSave = [](auto* box) {
    box->field()->setText(QStringLiteral("key-1234567890"));
    box->save();
  };
  const Case cases[] = {
      {"gemini box save", "PUT", "/v1/integrations/gemini-key",
       [&] {
         GeminiKeyBox::Options o;
         o.api = source();
         return new GeminiKeyBox(std::move(o), window.get());
       },
       [&](QWidget* w) { typeAndSave(static_cast<GeminiKeyBox*>(w)); }},
      {"xai box save", "PUT", "/v1/integrations/xai", [&] { return new XaiBox(source(), window.get(), &clock); },
       [&](QWidget* w) { typeAndSave(static_cast<XaiBox*>(w)); }},
      {"gemini row load", "GET", "/v1/integrations/gemini-key",
       [&] { return new GeminiKeyRow(source(), [] {}, false, window.get()); }, [](QWidget*) {}},
  };
  for (const Case& c : cases) {
    vtest::HeldRoute held(server, c.method, c.path);
    QPointer<QWidget> w = c.make();
    c.act(w);
    ASSERT_TRUE(spinUntil([&] { return held.arrived(); })) << c.name;
    delete w;
    EXPECT_TRUE(spinUntil([&] { return held.hungUp(); })) << c.name;
    uitest::settle();
  }
}

TEST(GeminiKeyState, ReadsTheSharedKeyAsConnected) {
  struct Case {
    const char* name;
    std::optional<J> answer;
    QString text;
    bool shared;
  };
  const Case cases[] = {
      {"none yet", std::nullopt, "Проверяю…", false},
      {"server key only", J{{"connected", false}, {"server_key", true}}, "Ключ сервера", true},
      {"blank hint", J{{"connected", true}, {"key_hint", "  "}}, "Подключён", false},
      {"own key", J{{"connected", true}, {"key_hint", "…a1b2"}, {"server_key", true}}, "Подключён …a1b2", false},
      {"nothing", J{{"connected", false}}, "Не подключён", false},
      {"not a map", J("ok"), "Не подключён", false},
  };
  for (const Case& c : cases) {
    std::optional<Json> state;
    if (c.answer) state = geminiKeyState(*c.answer);
    EXPECT_EQ(geminiKeyStatusText(state), c.text) << c.name;
    if (state) {
      EXPECT_EQ(jsonTrue(*state, "shared"), c.shared) << c.name;
    }
  }
}

TEST(XaiPoll, IntervalIsHeldBetweenThreeAndSixtySeconds) {
  const std::pair<std::optional<J>, int> cases[] = {
      {std::nullopt, 5}, {J(1), 3}, {J(120), 60}, {J(-5), 3}, {J("x"), 5}, {J(7.9), 7}, {J(1e300), 60}, {J(nullptr), 5}};
  for (const auto& [interval, seconds] : cases)
    EXPECT_EQ(xaiPollSeconds(interval ? &*interval : nullptr), seconds) << (interval ? interval->dump() : "absent");
}

TEST_F(LiveKeysTest, GeminiBoxSavesTrimmedKeysAndShowsTheSharedKey) {
  keys->setServerKey("gemini", true);
  GeminiKeyBox::Options o;
  o.api = source();
  int changed = 0;
  o.onChanged = [&] { ++changed; };
  auto* box = new GeminiKeyBox(std::move(o), window.get());
  box->resize(480, 400);
  box->show();
  ASSERT_TRUE(spinUntil([&] { return box->state().has_value(); }));
  uitest::settle();
  auto* pill = find<StatusPill>(box, "gemini-key-status");
  ASSERT_NE(pill, nullptr);
  EXPECT_EQ(pill->text(), "Ключ сервера");
  EXPECT_EQ(pill->tone(), Tone::ok);
  EXPECT_NE(find(box, "gemini-key-shared"), nullptr);
  EXPECT_EQ(find(box, "gemini-key-remove"), nullptr);
  shot(box, "gemini_shared");

  // Spaces only: nothing is sent.
  box->field()->setText("   ");
  box->save();
  uitest::settle();
  EXPECT_EQ(count("PUT", "/v1/integrations/gemini-key"), 0);

  // A refused key stays typed, with the reason under the field.
  box->field()->setText(" AIzaShort ");
  box->save();
  ASSERT_TRUE(spinUntil([&] { return !box->saving(); }));
  EXPECT_EQ(box->field()->text(), " AIzaShort ");
  EXPECT_EQ(changed, 0);
  ASSERT_EQ(keys->bodies().size(), 1u);
  EXPECT_EQ(keys->bodies()[0], J({{"key", "AIzaShort"}}));

  // A non-map answer reads connected without a hint.
  keys->answerWith("PUT /v1/integrations/gemini-key", J("ok"));
  box->field()->setText("AIzaSyA-0123456789");
  box->save();
  ASSERT_TRUE(spinUntil([&] { return !box->saving(); }));
  uitest::settle();
  EXPECT_EQ(find<StatusPill>(box, "gemini-key-status")->text(), "Подключён");
  EXPECT_EQ(box->field()->text(), "");
  EXPECT_EQ(changed, 1);
  EXPECT_NE(find(box, "gemini-key-remove"), nullptr);
}

TEST_F(LiveKeysTest, AbsentEndpointHidesTheBoxAndLocksTheRows) {
  keys->failRoute("GET /v1/integrations/gemini-key", 404, "not_found");
  keys->failRoute("GET /v1/integrations/xai", 404, "not_found");
  GeminiKeyBox::Options o;
  o.api = source();
  o.hideWhenUnavailable = true;
  auto* box = new GeminiKeyBox(std::move(o), window.get());
  auto* row = new GeminiKeyRow(source(), [] {}, false, window.get());
  auto* xrow = new XaiRow(source(), window.get());
  auto* xbox = new XaiBox(source(), window.get(), &clock);
  ASSERT_TRUE(spinUntil([&] { return box->unavailable() && !row->opens() && !xrow->opens() && xbox->unsupported(); }));
  uitest::settle();
  EXPECT_FALSE(box->isVisible());
  EXPECT_EQ(find<StatusPill>(row, "gemini-key-pill")->text(), "Недоступно на этом сервере");
  EXPECT_EQ(find<StatusPill>(xrow, "xai-pill")->text(), "Недоступно на этом сервере");
  EXPECT_NE(find(xbox, "xai-unsupported"), nullptr);
}

// A refusal other than a 404, or a session gone, is the load's error; the box stays offered.
TEST_F(LiveKeysTest, AFailedLoadSaysWhyAndKeepsTheBoxes) {
  keys->failRoute("GET /v1/integrations/gemini-key", 500, "boom");
  keys->failRoute("GET /v1/integrations/xai", 500, "boom");
  GeminiKeyBox::Options o;
  o.api = source();
  o.hideWhenUnavailable = true;
  auto* box = new GeminiKeyBox(std::move(o), window.get());
  auto* xbox = new XaiBox(source(), window.get(), &clock);
  ASSERT_TRUE(spinUntil([&] { return box->error() && xbox->loadError(); }));
  EXPECT_TRUE(box->error()->startsWith(failureLine(FailureKind::loadFailed))) << box->error()->toStdString();
  EXPECT_TRUE(xbox->loadError()->startsWith(failureLine(FailureKind::loadFailed)));
  EXPECT_FALSE(box->unavailable());
  EXPECT_FALSE(xbox->unsupported());
  EXPECT_FALSE(box->state());

  GeminiKeyBox::Options gone;
  gone.api = [] { return std::shared_ptr<Api>(); };
  auto* orphan = new GeminiKeyBox(std::move(gone), window.get());
  ASSERT_TRUE(spinUntil([&] { return orphan->error().has_value(); }));
  EXPECT_EQ(*orphan->error(), "Не загрузилось. Сессия завершена");
  EXPECT_FALSE(orphan->unavailable());
}

TEST_F(LiveKeysTest, XaiRowPills) {
  struct Case {
    const char* name;
    J answer;
    QString pill;
  };
  const Case cases[] = {
      {"subscription", {{"available", true}, {"connected", true}, {"subscription", {{"connected", true}}}},
       "Подписка SuperGrok"},
      {"server key", {{"available", true}, {"connected", false}, {"server_key", true}}, "Общий ключ сервера"},
      {"own key", {{"available", true}, {"connected", true}, {"key_hint", "…7f"}}, "Подключён"},
      {"nothing", {{"available", true}, {"connected", false}}, "Не подключён"},
      {"unavailable", {{"available", false}}, "Недоступно на этом сервере"},
  };
  for (const Case& c : cases) {
    keys->answerWith("GET /v1/integrations/xai", c.answer);
    auto row = std::make_unique<XaiRow>(source(), window.get());
    ASSERT_TRUE(spinUntil([&] { return row->state().has_value(); })) << c.name;
    uitest::settle();
    auto* pill = find<StatusPill>(row.get(), "xai-pill");
    ASSERT_NE(pill, nullptr) << c.name;
    EXPECT_EQ(pill->text(), c.pill) << c.name;
  }
}

TEST_F(LiveKeysTest, XaiSignInPollsAtTheServersIntervalUntilItEnds) {
  struct Case {
    const char* name;
    J interval;
    std::string outcome;
    int firstMs;
    QString phase;
  };
  const Case cases[] = {
      {"absent interval, connected", nullptr, "connected", 5000, ""},
      {"interval 1, expired", 1, "expired", 3000, "expired"},
      {"interval 120, declined", 120, "declined", 60000, "declined"},
  };
  for (const Case& c : cases) {
    keys->setOutcome(c.outcome, 2, c.interval);
    std::optional<Json> done;
    int closes = 0;
    auto box = std::make_unique<XaiLoginBox>(source(), [&](Json s) { done = s; }, [&] { ++closes; }, &clock,
                                             window.get());
    box->resize(460, 360);
    box->show();
    ASSERT_TRUE(spinUntil([&] { return box->phase() != "starting"; })) << c.name;
    ASSERT_EQ(box->phase(), "pending") << c.name;
    EXPECT_EQ(box->pollSeconds(), c.firstMs / 1000) << c.name;
    EXPECT_EQ(clock.laters.back().ms, c.firstMs) << c.name;
    uitest::settle();
    if (c.outcome == "connected") shot(box.get(), "xai_code");
    // Two pending polls (the second asks to slow down), then the outcome.
    for (int poll = 0; poll < 3 && !done && box->phase() == "pending"; ++poll) {
      const int before = keys->polls();
      clock.advance(60000);
      ASSERT_TRUE(spinUntil([&] { return keys->polls() > before && (box->pollSeconds() || done || box->phase() != "pending"); }))
          << c.name;
    }
    if (c.outcome == "connected") {
      ASSERT_TRUE(done.has_value());
      EXPECT_TRUE(jsonTrue(xaiSub(*done), "connected"));
      EXPECT_EQ(closes, 1);
    } else {
      EXPECT_EQ(box->phase(), c.phase) << c.name;
      EXPECT_FALSE(done.has_value());
      uitest::settle();
      EXPECT_NE(find(box.get(), "xai-sub-retry"), nullptr);
    }
    clock.laters.clear();
  }
}

TEST_F(LiveKeysTest, XaiSignInOddAnswers) {
  // No code: the start failed; idle reads expired; a status that is no map gives the subscription only.
  keys->answerWith("POST /v1/integrations/xai/subscription", J{{"interval", 5}});
  {
    XaiLoginBox box(source(), {}, {}, &clock);
    ASSERT_TRUE(spinUntil([&] { return box.phase() != "starting"; }));
    EXPECT_EQ(box.phase(), "error");
  }
  keys->answerWith("POST /v1/integrations/xai/subscription", J{{"user_code", "ABCD-1234"}});
  keys->answerWith("GET /v1/integrations/xai/subscription", J{{"state", "idle"}});
  {
    XaiLoginBox box(source(), {}, {}, &clock);
    ASSERT_TRUE(spinUntil([&] { return box.phase() == "pending"; }));
    uitest::settle();
    auto* open = box.findChild<AppButton*>("xai-sub-open");
    ASSERT_NE(open, nullptr);
    EXPECT_FALSE(open->isEnabled());
    clock.advance(5000);
    ASSERT_TRUE(spinUntil([&] { return box.phase() == "expired"; }));
  }
  keys->answerWith("GET /v1/integrations/xai/subscription", J{{"state", "connected"}, {"status", "yes"}});
  {
    std::optional<Json> done;
    XaiLoginBox box(source(), [&](Json s) { done = s; }, {}, &clock);
    ASSERT_TRUE(spinUntil([&] { return box.phase() == "pending"; }));
    clock.advance(5000);
    ASSERT_TRUE(spinUntil([&] { return done.has_value(); }));
    EXPECT_EQ(*done, J({{"connected", false}, {"subscription", {{"connected", true}}}}));
  }
  // Closing while a poll waits: nothing more is asked.
  keys->answerWith("GET /v1/integrations/xai/subscription", nullptr);
  const int before = count("GET", "/v1/integrations/xai/subscription");
  {
    XaiLoginBox box(source(), {}, {}, &clock);
    ASSERT_TRUE(spinUntil([&] { return box.phase() == "pending"; }));
  }
  clock.advance(60000);
  uitest::settle();
  EXPECT_EQ(count("GET", "/v1/integrations/xai/subscription"), before);
}

TEST_F(LiveKeysTest, ASubscriptionSignInClearsARefusedKeysError) {
  auto* box = new XaiBox(source(), window.get(), &clock);
  box->resize(460, 700);
  box->show();
  ASSERT_TRUE(spinUntil([&] { return box->state().has_value(); }));
  box->field()->setText("nope");
  box->save();
  ASSERT_TRUE(spinUntil([&] { return !box->busy(); }));
  uitest::settle();
  ASSERT_FALSE(box->field()->messageLabel()->text().isEmpty());
  keys->setOutcome("connected", 0, nullptr);
  uitest::click(find(box, "xai-sub-login"));
  XaiLoginBox* login = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (login = window->findChild<XaiLoginBox*>()) && login->phase() == "pending"; }));
  clock.advance(60000);
  ASSERT_TRUE(spinUntil([&] { return !window->findChild<XaiLoginBox*>() && jsonTrue(xaiSub(*box->state()), "connected"); }));
  uitest::settle();
  ASSERT_NE(box->field(), nullptr);  // the own key can still be added
  EXPECT_TRUE(box->field()->messageLabel()->text().isEmpty()) << box->field()->messageLabel()->text().toStdString();
}

// At the foot of a page that scrolls, a refused key is said where it was typed, in sight.
TEST_F(LiveKeysTest, ARefusedKeyScrollsItsFieldAndErrorIntoSight) {
  window->resize(900, 560);
  auto* area = new QScrollArea(window.get());
  area->setWidgetResizable(true);
  area->resize(900, 560);
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  auto* above = new QWidget(page);
  above->setFixedHeight(700);
  column->addWidget(above);
  auto* box = new XaiBox(source(), page, &clock);
  column->addWidget(box);
  area->setWidget(page);
  area->show();
  ASSERT_TRUE(spinUntil([&] { return box->state().has_value(); }));
  uitest::settle();
  // Scrolled just far enough to type: the field sits on the fold.
  area->ensureWidgetVisible(box->field(), 0, 0);
  box->field()->setText("nope");
  box->save();
  ASSERT_TRUE(spinUntil([&] { return !box->busy(); }));
  uitest::settle();
  ASSERT_EQ(box->field()->messageLabel()->text(), "Неверный ключ — проверьте его");
  const QRect field(box->field()->mapTo(area->viewport(), QPoint(0, 0)), box->field()->size());
  EXPECT_TRUE(area->viewport()->rect().contains(field)) << field.top() << ".." << field.bottom();
  shot(area, "xai_refused_in_sight");
}

// The sign-in dialog grows with its code step: it fits, so nothing scrolls.
TEST_F(LiveKeysTest, TheSignInDialogFitsItsCodeWithoutAScrollBar) {
  window->resize(900, 560);
  auto* box = new XaiBox(source(), window.get(), &clock);
  box->resize(460, 500);
  box->show();
  ASSERT_TRUE(spinUntil([&] { return box->state().has_value(); }));
  keys->setOutcome("connected", 2, nullptr);
  uitest::click(find(box, "xai-sub-login"));
  XaiLoginBox* login = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (login = window->findChild<XaiLoginBox*>()) && login->phase() == "pending"; }));
  uitest::settle();
  AppDialog* dialog = nullptr;
  for (AppDialog* d : window->findChildren<AppDialog*>())
    if (d->isAncestorOf(login)) dialog = d;
  ASSERT_TRUE(dialog && dialog->block());
  shot(window.get(), "xai_sign_in_dialog");
  EXPECT_LT(dialog->heightForWidth(dialog->width()), 560 - 48);
  // The dialog grows to its body once the code has come.
  EXPECT_TRUE(spinUntil([&] { return dialog->height() == dialog->heightForWidth(dialog->width()); }))
      << dialog->height() << " against " << dialog->heightForWidth(dialog->width());
  uitest::settle();
  EXPECT_FALSE(dialog->block()->verticalScrollBar()->isVisible())
      << dialog->block()->widget()->height() << " in " << dialog->block()->viewport()->height();
}

TEST_F(LiveKeysTest, XaiBoxSavesAndRemovesAnOwnKey) {
  auto* box = new XaiBox(source(), window.get(), &clock);
  box->confirm = [](QWidget*, QString, QString) -> QCoro::Task<bool> { co_return true; };
  box->resize(460, 700);
  box->show();
  ASSERT_TRUE(spinUntil([&] { return box->state().has_value(); }));
  uitest::settle();
  EXPECT_NE(find(box, "xai-sub-login"), nullptr);
  shot(box, "xai_form");
  box->field()->setText("  xai-0123456789abcdef ");
  box->save();
  ASSERT_TRUE(spinUntil([&] { return !box->busy() && jsonTrue(*box->state(), "connected"); }));
  uitest::settle();
  EXPECT_EQ(keys->bodies().back(), J({{"key", "xai-0123456789abcdef"}}));
  auto* connected = find(box, "xai-connected");
  ASSERT_NE(connected, nullptr);
  auto* remove = find<AppButton>(box, "xai-remove");
  ASSERT_NE(remove, nullptr);
  uitest::click(remove);
  ASSERT_TRUE(spinUntil([&] { return count("DELETE", "/v1/integrations/xai") == 1 && !box->busy(); }));
  uitest::settle();
  EXPECT_FALSE(jsonTrue(*box->state(), "connected"));
  EXPECT_NE(find(box, "xai-save"), nullptr);
}

}  // namespace
}  // namespace settings
