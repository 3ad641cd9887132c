// Typing 2,000 characters into a media draft of a chat, each keystroke
// captured into the media composer (edit, save scheduling, quote re-arm),
// against the same typing into the text draft; per-keystroke ratio printed.

#include <QCoreApplication>
#include <QString>

#include "api/api.h"
#include "bench_report.h"
#include "core/clock.h"
#include "media/media_composer.h"
#include "platform/secrets.h"

namespace {

constexpr int kKeys = 2000;

MediaMode photoTask() {
  return MediaMode::fromJson(Json{{"id", "image.create"},
                                  {"kind", "image"},
                                  {"options", {{"aspect", {"1:1", "3:2"}}, {"n", {1, 2, 4}}}},
                                  {"models", Json::array({{{"id", "flux:schnell"},
                                                           {"title", "FLUX Schnell"},
                                                           {"estimate_usd", 0.02},
                                                           {"capabilities", {{"res", {"1024", "1536"}}}}}})}});
}

void typeInto(benchmark::State& state, bool media) {
  const auto api = std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory());
  const Json files = Json::array({{{"id", "f1"}, {"name", "кот.png"}, {"mime", "image/png"}}});
  for (auto _ : state) {
    state.PauseTiming();
    core::ManualClock clock;
    auto composer = std::make_shared<MediaComposer>(api, clock);
    composer->bind(QStringLiteral("c1"), QString(), Json::array(), false);
    if (media) composer->pick(SendingFace(), photoTask(), QStringLiteral("c1"));
    QString text;
    state.ResumeTiming();
    for (int i = 0; i < kKeys; ++i) {
      text += QChar(u'а' + i % 32);
      composer->capture(text, files);
    }
    state.PauseTiming();
    composer->dispose();
    composer.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_TypeIntoTextDraft(benchmark::State& state) { typeInto(state, false); }
BENCHMARK(BM_TypeIntoTextDraft)->Unit(benchmark::kMillisecond);

void BM_TypeIntoMediaDraft(benchmark::State& state) { typeInto(state, true); }
BENCHMARK(BM_TypeIntoMediaDraft)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // In turns, five times, medians compared: the machine's load drifts.
  return runInTurnsAndReport(argc, argv, 5, [](const KeepingReporter& r) {
    const double text = medianOf(r, "BM_TypeIntoTextDraft").realTime;
    const double media = medianOf(r, "BM_TypeIntoMediaDraft").realTime;
    if (text > 0 && media > 0)
      std::printf("per keystroke: text %.2f µs, media %.2f µs\n", text * 1000.0 / kKeys, media * 1000.0 / kKeys);
    reportRatio("media-draft/text-draft-keystroke", media, text, Want::AtMost, 3.0);
  });
}
