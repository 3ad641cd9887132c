// A local page of about 200 KB opened by the "Открыть рядом" button of a
// proposed-page card, from the tap to the page's load-finished signal in the
// side panel beside the chat, against a bare QWebEngineView of the same size
// on a profile set up like the panel's, loading the same page, in one run.
// Each load asks a fresh address, so neither side reads the other's cache.
// Runs headless under the offscreen platform with software drawing; when the
// engine cannot start here the program says why and measures nothing.

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "api/api.h"
#include "browser/browser_engine.h"
#include "browser/browser_panel.h"
#include "browser/browser_panel_host.h"
#include "browser/link_prefs.h"
#include "browser/open_block.h"
#include "browser/web_engine.h"
#include "fake_browser_pages.h"
#include "platform/secrets.h"
#include "platform/secure_store.h"
#include "state/app_state.h"
#include "ui/kit/buttons.h"
#include "ui/theme/app_theme.h"

namespace {

constexpr double kTarget = 1.2;
constexpr const char* kHost = "pages.example.org";
constexpr auto kLimit = std::chrono::seconds(60);

// Runs the event loop until `done` holds; false when the limit passed first.
bool spinUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

struct Scene {
  vtest::FakeBrowserPages pages;
  std::shared_ptr<Api> api = std::make_shared<Api>(QStringLiteral("http://127.0.0.1:9"), platform::Secrets::inMemory());
  std::unique_ptr<AppState> state;
  QWidget window;
  browser::BrowserPanelHost* host = nullptr;
  browser::OpenBlockView* card = nullptr;
  QWidget* chat = nullptr;
  QWebEngineProfile* bareProfile = nullptr;
  int serial = 0;

  Scene() {
    // A proposed page on 127.0.0.1 gets no button: the engine reaches the local
    // server under a public-looking name instead (read when the engine starts).
    const QUrl local(QString::fromStdString(pages.url("/")));
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --host-resolver-rules=\"MAP " + QByteArray(kHost) + " 127.0.0.1:" +
             QByteArray::number(local.port()) + "\"";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    state = std::make_unique<AppState>(api);
    state->currentThread = Json{{"id", "c-bench"}, {"title", "Страница рядом"}};
    chat = new QWidget;
    auto* column = new QVBoxLayout(chat);
    card = new browser::OpenBlockView(feed::RichBlockContext{.appState = state.get()},
                                      browser::OpenBlock{.url = QStringLiteral("http://example.org/"), .title = {}});
    column->addWidget(card);
    column->addStretch();
    host = new browser::BrowserPanelHost(*state, new files::DocPanelHost(*state, chat));
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(host);
    window.resize(1400, 900);
    window.show();
    QCoreApplication::processEvents();
    // The bare view's profile: its own name and a cache in memory, as the panel's.
    bareProfile = new QWebEngineProfile(QStringLiteral("velmora-bench-bare"), &window);
    bareProfile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  }
  QString next() { return QStringLiteral("http://%1/big?n=%2").arg(QLatin1String(kHost)).arg(++serial); }
};

Scene& scene() {
  static Scene* s = new Scene;
  return *s;
}

// The panel's page, once the session has one.
QWebEnginePage* panelPage() {
  const browser::BrowserTab* tab = scene().host->panel().session()->tab();
  auto* view = tab && tab->engine ? qobject_cast<QWebEngineView*>(tab->engine->view()) : nullptr;
  return view ? view->page() : nullptr;
}

// One load beside the chat: true when it finished well.
bool openBeside(Scene& s, const QString& url) {
  // The card's address is the page's: a fresh one each time.
  auto* card = new browser::OpenBlockView(feed::RichBlockContext{.appState = s.state.get()},
                                          browser::OpenBlock{.url = url, .title = QStringLiteral("Большая страница")});
  s.chat->layout()->replaceWidget(s.card, card);
  delete s.card;
  s.card = card;
  card->show();
  QCoreApplication::processEvents();
  bool finished = false, ok = false;
  QMetaObject::Connection watch;
  if (!card->button()) return false;
  QTest::mouseClick(card->button(), Qt::LeftButton);
  QWebEnginePage* page = panelPage();
  if (!page) return false;
  watch = QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool good) {
    finished = true;
    ok = good;
  });
  const bool ended = spinUntil([&] { return finished; });
  QObject::disconnect(watch);
  return ended && ok && s.host->panelVisible();
}

bool openBare(Scene& s, const QString& url, QWidget*& made) {
  auto* view = new QWebEngineView(&s.window);
  auto* page = new QWebEnginePage(s.bareProfile, view);
  page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  view->setPage(page);
  view->setGeometry(s.window.width() - s.host->panelWidth(), 0, s.host->panelWidth(), s.window.height());
  bool finished = false, ok = false;
  QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool good) {
    finished = true;
    ok = good;
  });
  view->show();
  view->load(QUrl(url));
  made = view;
  return spinUntil([&] { return finished; }) && ok;
}

void closeBeside() {
  scene().host->panel().close();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_OpenBeside(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    st.PauseTiming();
    const QString url = s.next();
    st.ResumeTiming();
    const bool ok = openBeside(s, url);
    st.PauseTiming();
    closeBeside();
    st.ResumeTiming();
    if (!ok) {
      st.SkipWithError("the page did not load in the side panel");
      break;
    }
  }
}

void BM_BareView(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    st.PauseTiming();
    const QString url = s.next();
    st.ResumeTiming();
    QWidget* view = nullptr;
    const bool ok = openBare(s, url, view);
    st.PauseTiming();
    delete view;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    st.ResumeTiming();
    if (!ok) {
      st.SkipWithError("the page did not load in the bare view");
      break;
    }
  }
}

BENCHMARK(BM_OpenBeside)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_BareView)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Whether a page loads here at all (one load on each side, which also warms both up).
std::optional<std::string> engineMissing() {
  if (!browser::webEngineBuilt()) return "built without QtWebEngine";
  if (!browser::defaultBrowserEngineFactory()) return "no engine factory (VELMORA_HEADLESS is set)";
  Scene& s = scene();
  if (!openBeside(s, s.next())) return "the engine did not load a local page in the side panel";
  closeBeside();
  QWidget* view = nullptr;
  const bool bare = openBare(s, s.next(), view);
  delete view;
  if (!bare) return "a bare QWebEngineView did not load a local page";
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // Chromium as root without a GPU: no sandbox, software drawing.
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-gpu-compositing --no-sandbox");
  qputenv("QT_QUICK_BACKEND", "software");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  if (const auto missing = engineMissing()) {
    std::printf("browser bench skipped: %s\n", missing->c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
  const int code = runAndReport(argc, argv, [](const KeepingReporter& reporter) {
    const auto beside = reporter.of("BM_OpenBeside");
    const auto bare = reporter.of("BM_BareView");
    std::printf("a 200 KB local page to load-finished: beside the chat %.1f ms, bare view %.1f ms\n",
                beside.realTime, bare.realTime);
    reportRatio("browser-panel/bare-webengine-view", beside.realTime, bare.realTime, Want::AtMost, kTarget);
  });
  // Chromium's own exit is not under measure.
  std::fflush(nullptr);
  std::_Exit(code);
}
