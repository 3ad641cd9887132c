#include "state/federation.h"

#include <cmath>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "api/per_api.h"
#include "core/js_text.h"
#include "core/ru_plural.h"
#include "core/url_path.h"
#include "core/failures.h"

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

// "server_name", falling back to "server" only when missing or null.
QString serverNameOf(const Json& map) {
  return jsonPresent(map, "server_name") ? text(map, "server_name") : text(map, "server");
}

QString textOr(const Json& map, const char* key, const QString& fallback) {
  return jsonPresent(map, key) ? text(map, key) : fallback;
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

std::optional<FedRemaining> fedBudgetLeft(const ApiError& error) {
  if (error.message != QLatin1String("sponsor_budget") || !error.extra) return std::nullopt;
  try {
    return FedRemaining::maybe(member(*error.extra, "remaining"));
  } catch (const FormatError&) {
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

QString fedUsd(double amount) {
  return u'$' + QString::number(amount, 'f', amount >= 100 ? 0 : 2);
}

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

QCoro::Task<Json> FedApi::_map(QString method, QString path) {
  auto api = _api.lock();
  if (!api) throw ApiError(401, QStringLiteral("session_closed"));
  auto call = api->call(method, QStringLiteral("/v1/federation") + path);
  Json answer = co_await std::move(call);
  if (!answer.is_object()) answer = Json::object();
  co_return answer;
}

QCoro::Task<FedStatus> FedApi::status() {
  try {
    auto call = _map(QStringLiteral("GET"), QStringLiteral("/status"));
    const Json answer = co_await std::move(call);
    co_return FedStatus::fromJson(answer);
  } catch (...) {
    co_return FedStatus{};
  }
}

QCoro::Task<std::vector<FedIncoming>> FedApi::incoming() {
  auto call = _map(QStringLiteral("GET"), QStringLiteral("/incoming"));
  const Json answer = co_await std::move(call);
  std::vector<FedIncoming> out;
  const Json& items = member(answer, "items");
  if (items.is_null()) co_return out;
  if (!items.is_array()) throw FormatError("items");
  for (const Json& item : items)
    if (item.is_object()) out.push_back(FedIncoming::fromJson(item));
  co_return out;
}

QCoro::Task<FedSponsorMirror> FedApi::mirrorSponsor(QString chatId) {
  auto call = _map(QStringLiteral("GET"), QStringLiteral("/mirrors/") + pathSegment(chatId) + QStringLiteral("/sponsor"));
  const Json answer = co_await std::move(call);
  co_return FedSponsorMirror::fromJson(answer);
}
