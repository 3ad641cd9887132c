#include "reply_extras/podcast.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "core/json.h"
#include "reply/rich_blocks.h"

namespace reply_extras {

namespace {

std::optional<double> finite(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Whether a start fits: within the duration and not before the last one kept.
template <class T>
bool fits(double start, double duration, const std::vector<T>& kept) {
  return start >= 0 && start <= duration && (kept.empty() || start >= kept.back().start);
}

}  // namespace

std::optional<PodcastBlock> PodcastBlock::parse(const QString& body) {
  const Json root = jsonParseOrDiscarded(body);
  if (!root.is_object()) return std::nullopt;
  static const QRegularExpression uuid(QStringLiteral(
      "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
  PodcastBlock b;
  const auto title = rich::cardText(root, "title", 120);
  const Json* audio = jsonFind(root, "audio");
  const auto duration = finite(jsonFind(root, "duration_sec"));
  if (!title || !audio || !audio->is_string() || !duration) return std::nullopt;
  b.audio = jsonQString(*audio);
  if (!uuid.match(b.audio).hasMatch() || *duration < kMinSeconds || *duration > kMaxSeconds) return std::nullopt;
  b.title = *title;
  b.duration = *duration;

  if (const Json* hosts = jsonFind(root, "hosts"); hosts && hosts->is_array()) {
    std::map<QString, QString> seen;
    for (std::size_t i = 0; i < std::min<std::size_t>(2, hosts->size()); ++i) {
      const Json& h = (*hosts)[i];
      if (!h.is_object()) continue;
      const QString id = jsonText(h, "id");
      if ((id != u"A" && id != u"B") || !jsonString(h, "id") || seen.count(id)) continue;
      seen[id] = rich::cardText(h, "name", 30).value_or(QString());
    }
    for (const auto& [id, name] : seen)
      if (!name.isEmpty()) b.hosts[id] = name;
  }

  if (const Json* list = jsonFind(root, "chapters"); list && list->is_array()) {
    for (const Json& c : *list) {
      if (int(b.chapters.size()) >= kMaxChapters) break;
      if (!c.is_object()) continue;
      const auto start = finite(jsonFind(c, "t"));
      const auto name = rich::cardText(c, "title", 90);
      if (!start || !name || !fits(*start, b.duration, b.chapters)) continue;
      b.chapters.push_back({*start, *name});
    }
  }

  if (const Json* list = jsonFind(root, "lines"); list && list->is_array()) {
    for (const Json& l : *list) {
      if (int(b.lines.size()) >= kMaxLines) break;
      if (!l.is_object()) continue;
      const Json* h = jsonFind(l, "h");
      if (!h || !h->is_string()) continue;
      const QString speaker = jsonQString(*h);
      if (speaker != u"A" && speaker != u"B") continue;
      const auto start = finite(jsonFind(l, "t"));
      const auto text = rich::cardText(l, "text", 300);
      if (!start || !text || !fits(*start, b.duration, b.lines)) continue;
      b.lines.push_back({speaker, *start, *text});
    }
  }
  b.subtitle = rich::cardText(root, "subtitle", 160);
  return b;
}

int PodcastBlock::lineAt(double at) const {
  const auto after = std::upper_bound(lines.begin(), lines.end(), at + 0.05,
                                      [](double t, const PodcastLine& l) { return t < l.start; });
  return int(after - lines.begin()) - 1;
}

QString podcastClock(double seconds) {
  const qint64 s = std::isfinite(seconds) && seconds > 0 ? qint64(std::min(seconds, 1e15)) : 0;
  const qint64 h = s / 3600, m = s / 60, ss = s % 60;
  if (h == 0) return QStringLiteral("%1:%2").arg(m).arg(ss, 2, 10, QChar(u'0'));
  return QStringLiteral("%1:%2:%3").arg(h).arg(m % 60, 2, 10, QChar(u'0')).arg(ss, 2, 10, QChar(u'0'));
}

}  // namespace reply_extras
