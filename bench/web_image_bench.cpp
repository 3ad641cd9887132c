// A 4000 × 3000 JPEG shown in a 300 × 200 cover box at pixel ratio 2: the
// web picture's decode at the size it needs (the reader scales while it
// decodes) against decoding every pixel and scaling afterwards.

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include "bench_report.h"
#include "reply/link_preview.h"
#include "reply/pictures.h"
#include "reply/web_image.h"

namespace {

const QByteArray& jpeg() {
  static const QByteArray bytes = [] {
    QImage image(4000, 3000, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 4000, 3000);
    sky.setColorAt(0, QColor(0x8e, 0xc5, 0xf0));
    sky.setColorAt(1, QColor(0xc8, 0x6b, 0x3a));
    p.fillRect(image.rect(), sky);
    for (int i = 0; i < 60; ++i) p.fillRect(QRect(i * 67, (i * 131) % 2600, 50, 400), QColor::fromHsv(i * 6, 160, 200));
    p.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return out;
  }();
  return bytes;
}

void BM_WebImageScaledDecode(benchmark::State& state) {
  rich::WebImageOptions options;
  options.width = 300;
  options.height = 200;
  options.fit = rich::WebImageFit::cover;
  for (auto _ : state) {
    const QSize target = rich::webImageDecodeSize(options, feed::peekWebImageSize(jpeg()), 2);
    feed::DecodedPicture decoded = feed::decodePicture(jpeg(), target);
    benchmark::DoNotOptimize(decoded.image.constBits());
    if (decoded.image.size() != QSize(600, 450)) state.SkipWithError("wrong decode size");
  }
}

void BM_FullDecodeThenScale(benchmark::State& state) {
  for (auto _ : state) {
    QBuffer buffer;
    buffer.setData(jpeg());
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QImage full = reader.read();
    const QImage shown = full.scaled(QSize(600, 450), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    benchmark::DoNotOptimize(shown.constBits());
  }
}

BENCHMARK(BM_WebImageScaledDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullDecodeThenScale)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  jpeg();
  return runAndReport(argc, argv, [](const KeepingReporter& reporter) {
    reportRatio("web-image/scaled-vs-full-decode", reporter.of("BM_WebImageScaledDecode").realTime,
                reporter.of("BM_FullDecodeThenScale").realTime, Want::AtMost, 0.35);
  });
}
