// The long picture's parts against outside tools: pngcheck and python3-pil
// read each part's size, and the parts stacked (ImageMagick) equal one full
// render of the same content apart from their badges.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "reply_extras/long_image.h"
#include "reply_extras/magic_text.h"
#include "reply/markdown_cache.h"
#include "run_task.h"
#include "ui/tokens/app_tokens.h"

namespace {

QString run(const QString& program, const QStringList& args, int* code = nullptr) {
  QProcess proc;
  proc.setProcessChannelMode(QProcess::MergedChannels);
  proc.start(program, args);
  proc.waitForFinished(120000);
  if (code) *code = proc.exitCode();
  return QString::fromUtf8(proc.readAll());
}

TEST(LongImagePeerTest, PartSizesAndTheStackedPartsMatchOneFullRender) {
  const QString pngcheck = QStandardPaths::findExecutable("pngcheck");
  const QString compare = QStandardPaths::findExecutable("compare");
  if (pngcheck.isEmpty() || compare.isEmpty()) GTEST_SKIP() << "no pngcheck or ImageMagick";
  QString text;
  for (int i = 1; i <= 190; ++i) text += QStringLiteral("День %1: прогулка по центру и ужин у реки.\n\n").arg(i);
  const auto make = [text](std::shared_ptr<rich::SnapshotWaiter> waiter) -> feed::BlockPtr {
    return feed::buildReplyBody(feed::replyBodyStyle(AppTokens::light(), true), text, {}, waiter,
                                &AppTokens::light());
  };
  reply_extras::LongImageRequest request;
  request.body = make;
  request.date = QDateTime(QDate(2025, 3, 5), QTime(9, 7));
  std::vector<qreal> heights;
  request.painted = [&](int, qreal h) { heights.push_back(h); };
  auto result = vtest::runTask(reply_extras::renderLongImage(std::move(request)));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->parts.size(), 2u);

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QStringList files;
  // The system's python holds the distribution's PIL.
  const QString python =
      QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : QStandardPaths::findExecutable("python3");
  for (std::size_t i = 0; i < result->parts.size(); ++i) {
    const QString path = dir.filePath(QStringLiteral("part%1.png").arg(i + 1));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(result->parts[i]);
    f.close();
    files << path;
    const int rows = int(std::ceil(heights[i] * 2));
    const QString expected = QStringLiteral("780 x %1").arg(rows);
    int code = 0;
    const QString checked = run(pngcheck, {path}, &code);
    EXPECT_EQ(code, 0) << checked.toStdString();
    EXPECT_TRUE(checked.contains(QStringLiteral("(780x%1,").arg(rows))) << checked.toStdString();
    const QString pil = run(python, {"-c", "import sys\ntry:\n from PIL import Image\nexcept ImportError:\n print('none'); sys.exit()\n"
                                           "print('%d x %d' % Image.open(sys.argv[1]).size)",
                                     path});
    if (!pil.startsWith("none")) {
      EXPECT_EQ(QString(pil).remove(u'\n'), expected);
    }
  }

  // One render of the whole content, without badges.
  auto waiter = std::make_shared<rich::SnapshotWaiter>();
  const auto laid = reply_extras::layOutLongImage(make(waiter), {}, {}, QDateTime(QDate(2025, 3, 5), QTime(9, 7)));
  const QImage whole = reply_extras::paintLongImageWindow(*laid.content, 0, laid.total, 2, QString());
  // Each part is its window of the whole (ImageMagick takes pictures up to
  // 16,000 pixels, so the windows are cut here and compared one by one).
  qreal offset = 0;
  double differing = 0;
  for (qsizetype i = 0; i < files.size(); ++i) {
    const int top = int(std::lround(offset * 2)), rows = int(std::ceil(heights[i] * 2));
    const QString window = dir.filePath(QStringLiteral("window%1.png").arg(i + 1));
    ASSERT_TRUE(whole.copy(0, top, whole.width(), rows).save(window));
    int code = 0;
    const QString diff = run(compare, {"-metric", "AE", files[int(i)], window, dir.filePath("diff.png")}, &code);
    bool ok = false;
    differing += diff.section(u' ', 0, 0).toDouble(&ok);
    ASSERT_TRUE(ok) << diff.toStdString();
    offset += heights[i];
  }
  // Differing pixels: only the two badges (each well under 200 x 60 device pixels).
  EXPECT_GT(differing, 0) << "the badges are drawn";
  EXPECT_LT(differing, 2 * 200 * 60);
}

}  // namespace
