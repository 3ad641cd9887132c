// Picture headers and photo shrinking against independent tools: files made
// by ImageMagick, exiftool and the WebP tools, read back by Pillow and
// ImageMagick's identify.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <map>

#include "core/json.h"
#include "run_task.h"
#include "core/image_dimensions.h"
#include "state/photo_shrink.h"

namespace {

using image_dims::Dimensions;

// Debian's programs (imagemagick, libimage-exiftool-perl, webp, python3-pil).
const QString kConvert = QStringLiteral("/usr/bin/convert");
const QString kIdentify = QStringLiteral("/usr/bin/identify");
const QString kExiftool = QStringLiteral("/usr/bin/exiftool");
const QString kCwebp = QStringLiteral("/usr/bin/cwebp");
const QString kImg2webp = QStringLiteral("/usr/bin/img2webp");
const QString kGif2webp = QStringLiteral("/usr/bin/gif2webp");
const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kFacts = QStringLiteral(VELMORA_PEERS_DIR "/image_facts.py");

struct Ran {
  int code = -1;
  QByteArray out, err;
};

Ran run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  Ran r;
  if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  r.code = p.exitCode();
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  return r;
}

QString missingTool() {
  for (const QString& t : {kConvert, kIdentify, kExiftool, kCwebp, kImg2webp, kGif2webp, kPython})
    if (!QFileInfo(t).isExecutable()) return t;
  if (run(kPython, {QStringLiteral("-c"), QStringLiteral("import PIL.Image")}).code != 0)
    return QStringLiteral("python3-pil");
  return {};
}

#define NEED_TOOLS()                                          \
  do {                                                        \
    if (const QString m = missingTool(); !m.isEmpty())        \
      GTEST_SKIP() << m.toStdString() << " is not installed"; \
  } while (0)

class ImagePeers : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  QString path(const QString& name) const { return dir.filePath(name); }

  // Runs a tool that must succeed.
  void make(const QString& program, const QStringList& args) {
    const Ran r = run(program, args);
    ASSERT_EQ(r.code, 0) << program.toStdString() << " " << args.join(u' ').toStdString() << "\n"
                         << r.err.toStdString();
  }
  void orient(const QString& file, int orientation) {
    make(kExiftool,
         {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-n"),
          QStringLiteral("-Orientation=%1").arg(orientation), file});
  }

  // Pillow's facts by path.
  std::map<QString, Json> facts(const QStringList& files) {
    std::map<QString, Json> out;
    const Ran r = run(kPython, QStringList{kFacts} + files);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    for (const QByteArray& line : r.out.split('\n')) {
      if (line.trimmed().isEmpty()) continue;
      Json j = jsonParse(line);
      out[QString::fromStdString(j.value("path", std::string()))] = j;
    }
    return out;
  }

  // identify's "format width height quality" of the first frame.
  QStringList identify(const QString& file) {
    const Ran r =
        run(kIdentify, {QStringLiteral("-format"), QStringLiteral("%m %w %h %Q"), file + "[0]"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    return QString::fromUtf8(r.out).split(u' ');
  }

  QByteArray read(const QString& file) {
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
    return f.readAll();
  }
  QString write(const QString& name, const QByteArray& bytes) {
    QFile f(path(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  }

  // Four coloured quarters under noise, so that the files stay large and
  // every turn and mirror shows.
  QString photo(const QString& name, const QStringList& out = {}) {
    make(kConvert, QStringList{QStringLiteral("("),
                               "-size",
                               "1500x1000",
                               "xc:red",
                               "xc:lime",
                               "+append",
                               ")",
                               "(",
                               "-size",
                               "1500x1000",
                               "xc:blue",
                               "xc:white",
                               "+append",
                               ")",
                               "-append",
                               "(",
                               "-size",
                               "3000x2000",
                               "xc:gray",
                               "+noise",
                               "Random",
                               ")",
                               "-compose",
                               "blend",
                               "-define",
                               "compose:args=35",
                               "-composite"} +
                       out + QStringList{path(name)});
    return path(name);
  }

  QTemporaryDir dir;
};

bool sameColours(const Json& a, const Json& b, int tolerance = 40) {
  for (int q = 0; q < 4; ++q)
    for (int c = 0; c < 3; ++c)
      if (std::abs(a["quarters"][q][c].get<int>() - b["quarters"][q][c].get<int>()) > tolerance)
        return false;
  return true;
}

std::optional<Dimensions> peekFile(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return image_dims::peekImageDimensions(f.readAll());
}

TEST_F(ImagePeers, HeaderSizesMatchPillowAndIdentify) {
  NEED_TOOLS();
  struct Made {
    QString name;
    QStringList args;  // convert's, before the output
  };
  const QString noise = QStringLiteral("plasma:fractal");
  const Made made[] = {
      {"rgb.png", {"-size", "333x217", noise, "PNG24:"}},
      {"rgba.png",
       {"-size", "333x217", noise, "-alpha", "set", "-channel", "A", "-evaluate", "set", "50%",
        "+channel", "PNG32:"}},
      {"gray.png", {"-size", "1x4097", noise, "-colorspace", "gray"}},
      {"deep.png", {"-size", "64x65", noise, "-depth", "16", "PNG48:"}},
      {"interlaced.png", {"-size", "300x2", noise, "-interlace", "PNG"}},
      {"palette.png", {"-size", "17x3", "xc:red", "PNG8:"}},
      {"old.gif", {"-size", "33x17", "xc:red", "GIF87:"}},
      {"anim.gif", {"-size", "301x150", "xc:red", "xc:blue", "-loop", "0"}},
      {"baseline.jpg", {"-size", "1025x769", noise}},
      {"progressive.jpg", {"-size", "640x479", noise, "-interlace", "JPEG"}},
      {"gray.jpg", {"-size", "31x4000", noise, "-colorspace", "gray"}},
      {"cmyk.jpg", {"-size", "200x100", noise, "-colorspace", "CMYK"}},
      {"full.jpg", {"-size", "99x101", noise, "-sampling-factor", "1x1"}},
  };
  QStringList files;
  for (const auto& m : made) {
    QStringList args = m.args;
    QString out = path(m.name);
    if (args.last().endsWith(u':')) out = args.takeLast() + out;
    make(kConvert, args + QStringList{out});
    files << path(m.name);
  }
  for (int o = 1; o <= 8; ++o) {
    const QString f = path(QStringLiteral("turned%1.jpg").arg(o));
    QFile::copy(path(QStringLiteral("baseline.jpg")), f);
    orient(f, o);
    files << f;
  }
  // WebP: lossy (VP8), lossless (VP8L), with alpha or metadata (VP8X), animated.
  const QStringList webps[] = {
      {kCwebp, "-quiet", "-q", "80", path("rgb.png"), "-o", path("lossy.webp")},
      {kCwebp, "-quiet", "-lossless", path("rgb.png"), "-o", path("lossless.webp")},
      {kCwebp, "-quiet", "-lossless", path("gray.png"), "-o", path("tall.webp")},
      {kCwebp, "-quiet", "-q", "80", path("rgba.png"), "-o", path("alpha.webp")},
      {kCwebp, "-quiet", "-lossless", path("rgba.png"), "-o", path("alpha-lossless.webp")},
      {kImg2webp, "-loop", "0", path("rgb.png"), path("rgba.png"), "-o", path("anim.webp")},
      {kGif2webp, "-quiet", path("anim.gif"), "-o", path("fromgif.webp")},
  };
  for (const auto& w : webps) {
    make(w.first(), w.mid(1));
    files << w.last();
  }
  const QString wide = path(QStringLiteral("wide.webp"));
  make(kConvert, {"-size", "16000x2", "xc:red", path("wide.png")});
  make(kCwebp, {"-quiet", "-lossless", path("wide.png"), "-o", wide});
  files << wide;
  const QString exifWebp = path(QStringLiteral("exif.webp"));
  QFile::copy(path(QStringLiteral("lossy.webp")), exifWebp);
  orient(exifWebp, 6);
  files << exifWebp;

  auto all = facts(files);
  for (const QString& f : files) {
    const Json& j = all[f];
    ASSERT_FALSE(j.contains("error")) << f.toStdString() << ": " << j.dump();
    // Only a JPEG's orientation turns its size.
    const bool jpeg = j["format"] == "JPEG";
    const Dimensions want = jpeg
                                ? Dimensions{j["upright"][0].get<int>(), j["upright"][1].get<int>()}
                                : Dimensions{j["w"].get<int>(), j["h"].get<int>()};
    EXPECT_EQ(peekFile(f), want) << f.toStdString() << " " << j.dump();
    if (j["format"] != "WEBP") {
      const QStringList id = identify(f);
      ASSERT_GE(id.size(), 3) << f.toStdString();
      EXPECT_EQ(id[1].toInt(), j["w"].get<int>()) << f.toStdString();
      EXPECT_EQ(id[2].toInt(), j["h"].get<int>()) << f.toStdString();
    }
  }
  EXPECT_EQ(all[path("turned6.jpg")]["orientation"], 6);
  EXPECT_EQ(all[path("anim.webp")]["frames"], 2);
}

TEST_F(ImagePeers, ShrunkJpegsStandUprightAtQuality85InEveryOrientation) {
  NEED_TOOLS();
  const QString base = photo(QStringLiteral("base.jpg"), {"-quality", "92"});
  QStringList inputs, outputs;
  for (int o = 1; o <= 8; ++o) {
    const QString f = path(QStringLiteral("photo%1.jpg").arg(o));
    QFile::copy(base, f);
    orient(f, o);
    ASSERT_GE(QFileInfo(f).size(), photo_pack::kMinShrinkBytes);
    // Read from disk, as for a file too large to hold in memory.
    const auto out =
        vtest::runTask(photo_pack::shrinkPhotoForUpload(std::nullopt, QFileInfo(f).fileName(), f));
    ASSERT_TRUE(out) << o;
    EXPECT_EQ(out->name, QFileInfo(f).fileName());
    inputs << f;
    outputs << write(QStringLiteral("out%1.jpg").arg(o), out->bytes);
  }
  auto all = facts(inputs + outputs);
  for (int o = 1; o <= 8; ++o) {
    const Json& in = all[inputs[o - 1]];
    const Json& out = all[outputs[o - 1]];
    ASSERT_FALSE(out.contains("error")) << out.dump();
    EXPECT_EQ(in["orientation"], o);
    EXPECT_EQ(out["format"], "JPEG");
    EXPECT_TRUE(out["orientation"].is_null() || out["orientation"] == 1) << o;
    const Json want = o >= 5 ? Json::array({1707, 2560}) : Json::array({2560, 1707});
    EXPECT_EQ(out["upright"], want) << o;
    EXPECT_EQ(out["w"], want[0]) << o;
    EXPECT_TRUE(sameColours(in, out)) << o << "\n" << in.dump() << "\n" << out.dump();
    EXPECT_EQ(identify(outputs[o - 1]).value(3).toInt(), photo_pack::kJpegQuality) << o;
    EXPECT_EQ(peekFile(outputs[o - 1]), (Dimensions{want[0].get<int>(), want[1].get<int>()}));
  }
}

TEST_F(ImagePeers, ShrunkPngsAndWebpsKeepTheirTransparencyOrBecomeJpegs) {
  NEED_TOOLS();
  const QString base = photo(QStringLiteral("base.jpg"), {"-quality", "95"});
  auto fromBase = [&](const QStringList& args, const QString& out) {
    make(kConvert, QStringList{base} + args + QStringList{out});
  };
  const QStringList clear = {"-alpha", "set",         "-region", "200x200+0+0",
                             "-alpha", "transparent", "+region"};
  const QStringList fast = {"-define", "png:compression-level=1"};
  const QString scan = path(QStringLiteral("scan.png"));
  fromBase(fast, "PNG24:" + scan);
  const QString clearPng = path(QStringLiteral("clear.png"));
  fromBase(clear + fast, "PNG32:" + clearPng);
  const QString smallClear = path(QStringLiteral("small-clear.png"));
  fromBase(QStringList{"-crop", "1200x1200+0+0", "+repage"} + clear + fast, "PNG32:" + smallClear);
  const QString turnedPng = path(QStringLiteral("turned.png"));
  QFile::copy(scan, turnedPng);
  orient(turnedPng, 6);
  const QString lossy = path(QStringLiteral("lossy.webp"));
  make(kCwebp, {"-quiet", "-q", "95", base, "-o", lossy});
  const QString turnedWebp = path(QStringLiteral("turned.webp"));
  QFile::copy(lossy, turnedWebp);
  orient(turnedWebp, 8);
  const QString clearWebp = path(QStringLiteral("clear.webp"));
  make(kCwebp, {"-quiet", "-lossless", "-z", "0", "-exact", clearPng, "-o", clearWebp});
  const QString anim = path(QStringLiteral("anim.webp"));
  make(kImg2webp, {"-lossy", "-q", "95", base, clearPng, "-o", anim});
  ASSERT_EQ(facts({anim})[anim]["frames"], 2);

  struct Case {
    QString in;
    std::optional<QString> name;  // none: sent as it is
    QString format;
    std::pair<int, int> size;
    bool clear;
  };
  const Case cases[] = {
      {scan, "scan.jpg", "JPEG", {2560, 1707}, false},
      {clearPng, "clear.png", "PNG", {2560, 1707}, true},
      {smallClear, std::nullopt, {}, {}, false},
      {turnedPng, "turned.jpg", "JPEG", {1707, 2560}, false},
      {lossy, "lossy.jpg", "JPEG", {2560, 1707}, false},
      {turnedWebp, "turned.jpg", "JPEG", {1707, 2560}, false},
      // As a PNG it would be larger than the lossless WebP.
      {clearWebp, std::nullopt, {}, {}, false},
      {anim, std::nullopt, {}, {}, false},
  };
  QStringList inputs, outputs;
  for (const auto& c : cases) {
    const QByteArray bytes = read(c.in);
    ASSERT_GE(bytes.size(), photo_pack::kMinShrinkBytes) << c.in.toStdString();
    const auto out =
        vtest::runTask(photo_pack::shrinkPhotoForUpload(bytes, QFileInfo(c.in).fileName(), {}));
    ASSERT_EQ(out.has_value(), c.name.has_value()) << c.in.toStdString();
    if (!out) continue;
    EXPECT_EQ(out->name, *c.name);
    inputs << c.in;
    outputs << write(QStringLiteral("out-") + QFileInfo(c.in).fileName(), out->bytes);
  }
  auto all = facts(inputs + outputs);
  int i = 0;
  for (const auto& c : cases) {
    if (!c.name) continue;
    const Json& in = all[inputs[i]];
    const Json& out = all[outputs[i]];
    ++i;
    ASSERT_FALSE(out.contains("error")) << out.dump();
    EXPECT_EQ(out["format"], c.format.toStdString()) << c.in.toStdString();
    EXPECT_EQ(out["upright"], Json::array({c.size.first, c.size.second})) << c.in.toStdString();
    EXPECT_TRUE(out["orientation"].is_null() || out["orientation"] == 1) << c.in.toStdString();
    EXPECT_EQ(out["alpha00"], c.clear ? 0 : 255) << c.in.toStdString();
    EXPECT_TRUE(sameColours(in, out)) << c.in.toStdString() << "\n"
                                      << in.dump() << "\n"
                                      << out.dump();
  }
}

}  // namespace
