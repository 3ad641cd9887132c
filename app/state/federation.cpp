#include "state/federation.h"

#include <cmath>
#include <string_view>
#include <utility>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "api/per_api.h"
#include "core/exact_decimal.h"
#include "core/js_text.h"
#include "core/ru_plural.h"
#include "core/url_path.h"
#include "core/failures.h"
#include "net/http_client.h"

#include <QHash>
#include <QLocale>

VELMORA_LOG_AREA("velmora.state")

namespace {

const Json kNull;

const Json& member(const Json& map, const char* key) {
  const Json* v = jsonFind(map, key);
  return v ? *v : kNull;
}

// The text form of a value; "" for a missing or null one.
QString text(const Json& map, const char* key) {
  const Json& v = member(map, key);
  if (v.is_null()) return {};
  return jsonTextForm(v);
}

// The text form of a value present and not null; none otherwise.
std::optional<QString> presentText(const Json& map, const char* key) {
  const Json* v = jsonFind(map, key);
  if (!v || v->is_null()) return std::nullopt;
  return jsonTextForm(*v);
}

// "server_name", falling back to "server" only when missing or null.
QString serverNameOf(const Json& map) {
  if (auto name = presentText(map, "server_name")) return std::move(*name);
  return text(map, "server");
}

// The records' fixed words (roles, states, kinds, policies). A text that is
// one of them shares the literal: no conversion, no allocation per record.
QString sharedWord(const std::string& raw) {
  static const std::pair<std::string_view, QString> words[] = {
      {"editor", QStringLiteral("editor")},
      {"viewer", QStringLiteral("viewer")},
      {"thread", QStringLiteral("thread")},
      {"project", QStringLiteral("project")},
      {"active", QStringLiteral("active")},
      {"invited", QStringLiteral("invited")},
      {"pending_delivery", QStringLiteral("pending_delivery")},
      {"rejected_by_server", QStringLiteral("rejected_by_server")},
      {"declined", QStringLiteral("declined")},
      {"expired", QStringLiteral("expired")},
      {"left", QStringLiteral("left")},
      {"revoked", QStringLiteral("revoked")},
      {"suspended", QStringLiteral("suspended")},
      {"unavailable", QStringLiteral("unavailable")},
      {"admins", QStringLiteral("admins")},
      {"all", QStringLiteral("all")},
      {"none", QStringLiteral("none")},
  };
  for (const auto& [word, shared] : words)
    if (word == raw) return shared;
  return QString::fromStdString(raw);
}

QString textOr(const Json& map, const char* key, const QString& fallback) {
  const Json* v = jsonFind(map, key);
  if (!v || v->is_null()) return fallback;
  if (v->is_string()) return sharedWord(v->get_ref<const std::string&>());
  return jsonTextForm(*v);
}

qint64 whole(const Json& map, const char* key) {
  const Json& v = member(map, key);
  if (v.is_null()) return 0;
  if (!v.is_number()) throw FormatError(key);
  const auto n = jsonWhole(v);
  if (!n) throw FormatError(key);
  return *n;
}

double real(const Json& map, const char* key) {
  const Json& v = member(map, key);
  if (v.is_null()) return 0;
  if (!v.is_number()) throw FormatError(key);
  return v.get<double>();
}

const Json& objectOrEmpty(const Json& map, const char* key) {
  static const Json empty = Json::object();
  const Json& v = member(map, key);
  return v.is_object() ? v : empty;
}

// A string or nothing; another kind fails the read.
std::optional<QString> stringOrNull(const Json& map, const char* key) {
  const Json& v = member(map, key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) throw FormatError(key);
  return jsonQString(v);
}

// The server's own form, "2027-01-05T10:00:00Z" with or without ".000", read
// straight: what Qt's ISO reader gives for it, without its general parse.
// Anything else (another zone, hour 24, a leap second) is Qt's to read.
std::optional<QDateTime> plainUtcMoment(const std::string& t) {
  if (t.size() != 20 && t.size() != 24) return std::nullopt;
  static constexpr char kShape[] = "dddd-dd-ddTdd:dd:dd.dddZ";
  int digits[17];
  int n = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char want = t.size() == 20 && i == 19 ? 'Z' : kShape[i];
    if (want == 'd') {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      digits[n++] = t[i] - '0';
    } else if (t[i] != want) {
      return std::nullopt;
    }
  }
  const auto number = [&](int from, int count) {
    int v = 0;
    for (int i = from; i < from + count; ++i) v = v * 10 + digits[i];
    return v;
  };
  const QDate date(number(0, 4), number(4, 2), number(6, 2));
  const QTime time(number(8, 2), number(10, 2), number(12, 2), n == 17 ? number(14, 3) : 0);
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  return QDateTime(date, time, Qt::UTC);
}

// The instant as written (its own offset kept): turning every record's time
// to local time asks the system zone each time; views do it for what they show.
std::optional<QDateTime> moment(const Json& map, const char* key) {
  const Json& v = member(map, key);
  if (!v.is_string()) return std::nullopt;
  if (auto plain = plainUtcMoment(v.get_ref<const std::string&>())) return plain;
  const QString t = jsonQString(v);
  QDateTime when = QDateTime::fromString(t, Qt::ISODateWithMs);
  if (!when.isValid()) when = QDateTime::fromString(t, Qt::ISODate);
  if (!when.isValid()) return std::nullopt;
  return when;
}

// The object items of the answer's "items"; a non-list there fails the read.
template <typename T>
std::vector<T> itemsOf(const Json& answer) {
  std::vector<T> out;
  const Json& items = member(answer, "items");
  if (items.is_null()) return out;
  if (!items.is_array()) throw FormatError("items");
  out.reserve(items.size());
  for (const Json& item : items)
    if (item.is_object()) out.push_back(T::fromJson(item));
  return out;
}

// The record under a key that must hold one.
const Json& required(const Json& answer, const char* key) {
  const Json& v = member(answer, key);
  if (!v.is_object()) throw FormatError(key);
  return v;
}

Json policyBody(const FedPolicy& policy) {
  Json body = Json::object();
  body["policy"] = policy.toJson();
  return body;
}

}  // namespace

std::optional<FedChat> FedChat::of(const Json& chat) {
  const Json* f = jsonFind(chat, "federated");
  if (!f || !f->is_object()) return std::nullopt;
  FedChat fed;
  fed.side = text(*f, "side");
  fed.serverName = serverNameOf(*f);
  fed.ownerHandle = text(*f, "owner_handle");
  fed.ownerName = text(*f, "owner_name");
  fed.state = textOr(*f, "state", fed.state);
  fed.ai = jsonTrue(*f, "ai");
  fed.aiOwn = jsonTrue(*f, "ai_own");
  const Json& edits = member(*f, "edits");
  fed.edits = edits.is_boolean() ? edits.get<bool>() : fed.host();
  if (const Json& s = member(*f, "ai_sponsored"); s.is_object()) fed.aiSponsored = s;
  return fed;
}

std::optional<FedBudget> FedBudget::maybe(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  FedBudget b;
  const Json& models = member(value, "models");
  if (!models.is_null()) {
    if (!models.is_array()) throw FormatError("models");
    for (const Json& m : models) b.models << jsonTextForm(m);
  }
  b.turnsDay = whole(value, "turns_day");
  b.usdMonth = real(value, "usd_month");
  return b;
}

Json FedBudget::toJson() const {
  Json out = Json::object();
  Json list = Json::array();
  for (const QString& m : models) list.push_back(jsonValue(m));
  out["models"] = std::move(list);
  out["turns_day"] = turnsDay;
  out["usd_month"] = usdMonth;
  return out;
}

std::optional<FedRemaining> FedRemaining::maybe(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  FedRemaining r;
  r.turnsDay = whole(value, "turns_day");
  r.usdMonth = real(value, "usd_month");
  r.mediaUsdMonth = real(value, "media_usd_month");
  return r;
}

QString FedRemaining::words() const {
  return QStringLiteral("осталось ") + fedTurnsWord(turnsDay) + QStringLiteral(" сегодня, ") + fedUsd(usdMonth) +
         QStringLiteral(" в этом месяце");
}

std::optional<FedModelOpt> FedModelOpt::maybe(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  FedModelOpt opt;
  opt.id = text(value, "id");
  if (opt.id.isEmpty()) return std::nullopt;
  opt.label = jsTrim(text(value, "label"));
  if (opt.label.isEmpty()) opt.label = opt.id;
  return opt;
}

std::vector<FedModelOpt> FedModelOpt::list(const Json& value) {
  std::vector<FedModelOpt> out;
  if (!value.is_array()) return out;
  for (const Json& item : value)
    if (auto opt = maybe(item)) out.push_back(std::move(*opt));
  return out;
}

std::vector<FedModelOpt> fedHostModels(const Json& value) {
  std::vector<FedModelOpt> out = FedModelOpt::list(value);
  for (FedModelOpt& opt : out)
    if (!opt.id.startsWith(QLatin1String("host:"))) opt.id.prepend(QStringLiteral("host:"));
  return out;
}

FedSponsorMirror FedSponsorMirror::fromJson(const Json& value) {
  FedSponsorMirror m;
  if (!value.is_object()) return m;
  m.allowed = jsonTrue(value, "allowed");
  m.budget = FedBudget::maybe(member(value, "budget"));
  m.models = fedHostModels(member(value, "models"));
  m.remaining = FedRemaining::maybe(member(value, "remaining"));
  return m;
}

FedStatus FedStatus::fromJson(const Json& value) {
  FedStatus s;
  if (!value.is_object()) return s;
  s.enabled = jsonTrue(value, "enabled");
  s.server = text(value, "server");
  s.name = text(value, "name");
  s.fingerprint = text(value, "fingerprint");
  s.canShareOut = jsonTrue(value, "can_share_out");
  s.canAccept = jsonTrue(value, "can_accept");
  s.hasPeers = jsonTrue(value, "has_peers");
  s.isAdmin = jsonTrue(value, "is_admin");
  return s;
}

FedIncoming FedIncoming::fromJson(const Json& value) {
  FedIncoming in;
  in.id = text(value, "id");
  in.serverName = serverNameOf(value);
  const Json& owner = objectOrEmpty(value, "owner");
  in.ownerName = text(owner, "name");
  in.ownerHandle = text(owner, "handle");
  in.kind = jsonString(value, "kind") == QLatin1String("project") ? QStringLiteral("project")
                                                                 : QStringLiteral("thread");
  in.title = text(objectOrEmpty(value, in.kind == QLatin1String("project") ? "project" : "thread"), "title");
  in.role = textOr(value, "role", in.role);
  in.state = textOr(value, "state", in.state);
  return in;
}

std::optional<FedProject> FedProject::of(const Json& project) {
  const Json* f = jsonFind(project, "federated");
  if (!f || !f->is_object()) return std::nullopt;
  FedProject fed;
  fed.side = text(*f, "side");
  fed.serverName = serverNameOf(*f);
  fed.ownerHandle = text(*f, "owner_handle");
  fed.ownerName = text(*f, "owner_name");
  if (const Json& servers = member(*f, "servers"); servers.is_array())
    for (const Json& item : servers) {
      if (!item.is_object()) continue;
      const QString server = text(item, "server");
      fed.servers.emplace_back(server, jsonPresent(item, "server_name") ? text(item, "server_name") : server);
    }
  return fed;
}

FedPolicy FedPolicy::fromJson(const Json& value) {
  FedPolicy p;
  if (!value.is_object()) return p;
  p.shareOut = textOr(value, "share_out", p.shareOut);
  p.accept = textOr(value, "accept", p.accept);
  p.sponsor = textOr(value, "sponsor", p.sponsor);
  if (!member(value, "file_bytes").is_null()) p.fileBytes = whole(value, "file_bytes");
  if (!member(value, "quota_bytes").is_null()) p.quotaBytes = whole(value, "quota_bytes");
  if (!member(value, "max_shadows").is_null()) p.maxShadows = whole(value, "max_shadows");
  return p;
}

Json FedPolicy::toJson() const {
  Json out = Json::object();
  out["share_out"] = jsonValue(shareOut);
  out["accept"] = jsonValue(accept);
  out["sponsor"] = jsonValue(sponsor);
  out["file_bytes"] = fileBytes;
  out["quota_bytes"] = quotaBytes;
  out["max_shadows"] = maxShadows;
  return out;
}

FedPolicy FedPolicy::copyWith(const Changes& c) const {
  FedPolicy p = *this;
  if (c.shareOut) p.shareOut = *c.shareOut;
  if (c.accept) p.accept = *c.accept;
  if (c.sponsor) p.sponsor = *c.sponsor;
  if (c.fileBytes) p.fileBytes = *c.fileBytes;
  if (c.maxShadows) p.maxShadows = *c.maxShadows;
  return p;
}

FedPeer FedPeer::fromJson(const Json& value) {
  FedPeer p;
  p.id = text(value, "id");
  p.server = text(value, "server");
  p.name = text(value, "name");
  p.status = textOr(value, "status", p.status);
  p.fingerprint = text(value, "fingerprint");
  p.suspendedBy = stringOrNull(value, "suspended_by");
  p.policy = FedPolicy::fromJson(member(value, "policy"));
  p.lastOkAt = moment(value, "last_ok_at");
  if (const Json& e = member(value, "last_error"); e.is_string()) {
    const QString t = jsonQString(e);
    if (!jsTrim(t).isEmpty()) p.lastError = t;
  }
  return p;
}

FedPreview FedPreview::fromJson(const Json& value) {
  FedPreview p;
  p.pendingId = text(value, "pending_id");
  p.server = text(value, "server");
  p.name = text(value, "name");
  p.software = text(value, "software");
  p.fingerprint = text(value, "fingerprint");
  p.prefixOk = jsonTrue(value, "prefix_ok");
  return p;
}

FedInvite FedInvite::fromJson(const Json& value) {
  FedInvite i;
  i.id = text(value, "id");
  i.role = textOr(value, "role", i.role);
  i.url = stringOrNull(value, "url");
  i.expiresAt = moment(value, "expires_at");
  if (!member(value, "uses_left").is_null()) i.usesLeft = whole(value, "uses_left");
  return i;
}

FedProfile FedProfile::fromJson(const Json& value) {
  static const Json empty = Json::object();
  const Json& v = value.is_object() ? value : empty;
  FedProfile p;
  p.uid = text(v, "uid");
  p.handle = text(v, "handle");
  p.name = text(v, "name");
  p.server = text(v, "server");
  p.serverName = serverNameOf(v);
  return p;
}

QString FedProfile::display() const { return jsTrim(name).isEmpty() ? handle : name; }

std::optional<FedSpent> FedSpent::maybe(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  FedSpent s;
  s.turnsToday = whole(value, "turns_today");
  s.usdMonth = real(value, "usd_month");
  return s;
}

QString FedSpent::words() const {
  return QStringLiteral("потрачено сегодня ") + fedTurnsWord(turnsToday) + QStringLiteral(", ") + fedUsd(usdMonth) +
         QStringLiteral(" в этом месяце");
}

FedOutShare FedOutShare::fromJson(const Json& value) {
  FedOutShare s;
  s.id = text(value, "id");
  s.threadId = text(value, "thread_id");
  s.role = textOr(value, "role", s.role);
  s.state = textOr(value, "state", s.state);
  s.kind = textOr(value, "kind", s.kind);
  if (auto id = presentText(value, "project_id"))
    s.projectId = std::move(*id);
  else
    s.projectId = text(objectOrEmpty(value, "project"), "id");
  const Json& ai = member(value, "ai");
  if (const Json& own = member(ai, "own"); own.is_boolean())
    s.aiOwn = own.get<bool>();
  else
    s.aiOwn = s.role != QLatin1String("viewer");
  s.sponsored = FedBudget::maybe(member(ai, "sponsored"));
  s.sponsorSpent = FedSpent::maybe(member(ai, "sponsor_spent"));
  if (const Json& u = member(value, "unread"); u.is_number_integer()) s.unread = jsonWhole(u);
  s.recipient = FedProfile::fromJson(member(value, "recipient"));
  s.expiresAt = moment(value, "expires_at");
  return s;
}

bool FedOutShare::live() const {
  return state == QLatin1String("pending_delivery") || state == QLatin1String("invited") ||
         state == QLatin1String("active");
}

QString FedOutShare::stateText() const { return fedShareState(state); }

QString fedShareState(const QString& state) {
  static const QHash<QString, QString> words = {
      {QStringLiteral("pending_delivery"), QStringLiteral("ждёт доставки")},
      {QStringLiteral("invited"), QStringLiteral("приглашение доставлено")},
      {QStringLiteral("rejected_by_server"), QStringLiteral("сервер не принял приглашение")},
      {QStringLiteral("declined"), QStringLiteral("отклонено")},
      {QStringLiteral("expired"), QStringLiteral("истекло")},
      {QStringLiteral("active"), QStringLiteral("участник")},
      {QStringLiteral("left"), QStringLiteral("вышел")},
      {QStringLiteral("revoked"), QStringLiteral("доступ закрыт")},
  };
  return words.value(state, state);
}

FedSponsorHost FedSponsorHost::fromJson(const Json& value) {
  FedSponsorHost h;
  if (!value.is_object()) return h;
  h.allowed = jsonTrue(value, "allowed");
  h.policy = textOr(value, "policy", h.policy);
  h.budget = FedBudget::maybe(member(value, "budget"));
  h.pricedModels = FedModelOpt::list(member(value, "priced_models"));
  h.remaining = FedRemaining::maybe(member(value, "remaining"));
  h.spent = FedSpent::maybe(member(value, "spent"));
  h.capUsdMonth = real(value, "cap_usd_month");
  h.ownerSpentUsdMonth = real(value, "owner_spent_usd_month");
  return h;
}

QString FedSponsorHost::whyNot() const {
  if (policy == QLatin1String("none") || !allowed)
    return QStringLiteral("Связь с сервером не разрешает оплату ходов гостей");
  return {};
}

FedSponsorItem FedSponsorItem::fromJson(const Json& value) {
  FedSponsorItem i;
  i.shareId = text(value, "share_id");
  i.threadTitle = text(value, "thread_title");
  i.guest = FedProfile::fromJson(member(value, "guest"));
  i.turnsMonth = whole(value, "turns_month");
  i.usdMonth = real(value, "usd_month");
  return i;
}

QString FedSponsorItem::who() const {
  const QString handle = jsTrim(guest.handle);
  QString out = handle.isEmpty() ? guest.display() : handle;
  if (!out.contains(u'@') && !guest.server.isEmpty()) out += u'@' + guest.server;
  return out;
}

FedSponsorUsage FedSponsorUsage::fromJson(const Json& value) {
  FedSponsorUsage u;
  if (!value.is_object()) return u;
  u.month = text(value, "month");
  u.capUsdMonth = real(value, "cap_usd_month");
  u.usdMonth = real(value, "usd_month");
  u.turnsMonth = whole(value, "turns_month");
  u.items = itemsOf<FedSponsorItem>(value);
  return u;
}

std::optional<FedRemaining> fedBudgetLeft(const ApiError& error) {
  if (error.message != QLatin1String("sponsor_budget") || !error.extra) return std::nullopt;
  try {
    return FedRemaining::maybe(member(*error.extra, "remaining"));
  } catch (const FormatError&) {
    // A budget of another shape is not shown, the error is.
    return std::nullopt;
  }
}

std::optional<FedRemaining> fedBudgetLeft(std::exception_ptr error) {
  if (const auto e = failureAs<ApiError>(error)) {
    return fedBudgetLeft(*e);
  }
  return std::nullopt;
}

QString fedTurnsWord(qint64 count) {
  return ruCount(count, QStringLiteral("ход"), QStringLiteral("хода"), QStringLiteral("ходов"));
}

namespace {

// Number.prototype.toFixed: halves away from zero on the exact binary value.
QString toFixed(double x, int decimals) {
  if (std::isnan(x)) return QStringLiteral("NaN");
  if (std::isinf(x)) return x > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  if (std::fabs(x) >= 1e21) return QString::number(x, 'g', QLocale::FloatingPointShortest);
  const std::optional<QString> digits = exactScaledDigits(x, decimals);
  if (!SOFT_CHECK(digits)) return QString::number(x, 'f', decimals);
  QString d = *digits;
  if (d.size() < decimals + 1) d = QString(decimals + 1 - d.size(), u'0') + d;
  if (decimals > 0) d.insert(d.size() - decimals, u'.');
  return (x < 0 ? QStringLiteral("-") : QString()) + d;
}

}  // namespace

QString fedUsd(double amount) { return u'$' + toFixed(amount, amount >= 100 ? 0 : 2); }

bool fedCanRedo(const std::optional<FedChat>& fed, const Json& messages, const std::optional<QString>& userId) {
  if (!fed) return true;
  if (fed->mirror() && !fed->edits) return false;
  const Json* last = nullptr;
  if (messages.is_array())
    for (const Json& m : messages)
      if (jsonString(m, "role") == QLatin1String("user")) last = &m;
  if (!last) return false;
  const auto author = jsonString(*last, "author_id");
  if (author && userId) return *author == *userId;
  return true;
}

bool fedCanEdit(const std::optional<FedChat>& fed, const Json& messages, const Json& message, bool mine) {
  if (!mine) return false;
  if (!fed) return true;
  if (fed->mirror() && !fed->edits) return false;
  if (jsonString(message, "role") != QLatin1String("user")) return false;
  if (!messages.is_array()) return false;
  const Json& id = member(message, "id");
  if (id.is_null()) return false;
  bool found = false;
  for (const Json& m : messages) {
    if (!found) {
      found = m.is_object() && member(m, "id") == id;
      continue;
    }
    if (jsonString(m, "role") != QLatin1String("assistant")) return false;
  }
  return found;
}

bool fedCanHide(const Json& chat) {
  if (!chat.is_object()) return false;
  if (jsonTrue(chat, "shared")) return false;
  if (const auto fed = FedChat::of(chat)) {
    if (fed->mirror()) return false;
    if (fed->host()) return true;
  }
  return jsonWhole(chat, "share_count").value_or(0) > 0;
}

// ---- The client ---------------------------------------------------------------

FedApi& FedApi::of(const std::shared_ptr<Api>& api) { return perApi<FedApi>(api); }

FedApi::FedApi(std::weak_ptr<Api> api) : _api(std::move(api)) {}

namespace {

QString seg(const QString& id) { return pathSegment(id); }

// {key: text}
Json one(const char* key, const QString& value) {
  Json out = Json::object();
  out[key] = jsonValue(value);
  return out;
}

Json inviteBody(const QString& threadId, int days, const QString& role) {
  Json out = one("thread_id", threadId);
  out["role"] = jsonValue(role);
  out["days"] = days;
  out["uses"] = 1;
  return out;
}

bool lostBeforeSending(const net::HttpError& e) {
  return e.beforeSending() && (e.kind() == net::HttpErrorKind::Network || e.kind() == net::HttpErrorKind::Tls);
}

// A connection lost before the request went out is opened once more: the
// server never saw the request. A server drops a TLS handshake that stalls
// while this thread is busy (a window being built on a loaded machine).
QCoro::Task<Json> callOnceMore(std::shared_ptr<Api> api, QString method, QString path, std::optional<Json> body) {
  try {
    auto call = api->call(method, path, body);
    co_return co_await std::move(call);
  } catch (const net::HttpError& e) {
    if (!lostBeforeSending(e)) throw;
  }
  auto call = api->call(method, path, std::move(body));
  co_return co_await std::move(call);
}

}  // namespace

QCoro::Task<Json> FedApi::_map(QString method, QString path, std::optional<Json> body) {
  auto api = _api.lock();
  if (!api) throw ApiError(401, QStringLiteral("session_closed"));
  auto call = callOnceMore(api, method, QStringLiteral("/v1/federation") + path, std::move(body));
  Json answer = co_await std::move(call);
  if (!answer.is_object()) answer = Json::object();
  co_return answer;
}

QCoro::Task<FedStatus> FedApi::status() {
  try {
    auto api = _api.lock();
    if (!api) co_return FedStatus{};
    auto call = callOnceMore(api, QStringLiteral("GET"), QStringLiteral("/v1/federation/status"), std::nullopt);
    const Json answer = co_await std::move(call);
    co_return FedStatus::fromJson(answer);
  } catch (...) {
    logDropped(lcArea(), "federation status");
    co_return FedStatus{};
  }
}

QCoro::Task<std::vector<FedPeer>> FedApi::peers() {
  const Json answer = co_await _map(QStringLiteral("GET"), QStringLiteral("/peers"));
  co_return itemsOf<FedPeer>(answer);
}

QCoro::Task<std::pair<QString, std::optional<QDateTime>>> FedApi::createCode() {
  const Json answer = co_await _map(QStringLiteral("POST"), QStringLiteral("/peers/code"));
  co_return std::pair{text(answer, "code"), moment(answer, "expires_at")};
}

QCoro::Task<FedPreview> FedApi::pair(QString code) {
  const Json answer =
      co_await _map(QStringLiteral("POST"), QStringLiteral("/peers/pair"), one("code", jsTrim(code)));
  co_return FedPreview::fromJson(answer);
}

QCoro::Task<FedPeer> FedApi::confirm(QString pendingId, FedPolicy policy) {
  const Json answer = co_await _map(QStringLiteral("POST"), QStringLiteral("/peers/pair/") + seg(pendingId) + QStringLiteral("/confirm"),
                                    policyBody(policy));
  co_return FedPeer::fromJson(required(answer, "peer"));
}

QCoro::Task<FedPeer> FedApi::setPolicy(QString peerId, FedPolicy policy) {
  const Json answer =
      co_await _map(QStringLiteral("PUT"), QStringLiteral("/peers/") + seg(peerId) + QStringLiteral("/policy"), policyBody(policy));
  co_return FedPeer::fromJson(required(answer, "peer"));
}

QCoro::Task<FedPeer> FedApi::suspend(QString peerId) {
  const Json answer = co_await _map(QStringLiteral("POST"), QStringLiteral("/peers/") + seg(peerId) + QStringLiteral("/suspend"));
  co_return FedPeer::fromJson(required(answer, "peer"));
}

QCoro::Task<FedPeer> FedApi::resume(QString peerId) {
  const Json answer = co_await _map(QStringLiteral("POST"), QStringLiteral("/peers/") + seg(peerId) + QStringLiteral("/resume"));
  co_return FedPeer::fromJson(required(answer, "peer"));
}

QCoro::Task<> FedApi::removePeer(QString peerId) {
  co_await _map(QStringLiteral("DELETE"), QStringLiteral("/peers/") + seg(peerId));
}

QCoro::Task<std::pair<FedProfile, bool>> FedApi::resolve(QString handle) {
  const Json answer =
      co_await _map(QStringLiteral("POST"), QStringLiteral("/resolve"), one("handle", jsTrim(handle)));
  const Json& accepts = member(answer, "accepts_invites");
  co_return std::pair{FedProfile::fromJson(member(answer, "profile")), !(accepts.is_boolean() && !accepts.get<bool>())};
}

QCoro::Task<FedOutShare> FedApi::invite(QString targetId, QString handle, int days, bool project, QString role) {
  Json body = Json::object();
  body[project ? "project_id" : "thread_id"] = jsonValue(targetId);
  body["handle"] = jsonValue(jsTrim(handle));
  body["role"] = jsonValue(role);
  body["expires_days"] = days;
  const Json answer = co_await _map(QStringLiteral("POST"), QStringLiteral("/shares"), std::move(body));
  co_return FedOutShare::fromJson(required(answer, "share"));
}

QCoro::Task<std::vector<FedOutShare>> FedApi::shares(QString targetId, bool project) {
  const QString query = (project ? QStringLiteral("?project_id=") : QStringLiteral("?thread_id=")) + formComponent(targetId);
  const Json answer = co_await _map(QStringLiteral("GET"), QStringLiteral("/shares") + query);
  co_return itemsOf<FedOutShare>(answer);
}

QCoro::Task<FedOutShare> FedApi::setRole(QString shareId, std::optional<QString> role, std::optional<bool> aiOwn) {
  Json body = Json::object();
  if (role) body["role"] = jsonValue(*role);
  if (aiOwn) body["ai_own"] = *aiOwn;
  const Json answer = co_await _map(QStringLiteral("PATCH"), QStringLiteral("/shares/") + seg(shareId), std::move(body));
  co_return FedOutShare::fromJson(required(answer, "share"));
}

QCoro::Task<FedOutShare> FedApi::setSponsored(QString shareId, std::optional<FedBudget> budget) {
  Json body = Json::object();
  body["sponsored"] = budget ? budget->toJson() : Json(nullptr);
  const Json answer = co_await _map(QStringLiteral("PATCH"), QStringLiteral("/shares/") + seg(shareId), std::move(body));
  co_return FedOutShare::fromJson(required(answer, "share"));
}

QCoro::Task<> FedApi::revokeShare(QString shareId) {
  co_await _map(QStringLiteral("DELETE"), QStringLiteral("/shares/") + seg(shareId));
}

QCoro::Task<FedSponsorHost> FedApi::sponsor(QString shareId) {
  const Json answer = co_await _map(QStringLiteral("GET"), QStringLiteral("/shares/") + seg(shareId) + QStringLiteral("/sponsor"));
  co_return FedSponsorHost::fromJson(answer);
}

QCoro::Task<std::vector<FedInvite>> FedApi::invites(QString threadId) {
  const Json answer = co_await _map(QStringLiteral("GET"), QStringLiteral("/invites?thread_id=") + formComponent(threadId));
  co_return itemsOf<FedInvite>(answer);
}

QCoro::Task<FedInvite> FedApi::createInvite(QString threadId, int days, QString role) {
  const Json answer = co_await _map(
      QStringLiteral("POST"), QStringLiteral("/invites"),
      inviteBody(threadId, days, role));
  co_return FedInvite::fromJson(required(answer, "invite"));
}

QCoro::Task<> FedApi::revokeInvite(QString inviteId) {
  co_await _map(QStringLiteral("DELETE"), QStringLiteral("/invites/") + seg(inviteId));
}

QCoro::Task<std::vector<FedIncoming>> FedApi::incoming() {
  const Json answer = co_await _map(QStringLiteral("GET"), QStringLiteral("/incoming"));
  co_return itemsOf<FedIncoming>(answer);
}

QCoro::Task<QString> FedApi::accept(QString incomingId) {
  const Json answer = co_await _map(QStringLiteral("POST"), QStringLiteral("/incoming/") + seg(incomingId) + QStringLiteral("/accept"));
  co_return text(answer, "thread_id");
}

QCoro::Task<> FedApi::decline(QString incomingId) {
  co_await _map(QStringLiteral("POST"), QStringLiteral("/incoming/") + seg(incomingId) + QStringLiteral("/decline"));
}

QCoro::Task<QString> FedApi::join(QString url) {
  const Json answer = co_await _map(QStringLiteral("POST"), QStringLiteral("/join"), one("url", jsTrim(url)));
  co_return text(answer, "thread_id");
}

QCoro::Task<FedSponsorMirror> FedApi::mirrorSponsor(QString chatId) {
  const Json answer = co_await _map(QStringLiteral("GET"), QStringLiteral("/mirrors/") + seg(chatId) + QStringLiteral("/sponsor"));
  co_return FedSponsorMirror::fromJson(answer);
}

QCoro::Task<FedSponsorUsage> FedApi::sponsorUsage() {
  const Json answer = co_await _map(QStringLiteral("GET"), QStringLiteral("/sponsor/usage"));
  co_return FedSponsorUsage::fromJson(answer);
}

QCoro::Task<> FedApi::leave(QString threadId) {
  auto api = _api.lock();
  if (!api) throw ApiError(401, QStringLiteral("session_closed"));
  co_await api->call(QStringLiteral("POST"), QStringLiteral("/v1/threads/") + seg(threadId) + QStringLiteral("/leave"));
}

QCoro::Task<> FedApi::leaveProject(QString projectId) {
  auto api = _api.lock();
  if (!api) throw ApiError(401, QStringLiteral("session_closed"));
  co_await api->call(QStringLiteral("POST"), QStringLiteral("/v1/projects/") + seg(projectId) + QStringLiteral("/leave"));
}
