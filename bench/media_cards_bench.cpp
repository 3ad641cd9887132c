// A chat of 50 finished picture jobs, each reply a media job card with four
// previews, opened from the local server as the app opens it in a 900 x 800
// window and wheeled notch by notch from the newest end to the oldest and
// back. A first pass lets every card load its job and previews; the passes
// after it are measured: the UI thread's CPU time of one notch with the
// frame it asks for, against the 16.7 ms of a frame at 60 Hz. Mean and p99.

#include "bench_report.h"

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QTimer>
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
#include "fake_media.h"
#include "fake_seed.h"
#include "fake_seed_cards.h"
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

constexpr int kCards = 50;
constexpr int kPictures = 4;
constexpr int kPasses = 3;  // measured, each end to end and back
constexpr double kFrameUs = 1e6 / 60;
constexpr double kTargetP99 = 0.5;
constexpr double kTargetMean = 0.25;
constexpr char kChat[] = "bench-media-cards";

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

void runEventsFor(int ms) {
  QEventLoop idle;
  QTimer::singleShot(ms, &idle, &QEventLoop::quit);
  idle.exec();
}

// Fifty done picture jobs of four files each, and the chat whose replies name them.
void seedCards(vtest::FakeChats& chats, vtest::FakeMedia& media) {
  chats.putChat(kChat, vtest::FakeChat{.updatedAt = "2026-12-30T10:00:00Z"});
  for (int i = 0; i < kCards; ++i) {
    const std::string id = "bench-job-" + std::to_string(i);
    const std::string prompt = "Маяк на скале в тумане, вариант " + std::to_string(i + 1);
    vtest::FakeMedia::Job job;
    vtest::FakeJson files = vtest::FakeJson::array();
    for (int n = 0; n < kPictures; ++n) {
      const unsigned seed = unsigned(i * kPictures + n);
      job.files.push_back(vtest::FakeMedia::demoPng(1024, 768, seed));
      job.previews.push_back(vtest::FakeMedia::demoPng(512, 384, seed));
      files.push_back({{"n", n},
                       {"url", "/v1/media/jobs/" + id + "/files/" + std::to_string(n)},
                       {"mime", "image/png"},
                       {"name", "kartinka-" + std::to_string(n + 1) + ".png"},
                       {"width", 1024},
                       {"height", 768},
                       {"size", job.files.back().size()}});
    }
    job.record = {{"id", id},
                  {"thread_id", kChat},
                  {"mode", "image.create"},
                  {"kind", "image"},
                  {"title", "Картинка"},
                  {"status", "done"},
                  {"progress", 100},
                  {"gateway", "openrouter"},
                  {"model", "flux:schnell"},
                  {"model_title", "FLUX Schnell"},
                  {"prompt", prompt},
                  {"estimate_usd", 0.08},
                  {"cost_usd", 0.08},
                  {"files", files},
                  {"request", {{"mode", "image.create"}, {"model", "flux:schnell"}, {"prompt", prompt}}}};
    media.setJob(id, std::move(job));
    vtest::appendDemoTurn(chats, kChat, prompt, "Готово.\n\n```velmora-media\n{\"job\": \"" + id + "\"}\n```",
                          "2026-12-30T10:00:00Z", "2026-12-30T10:00:05Z", vtest::FakeJson::array());
  }
}

struct Measured {
  std::vector<double> notches;  // CPU time of each, microseconds
  int messages = 0;
  bool reachedTop = false;
};

// Wheels from the newest end (offset 0) to the oldest and back; every notch's time.
void endToEnd(feed::FeedView* view, std::vector<double>* out, bool* reachedTop) {
  int guard = 0;
  for (; guard < 5000 && view->offset() < view->maxOffset(); ++guard) {
    const double t = notch(view->viewport(), 120);
    if (out) out->push_back(t);
  }
  if (reachedTop) *reachedTop = guard < 5000;
  for (guard = 0; guard < 5000 && view->offset() > 0; ++guard) {
    const double t = notch(view->viewport(), -120);
    if (out) out->push_back(t);
  }
}

Measured wheel(AppState& s) {
  Measured out;
  vtest::runTask(s.openThread(Json{{"id", kChat}, {"title", "Картинки"}}), std::chrono::minutes(1));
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
  if (!view || !view->hasPosition() || view->maxOffset() <= 0) return out;
  view->layoutNow();
  // The first pass loads the jobs and their previews; its notches are not counted.
  runEventsFor(500);
  endToEnd(view, nullptr, nullptr);
  runEventsFor(1500);
  // Older pages come in at the top: a second unmeasured pass reaches the very first card.
  endToEnd(view, nullptr, nullptr);
  runEventsFor(1500);
  out.messages = int(s.messages.size());
  bool top = true;
  for (int pass = 0; pass < kPasses; ++pass) {
    endToEnd(view, &out.notches, &out.reachedTop);
    top = top && out.reachedTop;
  }
  out.reachedTop = top;
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  const std::shared_ptr<core::Wiring> wiring = shell::productionWiring();

  Measured seen;
  int jobs = 0, previews = 0;
  {
    vtest::FakeServer server;
    vtest::FakeAuth auth(server, vtest::ProofLabels{DeviceProof::kRequestLabel, DeviceProof::kMediaLabel});
    vtest::FakeChats chats(server, auth);
    vtest::FakeMedia media(auth, chats);
    seedCards(chats, media);

    auto api = std::make_shared<Api>(QString::fromStdString(server.baseUrl()), platform::Secrets::inMemory());
    vtest::runTask(api->deviceProof->ensureLoaded());
    auto tokens = auth.mintSession(vtest::DemoAccount::login, api->deviceProof->publicKey().toStdString());
    api->signedIn(QString::fromStdString(tokens.access));
    {
      AppState s(api, false, wiring);
      AppStatePeer::keepNothing(s);
      s.me = Json{{"id", "u-anna"}};
      seen = wheel(s);
      s.dispose();
    }
    for (const auto& r : server.requests()) {
      if (r.method != "GET" || r.path.rfind("/v1/media/jobs/", 0) != 0) continue;
      if (r.path.find("/files/") == std::string::npos)
        ++jobs;
      else
        ++previews;
    }
    server.stop();
  }

  double sum = 0;
  for (double t : seen.notches) sum += t;
  const double mean = seen.notches.empty() ? 0 : sum / double(seen.notches.size());
  const double p99 = percentile(seen.notches, 0.99);
  std::printf("%d messages, %d job reads, %d file reads; %zu notches%s: mean %.2f ms, p99 %.2f ms, max %.2f ms\n",
              seen.messages, jobs, previews, seen.notches.size(), seen.reachedTop ? "" : " (never reached the top)",
              mean / 1000, p99 / 1000, percentile(seen.notches, 1) / 1000);
  reportRatio("media-cards-notch-mean/frame", seen.reachedTop ? mean : 0, kFrameUs, Want::AtMost, kTargetMean);
  reportRatio("media-cards-notch-p99/frame", seen.reachedTop ? p99 : 0, kFrameUs, Want::AtMost, kTargetP99);
  return 0;
}
