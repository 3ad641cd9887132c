#include "core/link_target.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>

#include "core/js_text.h"

namespace {

const QString kRoots[] = {QStringLiteral("project"), QStringLiteral("legacy"),
                          QStringLiteral("parent"), QStringLiteral("work")};

QString dropLeadingSlashes(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && text[i] == u'/') ++i;
  return text.mid(i);
}

bool hasDotDot(const QString& path) {
  const auto segments = path.split(u'/');
  return std::any_of(segments.begin(), segments.end(),
                     [](const QString& s) { return s == QLatin1String(".."); });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a URI component: every "%" takes two hex digits and
// the bytes must be UTF-8.
std::optional<QString> decodeComponent(const QString& text) {
  const QByteArray in = text.toUtf8();
  QByteArray bytes;
  bytes.reserve(in.size());
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      bytes.append(in[i]);
      continue;
    }
    if (i + 2 >= in.size()) return std::nullopt;
    const int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.append(char(hi * 16 + lo));
    i += 2;
  }
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString out = utf8.decode(bytes);
  if (utf8.hasError()) return std::nullopt;
  return out;
}

struct Compiled {
  QRegularExpression fence, inlineCode, image, link;
};

const Compiled& compiled() {
  static const Compiled c = [] {
    const LinkPatterns& p = linkPatterns();
    return Compiled{QRegularExpression(p.fence), QRegularExpression(p.inlineCode),
                    QRegularExpression(p.image), QRegularExpression(p.link)};
  }();
  return c;
}

// The target of an image or plain link match: in angle brackets or bare.
QString targetOf(const QRegularExpressionMatch& m) {
  return m.capturedStart(1) >= 0 ? m.captured(1) : m.captured(2);
}

}  // namespace

QString ProjectFileRef::toString() const {
  return QStringLiteral("ProjectFileRef(") + root + QStringLiteral(", ") + path + u')';
}

QString ProjectFileRef::wirePath() const {
  if (root == QLatin1String("work")) return path;
  return u'/' + root + u'/' + path;
}

bool isWebLink(const QString& text) {
  const QUrl url(jsTrim(text), QUrl::TolerantMode);
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  return (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
         !url.host().isEmpty();
}

std::optional<ProjectFileRef> splitFileRoot(const QString& path) {
  const QString text = jsTrim(path);
  ProjectFileRef ref;
  bool found = false;
  for (const QString& root : kRoots) {
    const QString bare = u'/' + root;
    if (text == bare || text == bare + u'/') {
      ref = {root, QStringLiteral(".")};
      found = true;
      break;
    }
    if (text.startsWith(bare + u'/')) {
      ref = {root, dropLeadingSlashes(text.mid(bare.size()))};
      found = true;
      break;
    }
  }
  if (!found) ref = {QStringLiteral("work"), dropLeadingSlashes(text)};
  if (ref.path.isEmpty()) ref.path = QStringLiteral(".");
  if (hasDotDot(ref.path)) return std::nullopt;
  return ref;
}

std::optional<ProjectFileRef> projectFileRefOf(const QString& link) {
  QString text = jsTrim(link);
  bool sandbox = false;
  if (text.startsWith(QLatin1String("sandbox:"))) {
    text = text.mid(8);
    sandbox = true;
  } else if (text.startsWith(QLatin1String("file://"))) {
    text = text.mid(7);
  }
  if (auto hash = text.indexOf(u'#'); hash >= 0) text.truncate(hash);
  if (auto query = text.indexOf(u'?'); query >= 0) text.truncate(query);
  const std::optional<QString> decoded = decodeComponent(text);
  if (!decoded) return std::nullopt;

  QString root, path;
  for (const QString& name : {QStringLiteral("work"), QStringLiteral("project"),
                              QStringLiteral("legacy"), QStringLiteral("parent")}) {
    const QString bare = u'/' + name;
    if (*decoded == bare || decoded->startsWith(bare + u'/')) {
      root = name;
      path = decoded->mid(bare.size());
      break;
    }
  }
  if (root.isEmpty()) {
    if (decoded->startsWith(QLatin1String("./"))) {
      root = QStringLiteral("work");
      path = decoded->mid(2);
    } else if (sandbox) {
      root = QStringLiteral("work");
      path = *decoded;
    } else {
      return std::nullopt;
    }
  }
  for (;;) {
    if (path.startsWith(QLatin1String("./")))
      path.remove(0, 2);
    else if (path.startsWith(u'/'))
      path.remove(0, 1);
    else
      break;
  }
  if (path.isEmpty() || path.endsWith(u'/') || path.contains(u'\\') || path.contains(QChar(0)))
    return std::nullopt;
  for (const auto& segment : path.split(u'/'))
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
      return std::nullopt;
  return ProjectFileRef{root, path};
}

std::optional<QString> projectFileOf(const QString& link) {
  auto ref = projectFileRefOf(link);
  if (!ref) return std::nullopt;
  return ref->wirePath();
}

QList<QRegularExpressionMatch> linkMatches(const QString& text, bool images) {
  const QRegularExpression& re = images ? compiled().image : compiled().link;
  const QChar first = images ? u'!' : u'[';
  QList<QRegularExpressionMatch> out;
  qsizetype from = 0;
  for (qsizetype i; (i = text.indexOf(first, from)) >= 0;) {
    auto m = re.match(text, i, QRegularExpression::NormalMatch,
                      QRegularExpression::AnchorAtOffsetMatchOption);
    if (m.hasMatch()) {
      from = m.capturedEnd(0);
      out << std::move(m);
      continue;
    }
    // A label runs to the first "]" or line end; every later start inside
    // it meets the same rest and fails too. Only a plain link refused for
    // the "!" before it leaves room for a start inside.
    const qsizetype open = images ? i + 1 : i;
    if ((images && (open >= text.size() || text[open] != u'[')) ||
        (!images && i > 0 && text[i - 1] == u'!')) {
      from = i + 1;
      continue;
    }
    qsizetype stop = open + 1;
    while (stop < text.size() && text[stop] != u']' && text[stop] != u'\n') ++stop;
    from = stop;
  }
  return out;
}

QStringList linkedPictures(const QString& markdown) {
  const Compiled& p = compiled();
  QString text = markdown;
  text.remove(p.fence);
  text.remove(p.inlineCode);

  QSet<QString> embedded;
  for (const auto& m : linkMatches(text, true))
    if (auto file = projectFileOf(targetOf(m))) embedded.insert(*file);

  QStringList out;
  QSet<QString> taken;
  for (const auto& m : linkMatches(text, false)) {
    auto file = projectFileOf(targetOf(m));
    if (file && isPictureName(*file) && !embedded.contains(*file) && !taken.contains(*file)) {
      taken.insert(*file);
      out << *file;
    }
  }
  return out;
}

QString toString(FileView view) {
  return view == FileView::picture ? QStringLiteral("FileView.picture")
                                   : QStringLiteral("FileView.save");
}

std::vector<FileSlot> filesOrder(const std::vector<std::optional<qint64>>& attachmentSeqs,
                                 const std::vector<qint64>& uploadSeqs) {
  std::vector<std::pair<qint64, FileSlot>> all;
  all.reserve(attachmentSeqs.size() + uploadSeqs.size());
  for (std::size_t i = 0; i < attachmentSeqs.size(); ++i)
    all.push_back({attachmentSeqs[i].value_or(-1), {false, int(i)}});
  for (std::size_t i = 0; i < uploadSeqs.size(); ++i)
    all.push_back({uploadSeqs[i], {true, int(i)}});
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FileSlot> out;
  out.reserve(all.size());
  for (const auto& [seq, slot] : all) out.push_back(slot);
  return out;
}

const LinkPatterns& linkPatterns() {
  static const LinkPatterns patterns = [] {
    const QString ws = jsSpaceClass();
    // A line start is the text's start or just after "\n".
    const QString lineStart = QStringLiteral("(?<![^\\n])");
    const QString target = QStringLiteral("\\[[^\\]\\n]*\\]\\([") + ws +
                           QStringLiteral("]*(?:<([^>\\n]*)>|([^)") + ws + QStringLiteral("]+))");
    return LinkPatterns{
        lineStart +
            QStringLiteral(" {0,3}(```|~~~)[^\\n]*[\\s\\S]*?(?:\\n {0,3}\\1[^\\n]*|(?![\\s\\S]))"),
        QStringLiteral("`[^`\\n]*`"),
        u'!' + target,
        QStringLiteral("(?<!!)") + target,
    };
  }();
  return patterns;
}
