// Each seeded chat of rich replies ("Графики в ответах", "Код и карточки",
// "Блоки в ответах", "Таблицы в ответах"), opened from the local server's
// seed as the app opens it, wheeled notch by notch from the newest end to
// the oldest and back, against a QTextBrowser holding the same texts in the
// same 900 x 800 window: the CPU time of one notch with the frame it asks
// for. The sides take turns notch by notch, so a busy machine slows each alike.
//
// First, the open of "Код и карточки" and "Блоки в ответах" against a plain
// chat of the same length: the same messages with their texts replaced by
// prose of as many characters. An open is the CPU time from the request to
// the first painted frame of the chat screen and the events of the 300 ms
// after it; each turn opens a fresh copy
// of both (its texts marked with the turn's number, so that no parse is
// served from a cache), in alternating order, and the figure is the median.

#include "bench_report.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QImage>
#include <QScrollBar>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <time.h>

#include "api/api.h"
#include "chat/chat_state.h"
#include "chat/chat_test_hooks.h"
#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_seed.h"
#include "fake_seed_blocks.h"
#include "fake_seed_cards.h"
#include "fake_seed_charts.h"
#include "fake_seed_tables.h"
#include "fake_server.h"
#include "platform/secrets.h"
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

struct Opened {
  double rich = 0, plain = 0;  // median CPU time of an open, in microseconds
};

constexpr int kOpenTurns = 5;

// Prose of `length` characters without markup.
QString plainProse(qsizetype length) {
  static const QString words = QStringLiteral(
      "Обычный ответ без разметки, в несколько предложений о том, что спросили. ");
  QString out = words.repeated(int(length / words.size()) + 1);
  out.truncate(length);
  return out;
}

// A copy of a seeded chat under a new id; each text gets the mark in front,
// and with `plain` becomes prose of the same length.
void putCopy(vtest::FakeChats& chats, const std::string& from, const std::string& id, const QString& mark,
             bool plain) {
  vtest::FakeChat chat;
  for (vtest::FakeJson m : chats.messagesOf(from)) {
    const QString text = mark + QString::fromStdString(m.value("text", ""));
    m["text"] = (plain ? plainProse(text.size()) : text).toStdString();
    m["id"] = id + "-" + m.value("id", "");
    m["thread_id"] = id;
    if (m.contains("turn_id")) m["turn_id"] = id + "-" + m.value("turn_id", "");
    chat.messages.push_back(std::move(m));
  }
  chat.updatedAt = "2026-12-30T10:00:00Z";
  chats.putChat(id, std::move(chat));
}

// The CPU time of opening the chat to its first painted frame.
double openCpu(AppState& s, const std::string& id) {
  const double t = threadCpuUs();
  vtest::runTask(s.openThread(Json{{"id", id}, {"title", id}}), std::chrono::minutes(1));
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* screen = new ChatState(Chat{.state = &s}, chattest::testHooks(), &window);
  layout->addWidget(screen);
  window.resize(900, 800);
  window.show();
  screen->build();
  if (feed::FeedView* view = screen->feedRows()) {
    view->layoutNow();
    view->viewport()->render(&frameImage());
  }
  QCoreApplication::processEvents();
  // What the screen put off until after its first frame belongs to the open
  // too: the events of the next 300 ms run with it.
  QEventLoop idle;
  QTimer::singleShot(300, &idle, &QEventLoop::quit);
  idle.exec();
  return threadCpuUs() - t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

Opened opens(AppState& s, vtest::FakeChats& chats, const Rich& chat, int& serial) {
  std::vector<double> rich, plain;
  for (int turn = 0; turn < kOpenTurns; ++turn) {
    const QString mark = QStringLiteral("Вариант %1.\n\n").arg(++serial);
    const std::string richId = std::string(chat.id) + "-open-" + std::to_string(serial);
    const std::string plainId = std::string(chat.id) + "-plain-" + std::to_string(serial);
    putCopy(chats, chat.id, richId, mark, false);
    putCopy(chats, chat.id, plainId, mark, true);
    if (turn % 2) {
      rich.push_back(openCpu(s, richId));
      plain.push_back(openCpu(s, plainId));
    } else {
      plain.push_back(openCpu(s, plainId));
      rich.push_back(openCpu(s, richId));
    }
  }
  return {median(rich), median(plain)};
}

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
  auto* screen = new ChatState(Chat{.state = &s}, chattest::testHooks(), &window);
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
  const std::shared_ptr<core::Wiring> wiring = shell::productionWiring();

  std::vector<Sides> seen;
  std::vector<Opened> opened;
  {
    vtest::FakeServer server;
    vtest::FakeAuth auth(server, vtest::ProofLabels{DeviceProof::kRequestLabel, DeviceProof::kMediaLabel});
    vtest::FakeChats chats(server, auth);
    const auto now = std::chrono::system_clock::now();
    vtest::seedDemoCharts(chats, now);
    vtest::seedDemoCards(chats, now);
    vtest::seedDemoBlocks(chats, now);
    vtest::seedDemoTables(chats, now);

    auto api = std::make_shared<Api>(QString::fromStdString(server.baseUrl()), platform::Secrets::inMemory());
    vtest::runTask(api->deviceProof->ensureLoaded());
    auto tokens = auth.mintSession(vtest::DemoAccount::login, api->deviceProof->publicKey().toStdString());
    api->signedIn(QString::fromStdString(tokens.access));
    {
      AppState s(api, false, wiring);
      AppStatePeer::keepNothing(s);
      s.me = Json{{"id", "u-anna"}};
      int serial = 0;
      opens(s, chats, kChats[0], serial);  // the first opens load fonts and engines
      for (const Rich& chat : {kChats[1], kChats[2]}) opened.push_back(opens(s, chats, chat, serial));
      for (const Rich& chat : kChats) seen.push_back(wheel(s, chat));
      s.dispose();
    }
    server.stop();
  }

  for (std::size_t i = 0; i < opened.size(); ++i) {
    const Rich& chat = kChats[i + 1];
    std::printf("\"%s\" opens in %.1f ms of CPU, a plain chat of the same length in %.1f ms\n", chat.title,
                opened[i].rich / 1000, opened[i].plain / 1000);
    const std::string name = std::string("rich-open-") + chat.name + "/plain-chat";
    reportRatio(name.c_str(), opened[i].rich, opened[i].plain, Want::AtMost, 2.0);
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
