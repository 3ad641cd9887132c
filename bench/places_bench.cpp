// The common card height of a carousel of 30 places: measured from their
// texts (the height cache emptied before each round), against making the 30
// cards, laying each out at the card width and taking the tallest, in one run.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdio>

#include "bench_report.h"
#include "places/place_card.h"
#include "reply/places_block.h"

namespace {

std::vector<rich::RichPlace> thirty() {
  std::vector<rich::RichPlace> out;
  for (int i = 0; i < 30; ++i) {
    const QString body = QStringLiteral(
        R"({"name":"Отель номер %1 на набережной реки","kind":"hotel","stars":%2,"price_night":"%3 ₽","rating":4.%4,)"
        R"("reviews":%5,"source":"Ctrip","address":"Набережная, %1","city":"Шанхай","checkin":"14:00","checkout":"12:00",)"
        R"("tags":["вид на реку","тихо"],"amenities":["бассейн","Wi-Fi","завтрак"],"note":"Заметка о месте номер %1",)"
        R"("review_summary":"Чисто и тихо, завтраки хорошие, персонал приветлив, номера небольшие",)"
        R"("booking":[{"label":"Ctrip","url":"https://trip.test/%1"}]})")
                             .arg(i)
                             .arg(1 + i % 5)
                             .arg(5000 + 250 * i)
                             .arg(i % 10)
                             .arg(100 + 37 * i);
    out.push_back(*rich::RichPlace::parse(Json::parse(body.toStdString())));
  }
  return out;
}

feed::RichBlockContext context() {
  feed::RichBlockContext env;
  env.last = true;
  env.send = [](QString) -> QCoro::Task<bool> { co_return true; };
  return env;
}

void BM_HeightMeasured(benchmark::State& state) {
  const auto places = thirty();
  const feed::RichBlockContext env = context();
  for (auto _ : state) {
    places::PlaceCarousel::clearCache();
    benchmark::DoNotOptimize(places::PlaceCarousel::heightFor(nullptr, places, 320, &env));
  }
}
BENCHMARK(BM_HeightMeasured)->Unit(benchmark::kMillisecond);

void BM_HeightLaidOut(benchmark::State& state) {
  const auto places = thirty();
  const feed::RichBlockContext env = context();
  QWidget host;
  for (auto _ : state) {
    int tallest = 0;
    for (int i = 0; i < int(places.size()); ++i) {
      places::PlaceCardInput in;
      in.index = i;
      in.place = places[std::size_t(i)];
      in.width = 320;
      places::PlaceCard card(env, std::move(in), &host);
      const int h = card.heightForWidth(320);
      card.resize(320, h);
      tallest = std::max(tallest, card.height());
    }
    benchmark::DoNotOptimize(tallest);
  }
}
BENCHMARK(BM_HeightLaidOut)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return runAndReport(argc, argv, [](const KeepingReporter& seen) {
    const double measured = seen.of("BM_HeightMeasured").realTime;
    const double laid = seen.of("BM_HeightLaidOut").realTime;
    std::printf("common height of 30 place cards: measured %.2f ms, laid out %.2f ms\n", measured, laid);
    reportRatio("places-height-measured/laid-out", measured, laid, Want::AtMost, 0.2);
  });
}
