#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "photo_editor/photo_state.h"
#include "run_task.h"

namespace photo {
namespace {

QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
  QByteArray out;
  QBuffer b(&out);
  b.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&b, format, quality));
  return out;
}

QImage filled(int w, int h, QColor c, QImage::Format f = QImage::Format_RGB32) {
  QImage i(w, h, f);
  i.fill(c);
  return i;
}

// Makes fixtures with python3-pil; empty when it cannot.
QByteArray byPil(const QString& script) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("out"));
  QProcess py;
  py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path});
  if (!py.waitForFinished(60000) || py.exitCode() != 0) return {};
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// identify's "%m %w %h %Q %A" of the bytes; empty without ImageMagick.
QString identify(const QByteArray& bytes) {
  if (QStandardPaths::findExecutable(QStringLiteral("identify")).isEmpty()) return {};
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("x"));
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(bytes);
  f.close();
  QProcess p;
  p.start(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m %w %h %Q %A"), path});
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

std::unique_ptr<PhotoEditorState> openedFrom(const QString& name, const QByteArray& bytes, PhotoFallback fallback = {}) {
  auto s = std::make_unique<PhotoEditorState>(name, bytes, PhotoMode::draw, std::move(fallback));
  s->log = [](const QString&) {};
  vtest::runTask(s->open());
  return s;
}

const QString kTooBig = QStringLiteral("Фото слишком большое для правки (больше 40 Мп) — оно уйдёт как есть");
const QString kAnimated = QStringLiteral("Анимацию не изменить — она уйдёт как есть");

TEST(PhotoExport, NamesAndShortTexts) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"photo.PNG", "photo.jpg"}, {"IMG.JPEG", "IMG.JPEG"}, {"a.jpg", "a.jpg"},
               {".png", ".png.jpg"},       {"scan", "scan.jpg"},    {"shot.webp", "shot.jpg"}};
  for (const Case& c : cases) EXPECT_EQ(jpegName(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
  EXPECT_EQ(shortText(QStringLiteral("first\nsecond")), "first");
  EXPECT_EQ(shortText(QString(100, u'x')), QString(80, u'x') + u'…');
}

TEST(PhotoExport, HidingLayersAreTiny) {
  struct Case {
    QSize picture, squares, blur;
  } cases[] = {{{4000, 3000}, {44, 33}, {18, 14}}, {{600, 400}, {25, 17}, {15, 10}}, {{10, 5}, {1, 1}, {1, 1}}};
  for (const Case& c : cases) {
    const QImage p = filled(c.picture.width(), c.picture.height(), Qt::red);
    EXPECT_EQ(shrunk(p, 44, 24).size(), c.squares) << c.picture.width();
    EXPECT_EQ(shrunk(p, 18, 40).size(), c.blur) << c.picture.width();
  }
}

TEST(PhotoOpen, RefusesWhatItCannotEdit) {
  const QByteArray jpeg = encoded(filled(64, 48, Qt::blue), "JPEG", 90);
  // 48 Mpx at one bit a pixel: cheap to make, refused by its header.
  QImage mono(8000, 6000, QImage::Format_Mono);
  mono.fill(0);
  const QByteArray bigPng = encoded(mono, "PNG");
  struct Case {
    const char* name;
    QByteArray bytes;
    bool opens;
    QString message;
  } cases[] = {
      {"big.png", bigPng, false, kTooBig},
      {"page.png", QByteArray("<!doctype html><html><body>nope</body></html>"), false,
       QStringLiteral("Не удалось открыть «page.png» для правки — «Готово» возьмёт его как есть")},
      {"empty.jpg", QByteArray(), false,
       QStringLiteral("Не удалось открыть «empty.jpg» для правки — «Готово» возьмёт его как есть")},
      {"cut.jpg", jpeg.left(20), false,
       QStringLiteral("Не удалось открыть «cut.jpg» для правки — «Готово» возьмёт его как есть")},
      {"long.png", encoded(filled(65535, 1, Qt::green), "PNG"), true, {}},
  };
  for (const Case& c : cases) {
    auto s = openedFrom(QString::fromUtf8(c.name), c.bytes);
    EXPECT_EQ(!s->photo.isNull(), c.opens) << c.name;
    EXPECT_EQ(s->message.value_or(QString()), c.message) << c.name;
    EXPECT_TRUE(s->layersDone());
    if (!c.opens && c.message != kTooBig) {
      ASSERT_TRUE(s->details.has_value()) << c.name;
      EXPECT_FALSE(s->details->contains(QStringLiteral("; ") + *s->details)) << "each text once";
    }
    if (c.opens) {
      EXPECT_TRUE(s->squaresLayer && s->blurLayer);
      EXPECT_EQ(s->squaresLayer->size(), QSize(44, 1));
    }
    // "Готово" on a picture that did not open gives nothing to send.
    EXPECT_EQ(vtest::runTask(s->render()), nullptr) << c.name;
  }
}

TEST(PhotoOpen, AnimationIsRefusedAndAnApngOpensStill) {
  const QString frames = QStringLiteral(
      "import sys\nfrom PIL import Image\n"
      "a=[Image.new('RGBA',(40,30),c) for c in ((255,0,0,255),(0,0,255,255))]\n");
  const QByteArray gif = byPil(frames + QStringLiteral("a[0].save(sys.argv[1],format='GIF',save_all=True,append_images=a[1:],duration=100,loop=0)"));
  const QByteArray webp = byPil(frames + QStringLiteral("a[0].save(sys.argv[1],format='WEBP',save_all=True,append_images=a[1:],duration=100,loop=0)"));
  const QByteArray apng = byPil(frames + QStringLiteral("a[0].save(sys.argv[1],format='PNG',save_all=True,append_images=a[1:],duration=100,loop=0)"));
  if (gif.isEmpty() || webp.isEmpty() || apng.isEmpty()) GTEST_SKIP() << "python3-pil cannot make the fixtures";
  EXPECT_EQ(openedFrom(QStringLiteral("a.gif"), gif)->message, kAnimated);
  EXPECT_EQ(openedFrom(QStringLiteral("a.webp"), webp)->message, kAnimated);
  auto still = openedFrom(QStringLiteral("a.png"), apng);
  EXPECT_FALSE(still->message.has_value());
  EXPECT_EQ(still->photo.size(), QSize(40, 30));
}

// Makes a fixture with ImageMagick; empty when it cannot.
QByteArray byMagick(const QStringList& args) {
  if (QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty()) return {};
  QTemporaryDir dir;
  QProcess p;
  p.setWorkingDirectory(dir.path());
  p.start(QStringLiteral("convert"), args);
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
  QFile f(dir.filePath(args.last().section(QLatin1Char(':'), -1)));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

#if defined(VELMORA_HAVE_STB)
TEST(PhotoOpen, TheSoftwareCodecReadsWhatThePlatformCannot) {
  // Qt reads no PSD or Radiance picture; stb does, size from the header first.
  const QByteArray psd = byMagick({QStringLiteral("-size"), QStringLiteral("40x30"), QStringLiteral("xc:#FF0000"), QStringLiteral("psd:x.psd")});
  if (psd.isEmpty()) GTEST_SKIP() << "ImageMagick cannot make the fixture";
  EXPECT_ANY_THROW(byEngine(psd));
  EXPECT_EQ(softwareSize(psd), std::optional<qint64>(40 * 30));
  auto s = openedFrom(QStringLiteral("layers.psd"), psd);
  ASSERT_EQ(s->photo.size(), QSize(40, 30));
  EXPECT_EQ(s->photo.pixelColor(5, 5).red(), 255);
  EXPECT_FALSE(softwareSize(psd.left(20)).has_value()) << "a cut header tells no size";
}
#endif

TEST(PhotoOpen, TheFallbackIsTriedLast) {
  const QByteArray png = encoded(filled(30, 20, Qt::yellow), "PNG");
  int asked = 0;
  auto s = openedFrom(QStringLiteral("x.heic"), QByteArray("not a picture"), [&asked, png]() -> QCoro::Task<std::optional<QByteArray>> {
    ++asked;
    co_return png;
  });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(s->photo.size(), QSize(30, 20));
  auto none = openedFrom(QStringLiteral("y.heic"), QByteArray("nope"), []() -> QCoro::Task<std::optional<QByteArray>> {
    co_return std::nullopt;
  });
  EXPECT_TRUE(none->photo.isNull());
  EXPECT_TRUE(none->details.has_value());
}

TEST(PhotoExport, SizesQualitiesAndFormats) {
  const QByteArray jpeg = encoded(filled(4000, 3000, QColor(40, 120, 200)), "JPEG", 90);
  auto s = openedFrom(QStringLiteral("shot.webp"), jpeg);
  ASSERT_FALSE(s->photo.isNull());
  EXPECT_EQ(vtest::runTask(s->render()), nullptr) << "nothing changed in HD";
  s->crop = QRectF(500, 500, 2000, 1000);
  struct Case {
    bool hd;
    QString identified;
  } cases[] = {{false, QStringLiteral("JPEG 1600 800 85 Undefined")}, {true, QStringLiteral("JPEG 2000 1000 92 Undefined")}};
  for (const Case& c : cases) {
    s->hd = c.hd;
    const auto out = vtest::runTask(s->render());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->name, "shot.jpg");
    const QImage back = QImage::fromData(out->bytes);
    EXPECT_EQ(back.size(), c.hd ? QSize(2000, 1000) : QSize(1600, 800));
    QString id = identify(out->bytes);
    if (!id.isEmpty()) {
      EXPECT_EQ(id.replace(QStringLiteral("False"), QStringLiteral("Undefined")), c.identified);
    }
  }

  // A small picture in SD without changes still makes a file, at its own size.
  auto small = openedFrom(QStringLiteral("s.png"), encoded(filled(1000, 800, Qt::red), "PNG"));
  small->hd = false;
  const auto same = vtest::runTask(small->render());
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(QImage::fromData(same->bytes).size(), QSize(1000, 800));
}

TEST(PhotoExport, TransparencyStaysInAPngAndTurnsWhiteInAJpeg) {
  QImage clear(60, 40, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  QPainter(&clear).fillRect(0, 0, 30, 40, Qt::red);
  auto s = openedFrom(QStringLiteral("clear.png"), encoded(clear, "PNG"));
  auto pen = std::make_shared<Mark>();
  pen->kind = Kind::pen;
  pen->color = Qt::blue;
  pen->width = 4;
  pen->points = {QPointF(5, 5)};
  s->marks = {pen};
  const auto hd = vtest::runTask(s->render());
  ASSERT_NE(hd, nullptr);
  EXPECT_EQ(hd->name, "clear.png");
  const QImage png = QImage::fromData(hd->bytes);
  EXPECT_TRUE(hd->bytes.startsWith("\x89PNG"));
  EXPECT_EQ(png.pixelColor(50, 20).alpha(), 0);
  s->hd = false;
  const auto sd = vtest::runTask(s->render());
  ASSERT_NE(sd, nullptr);
  EXPECT_EQ(sd->name, "clear.jpg");
  const QColor white = QImage::fromData(sd->bytes).pixelColor(50, 20);
  EXPECT_GE(std::min({white.red(), white.green(), white.blue()}), 250);
  const QString id = identify(sd->bytes);
  if (!id.isEmpty()) {
    EXPECT_TRUE(id.startsWith(QStringLiteral("JPEG 60 40 85"))) << id.toStdString();
  }
}

// ImageMagick's count of differing pixels between two PNG files; none without it.
std::optional<int> differing(const QString& a, const QString& b) {
  if (QStandardPaths::findExecutable(QStringLiteral("compare")).isEmpty()) return std::nullopt;
  QProcess p;
  p.start(QStringLiteral("compare"), {QStringLiteral("-metric"), QStringLiteral("AE"), a, b, QStringLiteral("null:")});
  p.waitForFinished(60000);
  bool ok = false;
  const int n = QString::fromUtf8(p.readAllStandardError()).trimmed().toInt(&ok);
  return ok ? std::optional<int>(n) : std::nullopt;
}

TEST(PhotoExport, EveryKindOfMarkAsTheGoldenShowsIt) {
  QImage base(240, 160, QImage::Format_ARGB32);
  for (int y = 0; y < base.height(); ++y)
    for (int x = 0; x < base.width(); ++x) base.setPixelColor(x, y, QColor(x, y, (x * y) % 256));
  auto s = openedFrom(QStringLiteral("scene.png"), encoded(base, "PNG"));
  ASSERT_FALSE(s->photo.isNull());
  auto mark = [](Kind kind, QList<QPointF> points, QColor color, qreal width) {
    auto m = std::make_shared<Mark>();
    m->kind = kind;
    m->points = std::move(points);
    m->color = color;
    m->width = width;
    return m;
  };
  s->marks = {
      mark(Kind::squares, {{10, 10}, {110, 10}, {110, 70}, {10, 70}}, Qt::red, 4),
      mark(Kind::blur, {{130, 10}, {230, 10}, {230, 70}, {130, 70}}, Qt::red, 4),
      mark(Kind::pen, {{10, 100}, {60, 140}, {110, 100}}, QColor(0xFF3B30), 6),
      mark(Kind::marker, {{10, 120}, {110, 120}}, QColor(0xFFCC00), 18),
      mark(Kind::arrow, {{130, 150}, {220, 95}}, QColor(0x0A84FF), 6),
      mark(Kind::box, {{140, 90}, {200, 90}, {200, 140}, {140, 140}}, QColor(0x34C759), 3),
  };
  s->turnLeft();
  s->crop = QRectF(10, 20, 140, 200);
  const auto out = vtest::runTask(s->render());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->name, "scene.png");
  QTemporaryDir dir;
  const QString made = dir.filePath(QStringLiteral("made.png"));
  QFile f(made);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(out->bytes);
  f.close();
  const QString golden = QStringLiteral(VELMORA_PEERS_DIR "/photo_editor/export_golden.png");
  if (qEnvironmentVariableIsSet("VELMORA_WRITE_GOLDENS")) QFile::copy(made, golden);
  const std::optional<int> n = differing(golden, made);
  if (!n) GTEST_SKIP() << "no ImageMagick compare";
  EXPECT_EQ(*n, 0) << "pixels differ from " << golden.toStdString();
  EXPECT_TRUE(identify(out->bytes).startsWith(QStringLiteral("PNG 140 200")));
}

TEST(PhotoExport, HiddenRegionsNeedTheirLayers) {
  auto s = openedFrom(QStringLiteral("p.png"), encoded(filled(100, 80, Qt::red), "PNG"));
  auto region = std::make_shared<Mark>();
  region->kind = Kind::blur;
  region->points = {QPointF(0, 0), QPointF(50, 0), QPointF(50, 50), QPointF(0, 50)};
  s->marks = {region};
  s->blurLayer.reset();
  EXPECT_THROW(vtest::runTask(s->render()), NoLayers);
}

}  // namespace
}  // namespace photo
