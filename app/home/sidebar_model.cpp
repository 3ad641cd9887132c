// The sidebar's item list: which chats and projects stand in which section,
// in which order and under which key. Everything is derived from the state on
// each build, in a few passes over the lists: rows are held as pointers into
// the state's lists and copied into SideList::records only when listed.

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <algorithm>
#include <deque>
#include <string>
#include <unordered_map>

#include "dialogs/chat_actions_shared.h"
#include "chat/chat_header.h"
#include "core/js_text.h"
#include "home/day_groups.h"
#include "home/sidebar_items.h"
#include "media/media_composer.h"
#include "media_studio/media_icon.h"
#include "state/assistant_hub.h"
#include "state/federation.h"
#include "state/lists_face.h"
#include "state/project_tree.h"
#include "state/thread_lists.h"

namespace home {

namespace {

using Rows = std::vector<const Json*>;

constexpr int kPlainRecent = 10;
constexpr int kProjectChats = 8;
constexpr int kOldServerLimit = 200;

const std::string* textOf(const Json& row, const char* key) {
  const Json* v = jsonFind(row, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// An id as shown in keys: the text, or the printed form of a number.
QString idText(const Json& record) {
  const Json* v = jsonFind(record, "id");
  if (!v || v->is_null()) return {};
  if (v->is_string()) return QString::fromStdString(v->get_ref<const std::string&>());
  if (v->is_number()) return QString::fromStdString(v->dump());
  return {};
}

// A title on one line, as given otherwise.
QString oneLineTitle(const Json& record) {
  const Json* v = jsonFind(record, "title");
  if (!v || v->is_null()) return {};
  QString t = jsonTextForm(*v);
  for (QChar& c : t)
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028) || c == QChar(0x2029))
      c = QLatin1Char(' ');
  return t;
}

// ---- Times ------------------------------------------------------------------

bool digits(const std::string& s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

qint64 daysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const qint64 era = (y >= 0 ? y : y - 399) / 400;
  const qint64 yoe = y - era * 400;
  const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// An ISO-8601 time as milliseconds since the epoch, read as parseServerTime reads
// it; none when unreadable. Times without a zone go through parseServerTime for
// the local zone's rules.
std::optional<qint64> timeOf(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  const std::string& s = v->get_ref<const std::string&>();
  auto slow = [v]() -> std::optional<qint64> {
    const auto t = parseServerTime(*v);
    return t ? std::optional<qint64>(t->toMSecsSinceEpoch()) : std::nullopt;
  };
  int y, mo, d, h = 0, mi = 0, sec = 0, ms = 0;
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  std::size_t at = 10;
  if (at == s.size()) return slow();
  if (s[at] != 'T' && s[at] != 't' && s[at] != ' ') return std::nullopt;
  if (!digits(s, at + 1, 2, h) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, mi))
    return std::nullopt;
  at += 6;
  if (at < s.size() && s[at] == ':') {
    if (!digits(s, at + 1, 2, sec)) return std::nullopt;
    at += 3;
    if (at < s.size() && (s[at] == '.' || s[at] == ',')) {
      std::size_t end = at + 1;
      while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
      if (end == at + 1) return std::nullopt;
      int scale = 100;
      for (std::size_t i = at + 1; i < end && i < at + 4; ++i, scale /= 10) ms += (s[i] - '0') * scale;
      at = end;
    }
  }
  if (at < s.size() && s[at] == ' ') ++at;
  int offset = 0;
  if (at == s.size()) return slow();
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    const int sign = s[at] == '-' ? -1 : 1;
    int oh = 0, om = 0;
    if (!digits(s, at + 1, 2, oh)) return std::nullopt;
    at += 3;
    if (at < s.size()) {
      if (s[at] == ':') ++at;
      if (!digits(s, at, 2, om)) return std::nullopt;
      at += 2;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  if (!QDate::isValid(y, mo, d) || !QTime::isValid(h, mi, sec, ms)) return std::nullopt;
  return (daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec - offset) * 1000 + ms;
}

// Later first, absent last; 0 for a tie.
int compareDesc(const std::optional<qint64>& a, const std::optional<qint64>& b) {
  if (!a && !b) return 0;
  if (!a) return 1;
  if (!b) return -1;
  if (*a == *b) return 0;
  return *a > *b ? -1 : 1;
}

// ---- Federation facts of projects ---------------------------------------------

using chat_actions::isMirrorProject;
using chat_actions::isSharedProject;

QString fedText(const Json& map, const char* key) {
  const Json* v = jsonFind(map, key);
  return v && !v->is_null() ? jsonTextForm(*v) : QString();
}

QString fedServerName(const Json& map) {
  return jsonPresent(map, "server_name") ? fedText(map, "server_name") : fedText(map, "server");
}

QString projectHostCaption(const Json& project) {
  const Json* f = jsonFind(project, "federated");
  if (!f || !f->is_object()) return {};
  const QString side = fedText(*f, "side");
  if (side == QLatin1String("mirror")) {
    const QString name = fedText(*f, "owner_name");
    const QString owner = jsTrim(name).isEmpty() ? fedText(*f, "owner_handle") : name;
    return QStringLiteral("Проект на сервере ") + fedServerName(*f) + QStringLiteral(" · хозяин ") + owner;
  }
  if (side == QLatin1String("host")) {
    QStringList names;
    if (const Json* servers = jsonFind(*f, "servers"); servers && servers->is_array())
      for (const Json& s : *servers)
        if (s.is_object()) {
          const QString name = fedServerName(s);
          if (!names.contains(name)) names << name;
        }
    if (!names.isEmpty()) return QStringLiteral("Открыт серверу ") + names.join(QStringLiteral(", "));
  }
  return {};
}



// ---- Per-build facts ------------------------------------------------------------

// The members of a chat row the sidebar reads, found in one walk over it.
struct Fields {
  const Json *id = nullptr, *projectId = nullptr, *shared = nullptr, *federated = nullptr, *pinnedAt = nullptr,
             *pinnedTop = nullptr, *archived = nullptr, *running = nullptr, *unread = nullptr,
             *markedUnread = nullptr, *lastUserAt = nullptr, *updatedAt = nullptr, *local = nullptr;
};

bool isTrue(const Json* v) { return v && v->is_boolean() && v->get<bool>(); }
bool present(const Json* v) { return v && !v->is_null(); }
const std::string* textIn(const Json* v) { return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr; }

Fields fieldsOf(const Json& row) {
  Fields fx;
  if (!row.is_object()) return fx;
  // The first of a repeated key wins, as find() does.
  auto take = [](const Json*& slot, const Json& v) {
    if (!slot) slot = &v;
  };
  for (auto it = row.begin(); it != row.end(); ++it) {
    const std::string& k = it.key();
    const Json& v = it.value();
    switch (k.size()) {
      case 2:
        if (k == "id") take(fx.id, v);
        break;
      case 5:
        if (k == "local") take(fx.local, v);
        break;
      case 6:
        if (k == "shared") take(fx.shared, v);
        else if (k == "unread") take(fx.unread, v);
        break;
      case 7:
        if (k == "running") take(fx.running, v);
        break;
      case 8:
        if (k == "archived") take(fx.archived, v);
        break;
      case 9:
        if (k == "federated") take(fx.federated, v);
        else if (k == "pinned_at") take(fx.pinnedAt, v);
        break;
      case 10:
        if (k == "project_id") take(fx.projectId, v);
        else if (k == "pinned_top") take(fx.pinnedTop, v);
        else if (k == "updated_at") take(fx.updatedAt, v);
        break;
      case 12:
        if (k == "last_user_at") take(fx.lastUserAt, v);
        break;
      case 13:
        if (k == "marked_unread") take(fx.markedUnread, v);
        break;
      default:
        break;
    }
  }
  return fx;
}

// What builds read of every chat row of a list: the members, the id and the
// times, each found on first use. Kept while the state holds the same list (a
// list is never changed in place: a change makes a new one).
struct KeptRows {
  std::weak_ptr<const Json> list;
  const Json* first = nullptr;
  std::vector<Fields> fields;
  std::vector<std::optional<QString>> ids;
  std::vector<std::optional<std::optional<qint64>>> lastUser, updated;
  // Per row: the place of the first row with its id (made once for all rows),
  // its key of the last build, and the mark of the last run of rows it was met in.
  std::vector<int> firstOfId;
  std::vector<QString> keys;
  std::vector<unsigned> met;
  unsigned run = 0;
};

KeptRows& keptRowsOf(const std::shared_ptr<const Json>& list) {
  static KeptRows kept;
  const Json* first = list && list->is_array() ? list->get_ref<const Json::array_t&>().data() : nullptr;
  if (kept.list.lock() == list && kept.first == first && (!list || kept.fields.size() == list->size()))
    return kept;
  kept = KeptRows{};
  kept.list = list;
  kept.first = first;
  if (first) {
    const auto& rows = list->get_ref<const Json::array_t&>();
    kept.fields.reserve(rows.size());
    for (const Json& row : rows) kept.fields.push_back(fieldsOf(row));
    kept.ids.resize(rows.size());
    kept.lastUser.resize(rows.size());
    kept.updated.resize(rows.size());
    kept.keys.resize(rows.size());
    kept.met.resize(rows.size());
  }
  return kept;
}

// What the build reads of the state once: the open chat, the assistant,
// the archive, the members of every chat row and the running and unread
// marks of projects (as projectRunning and projectUnread decide them, over
// one pass of the list).
class Facts {
 public:
  explicit Facts(const ListsFace& s) : s(s), archived(s.projects(), s.archivedProjects()) {
    if (const AssistantHub* hub = s.assistant()) {
      if (auto id = hub->threadId()) assistantChat = id->toStdString();
      tasksProject = hub->tasksProjectId();
    }
    if (auto id = s.openChatId()) {
      openId = *id;
      open = id->toStdString();
    }
    followed = s.replyFollowed();
    _list = s.threadsShared();
    _kept = &keptRowsOf(_list);
    _first = _kept->first;
    for (const Fields& fx : _kept->fields) {
      if (isTrue(fx.archived)) continue;
      const std::string* project = textIn(fx.projectId);
      if (!project) continue;
      const bool run = running(fx);
      Rows& r = _byProject[*project];
      r.anyRunning |= run;
      r.anyUnread |= unread(fx, run);
      r.unreadFlagIdle |= !run && isTrue(fx.unread);
    }
  }

  // The members of a row: kept for the chat list, found again for others.
  const Fields& fields(const Json& row) const {
    if (const int i = keptAt(row); i >= 0) return _kept->fields[std::size_t(i)];
    auto it = _other.find(&row);
    if (it == _other.end()) it = _other.emplace(&row, fieldsOf(row)).first;
    return it->second;
  }
  const std::vector<Fields>& threadFields() const { return _kept->fields; }
  // The id and times of a row, read once per list for the chat list's rows.
  QString chatIdOf(const Json& row) const;
  std::optional<qint64> lastUserOf(const Json& row) const;
  std::optional<qint64> updatedOf(const Json& row) const;
  // The same for the i-th row of the chat list.
  std::optional<qint64> lastUserAt(std::size_t i) const {
    auto& t = _kept->lastUser[i];
    if (!t) t = timeOf(_kept->fields[i].lastUserAt);
    return *t;
  }

  // The place in the chat list of the first row with this row's id; -1 for
  // a row of another list.
  int firstWithId(const Json& row) const {
    const int i = keptAt(row);
    if (i < 0) return -1;
    if (_kept->firstOfId.empty()) {
      const std::size_t n = _kept->fields.size();
      QHash<QString, int> first;
      first.reserve(qsizetype(n));
      _kept->firstOfId.resize(n);
      for (std::size_t k = 0; k < n; ++k) {
        const QString id = chatIdOf((*_list)[k]);
        auto at = first.constFind(id);
        if (at == first.cend()) at = first.insert(id, int(k));
        _kept->firstOfId[k] = *at;
      }
    }
    return _kept->firstOfId[std::size_t(i)];
  }
  QString chatIdAt(int i) const { return chatIdOf((*_list)[std::size_t(i)]); }
  // A fresh mark for a run of rows, and the marks of the chat list's rows.
  unsigned newRun() const {
    if (++_kept->run == 0) {
      std::fill(_kept->met.begin(), _kept->met.end(), 0u);
      _kept->run = 1;
    }
    return _kept->run;
  }
  unsigned& metAt(int i) const { return _kept->met[std::size_t(i)]; }
  const std::vector<unsigned>& met() const { return _kept->met; }

  // A chat row's key, the prefix and the id; the same text as the last build
  // made for the row is handed out again.
  template <typename Prefix>
  QString chatKey(Prefix prefix, const QString& id, const Json& row) const {
    const int i = keptAt(row);
    auto make = [&] {
      QString key;
      key.reserve(prefix.size() + id.size());
      key += prefix;
      key += id;
      return key;
    };
    if (i < 0) return make();
    QString& kept = _kept->keys[std::size_t(i)];
    if (kept.size() != prefix.size() + id.size() || !kept.startsWith(prefix) ||
        QStringView(kept).sliced(prefix.size()) != id)
      kept = make();
    return kept;
  }

  bool isOpen(const Fields& fx) const {
    if (!openId) return false;
    const std::string* id = textIn(fx.id);
    return id && *id == open;
  }
  bool isAssistant(const Fields& fx) const {
    if (!assistantChat) return false;
    const std::string* id = textIn(fx.id);
    return id && *id == *assistantChat;
  }
  bool isTasksProject(const std::optional<QString>& id) const { return id && tasksProject == id; }
  bool running(const Fields& fx) const { return isTrue(fx.running) || (followed && isOpen(fx)); }
  bool unread(const Fields& fx, bool run) const {
    return !run && isTrue(fx.unread) && (!isOpen(fx) || isTrue(fx.markedUnread));
  }
  bool running(const Json& row) const { return running(fields(row)); }
  bool unread(const Json& row, bool run) const { return unread(fields(row), run); }
  bool inArchivedProject(const std::optional<QString>& id) const { return archived.contains(id); }

  bool projectRunning(const Json& p) const {
    const auto id = jsonString(p, "id");
    if (jsonTrue(p, "archived") || archived.contains(id)) return false;
    if (jsonTrue(p, "running")) return true;
    if (followed && openId && id && jsonString(s.openChat(), "project_id") == id) return true;
    return rowsOf(id).anyRunning;
  }

  bool projectUnread(const Json& p) const {
    const auto id = jsonString(p, "id");
    if (jsonTrue(p, "archived") || archived.contains(id)) return false;
    const Rows r = rowsOf(id);
    if (r.anyUnread) return true;
    const auto count = jsonInteger(p, "unread_count");
    if (!count) return jsonTrue(p, "unread") && !r.unreadFlagIdle;
    return *count > discount(id);
  }

  const ListsFace& s;
  std::optional<std::string> assistantChat;
  std::optional<QString> tasksProject;
  std::optional<QString> openId;
  std::string open;
  bool followed = false;

 private:
  struct Rows {
    bool anyUnread = false, anyRunning = false, unreadFlagIdle = false;
  };
  Rows rowsOf(const std::optional<QString>& id) const {
    if (!id) return {};
    const auto it = _byProject.find(id->toStdString());
    return it == _byProject.end() ? Rows{} : it->second;
  }
  int discount(const std::optional<QString>& projectId) const {
    const Json& cur = s.openChat();
    if (!openId || !projectId || jsonString(cur, "project_id") != projectId) return 0;
    if (jsonTrue(cur, "running") || !jsonTrue(cur, "unread")) return 0;
    return !jsonTrue(cur, "marked_unread") || followed ? 1 : 0;
  }

  project_tree::ArchivedProjects archived;
  std::unordered_map<std::string, Rows> _byProject;
  int keptAt(const Json& row) const {
    if (!_first || &row < _first || &row >= _first + _kept->fields.size()) return -1;
    return int(&row - _first);
  }

  std::shared_ptr<const Json> _list;  // holds the kept rows' list while the build runs
  KeptRows* _kept = nullptr;
  const Json* _first = nullptr;
  mutable std::unordered_map<const Json*, Fields> _other;
};

// "shared", or the mirror of a chat hosted elsewhere.
bool sharedChat(const Json& chat, const Fields& fx) {
  return isTrue(fx.shared) || (fx.federated && fx.federated->is_object() && isMirrorChat(chat));
}

QString idOf(const Fields& fx) {
  if (!present(fx.id)) return {};
  if (fx.id->is_string()) return QString::fromStdString(fx.id->get_ref<const std::string&>());
  if (fx.id->is_number()) return QString::fromStdString(fx.id->dump());
  return {};
}

// One chat of a list with what ordering, grouping and marks need.
struct Chat {
  const Json* row = nullptr;
  const Fields* fx = nullptr;
  QString id;
  bool running = false;
  bool unread = false;
  std::optional<qint64> lastUser, updated;
};

QString Facts::chatIdOf(const Json& row) const {
  const int i = keptAt(row);
  if (i < 0) return idOf(fields(row));
  auto& id = _kept->ids[std::size_t(i)];
  if (!id) id = idOf(_kept->fields[std::size_t(i)]);
  return *id;
}

std::optional<qint64> Facts::lastUserOf(const Json& row) const {
  const int i = keptAt(row);
  if (i < 0) return timeOf(fields(row).lastUserAt);
  auto& t = _kept->lastUser[std::size_t(i)];
  if (!t) t = timeOf(_kept->fields[std::size_t(i)].lastUserAt);
  return *t;
}

std::optional<qint64> Facts::updatedOf(const Json& row) const {
  const int i = keptAt(row);
  if (i < 0) return timeOf(fields(row).updatedAt);
  auto& t = _kept->updated[std::size_t(i)];
  if (!t) t = timeOf(_kept->fields[std::size_t(i)].updatedAt);
  return *t;
}

Chat chatOf(const Facts& f, const Json& row) {
  Chat c;
  c.row = &row;
  c.fx = &f.fields(row);
  c.id = f.chatIdOf(row);
  c.running = f.running(*c.fx);
  c.unread = f.unread(*c.fx, c.running);
  c.lastUser = f.lastUserOf(row);
  // "updated_at" counts only without a last user message, or for unread ordering.
  if (!c.lastUser || c.unread) c.updated = f.updatedOf(row);
  return c;
}

using SortKey = project_tree::SidebarKey<qint64>;

bool sameKey(const SortKey& a, const SortKey& b) {
  return a.band == b.band && a.pinnedTime == b.pinnedTime && a.pinned == b.pinned && a.activity == b.activity;
}

// The sidebar order of the keys. The order depends on the keys alone, so the
// last few orders of long lists are kept by their keys: a rebuild over the
// same rows compares instead of sorting.
const std::vector<std::size_t>& orderOf(const std::vector<SortKey>& keys) {
  constexpr std::size_t kLong = 64, kKept = 8;
  struct Kept {
    std::vector<SortKey> keys;
    std::vector<std::size_t> order;
  };
  static std::deque<Kept> kept;
  static std::vector<std::size_t> order;
  if (keys.size() < kLong) {
    order = project_tree::sidebarOrder(keys, compareDesc);
    return order;
  }
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->keys.size() != keys.size() || !std::equal(keys.begin(), keys.end(), it->keys.begin(), sameKey))
      continue;
    // The latest use goes last.
    std::rotate(it, it + 1, kept.end());
    return kept.back().order;
  }
  if (kept.size() >= kKept) kept.pop_front();
  kept.push_back(Kept{keys, project_tree::sidebarOrder(keys, compareDesc)});
  return kept.back().order;
}

// The chat ids met in one run of rows. Rows of the chat list are told by the
// first row with their id; once a row of another list comes, by id.
class Seen {
 public:
  explicit Seen(const Facts& f) : _f(f), _run(f.newRun()) {}
  Seen(const Seen&) = delete;
  Seen& operator=(const Seen&) = delete;

  // True the first time a chat's id comes.
  bool insert(const Chat& c) {
    if (!_byId) {
      if (const int first = _f.firstWithId(*c.row); first >= 0) {
        unsigned& met = _f.metAt(first);
        if (met == _run) return false;
        met = _run;
        return true;
      }
      _byId = true;
      const std::vector<unsigned>& met = _f.met();
      for (std::size_t i = 0; i < met.size(); ++i)
        if (met[i] == _run) _ids.insert(_f.chatIdAt(int(i)));
    }
    if (_ids.contains(c.id)) return false;
    _ids.insert(c.id);
    return true;
  }

 private:
  const Facts& _f;
  const unsigned _run;
  bool _byId = false;
  QSet<QString> _ids;
};

// The order of sortSidebarThreads: running, unread, pinned, the rest; newest
// first within a band, ties in list order.
void sortChats(std::vector<Chat>& chats) {
  if (chats.size() <= 1) return;
  // Long lists come every rebuild: their keys go into the same buffer.
  static std::vector<SortKey> keys;
  keys.clear();
  keys.reserve(chats.size());
  for (const Chat& c : chats) {
    const Fields& fx = *c.fx;
    SortKey k;
    k.pinnedTime = present(fx.pinnedAt);
    k.pinned = k.pinnedTime ? timeOf(fx.pinnedAt) : std::nullopt;
    k.band = c.running ? 0 : c.unread ? 1 : (k.pinnedTime || isTrue(fx.pinnedTop)) ? 2 : 3;
    if (k.band == 1)
      k.activity = !c.lastUser ? c.updated : !c.updated ? c.lastUser : std::max(*c.lastUser, *c.updated);
    else
      k.activity = c.lastUser ? c.lastUser : c.updated;
    keys.push_back(k);
  }
  const std::vector<std::size_t>& order = orderOf(keys);
  // In place, one cycle of the order at a time: place j takes the chat at order[j].
  std::vector<bool> placed(chats.size());
  for (std::size_t i = 0; i < chats.size(); ++i) {
    if (placed[i]) continue;
    Chat first = std::move(chats[i]);
    std::size_t j = i;
    while (true) {
      placed[j] = true;
      const std::size_t from = order[j];
      if (from == i) {
        chats[j] = std::move(first);
        break;
      }
      chats[j] = std::move(chats[from]);
      j = from;
    }
  }
}

// ---- Projects -------------------------------------------------------------------

// The order of sortProjectsByActivity over the chat list.
std::vector<const Json*> byActivity(std::vector<const Json*> projects, const Facts& facts) {
  const int n = int(projects.size());
  if (n <= 1) return projects;
  const bool reported = std::any_of(projects.begin(), projects.end(),
                                    [](const Json* p) { return timeOf(jsonFind(*p, "last_activity_at")).has_value(); });
  if (!reported) return projects;
  std::vector<std::optional<qint64>> activity(n);
  auto raise = [&](int i, const std::optional<qint64>& t) {
    if (t && (!activity[i] || *t > *activity[i])) activity[i] = t;
  };
  std::unordered_map<std::string, int> index;  // later records win
  for (int i = 0; i < n; ++i) {
    raise(i, timeOf(jsonFind(*projects[i], "last_activity_at")));
    raise(i, timeOf(jsonFind(*projects[i], "created_at")));
    if (const std::string* id = textOf(*projects[i], "id")) index[*id] = i;
  }
  const std::vector<Fields>& chats = facts.threadFields();
  for (std::size_t c = 0; c < chats.size(); ++c) {
    const Fields& chat = chats[c];
    const std::string* pid = textIn(chat.projectId);
    if (!pid || isTrue(chat.archived)) continue;
    const auto it = index.find(*pid);
    if (it != index.end()) raise(it->second, facts.lastUserAt(c));
  }
  std::vector<int> parents(n, -1);
  for (int i = 0; i < n; ++i)
    if (const std::string* pid = textOf(*projects[i], "parent_id"))
      if (const auto it = index.find(*pid); it != index.end()) parents[i] = it->second;
  std::vector<int> metOnWalk(n, -1);
  for (int i = 0; i < n; ++i) {
    if (!activity[i]) continue;
    const auto t = activity[i];
    metOnWalk[i] = i;
    int cur = parents[i];
    for (int step = 0; step < 64 && cur >= 0 && metOnWalk[cur] != i; ++step) {
      metOnWalk[cur] = i;
      raise(cur, t);
      cur = parents[cur];
    }
  }
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compareDesc(activity[a], activity[b]) < 0; });
  std::vector<const Json*> out;
  out.reserve(n);
  for (int i : order) out.push_back(projects[i]);
  return out;
}

// The depth-0 entries of flattenTree over the list: projects whose parent is
// not listed, then those caught in parent cycles, each unless below one
// taken before.
std::vector<const Json*> rootsOf(const std::vector<const Json*>& projects) {
  const int n = int(projects.size());
  std::unordered_map<std::string, int> index;
  for (int i = 0; i < n; ++i)
    if (const std::string* id = textOf(*projects[i], "id")) index[*id] = i;
  std::unordered_map<std::string, std::vector<int>> children;
  std::vector<int> roots;
  for (int i = 0; i < n; ++i) {
    const std::string* pid = textOf(*projects[i], "parent_id");
    if (pid && index.count(*pid))
      children[*pid].push_back(i);
    else
      roots.push_back(i);
  }
  std::vector<bool> met(n, false);
  auto mark = [&](int root) {
    std::vector<int> stack{root};
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      if (met[i]) continue;
      met[i] = true;
      if (const std::string* id = textOf(*projects[i], "id"))
        if (const auto it = children.find(*id); it != children.end())
          for (int c : it->second) stack.push_back(c);
    }
  };
  std::vector<const Json*> out;
  for (int r : roots) {
    mark(r);
    out.push_back(projects[r]);
  }
  for (int i = 0; i < n; ++i)
    if (!met[i]) {
      mark(i);
      out.push_back(projects[i]);
    }
  return out;
}

// The lists the sidebar draws projects from.
struct ProjectLists {
  std::vector<const Json*> own, shared;            // by activity
  std::vector<const Json*> ownRoots, sharedRoots;  // top level, in that order
  std::vector<const Json*> shown, folded;          // of the own roots
  QHash<QString, const Json*> byId;                // own, then shared
  QHash<QString, std::vector<const Json*>> children;  // by "parent_id", index order
};

ProjectLists projectLists(const ListsFace& state, const Facts& facts, bool showAll,
                          const std::optional<QString>& activeId) {
  ProjectLists out;
  std::vector<const Json*> own, shared;
  for (const Json& p : state.projects()) {
    if (!p.is_object() || jsonTrue(p, "archived") || facts.isTasksProject(jsonString(p, "id"))) continue;
    (isSharedProject(p) ? shared : own).push_back(&p);
  }
  out.own = byActivity(std::move(own), facts);
  out.shared = byActivity(std::move(shared), facts);
  out.ownRoots = rootsOf(out.own);
  out.sharedRoots = rootsOf(out.shared);
  for (const auto* list : {&out.shared, &out.own})  // own records win on a shared id
    for (const Json* p : *list)
      if (auto id = jsonString(*p, "id")) out.byId.insert(*id, p);
  for (const auto* list : {&out.own, &out.shared})
    for (const Json* p : *list)
      if (auto pid = jsonString(*p, "parent_id")) out.children[*pid].push_back(p);

  constexpr std::size_t kShown = 5;
  const auto& roots = out.ownRoots;
  if (showAll || roots.size() <= kShown) {
    out.shown = roots;
    return out;
  }
  out.shown.assign(roots.begin(), roots.begin() + kShown);
  std::optional<std::size_t> added;
  if (activeId) {
    // The active project's chain through the own projects, up to its top.
    QHash<QString, const Json*> ownById;
    for (const Json* p : out.own)
      if (auto id = jsonString(*p, "id")) ownById.insert(*id, p);
    std::optional<QString> cur = activeId, top;
    QSet<QString> met;
    for (int step = 0; step < 64 && cur && !met.contains(*cur); ++step) {
      const Json* p = ownById.value(*cur, nullptr);
      if (!p) break;
      met.insert(*cur);
      top = cur;
      cur = jsonString(*p, "parent_id");
    }
    if (top) {
      auto same = [&](const Json* p) { return jsonString(*p, "id") == top; };
      if (std::none_of(roots.begin(), roots.begin() + kShown, same)) {
        const auto it = std::find_if(roots.begin() + kShown, roots.end(), same);
        if (it != roots.end()) {
          added = std::size_t(it - roots.begin());
          out.shown.push_back(*it);
        }
      }
    }
  }
  for (std::size_t i = kShown; i < roots.size(); ++i)
    if (i != added) out.folded.push_back(roots[i]);
  return out;
}

// ---- The builder ----------------------------------------------------------------

const QSet<QString>& setOr(const QSet<QString>* set) {
  static const QSet<QString> none;
  return set ? *set : none;
}

class Builder {
 public:
  Builder(const ListsFace& state, const SideInputs& in)
      : s(state),
        in(in),
        f(state),
        expanded(setOr(in.expanded)),
        filterFolded(setOr(in.filterFolded)),
        moreChats(setOr(in.moreChats)),
        paged(state.threadPaging()) {
    out.metrics = SideMetrics::of(in.narrow);
  }

  SideList build() {
    // Rows come to about one per chat and project.
    const std::size_t rows = s.threads().size() + s.projects().size() + 32;
    out.items.reserve(rows);
    out.records.reserve(rows);
    out.records.keep(s.threadsShared());
    if (!s.listsReady()) {
      add(QStringLiteral("sb-skeleton"), SideKind::skeleton);
    } else if (in.found) {
      found();
    } else if (in.filter != SidebarFilter::all) {
      filtered();
    } else {
      unfiltered();
    }
    uniqueKeys();
    return std::move(out);
  }

 private:
  const ListsFace& s;
  const SideInputs& in;
  Facts f;
  const QSet<QString>& expanded;
  const QSet<QString>& filterFolded;
  const QSet<QString>& moreChats;
  const bool paged;
  SideList out;
  std::optional<ProjectLists> _projects;
  // Unpaged chats by project id.
  std::optional<std::unordered_map<std::string, Rows>> _byProject;
  std::optional<Rows> _localRows;
  QHash<QString, bool> _branchRun, _branchUnread, _run, _unread;
  bool unfileArea = false, bannerGiven = false;

  // Ids can make two keys meet ("sb-shared-" + a chat "proj-x" and the
  // project "x"); a later one gets "#" and a number. The check builds the
  // list's own index, which stands when nothing met; the last build's keys
  // and index are kept, and the same keys take that index again.
  void uniqueKeys() {
    struct KeptIndex {
      std::vector<QString> keys;
      QHash<QString, int> index;
    };
    static KeptIndex kept;
    const std::size_t n = out.items.size();
    bool same = kept.keys.size() == n;
    for (std::size_t i = 0; i < n && same; ++i) same = kept.keys[i] == out.items[i].key;
    if (same) {
      out.setIndex(kept.index);
      return;
    }
    bool met = false;
    for (int i = 0; i < int(n) && !met; ++i) met = out.indexOf(out.items[std::size_t(i)].key) != i;
    if (met) renameMet();
    kept.keys.clear();
    kept.keys.reserve(n);
    for (const SideItem& item : out.items) kept.keys.push_back(item.key);
    kept.index = out.index();
  }

  void renameMet() {
    QSet<QString> keys;
    for (SideItem& item : out.items) {
      if (keys.contains(item.key)) {
        int n = 1;
        while (keys.contains(item.key + QLatin1Char('#') + QString::number(n))) ++n;
        item.key += QLatin1Char('#') + QString::number(n);
      }
      keys.insert(item.key);
    }
  }

  ProjectLists& projects() {
    if (!_projects) _projects = projectLists(s, f, in.showAllProjects, in.activeProjectId);
    return *_projects;
  }

  SideItem& add(QString key, SideKind kind, int level = 0) {
    SideItem& item = out.items.emplace_back();
    item.key = std::move(key);
    item.kind = kind;
    item.level = level;
    if (unfileArea) {
      item.unfileSlot = true;
      if (!bannerGiven) item.banner = bannerGiven = true;
    }
    return item;
  }

  int record(const Json& value) {
    out.records.push_back(value);
    return int(out.records.size()) - 1;
  }

  // The key prefix of the chats under a project: "<prefix>chats-<length>:<id>/".
  static QString inProject(const char* prefix, const QString& projectId) {
    return QLatin1String(prefix) + QStringLiteral("chats-") + QString::number(projectId.size()) +
           QLatin1Char(':') + projectId + QLatin1Char('/');
  }

  static QString keyOf(const char* prefix, const QString& id) {
    QString key = QLatin1String(prefix);
    key += id;
    return key;
  }

  // A folding section header: the count and marks show only while folded.
  SideItem& section(const QString& key, const QString& name, const QString& title, std::optional<int> count,
                    bool busy, bool unread, const QString& after = QString()) {
    const bool folded = s.foldedSections().contains(name);
    SideItem& item = add(key, SideKind::section);
    item.section = name;
    item.folded = folded;
    item.count = count;
    item.text = folded && count ? title + QStringLiteral(" · ") + QString::number(*count) + after : title;
    if (folded) item.mark = busy ? SideMark::running : unread ? SideMark::unread : SideMark::none;
    return item;
  }

  void label(const QString& key, const QString& text) { add(key, SideKind::label).text = text; }

  void chatRow(const QString& key, const Chat& chat, int level = 0, int indent = 0, bool inArchive = false) {
    SideItem& item = add(key, SideKind::chat, level);
    item.record = record(*chat.row);
    item.indent = indent;
    item.inArchive = inArchive;
    item.selected = !chat.id.isEmpty() && f.openId == chat.id;
    item.captioned = isTrue(chat.fx->shared) || present(chat.fx->federated);
  }

  // A row of the pinned chats: `top` for those pinned over the projects.
  void pinnedRow(const QString& key, const Chat& chat) {
    chatRow(key, chat);
    out.items.back().top = jsonTrue(*chat.row, "pinned_top");
  }

  static SideMark markOf(bool running, bool unread) {
    return running ? SideMark::running : unread ? SideMark::unread : SideMark::none;
  }
  static const Chat& chatRef(const Chat& c) { return c; }
  static const Chat& chatRef(const Chat* c) { return *c; }

  template <typename Chats>
  static SideMark markOver(const Chats& chats) {
    bool unread = false;
    for (const auto& entry : chats) {
      const Chat& c = chatRef(entry);
      if (c.running) return SideMark::running;
      unread |= c.unread;
    }
    return unread ? SideMark::unread : SideMark::none;
  }

  // ---- Rows of a scope, as threadRows gives them ----

  Rows scopeRows(const QString& scope) {
    Rows rows;
    if (!paged) {
      if (scope == QLatin1String("archive")) {
        if (s.archivedThreads().is_array())
          for (const Json& r : s.archivedThreads()) rows.push_back(&r);
        return rows;
      }
      if (scope.startsWith(QLatin1String("project:"))) {
        if (!_byProject) {
          _byProject.emplace();
          for (const Json& r : s.threads())
            if (const std::string* pid = textIn(f.fields(r).projectId)) (*_byProject)[*pid].push_back(&r);
        }
        const auto it = _byProject->find(scope.mid(8).toStdString());
        if (it != _byProject->end()) rows = it->second;
        return rows;
      }
      const bool top = scope == QLatin1String("top");
      for (const Json& r : s.threads())
        if (top ? isTrue(f.fields(r).pinnedTop) : !present(f.fields(r).projectId)) rows.push_back(&r);
      return rows;
    }
    static const std::vector<Json> none;
    const std::vector<Json>* page = &none;
    if (ThreadLists* lists = s.threadLists()) {
      const auto scopes = lists->scopes();
      if (std::find(scopes.begin(), scopes.end(), scope) != scopes.end())
        page = &lists->page(scope).rows;
    }
    QSet<QString> seen;
    for (const Json& r : *page)
      if (auto id = jsonString(r, "id")) seen.insert(*id);
    auto take = [&](const Json& r) {
      if (!ThreadLists::belongs(scope, r)) return;
      const QString id = jsonString(r, "id").value_or(QString());
      if (seen.contains(id)) return;
      seen.insert(id);
      rows.push_back(&r);
    };
    if (!_localRows) {
      _localRows.emplace();
      for (const Json& r : s.threads())
        if (isTrue(f.fields(r).local)) _localRows->push_back(&r);
    }
    for (const Json* r : *_localRows) take(*r);
    if (scope != QLatin1String("archive") && s.attentionThreads().is_array())
      for (const Json& r : s.attentionThreads()) take(r);
    for (const Json& r : *page) rows.push_back(&r);
    return rows;
  }

  bool hasMorePages(const QString& scope) {
    if (!paged) return false;
    ThreadLists* lists = s.threadLists();
    if (!lists) return false;
    const auto scopes = lists->scopes();
    if (std::find(scopes.begin(), scopes.end(), scope) == scopes.end()) return false;
    return lists->page(scope).nextCursor.has_value();
  }

  // ---- Project marks ----

  bool projectRunning(const QString& id, const Json& p) {
    auto it = _run.constFind(id);
    if (it == _run.constEnd()) it = _run.insert(id, f.projectRunning(p));
    return *it;
  }
  bool projectUnread(const QString& id, const Json& p) {
    auto it = _unread.constFind(id);
    if (it == _unread.constEnd()) it = _unread.insert(id, f.projectUnread(p));
    return *it;
  }

  // The project or a descendant present in the index runs (or has unread chats).
  bool branchMark(const Json& project, bool running) {
    const auto id = jsonString(project, "id");
    if (!id) return running ? f.projectRunning(project) : f.projectUnread(project);
    auto& memo = running ? _branchRun : _branchUnread;
    if (auto it = memo.constFind(*id); it != memo.constEnd()) return *it;
    const ProjectLists& pl = projects();
    bool any = false;
    QSet<QString> met{*id};
    std::vector<QString> stack{*id};
    const Json* self = pl.byId.value(*id, &project);
    any = running ? projectRunning(*id, *self) : projectUnread(*id, *self);
    while (!any && !stack.empty()) {
      const QString cur = stack.back();
      stack.pop_back();
      const auto kids = pl.children.constFind(cur);
      if (kids == pl.children.constEnd()) continue;
      for (const Json* c : *kids) {
        const auto cid = jsonString(*c, "id");
        if (!cid || met.contains(*cid)) continue;
        met.insert(*cid);
        stack.push_back(*cid);
        const Json* rec = pl.byId.value(*cid, c);
        if (running ? projectRunning(*cid, *rec) : projectUnread(*cid, *rec)) {
          any = true;
          break;
        }
      }
    }
    memo.insert(*id, any);
    return any;
  }

  // ---- Chat lists ----

  std::vector<Chat> chats(const Rows& rows, const std::function<bool(const Json&)>& keep) {
    std::vector<Chat> out;
    for (const Json* r : rows)
      if (r->is_object() && keep(*r)) out.push_back(chatOf(f, *r));
    return out;
  }

  // Skips later rows of a chat id already listed.
  template <typename Chats, typename Fn>
  static void eachOnce(const Chats& chats, Seen& seen, Fn fn) {
    for (const auto& entry : chats)
      if (seen.insert(chatRef(entry))) fn(chatRef(entry));
  }

  QString chatKey(const char* prefix, const Chat& c) const { return f.chatKey(QLatin1String(prefix), c.id, *c.row); }
  QString chatKey(const QString& prefix, const Chat& c) const { return f.chatKey(QStringView(prefix), c.id, *c.row); }

  // ---- The unfiltered sequence ----

  void unfiltered() {
    const Rows top = scopeRows(QStringLiteral("top"));
    const Rows unfiled = scopeRows(QStringLiteral("unfiled"));
    auto notAssistant = [this](const Json& r) { return !f.isAssistant(f.fields(r)); };
    std::vector<Chat> pinned = chats(top, notAssistant);
    std::vector<Chat> recent, shared;
    recent.reserve(unfiled.size());
    for (const Json* r : unfiled) {
      const Fields& fx = f.fields(*r);
      if (!r->is_object() || f.isAssistant(fx)) continue;
      if (sharedChat(*r, fx))
        shared.push_back(chatOf(f, *r));
      else if (!present(fx.pinnedAt))
        recent.push_back(chatOf(f, *r));
      else if (!isTrue(fx.pinnedTop))
        pinned.push_back(chatOf(f, *r));
    }
    sortChats(pinned);
    sortChats(recent);
    sortChats(shared);

    // Pinned.
    if (!pinned.empty())
      section(QStringLiteral("sb-sec-pinned"), QStringLiteral("pinned"), QStringLiteral("Закреплённые"),
              int(pinned.size()), markOver(pinned) == SideMark::running, markOver(pinned) == SideMark::unread);
    if (!s.foldedSections().contains(QStringLiteral("pinned"))) {
      Seen seen(f);
      eachOnce(pinned, seen, [&](const Chat& c) { pinnedRow(chatKey("sb-top-", c), c); });
      footer(QStringLiteral("sb-foot-top"), QStringLiteral("top"));
    }

    // Projects.
    ProjectLists& pl = projects();
    bool ownRunning = false, ownUnread = false;
    for (const Json* p : pl.own) {
      const QString id = jsonString(*p, "id").value_or(QString());
      ownRunning = ownRunning || projectRunning(id, *p);
      ownUnread = ownUnread || projectUnread(id, *p);
    }
    SideItem& header = section(QStringLiteral("sb-sec-projects"), QStringLiteral("projects"), QStringLiteral("Проекты"),
                               int(pl.own.size()), ownRunning, ownUnread);
    header.projectsDrop = true;
    header.action = true;
    if (!s.foldedSections().contains(QStringLiteral("projects"))) {
      QSet<QString> drawn;
      for (const Json* p : pl.shown) branch(*p, 0, {}, drawn, "sb-proj-");
      if (!pl.folded.empty()) {
        SideItem& more = add(QStringLiteral("sb-projects-more"), SideKind::projectsMore);
        more.text = QStringLiteral("Ещё ") + QString::number(pl.folded.size());
        bool run = false, unread = false;
        for (const Json* p : pl.folded) {
          run = run || branchMark(*p, true);
          unread = unread || branchMark(*p, false);
        }
        more.mark = markOf(run, unread);
      }
      if (in.showAllProjects && pl.ownRoots.size() > 5)
        add(QStringLiteral("sb-projects-less"), SideKind::projectsLess).text = QStringLiteral("Свернуть");
    }

    // Shared with the user.
    if (!pl.shared.empty() || !shared.empty()) {
      bool run = false, unread = false;
      for (const Json* p : pl.shared) {
        run = run || branchMark(*p, true);
        unread = unread || branchMark(*p, false);
      }
      const SideMark chatsMark = markOver(shared);
      section(QStringLiteral("sb-sec-shared"), QStringLiteral("shared"), QStringLiteral("Общие со мной"),
              int(pl.shared.size() + shared.size()), run || chatsMark == SideMark::running,
              unread || chatsMark == SideMark::unread);
      if (!s.foldedSections().contains(QStringLiteral("shared"))) {
        QSet<QString> drawn;
        for (const Json* p : pl.sharedRoots) branch(*p, 0, {}, drawn, "sb-shared-proj-");
        Seen seen(f);
        eachOnce(shared, seen, [&](const Chat& c) { chatRow(chatKey("sb-shared-", c), c); });
      }
    }

    // The chats outside projects.
    unfileArea = true;
    if (!recent.empty()) {
      const SideMark mark = markOver(recent);
      section(QStringLiteral("sb-sec-recent"), QStringLiteral("recent"), QStringLiteral("Недавние"), int(recent.size()),
              mark == SideMark::running, mark == SideMark::unread,
              hasMorePages(QStringLiteral("unfiled")) ? QStringLiteral("+") : QString());
      if (!s.foldedSections().contains(QStringLiteral("recent"))) {
        Seen seen(f);
        if (recent.size() <= std::size_t(kPlainRecent)) {
          eachOnce(recent, seen, [&](const Chat& c) { chatRow(chatKey("sb-loose-", c), c); });
        } else {
          std::vector<const Chat*> rest;
          rest.reserve(recent.size());
          for (const Chat& c : recent) {
            if (!c.running && !c.unread) {
              rest.push_back(&c);
            } else if (seen.insert(c)) {
              chatRow(chatKey("sb-loose-prio-", c), c);
            }
          }
          for (const auto& group : byDay(rest)) {
            const QString name = QStringLiteral("day.") + group.first;
            const SideMark mark = markOver(group.second);
            section(QStringLiteral("sb-day-") + group.first, name, group.first, int(group.second.size()),
                    mark == SideMark::running, mark == SideMark::unread);
            if (!s.foldedSections().contains(name))
              eachOnce(group.second, seen, [&](const Chat& c) { chatRow(chatKey("sb-loose-", c), c); });
          }
        }
        footer(QStringLiteral("sb-foot-unfiled"), QStringLiteral("unfiled"));
      }
    } else {
      // The gap takes the banner; the footer still tells a loading or failed first page.
      add(QStringLiteral("sb-loose-gap"), SideKind::gap);
      if (!s.foldedSections().contains(QStringLiteral("recent")))
        footer(QStringLiteral("sb-foot-unfiled"), QStringLiteral("unfiled"));
    }
    if (!paged && pinned.empty() && recent.empty() && pl.own.empty() && pl.shared.empty() && shared.empty()) {
      SideItem& empty = add(QStringLiteral("sb-empty"), SideKind::empty);
      empty.banner = false;
      empty.text = QStringLiteral("Чатов пока нет");
    }
    unfileArea = false;

    archive();

    // An old server cuts its unpaged list at 200; a longer list was not cut.
    if (!paged && s.threads().size() == std::size_t(kOldServerLimit))
      add(QStringLiteral("sb-old-server-note"), SideKind::oldServerNote).text =
          QStringLiteral("Старый сервер показывает только первые 200 чатов. Остальные доступны через поиск.");
  }

  void footer(const QString& key, const QString& scope, int level = 0, int indent = 0) {
    SideItem& item = add(key, SideKind::footer, level);
    item.scope = scope;
    item.indent = indent;
  }

  // Day groups of the quiet recent chats, as byDay groups them.
  std::vector<std::pair<QString, std::vector<const Chat*>>> byDay(const std::vector<const Chat*>& chats) {
    const QDate today = s.now().toLocalTime().date();
    qint64 starts[4];
    const int back[4] = {0, 1, 6, 30};
    for (int i = 0; i < 4; ++i) starts[i] = today.addDays(-back[i]).startOfDay().toMSecsSinceEpoch();
    std::vector<std::pair<QString, std::vector<const Chat*>>> groups;
    // Each of the five spans has its own title: the group of a span is found once.
    int groupOf[5] = {-1, -1, -1, -1, -1};
    for (const Chat* chat : chats) {
      const Chat& c = *chat;
      const auto& at = present(c.fx->lastUserAt) ? c.lastUser : c.updated;
      int span = 0;
      if (const auto t = at)
        while (span < 4 && *t < starts[span]) ++span;
      if (groupOf[span] < 0) {
        groupOf[span] = int(groups.size());
        groups.emplace_back(home_library::dayGroupTitle(span < 4 ? back[span] : 31), std::vector<const Chat*>{});
      }
      groups[std::size_t(groupOf[span])].second.push_back(chat);
    }
    return groups;
  }

  // A project row and, while it is open, its sub-projects and chats.
  void branch(const Json& project, int depth, QSet<QString> visited, QSet<QString>& drawn, const char* prefix) {
    const QString id = idText(project);
    if (visited.contains(id) || drawn.contains(id)) return;
    visited.insert(id);
    drawn.insert(id);
    const bool open = expanded.contains(id);
    SideItem& row = projectRow(keyOf(prefix, id), project, id, depth);
    row.open = open;
    if (!open) row.mark = markOf(branchMark(project, true), branchMark(project, false));
    if (!open) return;
    const ProjectLists& pl = projects();
    if (auto kids = pl.children.constFind(id); kids != pl.children.constEnd())
      for (const Json* c : *kids) branch(*c, depth + 1, visited, drawn, prefix);
    chatsOf(id, depth, prefix);
  }

  SideItem& projectRow(const QString& key, const Json& project, const QString& id, int depth) {
    SideItem& row = add(key, SideKind::project, depth);
    row.record = record(project);
    row.target = id;
    row.indent = depth * 14;
    row.selected = in.pageProjectId && *in.pageProjectId == id;
    const Json* fed = jsonFind(project, "federated");
    row.captioned = jsonTrue(project, "shared") || (fed && !fed->is_null());
    return row;
  }

  void chatsOf(const QString& id, int depth, const char* prefix) {
    const int level = depth + 1, indent = depth * 14 + 10;
    const bool all = moreChats.contains(id);
    std::vector<Chat> rows = chats(scopeRows(QStringLiteral("project:") + id), [](const Json&) { return true; });
    sortChats(rows);
    std::vector<Chat> shown, hidden;
    if (all || rows.size() <= std::size_t(kProjectChats)) {
      shown = std::move(rows);
    } else {
      shown.assign(rows.begin(), rows.begin() + kProjectChats);
      bool openShown = false;
      for (std::size_t i = kProjectChats; i < rows.size(); ++i) {
        if (!openShown && f.openId && rows[i].id == *f.openId) {
          shown.push_back(rows[i]);
          openShown = true;
        } else {
          hidden.push_back(rows[i]);
        }
      }
    }
    const QString chatPrefix = inProject(prefix, id);
    Seen seen(f);
    eachOnce(shown, seen, [&](const Chat& c) { chatRow(chatKey(chatPrefix, c), c, level, indent); });
    if (!hidden.empty()) {
      SideItem& more = quiet(QStringLiteral("more:") + id, QStringLiteral("Ещё ") + QString::number(hidden.size()),
                             QuietAction::moreChats, id, level, indent);
      more.mark = markOver(hidden);
    }
    if (all || hidden.empty())
      footer(QStringLiteral("sb-foot-project:") + id, QStringLiteral("project:") + id, level, indent);
    if (all && shown.size() > std::size_t(kProjectChats))
      quiet(QStringLiteral("less:") + id, QStringLiteral("Свернуть"), QuietAction::lessChats, id, level, indent);
    bool mirror = false;
    for (const Json& p : s.projects()) mirror = mirror || (jsonString(p, "id") == id && isMirrorProject(p));
    if (!mirror)
      quiet(QStringLiteral("project-new-chat-") + id, QStringLiteral("Новый чат"), QuietAction::newChat, id, level,
            indent);
  }

  SideItem& quiet(const QString& key, const QString& text, QuietAction action, const QString& project, int level,
                  int indent) {
    SideItem& item = add(key, SideKind::quiet, level);
    item.text = text;
    item.quiet = action;
    item.target = project;
    item.indent = indent;
    return item;
  }

  void archive() {
    std::vector<Chat> chats;
    for (const Json* r : scopeRows(QStringLiteral("archive")))
      if (r->is_object() && !f.isTasksProject(jsonString(*r, "project_id"))) chats.push_back(chatOf(f, *r));
    std::vector<const Json*> projects;
    if (s.archivedProjects().is_array())
      for (const Json& p : s.archivedProjects())
        if (p.is_object()) projects.push_back(&p);
    const std::size_t total = chats.size() + projects.size();
    SideItem& header = add(QStringLiteral("sb-sec-archive"), SideKind::section);
    header.section = QStringLiteral("archive");
    header.folded = !in.archiveOpen;
    header.text = QStringLiteral("Архив");
    if (in.archiveOpen && total > 0) {
      header.count = int(total);
      header.text += QStringLiteral(" · ") + QString::number(total);
    }
    if (!in.archiveOpen) return;
    QSet<QString> seen;
    for (const Json* p : projects) {
      const QString id = idText(*p);
      if (seen.contains(id)) continue;
      seen.insert(id);
      SideItem& item = add(keyOf("sb-arch-proj-", id), SideKind::archivedProject);
      item.record = record(*p);
      item.target = id;
      item.text = oneLineTitle(*p);
    }
    Seen seenChats(f);
    eachOnce(chats, seenChats, [&](const Chat& c) { chatRow(chatKey("sb-arch-chat-", c), c, 0, 0, true); });
    footer(QStringLiteral("sb-foot-archive"), QStringLiteral("archive"));
    if (s.archiveLoading()) add(QStringLiteral("sb-arch-loading"), SideKind::archiveLoading);
    if (s.archiveError())
      add(QStringLiteral("sb-arch-err"), SideKind::archiveError).text =
          QStringLiteral("Архив недоступен · Повторить: ") + *s.archiveError();
    if (!s.archiveLoading() && !s.archiveError() && total == 0)
      add(QStringLiteral("sb-arch-empty"), SideKind::archiveEmpty).text =
          QStringLiteral("Пусто. Правый клик по чату → «В архив».");
  }

  // ---- The filtered sequence ----

  void filtered() {
    const bool wantRunning = in.filter == SidebarFilter::running;
    ProjectLists& pl = projects();
    std::vector<Chat> matches;
    {
      QSet<QString> seen;
      for (const Json& r : s.threads()) {
        const Fields& fx = f.fields(r);
        if (!r.is_object() || isTrue(fx.archived)) continue;
        const bool run = f.running(fx);
        if (!(wantRunning ? run : f.unread(fx, run))) continue;
        const auto project = jsonString(r, "project_id");
        if (f.isTasksProject(project) || f.inArchivedProject(project)) continue;
        const auto id = jsonString(r, "id");
        if (!id || seen.contains(*id) || f.isAssistant(fx)) continue;
        seen.insert(*id);
        matches.push_back(chatOf(f, r));
      }
    }
    std::vector<Chat> pinned, looseShared, loose;
    QHash<QString, std::vector<Chat>> byProject;
    for (const Chat& c : matches) {
      const Json& r = *c.row;
      const auto project = jsonString(r, "project_id");
      const bool isShared = sharedChat(r, *c.fx);
      const bool noProject = !jsonPresent(r, "project_id");
      const bool inPinned =
          jsonTrue(r, "pinned_top") || (noProject && !isShared && jsonPresent(r, "pinned_at"));
      if (inPinned) pinned.push_back(c);
      if (project && pl.byId.contains(*project))
        byProject[*project].push_back(c);
      else if (isShared)
        looseShared.push_back(c);
      else if (!inPinned)
        loose.push_back(c);
    }
    sortChats(pinned);
    sortChats(looseShared);
    sortChats(loose);
    for (auto& group : byProject) sortChats(group);

    QSet<QString> matched;
    for (auto it = byProject.cbegin(); it != byProject.cend(); ++it) matched.insert(it.key());
    for (auto it = pl.byId.cbegin(); it != pl.byId.cend(); ++it)
      if (wantRunning ? projectRunning(it.key(), **it) : projectUnread(it.key(), **it)) matched.insert(it.key());
    const QSet<QString> visibleOwn = visibleOver(pl.own, matched);
    const QSet<QString> visibleShared = visibleOver(pl.shared, matched);

    bool listed = false;
    if (!pinned.empty()) {
      listed = true;
      label(QStringLiteral("sb-flt-sec-pinned"), QStringLiteral("Закреплённые"));
      for (const Chat& c : pinned) pinnedRow(keyOf("sb-flt-top-", c.id), c);
    }
    auto visibleRoots = [](const std::vector<const Json*>& roots, const QSet<QString>& visible) {
      std::vector<const Json*> out;
      for (const Json* p : roots)
        if (visible.contains(idText(*p))) out.push_back(p);
      return out;
    };
    const auto ownRoots = visibleRoots(pl.ownRoots, visibleOwn);
    if (!ownRoots.empty()) {
      listed = true;
      label(QStringLiteral("sb-flt-sec-projects"), QStringLiteral("Проекты"));
      QSet<QString> drawn;
      for (const Json* p : ownRoots) filteredBranch(*p, 0, {}, visibleOwn, byProject, drawn, "sb-flt-proj-");
    }
    const auto sharedRoots = visibleRoots(pl.sharedRoots, visibleShared);
    if (!sharedRoots.empty() || !looseShared.empty()) {
      listed = true;
      label(QStringLiteral("sb-flt-sec-shared"), QStringLiteral("Общие со мной"));
      QSet<QString> drawn;
      for (const Json* p : sharedRoots) filteredBranch(*p, 0, {}, visibleShared, byProject, drawn, "sb-flt-sproj-");
      for (const Chat& c : looseShared) chatRow(keyOf("sb-flt-shared-", c.id), c);
    }
    if (!loose.empty()) {
      listed = true;
      label(QStringLiteral("sb-flt-sec-recent"), QStringLiteral("Недавние"));
      for (const Chat& c : loose) chatRow(keyOf("sb-flt-loose-", c.id), c);
    }
    if (!listed) {
      SideItem& empty = add(QStringLiteral("sb-flt-empty-") + filterName(in.filter), SideKind::filterEmpty);
      empty.section = filterName(in.filter);
      empty.text = wantRunning ? QStringLiteral("Нет чатов в работе") : QStringLiteral("Все чаты прочитаны");
    }
  }

  // The matched projects of the list with their chains of parents (64 at most).
  static QSet<QString> visibleOver(const std::vector<const Json*>& list, const QSet<QString>& matched) {
    QHash<QString, const Json*> byId;
    for (const Json* p : list)
      if (auto id = jsonString(*p, "id")) byId.insert(*id, p);
    QSet<QString> out;
    for (const QString& m : matched) {
      std::optional<QString> cur = m;
      QSet<QString> chain;
      for (int step = 0; step < 64 && cur && !chain.contains(*cur); ++step) {
        const Json* p = byId.value(*cur, nullptr);
        if (!p) break;
        chain.insert(*cur);
        cur = jsonString(*p, "parent_id");
      }
      out.unite(chain);
    }
    return out;
  }

  void filteredBranch(const Json& project, int depth, QSet<QString> visited, const QSet<QString>& visible,
                      const QHash<QString, std::vector<Chat>>& byProject, QSet<QString>& drawn, const char* prefix) {
    const QString id = idText(project);
    if (!visible.contains(id) || visited.contains(id) || drawn.contains(id)) return;
    visited.insert(id);
    drawn.insert(id);
    const bool open = !filterFolded.contains(id);
    SideItem& row = projectRow(keyOf(prefix, id), project, id, depth);
    row.open = open;
    row.filtered = true;
    if (!open)
      row.mark = in.filter == SidebarFilter::running ? markOf(branchMark(project, true), false)
                                                      : markOf(false, branchMark(project, false));
    if (!open) return;
    const ProjectLists& pl = projects();
    if (auto kids = pl.children.constFind(id); kids != pl.children.constEnd())
      for (const Json* c : *kids) filteredBranch(*c, depth + 1, visited, visible, byProject, drawn, prefix);
    const QString chatPrefix = inProject(prefix, id);
    if (auto group = byProject.constFind(id); group != byProject.constEnd())
      for (const Chat& c : *group) chatRow(chatPrefix + c.id, c, depth + 1, depth * 14 + 10);
  }

  // ---- Search results ----

  void found() {
    const Json& hits = *in.found;
    if (!hits.is_array() || hits.empty()) {
      add(QStringLiteral("sb-found-empty"), SideKind::foundEmpty).text = QStringLiteral("Ничего не найдено");
      return;
    }
    auto isTitle = [](const Json& hit) {
      const Json* m = jsonFind(hit, "match");
      return m && m->is_string() && m->get_ref<const std::string&>() == "title";
    };
    const bool anyTitle = std::any_of(hits.begin(), hits.end(), isTitle);
    // The loaded chats the hits name.
    std::unordered_map<std::string, const Json*> chats;
    for (const Json& hit : hits)
      if (const std::string* id = textOf(hit, "thread_id")) chats.emplace(*id, nullptr);
    for (const Json& r : s.threads())
      if (const std::string* id = textOf(r, "id"))
        if (auto it = chats.find(*id); it != chats.end() && !it->second) it->second = &r;
    QSet<QString> keys;
    std::optional<bool> previous;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      const Json& hit = hits[i];
      const bool title = isTitle(hit);
      if (anyTitle && (!previous || *previous != title)) {
        const QString text = title ? QStringLiteral("Чаты") : QStringLiteral("Сообщения");
        QString key = QStringLiteral("sb-found-hdr-") + text;
        if (keys.contains(key)) key += QStringLiteral("-") + QString::number(i);
        keys.insert(key);
        label(key, text);
      }
      previous = title;
      const Json* idValue = jsonFind(hit, "id");
      const QString id = idValue && !idValue->is_null() ? jsonTextForm(*idValue) : fedText(hit, "thread_id");
      SideItem& item = add(QStringLiteral("sb-found-") + QString::number(i) + QStringLiteral("-") + id, SideKind::found);
      item.record = record(hit);
      const Json* t = jsonFind(hit, "thread_title");
      item.text = t && !t->is_null() ? jsonTextForm(*t) : QString();
      if (const std::string* tid = textOf(hit, "thread_id"))
        if (const Json* chat = chats[*tid]) {
          const bool run = f.running(*chat);
          item.mark = markOf(run, f.unread(*chat, run));
        }
    }
  }
};

}  // namespace

QString filterName(SidebarFilter filter) {
  switch (filter) {
    case SidebarFilter::running:
      return QStringLiteral("running");
    case SidebarFilter::unread:
      return QStringLiteral("unread");
    case SidebarFilter::all:
      break;
  }
  return QStringLiteral("all");
}

SideMetrics SideMetrics::of(bool narrow) {
  SideMetrics m;
  m.narrow = narrow;
  m.leadingWidth = narrow ? 28 : 16;
  m.gap = narrow ? 14 : 8;
  m.radius = narrow ? 14 : 8;
  m.titleInset = m.leadingWidth + 12 + m.gap;
  return m;
}

SideRecords& SideRecords::operator=(const SideRecords& other) {
  if (this == &other) return *this;
  _rows.clear();
  _owned.clear();
  _lists = other._lists;
  for (const Json* row : other._rows) push_back(*row);
  return *this;
}

void SideRecords::keep(std::shared_ptr<const Json> list) {
  if (list && list->is_array() && !list->empty()) _lists.push_back(std::move(list));
}

bool SideRecords::_kept(const Json* row) const {
  for (const auto& list : _lists) {
    const Json* first = &list->front();
    const Json* last = &list->back();
    const std::less<const Json*> before;
    if (!before(row, first) && !before(last, row)) return true;
  }
  return false;
}

void SideRecords::push_back(const Json& row) {
  if (_kept(&row)) {
    _rows.push_back(&row);
    return;
  }
  _owned.push_back(row);
  _rows.push_back(&_owned.back());
}

void SideRecords::push_back(Json&& row) {
  if (_kept(&row)) {
    _rows.push_back(&row);
    return;
  }
  _owned.push_back(std::move(row));
  _rows.push_back(&_owned.back());
}

const QHash<QString, int>& SideList::index() const {
  if (_index.size() != qsizetype(items.size())) {
    _index.clear();
    _index.reserve(qsizetype(items.size()));
    for (int i = 0; i < int(items.size()); ++i) _index.insert(items[i].key, i);
  }
  return _index;
}

int SideList::indexOf(const QString& key) const { return index().value(key, -1); }

SideList buildSidebar(const ListsFace& state, const SideInputs& in) {
  return Builder(state, in).build();
}

ChatRowFacts chatRowFacts(const ListsFace& state, const Json& chat, bool inArchive) {
  ChatRowFacts out;
  out.id = idText(chat);
  out.title = oneLineTitle(chat);
  const auto openId = state.openChatId();
  out.open = !out.id.isEmpty() && openId == out.id;
  const auto fed = FedChat::of(chat);
  out.mirror = fed && fed->mirror();
  out.shared = jsonTrue(chat, "shared") || out.mirror;
  out.shareCount = int(std::clamp<qint64>(jsonWhole(chat, "share_count").value_or(0), 0, 1 << 30));
  if (out.mirror) out.serverName = fed->serverName;
  QString owner;
  if (out.mirror && !jsTrim(fed->ownerName).isEmpty())
    owner = jsTrim(fed->ownerName);
  else if (const Json* v = jsonFind(chat, "owner_name"); v && !v->is_null())
    owner = jsTrim(jsonTextForm(*v));
  if (out.shared && !owner.isEmpty()) {
    out.ownerLine = QStringLiteral("от ") + owner;
    if (out.mirror) {
      out.ownerLine += QStringLiteral(" (") + fed->serverName + QStringLiteral(")");
      if (fed->suspended())
        out.fedNote = QStringLiteral("Связь приостановлена — только чтение");
      else if (fed->unavailable())
        out.fedNote = fedUnavailableText(fed->serverName);
    }
  }
  out.notifyMode = state.threadNotifyMode(&chat);
  const Json* media = jsonFind(chat, "media_mode");
  const auto api = state.api();
  out.media = MediaChatBadge(api ? MediaComposer::of(api).get() : nullptr, idText(chat),
                             media && media->is_string() ? jsonTextForm(*media) : QString());
  out.pinned = !inArchive && jsonPresent(chat, "pinned_at");
  if (!inArchive) {
    if (state.isRunning(chat))
      out.mark = SideMark::running;
    else if (state.isUnread(chat))
      out.mark = SideMark::unread;
  }
  out.draggable = !inArchive && !out.shared;
  return out;
}

ProjectRowFacts projectRowFacts(const ListsFace&, const Json& project) {
  ProjectRowFacts out;
  out.id = idText(project);
  out.title = oneLineTitle(project);
  const bool shared = isSharedProject(project);
  out.mirror = isMirrorProject(project);
  const QString host = projectHostCaption(project);
  QString owner;
  if (const Json* v = jsonFind(project, "owner_name"); v && !v->is_null()) owner = jsTrim(jsonTextForm(*v));
  const int count = int(std::clamp<qint64>(jsonWhole(project, "share_count").value_or(0), 0, 1 << 30));
  if (shared) {
    out.shareIcon = out.mirror ? QStringLiteral("globe") : QStringLiteral("users");
    out.shareTooltip = !host.isEmpty() ? host : QStringLiteral("Общий проект · от ") + owner;
  } else if (count > 0) {
    out.shareCount = count;
    out.shareTooltip = QStringLiteral("Общий доступ (") + QString::number(count) + QStringLiteral(")");
  }
  out.caption = shared && !out.mirror && !owner.isEmpty() ? QStringLiteral("от ") + owner : host;
  out.draggable = !shared;
  return out;
}

namespace {

// The loaded project with that id is not own.
bool isSharedTarget(const ListsFace& state, const std::optional<QString>& id) {
  if (!id) return false;
  const Json* p = jsonRowWithId(state.projects(), *id);
  return p && isSharedProject(*p);
}

}  // namespace

bool chatDropAccepted(const ListsFace& state, const std::optional<QString>& target,
                      const Json& chat) {
  if (jsonString(chat, "project_id") == target) return false;
  if (!target) return true;
  return !isSharedTarget(state, target);
}

bool projectDropAccepted(const ListsFace& state, const std::optional<QString>& target,
                         const Json& project) {
  if (jsonString(project, "parent_id") == target) return false;
  if (isSharedTarget(state, target)) return false;
  const auto id = jsonString(project, "id");
  if (!id || !state.projects().is_array()) return false;
  return project_tree::canMoveInto(state.projects().get_ref<const Json::array_t&>(), *id, target);
}

}  // namespace home
