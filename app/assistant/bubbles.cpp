#include "assistant/bubbles.h"

#include <QSet>

#include <QRegularExpression>
#include <cmath>

#include "core/js_text.h"
#include "core/ru_plural.h"
#include "core/server_words.h"

namespace assistant {

namespace patterns {

const QString& fenceOpen() {
  static const QString p = QStringLiteral("^ {0,3}(`{3,}|~{3,})[ \\t]*([^`~") + jsSpaceClass() + QStringLiteral("]*)");
  return p;
}

namespace {
const QString kCell = QStringLiteral("[ \\t]*:?-{2,}:?[ \\t]*");
}

const QString& tableSep() {
  static const QString p = QStringLiteral("^ {0,3}\\|?") + kCell + QStringLiteral("(?:\\|") + kCell +
                           QStringLiteral(")+\\|?[ \\t]*$");
  return p;
}

const QString& singleColTableSep() {
  static const QString p = QStringLiteral("^ {0,3}\\|") + kCell + QStringLiteral("\\|[ \\t]*$");
  return p;
}

const QString& standaloneImage() {
  static const QString p = QStringLiteral("^ {0,3}!\\[[^\\]]*\\]\\([^)\\n]+\\)[ \\t]*$");
  return p;
}

const QString& standaloneFileLink() {
  static const QString p = QStringLiteral(
      "^ {0,3}(?:(?:[-*+]|[0-9]{1,9}[.)])[ \\t]+)?(?:\\*\\*|__)?[ \\t]*\\[[^\\]\\n]*\\]\\([ \\t]*"
      "(?:<([^>\\n]*)>|([^)\\n]+?))(?:[ \\t]+\"[^\"\\n]*\")?[ \\t]*\\)[ \\t]*(?:\\*\\*|__)?[ \\t]*$");
  return p;
}

const QString& trailingAlertTag() {
  static const QString p = QStringLiteral("[") + jsSpaceClass() +
                           QStringLiteral("]*\\[\\[ALERT:(?:NORMAL|CRITICAL|SUPER_CRITICAL)\\]\\][") +
                           jsSpaceClass() + QStringLiteral("]*$");
  return p;
}

}  // namespace patterns

namespace {

// The patterns, compiled once at their first use.
struct Res {
  QRegularExpression fence{patterns::fenceOpen()};
  QRegularExpression table{patterns::tableSep()};
  QRegularExpression singleCol{patterns::singleColTableSep()};
  QRegularExpression image{patterns::standaloneImage()};
  QRegularExpression fileLink{patterns::standaloneFileLink()};
  QRegularExpression alert{patterns::trailingAlertTag(), QRegularExpression::CaseInsensitiveOption};
};

const Res& res() {
  static const Res r;
  return r;
}

bool blank(const QString& line) { return jsTrimmed(line).isEmpty(); }

// The first character after at most three leading spaces (none: the line is
// shorter or a fourth space follows). The fence and picture patterns can only
// match where it is their opening character, so most lines skip them.
QChar lead(const QString& line) {
  qsizetype i = 0;
  while (i < 3 && i < line.size() && line[i] == u' ') ++i;
  return i < line.size() ? line[i] : QChar();
}

bool mayOpenFence(const QString& line) {
  const QChar c = lead(line);
  return c == u'`' || c == u'~';
}

bool mayBeImage(const QString& line) { return lead(line) == u'!'; }

bool matches(const QRegularExpression& re, const QString& line) {
  return re.match(withoutLoneSurrogates(line)).hasMatch();
}

bool closesFence(const QString& trimmed, const QString& fence) {
  if (trimmed.size() < fence.size() || !trimmed.startsWith(fence)) return false;
  const QChar c = fence.front();
  for (QChar x : trimmed)
    if (x != c) return false;
  return true;
}

bool projectFileLine(const QString& line) {
  if (!line.contains(QLatin1String("]("))) return false;
  const auto m = res().fileLink.match(withoutLoneSurrogates(line));
  if (!m.hasMatch()) return false;
  const QString target = jsTrim(m.capturedStart(1) >= 0 ? m.captured(1) : m.captured(2));
  for (const char* prefix : {"/work/", "/project/", "/legacy/", "sandbox:", "./"})
    if (target.startsWith(QLatin1String(prefix))) return true;
  return false;
}

QString joined(const QStringList& lines) { return jsTrim(lines.join(u'\n')); }

}  // namespace

namespace {

// A place in the walk where nothing is pending: the parts before it depend
// only on the text up to `guard` (its line and the next one, which the rules
// before it may have looked at, both ended by a line break).
struct Mark {
  qsizetype line = 0;     // the line's index
  qsizetype from = 0;     // where the line starts in the text
  qsizetype guard = 0;    // just past the line break that ends the next line
  std::size_t parts = 0;  // parts before it
};

// The last split, so that a streamed reply is walked on from its last mark
// instead of from the start at every delta (UI thread).
struct SplitMemo {
  bool live = false;
  QString text;
  std::vector<AssistantPart> parts;  // before merging
  std::vector<Mark> marks;
};

SplitMemo& memo() {
  static SplitMemo m;
  return m;
}

// Walks `lines` (the text's lines from line `first`, which starts at `base`),
// appending parts and marks.
void walk(const QStringList& lines, qsizetype first, qsizetype base, bool live, std::vector<AssistantPart>& parts,
          std::vector<Mark>& marks) {
  const qsizetype n = lines.size();
  std::vector<qsizetype> starts(std::size_t(n) + 1);
  starts[0] = base;
  for (qsizetype k = 0; k < n; ++k) starts[std::size_t(k) + 1] = starts[std::size_t(k)] + lines[k].size() + 1;
  QStringList pending;
  const auto flush = [&] {
    const QString body = joined(pending);
    if (!body.isEmpty()) parts.push_back({body, AssistantPartKind::bubble});
    pending.clear();
  };
  const Res& r = res();
  qsizetype i = 0;
  while (i < n) {
    if (pending.isEmpty() && i + 2 < n)
      marks.push_back({first + i, starts[std::size_t(i)], starts[std::size_t(i) + 2], parts.size()});
    const QString& line = lines[i];
    qsizetype j = i + 1;
    const auto fence = mayOpenFence(line) ? r.fence.match(withoutLoneSurrogates(line)) : QRegularExpressionMatch();
    if (fence.hasMatch()) {
      flush();
      const QString mark = fence.captured(1);
      const QString info = jsTrim(fence.captured(2)).toLower();
      QStringList block{line};
      bool closed = false;
      while (j < n) {
        block << lines[j];
        const QString t = jsTrim(lines[j]);
        ++j;
        if (closesFence(t, mark)) {
          closed = true;
          break;
        }
      }
      const QString body = joined(block);
      if (live && !closed && !body.contains(u'\n')) {
        // only the opening line so far
      } else if (live && !closed && info.startsWith(QLatin1String("velmora-n")) &&
                 QStringLiteral("velmora-next").startsWith(info)) {
        parts.push_back({body, AssistantPartKind::next});
      } else {
        parts.push_back({body, info == QLatin1String("velmora-next") ? AssistantPartKind::next : AssistantPartKind::rich});
      }
    } else if (line.contains(u'|') && j < n && (matches(r.table, lines[j]) || matches(r.singleCol, lines[j]))) {
      flush();
      QStringList block{line, lines[j]};
      j = i + 2;
      while (j < n && !blank(lines[j]) && lines[j].contains(u'|') && !(mayOpenFence(lines[j]) && matches(r.fence, lines[j])))
        block << lines[j++];
      parts.push_back({joined(block), AssistantPartKind::rich});
    } else if (mayBeImage(line) && matches(r.image, line)) {
      flush();
      QStringList block{line};
      while (true) {
        if (j < n && mayBeImage(lines[j]) && matches(r.image, lines[j])) {
          block << lines[j++];
        } else if (j + 1 < n && blank(lines[j]) && mayBeImage(lines[j + 1]) && matches(r.image, lines[j + 1])) {
          block << lines[j] << lines[j + 1];
          j += 2;
        } else {
          break;
        }
      }
      parts.push_back({joined(block), AssistantPartKind::rich});
    } else if (projectFileLine(line)) {
      flush();
      parts.push_back({jsTrim(line), AssistantPartKind::rich});
    } else if (!blank(line)) {
      pending << line;
    } else {
      flush();
    }
    i = j;
  }
  flush();
}

std::vector<AssistantPart> mergeShort(std::vector<AssistantPart> parts) {
  std::vector<AssistantPart> merged;
  merged.reserve(parts.size());
  bool shortBefore = false;
  for (AssistantPart& part : parts) {
    const bool bubble = part.kind == AssistantPartKind::bubble;
    if (bubble && shortBefore && !merged.empty() && merged.back().kind == AssistantPartKind::bubble) {
      merged.back().text += QStringLiteral("\n\n") + part.text;
      shortBefore = merged.back().text.size() < 40;
      continue;
    }
    shortBefore = bubble && part.text.size() < 40;
    merged.push_back(std::move(part));
  }
  return merged;
}

QString normalized(const QString& source) {
  return jsTrim(QString(source).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

}  // namespace

std::vector<AssistantPart> splitAssistantPartsAnew(const QString& source, bool live) {
  const QString text = normalized(source);
  if (text.isEmpty()) return {};
  std::vector<AssistantPart> parts;
  std::vector<Mark> marks;
  walk(text.split(u'\n'), 0, 0, live, parts, marks);
  return mergeShort(std::move(parts));
}

std::vector<AssistantPart> splitAssistantParts(const QString& source, bool live) {
  const QString text = normalized(source);
  if (text.isEmpty()) return {};
  SplitMemo& m = memo();
  // The last mark whose guarded text the new text shares.
  const Mark* from = nullptr;
  if (m.live == live && !m.marks.empty()) {
    const qsizetype limit = std::min(text.size(), m.text.size());
    qsizetype common = 0;
    const QChar* a = text.constData();
    const QChar* b = m.text.constData();
    while (common < limit && a[common] == b[common]) ++common;
    for (auto it = m.marks.rbegin(); it != m.marks.rend(); ++it)
      if (it->guard <= common) {
        from = &*it;
        break;
      }
  }
  std::vector<AssistantPart> parts;
  std::vector<Mark> marks;
  if (from) {
    parts.assign(m.parts.begin(), m.parts.begin() + std::ptrdiff_t(from->parts));
    marks.assign(m.marks.begin(), m.marks.begin() + (from - m.marks.data()));
    const Mark at = *from;
    walk(text.mid(at.from).split(u'\n'), at.line, at.from, live, parts, marks);
  } else {
    walk(text.split(u'\n'), 0, 0, live, parts, marks);
  }
  m.live = live;
  m.text = text;
  m.parts = parts;
  m.marks = std::move(marks);
  return mergeShort(std::move(parts));
}

QString assistantVisibleText(const QString& source, bool live) {
  QString text = source;
  if (text.contains(QLatin1String("[[")))
    if (const auto m = res().alert.match(withoutLoneSurrogates(text)); m.hasMatch()) text.truncate(m.capturedStart());
  text = jsTrim(text);
  if (text.isEmpty()) return {};
  if (live) {
    bool anyBlank = false;
    for (qsizetype k = 0; k < text.size() && !anyBlank; ++k) {
      const QChar c = text[k];
      anyBlank = jsBlank(c) || c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029);
    }
    if (!anyBlank && text.size() <= 12 && text == text.toUpper()) {
      if (text.size() <= 8 && QStringLiteral("NO_REPLY").startsWith(text)) return {};
      if (text.size() <= 12 && QStringLiteral("HEARTBEAT_OK").startsWith(text)) return {};
    }
  }
  static const QStringList silent{"NO_REPLY", "`NO_REPLY`", "HEARTBEAT_OK", "`HEARTBEAT_OK`"};
  if (silent.contains(text)) return {};
  return text;
}

namespace {

QString leadTrimmed(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && (jsBlank(text[i]) || text[i] == u'\n' || text[i] == u'\r' || text[i] == QChar(0x2028) ||
                             text[i] == QChar(0x2029)))
    ++i;
  return text.mid(i);
}

// What the assistant's machinery starts the owner's messages with.
const QStringList& autoMarkers() {
  static const QStringList markers{
      QStringLiteral("⚙\uFE0F"),         QStringLiteral("🔔"), QStringLiteral("☀\uFE0F"), QStringLiteral("🌙"),
      QStringLiteral("⏰"),              QStringLiteral("🛑"), QStringLiteral("⏱\uFE0F"), QStringLiteral("📊"),
      QStringLiteral("🪝"),              QStringLiteral("⟳"), QStringLiteral("[Служебное"),
      QStringLiteral("✓ Разрешено"), QStringLiteral("\u2717 Отклонено"), QStringLiteral("\u2715 Отклонено"),
      // the bare gear, sun, alarm clock and stopwatch
      QStringLiteral("⚙"), QStringLiteral("☀"), QStringLiteral("⏱")};
  return markers;
}

}  // namespace

bool isAutoMessage(const QString& source) {
  const QString text = leadTrimmed(source);
  for (const QString& m : autoMarkers())
    if (text.startsWith(m)) return true;
  return false;
}

bool isHiddenWakePayload(const QString& source) {
  const QString text = leadTrimmed(source);
  if (text.isEmpty()) return false;
  if (!text.startsWith(QStringLiteral("⏱")) && !text.startsWith(QStringLiteral("🪝"))) return false;
  return text.contains(serverwords::kWakeData) || text.contains(serverwords::kWakeNote);
}

namespace {
const std::string* stringMember(const Json& message, const char* key) {
  if (!message.is_object()) return nullptr;
  const auto it = message.find(key);
  return it != message.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The first character of UTF-8 `text` past the blanks leadTrimmed skips, 0
// when there is none; nothing when the text is malformed before it.
std::optional<char32_t> firstPastBlanks(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return std::nullopt;
    char32_t point = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      point = (point << 6) | (b & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
    const bool blank = point < 0x10000 && (jsBlank(QChar(char16_t(point))) || point == u'\n' || point == u'\r' ||
                                           point == 0x2028 || point == 0x2029);
    if (!blank) return point;
    i += length;
  }
  return char32_t(0);
}
}  // namespace

bool hiddenInFeed(const Json& message, bool assistantChat, const std::function<bool()>& composedHere) {
  const std::string* role = stringMember(message, "role");
  if (!role || *role != "user") return false;
  const std::string* raw = stringMember(message, "text");
  if (!raw) return false;
  // Wake payloads and service messages start, past blanks, with the first
  // character of a marker: the text's first character tells most messages
  // apart.
  static const QSet<char32_t> starts = [] {
    QSet<char32_t> set;
    for (const QString& m : autoMarkers()) set.insert(m.toUcs4().value(0));
    return set;
  }();
  if (const auto first = firstPastBlanks(*raw); first && (*first == 0 || !starts.contains(*first))) return false;
  const QString text = QString::fromStdString(*raw);
  if (isHiddenWakePayload(text)) return true;
  return assistantChat && isAutoMessage(text) && !(composedHere && composedHere());
}

QString tasksWord(qint64 n) {
  return ruCount(n, QStringLiteral("поручение"), QStringLiteral("поручения"), QStringLiteral("поручений"));
}

QString assistantStatusText(int activeTasks, bool busy) {
  if (busy) return QStringLiteral("печатает…");
  if (activeTasks < 1) return QStringLiteral("на связи");
  return QStringLiteral("работает: ") + tasksWord(activeTasks);
}

QString assistantCardStatus(int activeTasks, bool enabled, int waitingTasks) {
  if (!enabled) return QStringLiteral("выключен");
  if (waitingTasks >= 1) return QStringLiteral("ждёт ответа");
  if (activeTasks < 1) return QStringLiteral("на связи");
  return QStringLiteral("работает: ") + tasksWord(activeTasks);
}

double assistantBubbleMaxWidth(double w) {
  if (!std::isfinite(w)) return 680;
  return w >= 560 ? w : w * 0.94;
}

double assistantMineMaxWidth(double w) {
  if (!std::isfinite(w)) return 620;
  if (w >= 520) return std::clamp(w * 0.8, 240.0, 960.0);
  return std::min(std::max(w * 0.86, 180.0), w);
}

}  // namespace assistant
