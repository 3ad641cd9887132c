#include "reply_cards/textdiff.h"

#include <QRegularExpression>

#include "core/js_text.h"
#include "core/json.h"
#include "core/safe_url.h"

namespace reply_cards {

namespace {

// A text key: absent or null gives "", a text within `limit` itself; anything else refuses.
std::optional<QString> strictText(const Json& j, const char* key, int limit) {
  const Json* v = jsonFind(j, key);
  if (!v || v->is_null()) return QString();
  if (!v->is_string()) return std::nullopt;
  const QString s = QString::fromStdString(v->get<std::string>());
  if (s.size() > limit) return std::nullopt;
  return s;
}

bool workPath(const QString& text) {
  const QString rest = text.mid(6);
  if (rest.isEmpty() || text != jsTrim(text) || text.contains(u'\\')) return false;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u <= 0x1F || u == 0x7F || u == 0x85 || u == 0x2028 || u == 0x2029) return false;
  }
  for (const QString& segment : rest.split(u'/'))
    if (segment.isEmpty() || segment == u"." || segment == u"..") return false;
  return true;
}

bool webLink(const QString& text) {
  static const QString refused = QStringLiteral("\"<>\\^`{|}");
  for (QChar c : text)
    if (c.unicode() <= 0x20 || c.unicode() == 0x7F || refused.contains(c)) return false;
  if (hasUnsafeUrlChars(text)) return false;
  static const QRegularExpression link(QStringLiteral("^https://[A-Za-z0-9_.-]+(?::[0-9]{1,5})?(?:[/?#].*)?$"),
                                       QRegularExpression::DotMatchesEverythingOption);
  return link.match(text).hasMatch();
}

}  // namespace

std::optional<QString> textDiffFile(const QString& text) {
  if (jsTrimmed(text).isEmpty() || text.size() > 600) return std::nullopt;
  const bool ok = text.startsWith(QLatin1String("/work/")) ? workPath(text) : webLink(text);
  return ok ? std::optional<QString>(text) : std::nullopt;
}

std::optional<TextDiffBlock> TextDiffBlock::parse(const QString& body) {
  const Json j = jsonParseOrDiscarded(body);
  if (!j.is_object()) return std::nullopt;
  const auto before = strictText(j, "before", kMaxText), after = strictText(j, "after", kMaxText);
  if (!before || !after) return std::nullopt;
  if (jsTrimmed(*before).isEmpty() && jsTrimmed(*after).isEmpty()) return std::nullopt;
  if (*before == *after) return std::nullopt;
  const auto title = strictText(j, "title", kMaxTitle);
  if (!title) return std::nullopt;
  const auto note = strictText(j, "note", kMaxNote);
  if (!note) return std::nullopt;
  const auto file = strictText(j, "file", 1 << 30);
  if (!file) return std::nullopt;
  TextDiffBlock out;
  if (!file->isEmpty()) {
    out.file = textDiffFile(*file);
    if (!out.file) return std::nullopt;
  }
  out.before = *before;
  out.after = *after;
  if (const QString t = jsTrim(*title); !t.isEmpty()) out.title = t;
  if (const QString n = jsTrim(*note); !n.isEmpty()) out.note = n;
  return out;
}

const text_diff::TextDiff& TextDiffBlock::diff() const {
  if (!_diff) _diff = std::make_shared<const text_diff::TextDiff>(text_diff::diffText(before, after));
  return *_diff;
}

}  // namespace reply_cards
