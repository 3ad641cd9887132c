// Picture files made by ImageMagick and cwebp: the sizes the feed reads from
// their headers and from its own decode agree with what `identify` says.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>

#include "core/image_dimensions.h"
#include "reply/pictures.h"

namespace {

bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return false;
  if (out) *out = p.readAllStandardOutput();
  return true;
}

struct Shown {
  QSize stored;
  bool quarter = false;  // EXIF orientation 5 to 8
  QSize shown() const { return quarter ? stored.transposed() : stored; }
};

std::optional<Shown> identify(const QString& path) {
  QByteArray out;
  if (!run("identify", {"-format", "%w %h %[orientation]\\n", path + "[0]"}, &out)) return std::nullopt;
  const QList<QByteArray> parts = out.trimmed().split(' ');
  if (parts.size() < 2) return std::nullopt;
  Shown s{QSize(parts[0].toInt(), parts[1].toInt())};
  const QByteArray o = parts.size() > 2 ? parts[2] : QByteArray();
  s.quarter = o == "LeftTop" || o == "RightTop" || o == "RightBottom" || o == "LeftBottom";
  return s;
}

TEST(PicturePeer, SizesAgreeWithIdentify) {
  for (const char* tool : {"convert", "identify", "cwebp"})
    if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " is not installed";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto at = [&](const char* name) { return dir.filePath(name); };

  ASSERT_TRUE(run("convert", {"-size", "321x123", "gradient:orange-navy", at("base.png")}));
  ASSERT_TRUE(run("convert", {"-size", "77x55", "xc:none", "-fill", "red", "-draw", "circle 30,30 30,10",
                              at("alpha.png")}));
  struct Make {
    const char* name;
    QString program;
    QStringList args;
  };
  const Make makes[] = {
      {"plain.png", "convert", {at("base.png"), at("plain.png")}},
      {"plain.jpg", "convert", {at("base.png"), "-quality", "85", at("plain.jpg")}},
      {"progressive.jpg", "convert", {at("base.png"), "-interlace", "Plane", at("progressive.jpg")}},
      {"turned.jpg", "convert", {at("base.png"), "-orient", "RightTop", at("turned.jpg")}},
      {"plain.gif", "convert", {at("base.png"), at("plain.gif")}},
      {"plain.bmp", "convert", {at("base.png"), at("plain.bmp")}},
      {"lossy.webp", "cwebp", {"-quiet", "-q", "80", at("base.png"), "-o", at("lossy.webp")}},
      {"lossless.webp", "cwebp", {"-quiet", "-lossless", at("base.png"), "-o", at("lossless.webp")}},
      {"alpha.webp", "cwebp", {"-quiet", "-q", "80", "-exact", at("alpha.png"), "-o", at("alpha.webp")}},
  };
  for (const Make& m : makes) {
    ASSERT_TRUE(run(m.program, m.args)) << m.name;
    QFile f(at(m.name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << m.name;
    const QByteArray bytes = f.readAll();
    const std::optional<Shown> want = identify(at(m.name));
    ASSERT_TRUE(want) << m.name;
    const QSize shown = want->shown();

    const auto peeked = image_dims::peekImageDimensions(bytes);
    if (QByteArray(m.name).endsWith(".bmp")) {
      EXPECT_FALSE(peeked) << m.name;  // the header peek does not read BMP
    } else {
      ASSERT_TRUE(peeked) << m.name;
      EXPECT_EQ(QSize(peeked->width, peeked->height), shown) << m.name;
    }
    EXPECT_EQ(feed::probePictureSize(bytes), shown) << m.name;

    const feed::DecodedPicture whole = feed::decodePicture(bytes, {});
    ASSERT_FALSE(whole.image.isNull()) << m.name << ": is the WebP image plugin installed?";
    EXPECT_EQ(whole.original, shown) << m.name;
    EXPECT_EQ(whole.image.size(), shown) << m.name;

    // Decoded for a box: inside it, in proportion, never enlarged.
    const feed::DecodedPicture small = feed::decodePicture(bytes, QSize(100, 100));
    ASSERT_FALSE(small.image.isNull()) << m.name;
    EXPECT_LE(small.image.width(), 100) << m.name;
    EXPECT_LE(small.image.height(), 100) << m.name;
    EXPECT_EQ(std::max(small.image.width(), small.image.height()),
              std::min(100, std::max(shown.width(), shown.height())))
        << m.name;
    const double wantRatio = double(shown.width()) / shown.height();
    const double gotRatio = double(small.image.width()) / small.image.height();
    EXPECT_NEAR(gotRatio, wantRatio, wantRatio * 0.05) << m.name;
  }
}

}  // namespace
