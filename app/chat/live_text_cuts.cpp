#include "chat/live_text_cuts.h"

#include <algorithm>
#include <cstring>

bool sameUnits(QStringView a, QStringView b) {
  if (a.size() != b.size()) return false;
  if (a.isEmpty() || a.data() == b.data()) return true;
  return std::memcmp(a.data(), b.data(), std::size_t(a.size()) * sizeof(QChar)) == 0;
}

std::vector<LiveTextSpan> cutLiveText(const QString& text, const LiveTextSeals& sealed, LiveTextCutting& last) {
  std::vector<LiveTextSpan> segments;
  qsizetype from = 0, cut = 0;
  std::size_t seal = 0;
  const qsizetype known = last.before.size();
  // The seals since then must end past the kept cut (they are in order), as a
  // growing end sealed after it does.
  const auto sealsKept = [&] {
    if (sealed.size() < last.sealed.size() || !std::equal(last.sealed.begin(), last.sealed.end(), sealed.begin()))
      return false;
    if (sealed.size() == last.sealed.size()) return true;
    const auto& added = sealed[last.sealed.size()];
    return added.first + added.second > known;
  };
  if (known > 0 && known <= text.size() && sealsKept() && sameUnits(QStringView(text).first(known), last.before)) {
    segments = last.segments;
    from = last.from;
    cut = known;
    seal = last.seal;
  }
  // A cut is made outside a fence only, so a cutting goes on outside one.
  bool inFence = false;
  qsizetype line = cut;
  const qsizetype startCut = cut;
  while (line < text.size()) {
    qsizetype end = text.indexOf(u'\n', line);
    if (end < 0) break;
    const QStringView l = QStringView(text).mid(line, end - line);
    if (l.startsWith(QLatin1String("```")) || l.startsWith(QLatin1String("~~~"))) inFence = !inFence;
    // A blank line outside a fence ends a paragraph.
    if (!inFence && l.isEmpty() && end + 1 < text.size()) {
      cut = end + 1;
      while (seal < sealed.size() && sealed[seal].first + sealed[seal].second < cut) ++seal;
      const std::pair<qsizetype, qsizetype> s = seal < sealed.size() ? sealed[seal] : std::pair<qsizetype, qsizetype>(-1, -1);
      const bool sealAt = seal < sealed.size() && s.first + s.second == cut && s.first >= from &&
                          (s.first == 0 || (s.first >= 2 && text[s.first - 1] == u'\n' && text[s.first - 2] == u'\n'));
      if (sealAt) {
        if (s.first > from) segments.push_back({from, s.first - from});
        segments.push_back({s.first, s.second, true});
        from = cut;
        ++seal;
      } else if (cut - from >= 1000) {
        segments.push_back({from, cut - from});
        from = cut;
      }
    }
    line = end + 1;
  }
  if (cut != startCut || last.before.size() != cut) {
    last.before = text.left(cut);
    last.segments = segments;
    last.from = from;
    last.seal = seal;
    last.sealed = sealed;
  }
  if (cut > from) segments.push_back({from, cut - from});
  const qsizetype rest = std::max(from, cut);
  segments.push_back({rest, text.size() - rest});
  return segments;
}

