#include "ui/blocks/feed_list.h"

#include <QRandomGenerator>
#include <algorithm>
#include <utility>

namespace {

const std::string* rawText(const Json& message, const char* key) {
  const Json* v = jsonFind(message, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// UTF-16 length of UTF-8 bytes: text lengths count UTF-16 code units.
std::size_t utf16Length(const std::string& bytes) {
  std::size_t n = 0;
  for (unsigned char c : bytes) {
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

bool slicedBytes(const std::string& text) {
  if (text.size() <= 600) return false;  // no more code units than bytes
  const std::size_t length = utf16Length(text);
  return length > 1800 || (length > 600 && text.find("```") != std::string::npos);
}

// A stamp's hash for the memo, under a key drawn once per process.
std::uint64_t stampHash(const std::string& at) {
  static const auto key = [] {
    QRandomGenerator* random = QRandomGenerator::system();
    return std::pair<std::uint64_t, std::uint64_t>(random->generate64(), random->generate64());
  }();
  return text_hash::sipHash<1, 3>(at.data(), at.size(), key.first, key.second);
}

}  // namespace

std::optional<QDate> FeedMemo::dayOf(const Json& message) {
  const std::string* at = rawText(message, "created_at");
  return at ? dayOf(*at) : std::nullopt;
}

std::optional<QDate> FeedMemo::dayOf(const std::string& at) {
  if (at.empty()) return std::nullopt;
  const std::uint64_t stamp = stampHash(at);
  if (const auto found = _days.find(stamp); found != _days.end()) return found->second;
  // Every stamp seen is kept; a screen sees each message's once.
  if (_days.size() > 200'000) _days.clear();
  std::optional<QDate> day;
  const QString text = QString::fromStdString(at);
  auto when = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!when.isValid()) when = QDateTime::fromString(text, Qt::ISODate);
  if (when.isValid()) day = when.toLocalTime().date();
  _days.emplace(stamp, day);
  return day;
}

const FeedMemo::Row& FeedMemo::row(std::size_t i, const Json& message) {
  if (_rows.size() <= i) _rows.resize(i + 1);
  Row& r = _rows[i];
  static const std::string none;
  // One pass over the record's keys (they are kept in a list, not a map).
  const std::string *id = nullptr, *at = nullptr, *role = nullptr, *text = nullptr;
  for (auto it = message.begin(); it != message.end(); ++it) {
    if (!it->is_string()) continue;
    const std::string& k = it.key();
    const std::string* v = &it->get_ref<const std::string&>();
    if (k == "id") id = v;
    else if (k == "text") text = v;
    else if (k == "role") role = v;
    else if (k == "created_at") at = v;
  }
  const std::size_t bytes = text ? text->size() : 0;
  const bool anonymous = !id || id->empty();
  const std::uint64_t stamp = at && !at->empty() ? stampHash(*at) : 0;
  const bool sameId =
      anonymous ? r.anonymous : !r.anonymous && QAnyStringView::equal(r.key, QUtf8StringView(*id));
  if (!r.key.isEmpty() && sameId && r.stamp == stamp && r.role == (role ? *role : none) && r.textBytes == bytes)
    return r;
  r.anonymous = anonymous;
  r.key = anonymous ? QStringLiteral("#") + QString::number(i) : QString::fromStdString(*id);
  r.role = role ? *role : none;
  r.stamp = stamp;
  r.textBytes = bytes;
  r.day = at ? dayOf(*at) : std::nullopt;
  r.sliced = r.role == "assistant" && text && slicedBytes(*text);
  return r;
}

bool isSlicedAssistantReply(const QString& text) {
  return text.size() > 1800 || (text.size() > 600 && text.contains(QStringLiteral("```")));
}

int FeedList::indexOf(const QString& key) const {
  if (entries.empty()) return -1;
  if (_slots.empty()) {
    std::size_t size = 16;
    while (size < entries.size() * 2) size *= 2;
    _slots.assign(size, -1);
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const QString& k = entries[i].key;
      for (std::size_t s = TextKeyHash{}(k) & mask;; s = (s + 1) & mask) {
        int& slot = _slots[s];
        if (slot < 0 || entries[std::size_t(slot)].key == k) {
          slot = int(i);
          break;
        }
      }
    }
  }
  const std::size_t mask = _slots.size() - 1;
  for (std::size_t s = TextKeyHash{}(key) & mask;; s = (s + 1) & mask) {
    const int slot = _slots[s];
    if (slot < 0 || entries[std::size_t(slot)].key == key) return slot;
  }
}

namespace {

// Keys seen while a list is made, in one flat table (no allocation per
// key): views of strings that outlive it. Holds at most `most` keys.
class SeenKeys {
 public:
  explicit SeenKeys(std::size_t most) {
    std::size_t size = 16;
    while (size < most * 2) size *= 2;
    _slots.resize(size);
  }
  // Whether `key` was not there before.
  bool insert(QStringView key) {
    const std::size_t hash = TextKeyHash{}(key), mask = _slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = _slots[i];
      if (!slot.used) {
        slot = Slot{hash, key, true};
        return true;
      }
      if (slot.hash == hash && slot.key == key) return false;
    }
  }

 private:
  struct Slot {
    std::size_t hash = 0;
    QStringView key;
    bool used = false;
  };
  std::vector<Slot> _slots;
};

void add(FeedList& list, const QString& key, FeedEntryKind kind, int message = -1, bool sliced = false) {
  if (sliced) list.sliced.insert(key);
  list.entries.push_back(FeedEntry{key, kind, message, sliced});
}

}  // namespace

std::shared_ptr<FeedList> makeFeedList(const FeedFacts& facts, FeedMemo& memo) {
  auto list = std::make_shared<FeedList>();
  static const Json none = Json::array();
  const Json& messages = facts.messages && facts.messages->is_array() ? *facts.messages : none;
  const bool noMessages = messages.empty();
  const bool live = facts.liveId.has_value();
  list->entries.reserve(messages.size() * 2 + 8);
  memo.reserve(messages.size());

  if (facts.missing && noMessages)
    add(*list, QStringLiteral("missing"), FeedEntryKind::missing);
  else if (noMessages && !live && !facts.waiting && facts.loading)
    add(*list, QStringLiteral("loading-history"), FeedEntryKind::loadingHistory);
  else if (noMessages && !live && !facts.waiting && !facts.loading)
    add(*list, QStringLiteral("empty"), FeedEntryKind::empty);
  if (facts.moreOlder) add(*list, QStringLiteral("older"), FeedEntryKind::older);

  // Ids seen twice keep the first row; later ones show under their place.
  // A message may add its key and one made up for it.
  SeenKeys seen(messages.size() * 2 + 16);
  for (const char16_t* taken : {u"missing", u"loading-history", u"empty", u"older", u"unread-line", u"typing",
                                u"retry", u"approvals", u"waiting"})
    seen.insert(QStringView(taken));
  std::optional<QDate> previous;
  bool first = true;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Json& message = messages[i];
    if (!message.is_object() || (facts.hidden && facts.hidden(message))) continue;
    const FeedMemo::Row& row = memo.row(i, message);
    QString key = row.key;
    // The views stay valid: the memo keeps the row's key, the list a made-up one.
    const bool fresh = seen.insert(row.key);
    // A key of another kind of entry is not a message's either.
    if (!fresh || key.startsWith(QLatin1String("day-")) || key.startsWith(QLatin1String("live-"))) {
      key = QStringLiteral("#") + QString::number(i);
      seen.insert(key);  // shares its text with the entry added below
    }
    if (first || (row.day && row.day != previous)) add(*list, QStringLiteral("day-") + key, FeedEntryKind::day, int(i));
    first = false;
    if (row.day) previous = row.day;
    if (facts.unreadFrom && *facts.unreadFrom == key)
      add(*list, QStringLiteral("unread-line"), FeedEntryKind::unreadLine, int(i));
    add(*list, key, FeedEntryKind::message, int(i), row.sliced);
  }
  if (live)
    add(*list, QStringLiteral("live-") + *facts.liveId, FeedEntryKind::live, -1,
        isSlicedAssistantReply(facts.liveText));
  if (facts.assistantChat && !live && facts.sending) add(*list, QStringLiteral("typing"), FeedEntryKind::typing);
  if (facts.canRetry) add(*list, QStringLiteral("retry"), FeedEntryKind::retry);
  if (facts.assistantChat && facts.approvals) add(*list, QStringLiteral("approvals"), FeedEntryKind::approvals);
  if (facts.waiting) add(*list, QStringLiteral("waiting"), FeedEntryKind::waiting);
  list->entries.shrink_to_fit();  // the room kept for day entries a long chat mostly does not use
  return list;
}

QString dayLabel(const QDate& day, const QDate& today) {
  static const char* const months[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                       "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
  static const char* const shortMonths[] = {"янв.", "февр.", "мар.", "апр.", "мая",  "июн.",
                                            "июл.", "авг.",  "сент.", "окт.", "нояб.", "дек."};
  if (!day.isValid()) return {};
  if (day == today) return QStringLiteral("Сегодня");
  if (day == today.addDays(-1)) return QStringLiteral("Вчера");
  const int m = day.month() - 1;
  if (day.year() == today.year()) return QString::number(day.day()) + u' ' + QString::fromUtf8(months[m]);
  return QString::number(day.day()) + u' ' + QString::fromUtf8(shortMonths[m]) + u' ' +
         QString::number(day.year());
}
