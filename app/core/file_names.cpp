#include "core/file_names.h"

#include <QStringList>
#include <cmath>

#include "core/js_text.h"

bool isPictureName(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot < 0) return false;
  static const QStringList kinds = {QStringLiteral("png"),  QStringLiteral("jpg"),
                                    QStringLiteral("jpeg"), QStringLiteral("gif"),
                                    QStringLiteral("webp"), QStringLiteral("bmp")};
  return kinds.contains(name.mid(dot + 1).toLower());
}

FileView viewOf(const QString& name) {
  return isPictureName(name) ? FileView::picture : FileView::save;
}

namespace {

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9, with or without an extension,
// name devices on Windows.
bool isDeviceName(const QString& name) {
  const QString stem = name.left(name.indexOf(u'.')).trimmed().toUpper();
  static const QStringList plain = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                    QStringLiteral("NUL")};
  if (plain.contains(stem)) return true;
  return stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))) &&
         stem.at(3) >= u'1' && stem.at(3) <= u'9';
}

}  // namespace

QString safeFileName(const QString& name) {
  QString out = name;
  for (QChar& c : out) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || QStringView(u"/\\:*?\"<>|").contains(c)) c = u'_';
  }
  out = jsTrim(out);
  if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
    return QStringLiteral("file");
  if (isDeviceName(out)) out.prepend(u'_');
  return out;
}

QString sizeText(qint64 n) {
  auto oneDecimal = [](double x) { return QString::number(x, 'f', 1).replace(u'.', u','); };
  if (n < 1024) return QString::number(n) + QStringLiteral(" Б");
  if (n < 1048576) {
    const double x = double(n) / 1024;
    if (x < 10) return oneDecimal(x) + QStringLiteral(" КБ");
    return QString::number(std::llround(x)) + QStringLiteral(" КБ");
  }
  return oneDecimal(double(n) / 1048576) + QStringLiteral(" МБ");
}
