#include "ui/kit/brand_logo.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

#include "ui/theme/app_theme.h"
#include "ui/tokens/app_tokens.h"

namespace {

const Brand kBrands[] = {Brand::telegram,   Brand::googleDrive, Brand::github,  Brand::featherless,
                         Brand::orcarouter, Brand::openrouter,  Brand::tollvane};

QImage painted(Brand brand, QSize size, const QColor& fg, const QRectF& box = {}) {
  QImage img(size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  paintBrand(p, box.isNull() ? QRectF(QPointF(), QSizeF(size)) : box, brand, fg);
  return img;
}

// Both images over a grey ground, compared channel by channel.
struct Diff {
  double mean = 0;     // mean absolute difference per channel, 0..255
  double farShare = 0;  // share of pixels differing by more than 64 in some channel
};

Diff compare(const QImage& a, const QImage& b) {
  auto flat = [](const QImage& src) {
    QImage out(src.size(), QImage::Format_RGB32);
    out.fill(QColor(128, 128, 128));
    QPainter p(&out);
    p.drawImage(0, 0, src);
    return out;
  };
  const QImage x = flat(a), y = flat(b.scaled(a.size()));
  Diff d;
  int far = 0;
  for (int j = 0; j < x.height(); ++j)
    for (int i = 0; i < x.width(); ++i) {
      const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
      const int dr = std::abs(qRed(p) - qRed(q)), dg = std::abs(qGreen(p) - qGreen(q)),
                db = std::abs(qBlue(p) - qBlue(q));
      d.mean += dr + dg + db;
      if (std::max({dr, dg, db}) > 64) ++far;
    }
  const double n = double(x.width()) * x.height();
  d.mean /= 3 * n;
  d.farShare = far / n;
  return d;
}

// The reference drawing of a fixture by librsvg, at `px` square, with `fg` for the foreground.
QImage rsvg(Brand brand, int px, const QColor& fg, const QString& dir) {
  const QString name = brandText(brand).mid(6);
  QFile in(QStringLiteral(VELMORA_PEERS_DIR "/brands/%1.svg").arg(name));
  if (!in.open(QIODevice::ReadOnly)) return {};
  QString svg = QString::fromUtf8(in.readAll());
  svg.replace(QStringLiteral("FOREGROUND"), fg.name(QColor::HexRgb));
  // The outer box becomes the square; the default aspect rule centres a non-square design box.
  svg.replace(QRegularExpression(QStringLiteral(R"(width="[\d.]+" height="[\d.]+")")),
              QStringLiteral(R"(width="%1" height="%1")").arg(px));
  const QString svgPath = dir + QStringLiteral("/%1-%2.svg").arg(name).arg(px);
  const QString pngPath = dir + QStringLiteral("/%1-%2.png").arg(name).arg(px);
  QFile out(svgPath);
  if (!out.open(QIODevice::WriteOnly)) return {};
  out.write(svg.toUtf8());
  out.close();
  QProcess proc;
  proc.start(QStringLiteral("rsvg-convert"), {QStringLiteral("-o"), pngPath, svgPath});
  if (!proc.waitForFinished(30000) || proc.exitCode() != 0) return {};
  QImage img(pngPath);
  return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

TEST(BrandLogoPeer, MatchesLibrsvgAtEverySizeInBothThemes) {
  if (QStandardPaths::findExecutable(QStringLiteral("rsvg-convert")).isEmpty())
    GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    const QColor fg = AppTokens::forBrightness(b).text;
    for (Brand brand : kBrands)
      for (int px : {16, 26, 34, 56}) {
        SCOPED_TRACE(brandText(brand).toStdString() + " at " + std::to_string(px) +
                     (b == Brightness::dark ? " dark" : " light"));
        const QImage ref = rsvg(brand, px, fg, dir.path());
        ASSERT_FALSE(ref.isNull());
        ASSERT_EQ(ref.size(), QSize(px, px));
        const Diff d = compare(painted(brand, {px, px}, fg), ref);
        EXPECT_LT(d.mean, 3.0);
        EXPECT_LT(d.farShare, 0.03);
      }
  }
}

TEST(BrandLogo, NonSquareBoxTakesTheShorterSideFromTheTopLeftButCentresDrive) {
  const QColor fg(Qt::black);
  for (Brand brand : kBrands) {
    SCOPED_TRACE(brandText(brand).toStdString());
    for (QSize size : {QSize(60, 40), QSize(40, 70)}) {
      const int side = std::min(size.width(), size.height());
      QRectF square(0, 0, side, side);
      if (brand == Brand::googleDrive)
        square.moveTopLeft({(size.width() - side) / 2.0, (size.height() - side) / 2.0});
      EXPECT_EQ(painted(brand, size, fg), painted(brand, size, fg, square));
    }
  }
}

TEST(BrandLogo, MonochromeMarksFollowTheThemeOthersKeepTheirColours) {
  QWidget root;
  AppTheme::setOn(&root, kavriTheme(Brightness::light));
  auto* github = new BrandLogo(Brand::github, 32, &root);
  auto* telegram = new BrandLogo(Brand::telegram, 34, &root);
  telegram->move(40, 0);
  root.resize(80, 40);
  // The logo alone, without the window's ground behind it.
  auto image = [](QWidget* w) {
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    w->render(&img, {}, {}, QWidget::RenderFlags());
    return img;
  };
  const QImage lightGithub = image(github);
  const QImage lightTelegram = image(telegram);
  EXPECT_EQ(github->foreground(), AppTokens::light().text);

  AppTheme::setOn(&root, kavriTheme(Brightness::dark));
  EXPECT_EQ(github->foreground(), AppTokens::dark().text);
  EXPECT_NE(image(github), lightGithub);
  EXPECT_EQ(image(telegram), lightTelegram);
}

TEST(BrandLogo, AnnouncesTheDisplayNameAndKeepsItsSize) {
  const struct {
    Brand brand;
    const char* label;
  } cases[] = {{Brand::googleDrive, "Google Диск"}, {Brand::telegram, "Telegram"},
               {Brand::orcarouter, "OrcaRouter"}};
  for (const auto& c : cases) {
    BrandLogo logo(c.brand, 28);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&logo);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::Graphic);
    EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf8(c.label));
    EXPECT_EQ(logo.size(), QSize(28, 28));
  }
  EXPECT_EQ(brandText(Brand::googleDrive), QStringLiteral("Brand.googleDrive"));
}
