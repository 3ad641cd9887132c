// Fitting a 3840×2160 capture over the inline limit: Fit (decode, box
// filter to 1600×900, PNG at level 9) beside ImageMagick's
// "convert -filter Box -resize 1600x900 -define png:compression-level=9"
// of the same file, in the same run. The medians of three runs of each.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench_report.h"
#include "internal/proc/proc.h"
#include "internal/screen/screen.h"

namespace {

constexpr size_t kLimit = 3'500'000;

// Windows and gradients with a little sensor-like noise.
const std::string& Capture() {
  static const std::string png = [] {
    const int w = 3840, h = 2160;
    screen::Image img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
    std::mt19937 gen(3);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &img.Pix[(static_cast<size_t>(y) * w + x) * 4];
        const bool window = (x / 400) % 2 == 1 && (y / 300) % 2 == 0;
        const uint8_t n = gen() & 7;
        p[0] = static_cast<uint8_t>((window ? 230 : x * 200 / w) + n);
        p[1] = static_cast<uint8_t>((window ? 230 : y * 200 / h) + n);
        p[2] = static_cast<uint8_t>((window ? 236 : 120) + n);
        p[3] = 255;
      }
    }
    return *screen::Encode(img, 1);
  }();
  return png;
}

std::string File() {
  static const std::string path = [] {
    const std::string p = std::filesystem::temp_directory_path() /
                          ("velmora-fit-bench-" + std::to_string(::getpid()) + ".png");
    std::ofstream(p, std::ios::binary) << Capture();
    return p;
  }();
  return path;
}

void BM_Fit(benchmark::State& state) {
  const std::string& png = Capture();
  if (png.size() <= kLimit) {
    state.SkipWithError("the capture is not over the limit");
    return;
  }
  for (auto _ : state) {
    auto out = screen::Fit(png, kLimit);
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
}
BENCHMARK(BM_Fit)->Unit(benchmark::kMillisecond);

void BM_Convert(benchmark::State& state) {
  const std::string in = File();
  const std::string out = in + ".out.png";
  for (auto _ : state) {
    if (proc::Output({"convert", in, "-filter", "Box", "-resize", "1600x900", "-define",
                      "png:compression-level=9", out})
            .first != 0) {
      state.SkipWithError("convert failed");
      return;
    }
  }
  std::filesystem::remove(out);
}
BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rc = runInTurnsAndReport(argc, argv, 3, [](const KeepingReporter& r) {
    const auto fit = medianOf(r, "BM_Fit");
    const auto im = medianOf(r, "BM_Convert");
    std::printf("Fit: %.1f ms, convert: %.1f ms (capture %zu bytes)\n", fit.realTime, im.realTime,
                Capture().size());
    reportRatio("screen-fit/convert", fit.realTime, im.realTime, Want::AtMost, 1.5);
  });
  std::filesystem::remove(File());
  return rc;
}
