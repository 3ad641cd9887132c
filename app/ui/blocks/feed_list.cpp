#include "ui/blocks/feed_list.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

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

}  // namespace

std::optional<QDate> FeedMemo::dayOf(const Json& message) {
  const std::string* at = rawText(message, "created_at");
  return at ? dayOf(*at) : std::nullopt;
}

std::optional<QDate> FeedMemo::dayOf(const std::string& at) {
  if (at.empty()) return std::nullopt;
  if (const auto found = _days.find(at); found != _days.end()) return found->second;
  // Every stamp seen is kept; a screen sees each message's once.
  if (_days.size() > 200'000) _days.clear();
  std::optional<QDate> day;
  const QString text = QString::fromStdString(at);
  auto when = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!when.isValid()) when = QDateTime::fromString(text, Qt::ISODate);
  if (when.isValid()) day = when.toLocalTime().date();
  _days.emplace(at, day);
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
  if (!r.key.isEmpty() && r.id == (id ? *id : none) && r.createdAt == (at ? *at : none) &&
      r.role == (role ? *role : none) && r.textBytes == bytes)
    return r;
  r.id = id ? *id : none;
  r.createdAt = at ? *at : none;
  r.role = role ? *role : none;
  r.textBytes = bytes;
  r.key = QString::fromStdString(r.id);
  if (r.key.isEmpty()) r.key = QStringLiteral("#") + QString::number(i);
  r.dayKey = QStringLiteral("day-") + r.key;
  r.day = dayOf(r.createdAt);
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
    QString key = row.key, dayKey = row.dayKey;
    // The views stay valid: the memo keeps the row's key, the list a made-up one.
    const bool fresh = seen.insert(row.key);
    // A key of another kind of entry is not a message's either.
    if (!fresh || key.startsWith(QLatin1String("day-")) || key.startsWith(QLatin1String("live-"))) {
      key = QStringLiteral("#") + QString::number(i);
      dayKey = QStringLiteral("day-") + key;
      seen.insert(key);  // shares its text with the entry added below
    }
    if (first || (row.day && row.day != previous)) add(*list, dayKey, FeedEntryKind::day, int(i));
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

namespace {

// Each entry as a paragraph; heights measured lazily from the newest end.
class PlainFeedStandIn final : public QWidget, public ChatFeedView {
 public:
  explicit PlainFeedStandIn(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("feed-stand-in"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
  }

  QWidget* widget() override { return this; }

  void setList(std::shared_ptr<const FeedList> list, Frame frame) override {
    _list = std::move(list);
    _frame = std::move(frame);
    _heights.assign(_list ? _list->entries.size() : 0, -1);
    _clamp();
    update();
  }

  qreal offset() const override { return _offset; }
  void jumpTo(qreal offset) override {
    _offset = offset;
    _clamp();
    update();
    if (_onScroll) _onScroll(_offset);
  }
  void scrolled(std::function<void(qreal)> callback) override { _onScroll = std::move(callback); }

  // The paragraph of an entry.
  QString textOf(const FeedEntry& entry) const {
    const Json* messages = _frame.messages;
    const auto message = [&]() -> const Json* {
      if (!messages || !messages->is_array() || entry.message < 0 ||
          std::size_t(entry.message) >= messages->size())
        return nullptr;
      return &(*messages)[std::size_t(entry.message)];
    };
    switch (entry.kind) {
      case FeedEntryKind::missing:
        return QStringLiteral("Нет связи с сервером");
      case FeedEntryKind::loadingHistory:
        return QStringLiteral("Загружаю историю…");
      case FeedEntryKind::empty:
        return QStringLiteral("Начните разговор");
      case FeedEntryKind::older:
        return QStringLiteral("Загрузить более ранние");
      case FeedEntryKind::day:
        if (const Json* m = message(); m && _frame.dayLabel) return _frame.dayLabel(*m);
        return {};
      case FeedEntryKind::unreadLine:
        return QStringLiteral("Новые сообщения");
      case FeedEntryKind::message:
        if (const Json* m = message()) return jsonString(*m, "text").value_or(QString());
        return {};
      case FeedEntryKind::live:
        return _frame.liveText;
      case FeedEntryKind::typing:
        return QStringLiteral("…");
      case FeedEntryKind::retry:
        return QStringLiteral("Ответ не пришёл");
      case FeedEntryKind::approvals:
        return QStringLiteral("Ждут решения");
      case FeedEntryKind::waiting:
        return QStringLiteral("Ждут отправки");
    }
    return {};
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    std::fill(_heights.begin(), _heights.end(), -1);
    _clamp();
  }

  void wheelEvent(QWheelEvent* event) override {
    jumpTo(_offset + event->angleDelta().y() / 2.0);
    event->accept();
  }

  void paintEvent(QPaintEvent*) override {
    if (!_list) return;
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const auto& t = AppTokens::of(this);
    const QFont font = AppText::body().font();
    p.setFont(font);
    const qreal pad = _list->pad;
    const qreal w = std::max<qreal>(1, std::min<qreal>(width() - 2 * pad, _list->width - 2 * pad));
    const qreal left = (width() - w) / 2;
    // Walk from the newest end upwards.
    qreal bottom = height() + _offset - 16;
    for (int i = int(_list->entries.size()) - 1; i >= 0 && bottom > 0; --i) {
      const qreal h = _height(i, w, font);
      const qreal top = bottom - h;
      if (top < height()) {
        const auto& entry = _list->entries[std::size_t(i)];
        const bool centred = entry.kind != FeedEntryKind::message && entry.kind != FeedEntryKind::live;
        const bool mark = (_frame.searchCurrent && *_frame.searchCurrent == entry.key) ||
                          (_frame.highlightId && *_frame.highlightId == entry.key);
        if (mark || _frame.searchHits.contains(entry.key)) {
          p.setPen(mark ? QPen(t.border, 1) : Qt::NoPen);
          p.setBrush(mark ? t.selected : t.hover);
          p.drawRoundedRect(QRectF(left - 4, top, w + 8, h - 8), 12, 12);
        }
        p.setPen(centred ? t.text3 : t.text);
        p.drawText(QRectF(left, top + 6, w, h - 12),
                   int(Qt::TextWordWrap) | int(centred ? Qt::AlignHCenter : Qt::AlignLeft), textOf(entry));
      }
      bottom = top;
    }
  }

 private:
  qreal _height(int i, qreal w, const QFont& font) {
    auto& h = _heights[std::size_t(i)];
    if (h < 0) {
      const QFontMetricsF fm(font);
      const QString text = textOf(_list->entries[std::size_t(i)]);
      // Long texts are measured by their first screenfuls only.
      h = fm.boundingRect(QRectF(0, 0, w, 1e6), Qt::TextWordWrap, text.left(4000)).height() + 12;
    }
    return h;
  }

  void _clamp() {
    if (!_list) {
      _offset = 0;
      return;
    }
    // Unmeasured rows count as one line each.
    const qreal line = QFontMetricsF(AppText::body().font()).height() + 12;
    qreal total = 32;
    for (qreal h : _heights) total += h < 0 ? line : h;
    _offset = std::clamp<qreal>(_offset, 0, std::max<qreal>(0, total - height()));
  }

  std::shared_ptr<const FeedList> _list;
  Frame _frame;
  std::vector<qreal> _heights;
  qreal _offset = 0;
  std::function<void(qreal)> _onScroll;
};

}  // namespace

ChatFeedView* makePlainFeedStandIn(QWidget* parent) {
  return new PlainFeedStandIn(parent);
}
