#include "admin/admin_rules.h"

#include <QHash>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QTimeZone>
#include <algorithm>
#include <map>
#include <numeric>

#include "core/errors.h"
#include "core/js_text.h"
#include "core/ru_plural.h"

namespace admin {

namespace {

// A value as text for the texts shown: a text itself, a number as written,
// anything else empty.
QString plainText(const Json& v) {
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  if (v.is_number()) return QString::fromStdString(v.dump());
  if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  return {};
}

QString plainOf(const Json& record, const char* key) {
  const Json* v = jsonFind(record, key);
  return v ? plainText(*v) : QString();
}

bool hasKey(const Json& record, const char* key) { return jsonFind(record, key) != nullptr; }

QString joined(const QStringList& parts, const char* sep) { return parts.join(QString::fromUtf8(sep)); }

}  // namespace

// ---- Reading ------------------------------------------------------------

QString idText(const Json& v) {
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  if (v.is_number()) return QString::fromStdString(v.dump());
  return {};
}

QString idOf(const Json& record, const char* key) {
  const Json* v = jsonFind(record, key);
  return v ? idText(*v) : QString();
}

QString textOf(const Json& record, const char* key) { return jsonString(record, key).value_or(QString()); }

QList<Json> mapsOf(const Json& record, const char* key) {
  QList<Json> out;
  const Json* v = jsonFind(record, key);
  if (!v || !v->is_array()) return out;
  for (const Json& e : *v)
    if (e.is_object()) out.append(e);
  return out;
}

QSet<QString> textSetOf(const Json& record, const char* key) {
  QSet<QString> out;
  const Json* v = jsonFind(record, key);
  if (!v || !v->is_array()) return out;
  for (const Json& e : *v)
    if (e.is_string() || e.is_number()) out.insert(idText(e));
  return out;
}

std::optional<qint64> countOf(const Json& record, const char* key) {
  const Json* v = jsonFind(record, key);
  if (!v || !v->is_number()) return std::nullopt;
  const std::optional<qint64> n = jsonWhole(*v);
  // Counts beyond any real account are refused rather than shown.
  if (!n || *n > 1'000'000'000'000LL || *n < -1'000'000'000'000LL) return std::nullopt;
  return n;
}

// ---- Users --------------------------------------------------------------

bool isAdmin(const Json& user) { return textOf(user, "role") == QLatin1String("admin"); }
bool isActive(const Json& user) { return jsonTrue(user, "active"); }
bool isService(const Json& user) { return jsonTrue(user, "service"); }

QString shownName(const Json& user) {
  if (auto d = jsonString(user, "display_name")) return *d;
  return textOf(user, "username");
}

QStringList appsOf(const Json& user) {
  QStringList out;
  const Json* v = jsonFind(user, "apps");
  if (!v || !v->is_array()) return out;
  for (const Json& e : *v)
    if (e.is_string() || e.is_number()) out.append(idText(e));
  return out;
}

QList<Json> readUserList(const Json& answer) {
  if (answer.is_null()) return {};
  if (!answer.is_array()) throw FormatError("users list");
  QList<Json> out;
  for (const Json& e : answer)
    if (e.is_object()) out.append(e);
  return out;
}

UserGroups groupUsers(const QList<Json>& users, const QString& search) {
  UserGroups g;
  const QString q = jsTrim(search).toLower();
  int plain = 0;
  for (const Json& u : users) {
    if (isService(u)) continue;
    const bool admin = isAdmin(u);
    if (!admin) ++plain;
    const bool match = q.isEmpty() || textOf(u, "display_name").toLower().contains(q) ||
                       textOf(u, "username").toLower().contains(q);
    if (!match) continue;
    if (admin) {
      if (isActive(u)) g.admins.append(u);
    } else if (isActive(u)) {
      g.active.append(u);
    } else {
      g.disabled.append(u);
    }
  }
  g.searchShown = plain >= 5;
  return g;
}

QString userSummary(const Json& user) {
  QStringList parts;
  const Json* apps = jsonFind(user, "apps");
  if (apps && apps->is_array() && !apps->empty()) parts << formatAppLabels(*apps);
  const Json* access = jsonFind(user, "access_summary");
  if (access && access->is_object()) {
    const auto count = [&](const char* key) { return countOf(*access, key).value_or(0); };
    if (jsonTrue(*access, "models_restricted"))
      parts << QStringLiteral("моделей: ") + QString::number(count("allowed_models_count"));
    if (count("machines_count") > 0) parts << QStringLiteral("машин: ") + QString::number(count("machines_count"));
    if (count("mcps_count") > 0) parts << QStringLiteral("MCP: ") + QString::number(count("mcps_count"));
    if (count("skills_count") > 0) parts << QStringLiteral("навыков: ") + QString::number(count("skills_count"));
  }
  if (jsonTrue(user, "password_change_required")) parts << QStringLiteral("временный пароль");
  if (!pushOffOf(user).isEmpty()) parts << QStringLiteral("уведомления выключены");
  const QString text = joined(parts, " · ");
  if (isActive(user)) return text.isEmpty() ? QStringLiteral("Активен") : text;
  return text.isEmpty() ? QStringLiteral("Отключён") : QStringLiteral("Отключён · ") + text;
}

bool loginValid(const QString& login) {
  static const QRegularExpression re(
      QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z][a-zA-Z0-9_.-]{2,31}")));
  return re.match(login).hasMatch();
}

bool nameLengthValid(const QString& name) { return !name.isEmpty() && name.size() <= 100; }

// ---- Shared account texts -----------------------------------------------

QString appLabel(const QString& id) {
  if (id == QLatin1String("velmora")) return QStringLiteral("Velmora");
  if (id == QLatin1String("ostrel")) return QStringLiteral("Острель");
  return id;
}

QString formatAppLabels(const Json& apps) {
  if (!apps.is_array() || apps.empty()) return QStringLiteral("Нет приложений");
  QStringList labels;
  for (const Json& e : apps) labels << appLabel(plainText(e));
  return labels.join(QStringLiteral(", "));
}

QList<Json> pushOffOf(const Json& user) { return mapsOf(user, "push_off"); }

QString pushOffReason(const Json& stage) {
  const QString s = plainText(stage);
  if (s == QLatin1String("denied")) return QStringLiteral("запрещены в системе");
  if (s == QLatin1String("timeout") || s == QLatin1String("no_token"))
    return QStringLiteral("Apple/Google не выдал адрес push");
  if (s == QLatin1String("unentitled")) return QStringLiteral("в сборке нет права на push");
  if (s == QLatin1String("register_failed")) return QStringLiteral("сервер не принял устройство");
  if (s == QLatin1String("failed")) return QStringLiteral("ошибка подключения push");
  if (s == QLatin1String("server_off")) return QStringLiteral("push выключен на сервере");
  if (s == QLatin1String("config_failed")) return QStringLiteral("не получилась настройка push");
  return QStringLiteral("push не включён");
}

QString pushOffLine(const Json& entry) {
  QString name = jsTrim(plainOf(entry, "device"));
  const QString platform = plainOf(entry, "platform");
  if (platform == QLatin1String("macos")) {
    name = name.contains(QLatin1String("iphone"), Qt::CaseInsensitive) ||
                   name.contains(QLatin1String("ipad"), Qt::CaseInsensitive)
               ? QStringLiteral("Mac — iPad-версия")
               : QStringLiteral("Mac");
  } else if (platform == QLatin1String("ios")) {
    name = name.contains(QLatin1String("iPad")) ? QStringLiteral("iPad") : QStringLiteral("iPhone");
  } else if (platform == QLatin1String("android")) {
    name = QStringLiteral("Android");
  } else if (platform == QLatin1String("web")) {
    name = QStringLiteral("Браузер");
  } else if (name.isEmpty()) {
    name = QStringLiteral("Устройство");
  }
  const QString version = jsTrim(plainOf(entry, "app_version"));
  if (!version.isEmpty()) name += QStringLiteral(" (") + version + QLatin1Char(')');
  const Json* stage = jsonFind(entry, "stage");
  return name + QStringLiteral(" — ") + pushOffReason(stage ? *stage : Json());
}

QString pushOffWarning(const Json& user) {
  QStringList lines;
  for (const Json& e : pushOffOf(user)) {
    const QString line = pushOffLine(e);
    if (!lines.contains(line)) lines << line;
  }
  if (lines.isEmpty()) return {};
  return QStringLiteral("Уведомления не доходят: ") + lines.join(QStringLiteral("; "));
}

QString firstGrapheme(const QString& text) {
  if (text.isEmpty()) return {};
  QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text);
  const qsizetype end = f.toNextBoundary();
  return text.left(end > 0 ? end : text.size());
}

QString avatarInitial(const QString& name) {
  const QString t = jsTrim(name);
  if (t.isEmpty()) return QStringLiteral("?");
  return firstGrapheme(t).toUpper();
}

QString credentialsText(const Json& answer, const QString& server) {
  const Json* user = jsonFind(answer, "user");
  const QString login = user ? plainOf(*user, "username") : QString();
  return QStringLiteral("Сервер: ") + server + QStringLiteral("\nЛогин: ") + login +
         QStringLiteral("\nВременный пароль: ") + plainOf(answer, "temporary_password");
}

// ---- Dates --------------------------------------------------------------

std::optional<QDateTime> parseMoment(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  QString s = QString::fromStdString(v.get<std::string>());
  if (s.size() > 64) return std::nullopt;
  if (s.size() > 10 && s.at(10) == QLatin1Char(' ')) s[10] = QLatin1Char('T');
  QDateTime dt = QDateTime::fromString(s, Qt::ISODateWithMs);
  if (!dt.isValid()) return std::nullopt;
  return dt;
}

QString formatDate(const Json& v) {
  const auto dt = parseMoment(v);
  if (!dt) return {};
  static const char* const kMonths[] = {"янв", "фев", "мар", "апр", "мая", "июн",
                                        "июл", "авг", "сен", "окт", "ноя", "дек"};
  const QDate d = dt->toLocalTime().date();
  return QString::number(d.day()) + QLatin1Char(' ') + QString::fromUtf8(kMonths[d.month() - 1]) +
         QLatin1Char(' ') + QString::number(d.year());
}

QString formatLastSeen(const Json& v, const QDateTime& now) {
  const auto dt = parseMoment(v);
  if (!dt) return QStringLiteral("Ещё не входил");
  const qint64 ms = dt->msecsTo(now);
  const qint64 m = ms / 60'000;
  if (m < 2) return QStringLiteral("В сети только что");
  if (m < 60) return QStringLiteral("Был ") + QString::number(m) + QStringLiteral(" мин назад");
  const qint64 h = ms / 3'600'000;
  if (h < 24) return QStringLiteral("Был ") + QString::number(h) + QStringLiteral(" ч назад");
  const qint64 n = ms / 86'400'000;
  if (n >= 7) return QStringLiteral("Вход ") + formatDate(v);
  return QStringLiteral("Был ") + QString::number(n) + QStringLiteral(" дн назад");
}

// ---- Policy -------------------------------------------------------------

PolicyAnswer readPolicyAnswer(const Json& answer) {
  PolicyAnswer a;
  if (jsonIsMap(answer, "user")) a.user = answer["user"];
  const Json* policy = jsonFind(answer, "policy");
  const Json p = policy && policy->is_object() ? *policy : Json::object();
  a.restricted = jsonTrue(p, "models_restricted");
  a.allowed = textSetOf(p, "allowed_models");
  a.disabled = textSetOf(p, "disabled_tools");
  for (const Json& m : mapsOf(answer, "models"))
    if (!idOf(m).isEmpty()) a.models.append(m);
  a.providers = mapsOf(answer, "providers");
  a.toolGroups = mapsOf(answer, "tool_groups");
  a.resources = mapsOf(answer, "resources");
  a.grants = mapsOf(answer, "grants");
  return a;
}

QSet<QString> modelIds(const QList<Json>& models) {
  QSet<QString> out;
  for (const Json& m : models) out.insert(idOf(m));
  return out;
}

QStringList sortedList(const QSet<QString>& set) {
  QStringList out(set.begin(), set.end());
  std::sort(out.begin(), out.end());
  return out;
}

Json policyBody(bool restricted, const QSet<QString>& allowed, const QSet<QString>& disabled,
                const QList<Json>& models) {
  QSet<QString> kept = allowed;
  if (!models.isEmpty()) kept.intersect(modelIds(models));
  Json allowedList = Json::array();
  for (const QString& id : sortedList(kept)) allowedList.push_back(id.toStdString());
  Json disabledList = Json::array();
  for (const QString& key : sortedList(disabled)) disabledList.push_back(key.toStdString());
  return Json{{"models_restricted", restricted}, {"allowed_models", allowedList}, {"disabled_tools", disabledList}};
}

QList<Json> grantsOfUser(const QList<Json>& grants, const QString& userId) {
  QList<Json> out;
  for (const Json& g : grants)
    if (idOf(g, "recipient_id") == userId) out.append(g);
  return out;
}

// ---- Tool groups --------------------------------------------------------

namespace {

QString toolKey(const QString& name) { return QStringLiteral("tool:") + name; }

QStringList toolNames(const Json& group) {
  QStringList out;
  for (const Json& t : toolsOfGroup(group)) out << plainOf(t, "name");
  return out;
}

}  // namespace

QList<Json> toolsOfGroup(const Json& group) { return mapsOf(group, "tools"); }

bool isToolDisabled(const QSet<QString>& disabled, const QString& groupId, const QString& tool) {
  return disabled.contains(groupId) || disabled.contains(toolKey(tool));
}

int disabledCountInGroup(const Json& group, const QSet<QString>& disabled) {
  const QString id = idOf(group);
  const QStringList names = toolNames(group);
  if (names.isEmpty()) return disabled.contains(id) ? 1 : 0;
  if (disabled.contains(id)) return int(names.size());
  int n = 0;
  for (const QString& name : names)
    if (disabled.contains(toolKey(name))) ++n;
  return n;
}

GroupState groupState(const Json& group, const QSet<QString>& disabled) {
  const int n = int(toolsOfGroup(group).size());
  const int d = disabledCountInGroup(group, disabled);
  if (d == 0) return GroupState::on;
  if (n == 0 || d >= n) return GroupState::off;
  return GroupState::partial;
}

void toggleSingleTool(QSet<QString>& disabled, const Json& group, const QString& tool) {
  const QString id = idOf(group);
  const QStringList names = toolNames(group);
  if (isToolDisabled(disabled, id, tool)) {
    if (disabled.remove(id)) {
      for (const QString& m : names)
        if (m != tool) disabled.insert(toolKey(m));
    }
    disabled.remove(toolKey(tool));
    return;
  }
  disabled.insert(toolKey(tool));
  if (names.isEmpty()) return;
  for (const QString& m : names)
    if (!disabled.contains(toolKey(m))) return;
  for (const QString& m : names) disabled.remove(toolKey(m));
  disabled.insert(id);
}

void toggleToolGroup(QSet<QString>& disabled, const Json& group) {
  const QString id = idOf(group);
  const QStringList names = toolNames(group);
  bool turnOff = false;
  if (!disabled.contains(id)) {
    turnOff = std::none_of(names.begin(), names.end(),
                           [&](const QString& m) { return disabled.contains(toolKey(m)); });
  }
  for (const QString& m : names) disabled.remove(toolKey(m));
  if (turnOff)
    disabled.insert(id);
  else
    disabled.remove(id);
}

QString toolGroupSubtitle(const Json& group, const QSet<QString>& disabled) {
  QStringList parts;
  const QString description = textOf(group, "description");
  if (!description.isEmpty()) parts << description;
  const int n = int(toolsOfGroup(group).size());
  const int d = disabledCountInGroup(group, disabled);
  if (n == 0) {
    if (disabled.contains(idOf(group))) parts << QStringLiteral("отключено");
  } else if (groupState(group, disabled) == GroupState::partial) {
    parts << QStringLiteral("Отключено ") + QString::number(d) + QStringLiteral(" из ") + QString::number(n);
  } else {
    parts << toolsWord(n) + (d == 0 ? QString() : QStringLiteral(" · отключено"));
  }
  return joined(parts, " · ");
}

// ---- Models -------------------------------------------------------------

QString fixedProviderLabel(const QString& id) {
  static const std::map<QString, QString> kLabels = {
      {QStringLiteral("chatgpt"), QStringLiteral("ChatGPT")},
      {QStringLiteral("claude"), QStringLiteral("Claude")},
      {QStringLiteral("claude2"), QStringLiteral("Claude · аккаунт 2")},
      {QStringLiteral("zai"), QStringLiteral("GLM (Z.ai)")},
      {QStringLiteral("gemini"), QStringLiteral("Google Gemini")},
      {QStringLiteral("gemini2"), QStringLiteral("Google Gemini · аккаунт 2")},
      {QStringLiteral("kimi"), QStringLiteral("Kimi")},
      {QStringLiteral("qwen"), QStringLiteral("Qwen")},
      {QStringLiteral("grok"), QStringLiteral("Grok")},
      {QStringLiteral("openrouter"), QStringLiteral("OpenRouter")},
      {QStringLiteral("orcarouter"), QStringLiteral("OrcaRouter")},
      {QStringLiteral("daduda"), QStringLiteral("Brenvik")},
      {QStringLiteral("featherless"), QStringLiteral("Featherless")},
  };
  auto it = kLabels.find(id);
  return it == kLabels.end() ? QString() : it->second;
}

const QStringList& fixedProviderOrder() {
  static const QStringList kOrder = {
      QStringLiteral("chatgpt"), QStringLiteral("claude"),     QStringLiteral("claude2"),
      QStringLiteral("zai"),     QStringLiteral("gemini"),     QStringLiteral("gemini2"),
      QStringLiteral("kimi"),    QStringLiteral("qwen"),       QStringLiteral("grok"),
      QStringLiteral("openrouter"), QStringLiteral("orcarouter"), QStringLiteral("daduda"),
      QStringLiteral("featherless")};
  return kOrder;
}

QString modelProvider(const Json& model) {
  const Json* v = jsonFind(model, "provider");
  if (!v || v->is_null()) return QStringLiteral("other");
  return plainText(*v);
}

QString modelLabel(const Json& model) {
  const Json* v = jsonFind(model, "label");
  if (v && !v->is_null()) return plainText(*v);
  return idOf(model);
}

std::optional<QString> modelSubtitle(const Json& model) {
  const QString id = idOf(model);
  const bool hidden = jsonTrue(model, "hidden");
  if (modelLabel(model) == id) {
    if (hidden) return QStringLiteral("скрыт у администратора");
    return std::nullopt;
  }
  return hidden ? id + QStringLiteral(" · скрыт у администратора") : id;
}

QList<ModelFacts> modelFacts(const QList<Json>& models) {
  QList<ModelFacts> out;
  out.reserve(models.size());
  for (const Json& m : models) {
    ModelFacts f;
    f.id = idOf(m);
    f.label = modelLabel(m);
    f.provider = modelProvider(m);
    f.subtitle = modelSubtitle(m);
    if (jsonPresent(m, "provider_label")) f.providerLabel = plainOf(m, "provider_label");
    if (hasKey(m, "provider_available")) f.providerAvailable = jsonTrue(m, "provider_available");
    QString name = textOf(m, "provider_label");
    if (name.isEmpty()) name = fixedProviderLabel(f.provider);
    if (name.isEmpty()) name = f.provider;
    f.idLower = f.id.toLower();
    f.labelLower = f.label.toLower();
    f.providerLower = f.provider.toLower();
    f.providerNameLower = name.toLower();
    out.append(std::move(f));
  }
  return out;
}

bool modelMatches(const ModelFacts& m, const QString& q) {
  return q.isEmpty() || m.idLower.contains(q) || m.labelLower.contains(q) || m.providerLower.contains(q) ||
         m.providerNameLower.contains(q);
}

QList<ModelSection> modelSections(const QList<ModelFacts>& models, const QList<Json>& providers,
                                  const QString& query) {
  const QString q = jsTrim(query).toLower();
  QStringList keys;
  QHash<QString, QList<int>> byProvider;
  for (int i = 0; i < models.size(); ++i) {
    const ModelFacts& m = models[i];
    if (!modelMatches(m, q)) continue;
    auto it = byProvider.find(m.provider);
    if (it == byProvider.end()) {
      keys << m.provider;
      it = byProvider.insert(m.provider, {});
    }
    it->append(i);
  }
  QList<ModelSection> out;
  for (const QString& id : orderedProviders(providers, keys)) out.append({id, byProvider.value(id)});
  return out;
}

QString providerLabel(const QString& id, const QList<Json>& providers, const QList<ModelFacts>& facts,
                      const QList<int>& models) {
  for (const Json& p : providers)
    if (idOf(p) == id && jsonPresent(p, "label")) return plainOf(p, "label");
  for (int i : models)
    if (facts[i].providerLabel) return *facts[i].providerLabel;
  const QString fixed = fixedProviderLabel(id);
  return fixed.isEmpty() ? id : fixed;
}

bool providerAvailable(const QString& id, const QList<Json>& providers, const QList<ModelFacts>& facts,
                       const QList<int>& models) {
  for (const Json& p : providers)
    if (idOf(p) == id && hasKey(p, "available")) return jsonTrue(p, "available");
  for (int i : models)
    if (facts[i].providerAvailable) return *facts[i].providerAvailable;
  return true;
}

QList<ProviderModels> modelSections(const QList<Json>& models, const QList<Json>& providers,
                                    const QString& query) {
  QList<ProviderModels> out;
  for (const ModelSection& s : modelSections(modelFacts(models), providers, query)) {
    ProviderModels p{s.id, {}};
    for (int i : s.models) p.models.append(models[i]);
    out.append(std::move(p));
  }
  return out;
}

QStringList orderedProviders(const QList<Json>& providers, const QStringList& keys) {
  const QSet<QString> present(keys.begin(), keys.end());
  QStringList out;
  QSet<QString> taken;
  const auto take = [&](const QString& c) {
    if (present.contains(c) && !taken.contains(c)) {
      taken.insert(c);
      out << c;
    }
  };
  for (const Json& p : providers) take(idOf(p));
  for (const QString& c : fixedProviderOrder()) take(c);
  QStringList rest;
  for (const QString& k : keys)
    if (!taken.contains(k)) rest << k;
  std::sort(rest.begin(), rest.end());
  rest.erase(std::unique(rest.begin(), rest.end()), rest.end());
  return out + rest;
}

QString providerLabel(const QString& id, const QList<Json>& providers, const QList<Json>& models) {
  const QList<ModelFacts> facts = modelFacts(models);
  QList<int> all(facts.size());
  std::iota(all.begin(), all.end(), 0);
  return providerLabel(id, providers, facts, all);
}

bool providerAvailable(const QString& id, const QList<Json>& providers, const QList<Json>& models) {
  const QList<ModelFacts> facts = modelFacts(models);
  QList<int> all(facts.size());
  std::iota(all.begin(), all.end(), 0);
  return providerAvailable(id, providers, facts, all);
}

int selectedValidCount(const QSet<QString>& allowed, const QList<Json>& models) {
  const QSet<QString> ids = modelIds(models);
  int n = 0;
  for (const QString& id : allowed)
    if (ids.contains(id)) ++n;
  return n;
}

// ---- Sharing ------------------------------------------------------------

QString kindLabel(const QString& kind) {
  if (kind == QLatin1String("provider")) return QStringLiteral("Подписка");
  if (kind == QLatin1String("router")) return QStringLiteral("Модели и медиа");
  if (kind == QLatin1String("mcp")) return QStringLiteral("MCP");
  if (kind == QLatin1String("skill")) return QStringLiteral("Навык");
  if (kind == QLatin1String("device")) return QStringLiteral("Машина");
  return kind;
}

std::optional<Json> grantFor(const Json& resource, const QList<Json>& grants) {
  const QString kind = plainOf(resource, "kind");
  const QString id = idOf(resource);
  for (const Json& g : grants)
    if (plainOf(g, "kind") == kind && idOf(g, "resource_id") == id) return g;
  return std::nullopt;
}

QList<Json> orphanGrants(const QList<Json>& grants, const QList<Json>& resources) {
  QSet<QString> known;
  for (const Json& r : resources) known.insert(plainOf(r, "kind") + QChar(0) + idOf(r));
  QList<Json> out;
  for (const Json& g : grants)
    if (!known.contains(plainOf(g, "kind") + QChar(0) + idOf(g, "resource_id"))) out.append(g);
  return out;
}

QString resourceTitle(const Json& resource) {
  if (jsonPresent(resource, "label")) return plainOf(resource, "label");
  return plainOf(resource, "name");
}

bool resourceToggleable(const Json& user, bool granted) {
  return granted || (isActive(user) && appsOf(user).contains(QStringLiteral("velmora")));
}

QStringList mcpToolNames(const Json& resource) {
  QStringList out;
  const Json* v = jsonFind(resource, "tools");
  if (!v || !v->is_array()) return out;
  for (const Json& e : *v) {
    if (!e.is_string() && !e.is_number()) continue;
    const QString name = idText(e);
    if (!out.contains(name)) out << name;
  }
  return out;
}

QString resourceSubtitle(const Json& resource, const std::optional<Json>& grant) {
  const QString kind = plainOf(resource, "kind");
  const QString state = grant ? QStringLiteral("доступ есть") : QStringLiteral("не выдан");
  QStringList parts;
  const bool off = jsonFind(resource, "enabled") && resource["enabled"].is_boolean() && !resource["enabled"].get<bool>();
  if (kind == QLatin1String("device")) {
    if (jsonTrue(resource, "online"))
      parts << QStringLiteral("В сети");
    else if (hasKey(resource, "online"))
      parts << QStringLiteral("Не в сети");
    if (jsonPresent(resource, "platform")) {
      const QString p = plainOf(resource, "platform");
      if (p == QLatin1String("macos"))
        parts << QStringLiteral("macOS");
      else if (p == QLatin1String("linux"))
        parts << QStringLiteral("Linux");
      else if (p == QLatin1String("windows"))
        parts << QStringLiteral("Windows");
      else
        parts << p;
    }
    const QString agent = plainOf(resource, "agent_version");
    if (!agent.isEmpty()) parts << QStringLiteral("агент ") + agent;
    parts << state;
  } else if (kind == QLatin1String("mcp")) {
    const QString machine = plainOf(resource, "machine_name");
    if (!machine.isEmpty()) parts << machine;
    if (off) parts << QStringLiteral("выключен у вас");
    const QStringList names = mcpToolNames(resource);
    if (!grant) {
      parts << toolsWord(names.size()) + QStringLiteral(" · не выдан");
    } else {
      int given = 0;
      for (const QString& t : mcpToolNames(*grant))
        if (names.contains(t)) ++given;
      parts << QStringLiteral("выдано ") + QString::number(given) + QStringLiteral(" из ") +
                   QString::number(names.size()) + QStringLiteral(" инстр.");
    }
  } else if (kind == QLatin1String("skill")) {
    const QString description = jsTrim(plainOf(resource, "description"));
    parts << (description.isEmpty() ? QStringLiteral("Навык") : description);
    if (off) parts << QStringLiteral("выключен у вас");
    parts << state;
  } else {
    parts << kindLabel(kind) << state;
  }
  return joined(parts, " · ");
}

QStringList mcpNewTools(const Json& resource, const std::optional<Json>& grant) {
  if (jsonIsList(resource, "new_tools")) return mcpToolNames(Json{{"tools", resource["new_tools"]}});
  const QStringList given = grant ? mcpToolNames(*grant) : QStringList();
  QStringList out;
  for (const QString& t : mcpToolNames(resource))
    if (!given.contains(t)) out << t;
  return out;
}

Json grantBody(const QString& userId, const Json& resource, const QStringList& tools) {
  const QString kind = plainOf(resource, "kind");
  Json list = Json::array();
  if (kind == QLatin1String("mcp"))
    for (const QString& t : tools) list.push_back(t.toStdString());
  const Json* id = jsonFind(resource, "id");
  return Json{{"recipient_id", userId.toStdString()},
              {"kind", kind.toStdString()},
              {"resource_id", id ? *id : Json()},
              {"tools", list},
              {"accept_risk", kind == QLatin1String("mcp") || kind == QLatin1String("device")}};
}

QString giveMessage(const Json& resource) {
  const QString kind = plainOf(resource, "kind");
  if (kind == QLatin1String("device"))
    return QStringLiteral(
        "Это полный нативный доступ с правами ОС агента, НЕ песочница. Пользователь сможет читать и менять "
        "доступные этой ОС файлы и процессы. Отдельные рабочие папки и списки заданий не защищают от "
        "shell-команд. Не открывайте недоверенным людям хост с базой и секретами Velmora; используйте "
        "отдельный ОС-аккаунт или VM. Старый агент потребуется обновить. Общие браузер и терминал "
        "приложения недоступны.");
  if (kind == QLatin1String("mcp"))
    return QStringLiteral(
        "Инструменты будут работать с вашим подключением, его cookie и полномочиями. Они могут открывать "
        "данные подключённого сервиса и выполнять действия от его аккаунта. Ключи в клиент не передаются.");
  return QStringLiteral("Разрешить этому пользователю использовать «") + resourceTitle(resource) +
         QStringLiteral("»? Личные чаты и история не передаются.");
}

}  // namespace admin
