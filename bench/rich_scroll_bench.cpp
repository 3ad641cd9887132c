// Each seeded chat of rich replies ("Графики в ответах", "Код и карточки",
// "Блоки в ответах", "Таблицы в ответах"), opened from the local server's
// seed as the app opens it, wheeled notch by notch from the newest end to
// the oldest and back, against a QTextBrowser holding the same texts in the
// same 900 x 800 window: the CPU time of one notch with the frame it asks
// for. The sides take turns notch by notch, so a busy machine slows each alike.

#include "bench_report.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <time.h>

#include "api/api.h"
#include "chat/chat_state.h"
#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_seed.h"
#include "fake_seed_blocks.h"
#include "fake_seed_cards.h"
#include "fake_seed_charts.h"
#include "fake_seed_tables.h"
#include "fake_server.h"
#include "platform/prefs.h"
#include "platform/secure_store.h"
#include "run_task.h"
#include "shell/production_wiring.h"
#include "state/app_state.h"
#include "ui/blocks/feed_view.h"
#include "ui/theme/app_theme.h"
#include "app_state_peer.h"

namespace {

constexpr int kNotches = 300;  // per side and chat
constexpr double kTarget = 1.5;

double threadCpuUs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

QImage& frameImage() {
  static QImage image(900, 800, QImage::Format_ARGB32_Premultiplied);
  return image;
}

// One notch and the frame it asks for; its CPU time.
double notch(QWidget* viewport, int delta) {
  const double t = threadCpuUs();
  const QPointF at(450, 400);
  QWheelEvent ev(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &ev);
  viewport->render(&frameImage());
  QCoreApplication::processEvents();
  return threadCpuUs() - t;
}

struct Rich {
  const char* id;
  const char* title;
  const char* name;  // in the ratio's name
};

const Rich kChats[] = {
    {vtest::DemoChartsChat::id, vtest::DemoChartsChat::title, "charts"},
    {vtest::DemoCardsChat::id, vtest::DemoCardsChat::title, "cards"},
    {vtest::DemoBlocksChat::id, vtest::DemoBlocksChat::title, "blocks"},
    {vtest::DemoTablesChat::id, vtest::DemoTablesChat::title, "tables"},
};

struct Sides {
  double ours = 0, browser = 0;
  int messages = 0;
};

Sides wheel(AppState& s, const Rich& chat) {
  Sides out;
  vtest::runTask(s.openThread(Json{{"id", chat.id}, {"title", chat.title}}), std::chrono::minutes(1));
  out.messages = int(s.messages.size());
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* screen = new ChatState(Chat{.state = &s}, {}, &window);
  layout->addWidget(screen);
  window.resize(900, 800);
  window.show();
  QCoreApplication::processEvents();
  screen->build();
  QCoreApplication::processEvents();
  feed::FeedView* view = screen->feedRows();
  if (!view || !view->hasPosition() || view->maxOffset() <= 0) return {};
  view->layoutNow();

  QString all;
  for (const Json& m : s.messages) all += jsonText(m, "text") + QStringLiteral("\n\n");
  QTextBrowser browser;
  browser.setPlainText(all);
  browser.resize(900, 800);
  browser.show();
  QCoreApplication::processEvents();
  QScrollBar* bar = browser.verticalScrollBar();
  bar->setValue(bar->maximum());
  QCoreApplication::processEvents();

  int up = 120, browserUp = 120;
  for (int i = 0; i < kNotches; ++i) {
    if (view->offset() >= view->maxOffset()) up = -120;
    if (view->offset() <= 0) up = 120;
    out.ours += notch(view->viewport(), up);
    if (bar->value() <= bar->minimum()) browserUp = -120;
    if (bar->value() >= bar->maximum()) browserUp = 120;
    out.browser += notch(browser.viewport(), browserUp);
  }
  out.ours /= kNotches;
  out.browser /= kNotches;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  platform::SecureStore::setInstance(std::make_shared<platform::MemorySecureStore>());
  platform::Prefs::setInstance(std::make_shared<platform::MemoryPrefs>());
  const std::shared_ptr<core::Wiring> wiring = shell::productionWiring();

  std::vector<Sides> seen;
  {
    vtest::FakeServer server;
    vtest::FakeAuth auth(server, vtest::ProofLabels{DeviceProof::kRequestLabel, DeviceProof::kMediaLabel});
    vtest::FakeChats chats(server, auth);
    const auto now = std::chrono::system_clock::now();
    vtest::seedDemoCharts(chats, now);
    vtest::seedDemoCards(chats, now);
    vtest::seedDemoBlocks(chats, now);
    vtest::seedDemoTables(chats, now);

    auto api = std::make_shared<Api>(QString::fromStdString(server.baseUrl()));
    vtest::runTask(api->deviceProof->ensureLoaded());
    auto tokens = auth.mintSession(vtest::DemoAccount::login, api->deviceProof->publicKey().toStdString());
    api->signedIn(QString::fromStdString(tokens.access));
    {
      AppState s(api, false, wiring);
      AppStatePeer::keepNothing(s);
      s.me = Json{{"id", "u-anna"}};
      for (const Rich& chat : kChats) seen.push_back(wheel(s, chat));
      s.dispose();
    }
    server.stop();
  }

  for (std::size_t i = 0; i < std::size(kChats); ++i) {
    const Sides& r = seen[i];
    std::printf("\"%s\" (%d messages): %.0f us a notch, QTextBrowser %.0f us\n", kChats[i].title, r.messages,
                r.ours, r.browser);
    const std::string name = std::string("rich-notch-") + kChats[i].name + "/textbrowser";
    reportRatio(name.c_str(), r.ours, r.browser, Want::AtMost, kTarget);
  }
  return 0;
}
