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

QString safeFileName(const QString& name) {
  QString out = name;
  for (QChar& c : out) {
    if (c == u'/' || c == u'\\' || c == u':' || c == QChar(0)) c = u'_';
  }
  out = jsTrim(out);
  if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
    return QStringLiteral("file");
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
