#include "reply/doc_ref.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>
#include <algorithm>
#include <limits>
#include <map>

#include "core/js_text.h"
#include "core/link_target.h"
#include "core/text_cut.h"

namespace rich {

namespace {

int hexValue(QChar c) {
  if (c >= u'0' && c <= u'9') return c.unicode() - u'0';
  if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
  return -1;
}

// "+" as a space, then percent-decoding as UTF-8; the value as written when that fails.
QString decodeValue(const QString& value) {
  const QString spaced = QString(value).replace(u'+', QStringLiteral("%20"));
  QString out;
  qsizetype i = 0;
  const qsizetype n = spaced.size();
  while (i < n) {
    if (spaced.at(i) != u'%') {
      qsizetype j = spaced.indexOf(u'%', i);
      if (j < 0) j = n;
      out += QStringView(spaced).sliced(i, j - i);
      i = j;
      continue;
    }
    QByteArray bytes;
    while (i < n && spaced.at(i) == u'%') {
      if (i + 2 >= n) return value;
      const int hi = hexValue(spaced.at(i + 1)), lo = hexValue(spaced.at(i + 2));
      if (hi < 0 || lo < 0) return value;
      bytes += char(hi * 16 + lo);
      i += 3;
    }
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString part = decode(bytes);
    if (decode.hasError()) return value;
    out += part;
  }
  return out;
}

std::map<QString, QString> paramsOf(const QString& text) {
  std::map<QString, QString> out;
  for (const QString& piece : text.split(u'&')) {
    const qsizetype eq = piece.indexOf(u'=');
    if (eq < 1) continue;
    out[piece.left(eq)] = decodeValue(piece.mid(eq + 1));
  }
  return out;
}

const QRegularExpression& attPattern() {
  static const QRegularExpression re(QStringLiteral("^att:([0-9a-fA-F][0-9a-fA-F-]{6,63})(?=[?#]|$)"));
  return re;
}

const QRegularExpression& blankRun() {
  static const QRegularExpression re(QStringLiteral("[%1]+").arg(jsSpaceClass()));
  return re;
}

}  // namespace

// ---- The reference ------------------------------------------------------------

std::optional<DocRef> DocRef::parse(const QString& target) {
  const QString t = jsTrim(target);
  const qsizetype hash = t.indexOf(u'#');
  const QString base = hash < 0 ? t : t.left(hash);
  const auto fragment = paramsOf(hash < 0 ? QString() : t.mid(hash + 1));
  DocRef ref;
  if (auto it = fragment.find(QStringLiteral("page")); it != fragment.end()) {
    static const QRegularExpression whole(QStringLiteral("^[+-]?\\d+$"));
    const QString v = jsTrim(it->second);
    if (whole.match(v).hasMatch()) {
      bool ok = false;
      const qlonglong n = v.toLongLong(&ok);
      if (ok) ref.page = n < 1 ? 1 : int(std::min<qlonglong>(n, std::numeric_limits<int>::max()));
    }
  }
  if (auto it = fragment.find(QStringLiteral("q")); it != fragment.end()) {
    QString q = jsTrim(QString(it->second).replace(blankRun(), QStringLiteral(" ")));
    if (q.size() > 200) q.truncate(200);
    if (!q.isEmpty()) ref.quote = q;
  }
  const QRegularExpressionMatch att = attPattern().match(withoutLoneSurrogates(t));
  if (att.hasMatch()) {
    ref.attachmentId = att.captured(1);
    const qsizetype q = base.indexOf(u'?');
    QString name;
    if (q >= 0) {
      const auto query = paramsOf(base.mid(q + 1));
      if (auto it = query.find(QStringLiteral("name")); it != query.end()) name = jsTrim(it->second);
    }
    ref.name = name.isEmpty() ? QStringLiteral("Документ") : name;
    return ref;
  }
  if (!ref.page) return std::nullopt;
  const std::optional<QString> path = projectFileOf(t);
  if (!path) return std::nullopt;
  ref.projectPath = path;
  ref.name = path->section(u'/', -1);
  return ref;
}

QString citeLabel(const QString& label) {
  static const QRegularExpression pageRef(
      QStringLiteral("^(?:стр\\.?|с\\.|p\\.|page)[%1]*~?[%1]*[0-9]+").arg(jsSpaceClass()),
      QRegularExpression::CaseInsensitiveOption);
  const QString t = jsTrim(label);
  const QRegularExpressionMatch m = pageRef.match(withoutLoneSurrogates(t));
  if (m.hasMatch()) {
    QString out = m.captured(0).replace(blankRun(), QStringLiteral(" "));
    static const QRegularExpression shortRef(QStringLiteral("^с\\.[%1]*").arg(jsSpaceClass()));
    out.replace(shortRef, QStringLiteral("стр. "));
    return out;
  }
  if (t.isEmpty()) return QStringLiteral("документ");
  return cutWithEllipsis(t, 28);
}

}  // namespace rich
