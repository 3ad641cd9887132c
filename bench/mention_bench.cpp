// 1,000 keystrokes into the composer of a chat screen after an "@", with
// 5,000 skills from the fake server to offer, against the same keystrokes
// after a plain letter (no mention), on the same screen in the same run.
// The keys type a few short queries and take them back again, so the query
// grows, shrinks and comes back to the bare "@" (every name shown) over and
// over.
// Every key press is followed by the event processing a real keystroke gets
// (layout, update requests, paint). The time per keystroke with the mention
// against the time without, the medians of five runs of each in turns.

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>
#include <vector>

#include "api/api.h"
#include "api/tools_api.h"
#include "api/api_test_fixture.h"
#include "fake_chats.h"
#include "fake_tools.h"
#include "run_task.h"
#include "state/app_state.h"
#include "chat/chat_state.h"
#include "chat/composer_box.h"
#include "chat/chat_test_hooks.h"
#include "composer/mentions.h"
#include "ui/theme/app_theme.h"
#include "app_state_peer.h"
#include "chat_state_peer.h"
#include "api_peer.h"

namespace {

constexpr int kItems = 5'000;
constexpr int kKeystrokes = 1'000;
constexpr double kTarget = 1.5;

// Skill names of two words and a number: "review-notes-17", ...
vtest::FakeJson makeSkills() {
  const char* words[] = {"review", "release", "report", "design", "github", "postgres", "notes", "brand",
                         "deploy", "metrics", "search", "browser", "mail", "calendar", "docs", "tests"};
  vtest::FakeJson skills = vtest::FakeJson::array();
  for (int i = 0; i < kItems; ++i) {
    std::string name = std::string(words[i % 16]) + " " + words[(i / 16) % 16] + " " + std::to_string(i);
    skills.push_back({{"id", "s" + std::to_string(i)}, {"name", name}, {"enabled", true}});
  }
  return skills;
}

struct Scene {
  vtest::FakeServer server;
  std::shared_ptr<platform::Secrets> secrets = platform::Secrets::inMemory();
  std::unique_ptr<vtest::FakeAuth> auth = vtest::authWithAnna(server);
  vtest::FakeChats chats{server, *auth};
  vtest::FakeTools tools{*auth, chats};
  std::shared_ptr<Api> api = std::make_shared<Api>(QString::fromStdString(server.baseUrl()), secrets);
  std::unique_ptr<AppState> state;
  QWidget window;
  ChatState* screen = nullptr;

  Scene() {
    tools.setSkills(makeSkills());
    vtest::runTask(api->deviceProof->ensureLoaded());
    auto tokens = auth->mintSession("anna", api->deviceProof->publicKey().toStdString());
    vtest::runTask(ApiPeer::_saveRefresh(*api, QString::fromStdString(tokens.refresh)));
    api->signedIn(QString::fromStdString(tokens.access));
    state = std::make_unique<AppState>(api);
    AppStatePeer::keepNothing(*state);
    state->currentThread = Json{{"id", "c1"}, {"title", "Упоминания"}};
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    Chat view;
    view.state = state.get();
    screen = new ChatState(std::move(view), chattest::testHooks(), &window);
    layout->addWidget(screen);
    window.resize(1200, 800);
    window.show();
    QCoreApplication::processEvents();
    screen->build();
    QCoreApplication::processEvents();
  }

  ComposerField* field() const { return ChatStatePeer::_input(*screen); }
  // The composer may be made again: never kept.
  MentionPicker* picker() const {
    return screen->composerView() ? dynamic_cast<MentionPicker*>(screen->composerView()->box()->mentionList()) : nullptr;
  }
};

Scene& scene() {
  static Scene* s = new Scene;
  return *s;
}

// A few queries typed and taken back: r, re, rev, re, r, "", g, gi, git, ...
struct Key {
  int key;
  QString text;
};
const std::vector<Key>& keyCycle() {
  static const std::vector<Key> keys = [] {
    std::vector<Key> out;
    for (const char* word : {"rev", "git", "des", "mai"}) {
      for (const char* c = word; *c; ++c) out.push_back({Qt::Key_A + (*c - 'a'), QString(QLatin1Char(*c))});
      for (const char* c = word; *c; ++c) out.push_back({Qt::Key_Backspace, QString()});
    }
    return out;
  }();
  return keys;
}

void press(QWidget* field, const Key& k) {
  QKeyEvent event(QEvent::KeyPress, k.key, Qt::NoModifier, k.text);
  QApplication::sendEvent(field, &event);
  QCoreApplication::processEvents();
}

void typeAfter(benchmark::State& st, const QString& start) {
  Scene& s = scene();
  ComposerField* field = s.field();
  if (!field || !s.picker()) {
    st.SkipWithError("the composer has no mention list");
    return;
  }
  // The list stays kept for the whole run.
  static core::ManualClock still;
  s.picker()->setClock(still);
  QApplication::setActiveWindow(&s.window);
  field->setFocus(Qt::OtherFocusReason);
  // The list is loaded before the clock runs; a failed load is tried again
  // by beginning the mention anew.
  bool loaded = !start.startsWith(u'@');
  for (int attempt = 0; attempt < 5 && !loaded; ++attempt) {
    vtest::spin(std::chrono::milliseconds(200));
    s.field()->setValue(QString());
    QCoreApplication::processEvents();
    s.field()->setValue(start);
    loaded = vtest::spinUntil([&] { return s.picker()->items().size() == kItems; }, std::chrono::seconds(5));
  }
  if (!loaded) {
    st.SkipWithError("the mention list did not load");
    return;
  }
  s.field()->setValue(start);
  QCoreApplication::processEvents();
  field = s.field();
  std::size_t i = 0;
  bool offered = !start.startsWith(u'@');
  for (auto _ : st) {
    const std::vector<Key>& keys = keyCycle();
    for (int n = 0; n < kKeystrokes; ++n, ++i) press(field, keys[i % keys.size()]);
    st.PauseTiming();
    offered = offered || s.picker()->isVisible();
    field->setValue(start);
    i = 0;
    QCoreApplication::processEvents();
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * kKeystrokes);
  if (!offered) st.SkipWithError("the mention list never showed");
  if (!start.startsWith(u'@') && s.picker()->isVisible()) st.SkipWithError("a list showed without a mention");
}

void BM_KeystrokesAfterMention(benchmark::State& st) { typeAfter(st, QStringLiteral("@")); }
void BM_KeystrokesWithoutMention(benchmark::State& st) { typeAfter(st, QStringLiteral("a")); }

BENCHMARK(BM_KeystrokesAfterMention)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeystrokesWithoutMention)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  // Both kinds in turns, five times each.
  return runInTurnsAndReport(argc, argv, 5, [](const KeepingReporter& reporter) {
    // Each side's fastest turn: the machine's noise only slows a turn.
    const auto mention = reporter.fastest("BM_KeystrokesAfterMention/real_time");
    const auto plain = reporter.fastest("BM_KeystrokesWithoutMention/real_time");
    // realTime is per iteration of kKeystrokes keys, in milliseconds.
    const double mentionUs = mention.realTime * 1e3 / kKeystrokes;
    const double plainUs = plain.realTime * 1e3 / kKeystrokes;
    std::printf("per keystroke: after \"@\" with %d items %.1f us, without a mention %.1f us\n", kItems,
                mentionUs, plainUs);
    reportRatio("mention-keystroke/plain-keystroke", mentionUs, plainUs, Want::AtMost, kTarget);
  });
}
