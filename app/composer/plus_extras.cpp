#include "composer/plus_extras.h"

#include <QSet>
#include <algorithm>

#include "api/api.h"
#include "api/tools_api.h"
#include "core/js_text.h"
#include "core/failures.h"
#include "core/ru_plural.h"

VELMORA_LOG_AREA("velmora.composer")

namespace {

constexpr std::size_t kMaxItems = 500;

struct KnownIntegration {
  const char* key;
  const char16_t* name;
  const char* icon;
};

// The integrations that get switches, in the order of their switches.
constexpr KnownIntegration kKnownIntegrations[] = {
    {"gmail", u"Почта", "mail"},
    {"calendar", u"Календарь", "calendar"},
    {"apple_calendar", u"Apple Календарь", "calendar"},
};

const KnownIntegration* knownIntegration(const QString& id) {
  for (const auto& k : kKnownIntegrations)
    if (id == QLatin1String(k.key)) return &k;
  return nullptr;
}

// A text, number or boolean as text; none for anything else.
std::optional<QString> textOf(const Json* v) {
  if (!v || v->is_null() || v->is_object() || v->is_array()) return std::nullopt;
  return jsonTextForm(*v);
}

// The member, or null.
const Json& member(const Json& j, const char* key) {
  static const Json none;
  const Json* v = jsonFind(j, key);
  return v ? *v : none;
}

std::optional<QString> nonEmptyText(const Json& j, const char* key) {
  auto s = textOf(jsonFind(j, key));
  if (!s || s->isEmpty()) return std::nullopt;
  return s;
}

// A failed request gives none instead of failing the reading.
QCoro::Task<std::optional<Json>> soft(QCoro::Task<Json> task) {
  try {
    Json value = co_await std::move(task);
    co_return std::optional<Json>(std::move(value));
  } catch (...) {
    logDropped(lcArea(), "a request of the plus menu");
  }
  co_return std::nullopt;
}

QString joined(const QStringList& names) {
  return names.isEmpty() ? QStringLiteral("Не подключены") : names.join(QStringLiteral(", "));
}

}  // namespace

QString plusActionName(PlusAction action) {
  switch (action) {
    case PlusAction::file: return QStringLiteral("file");
    case PlusAction::paste: return QStringLiteral("paste");
    case PlusAction::media: return QStringLiteral("media");
    case PlusAction::tools: return QStringLiteral("tools");
    case PlusAction::skills: return QStringLiteral("skills");
    case PlusAction::mcp: return QStringLiteral("mcp");
    case PlusAction::integrations: return QStringLiteral("integrations");
    case PlusAction::gallery: return QStringLiteral("gallery");
    case PlusAction::camera: return QStringLiteral("camera");
    case PlusAction::screen: return QStringLiteral("screen");
  }
  return {};
}

QString skillsWord(qint64 n) {
  if (n == 0) return QStringLiteral("Не подключены");
  return ruCount(n, QStringLiteral("подключён"), QStringLiteral("подключено"), QStringLiteral("подключено"));
}

QString plusChatKey(const Json& chat, const std::optional<QString>& projectId) {
  if (!chat.is_null()) return textOf(jsonFind(chat, "id")).value_or(QString());
  return QStringLiteral("new:") + projectId.value_or(QString());
}

QStringList integrationsOffAfter(const Json& chat, const QString& key, bool on) {
  QSet<QString> off;
  if (const Json* list = jsonFind(chat, "integrations_off"); list && list->is_array()) {
    for (const Json& v : *list)
      if (auto s = textOf(&v)) off.insert(*s);
  }
  if (on)
    off.remove(key);
  else
    off.insert(key);
  QStringList out(off.begin(), off.end());
  std::sort(out.begin(), out.end());
  return out;
}

namespace plus {

std::optional<QString> _mcpLine(const Json& server) {
  if (jsonPresent(server, "status") && textOf(jsonFind(server, "status")) != QLatin1String("ok"))
    return mcpStatusWords(ToolsApi::mcpStatus(server));
  const QString description = jsTrim(textOf(jsonFind(server, "description")).value_or(QString()));
  if (description.isEmpty()) return std::nullopt;
  return description;
}

std::vector<Json> _items(const Json& value) {
  std::vector<Json> out;
  if (!value.is_array()) return out;
  for (const Json& v : value) {
    if (!v.is_object()) continue;
    out.push_back(v);
    if (out.size() >= kMaxItems) break;
  }
  return out;
}

}  // namespace plus

QCoro::Task<PlusFacts> readPlusFacts(std::shared_ptr<Api> api, std::optional<QString> projectId, Json chat) {
  std::optional<QString> chatId;
  if (!chat.is_null()) chatId = plusChatKey(chat, projectId);
  // All four run at once; each is awaited in turn.
  auto skills = soft(ToolsApi::skillList(api));
  auto mcp = soft(ToolsApi::mcpList(api));
  auto catalog = soft(IntegrationsApi::integrationCatalog(api));
  auto tools = soft(chatId ? ToolsApi::chatTools(api, chatId) : ToolsApi::chatTools(api, std::nullopt, projectId));
  const std::optional<Json> skillList = co_await std::move(skills);
  const std::optional<Json> mcpList = co_await std::move(mcp);
  const std::optional<Json> catalogue = co_await std::move(catalog);
  const std::optional<Json> toolsAnswer = co_await std::move(tools);

  PlusFacts facts;
  if (catalogue) {
    std::vector<std::pair<QString, QString>> connected;
    for (const Json& category : plus::_items(member(*catalogue, "categories"))) {
      for (const Json& item : plus::_items(member(category, "items"))) {
        if (textOf(jsonFind(item, "status")) != QLatin1String("connected")) continue;
        const auto id = nonEmptyText(item, "id");
        if (!id) continue;
        QString name;
        if (const KnownIntegration* known = knownIntegration(*id))
          name = QString::fromUtf16(known->name);
        else
          name = nonEmptyText(item, "title").value_or(*id);
        connected.emplace_back(*id, name);
        if (connected.size() >= kMaxItems) break;
      }
    }
    facts.connectedIntegrations = std::move(connected);
  }
  if (skillList) {
    int enabled = 0;
    for (const Json& skill : plus::_items(*skillList))
      if (jsonTrue(skill, "enabled")) ++enabled;
    facts.enabledSkills = enabled;
  }
  if (mcpList) {
    QStringList names;
    for (const Json& server : plus::_items(*mcpList)) {
      const Json* enabled = jsonFind(server, "enabled");
      if (enabled && enabled->is_boolean() && !enabled->get<bool>()) continue;
      if (auto name = nonEmptyText(server, "name").value_or(nonEmptyText(server, "id").value_or(QString()));
          !name.isEmpty())
        names << name;
    }
    facts.mcpNames = std::move(names);
  }
  // Only a map with both lists is an answer.
  if (toolsAnswer && jsonIsList(*toolsAnswer, "mcp") && jsonIsList(*toolsAnswer, "skills"))
    facts.toolsAnswer = *toolsAnswer;
  facts.chatKey = plusChatKey(chat, projectId);
  plus::_lastPlusFacts = facts;
  co_return facts;
}

PlusExtras plusExtras(const PlusFacts& facts, const Json& chat, const Json& newIntegrationsOff,
                      const Json& newTools, const std::optional<QString>& projectId) {
  PlusExtras out;
  const bool toolsRead = facts.toolsAnswer.has_value();
  // Facts of another chat never give switches.
  const Json* tools =
      toolsRead && facts.chatKey == plusChatKey(chat, projectId) ? &*facts.toolsAnswer : nullptr;

  Json off;
  if (!chat.is_null()) {
    if (const Json* list = jsonFind(chat, "integrations_off")) off = *list;
  } else if (toolsRead) {
    off = newIntegrationsOff.is_array() ? newIntegrationsOff : Json::array();
  }

  if (off.is_array() && facts.connectedIntegrations) {
    QSet<QString> offKeys;
    for (const Json& v : off)
      if (auto s = textOf(&v)) offKeys.insert(*s);
    for (const auto& known : kKnownIntegrations) {
      const QString key = QLatin1String(known.key);
      const bool connected = std::any_of(facts.connectedIntegrations->begin(), facts.connectedIntegrations->end(),
                                         [&](const auto& c) { return c.first == key; });
      if (!connected) continue;
      out.toggles.push_back(PlusToggle{key, QLatin1String(known.icon), QString::fromUtf16(known.name), std::nullopt,
                                       QStringLiteral("Почта и календарь"), !offKeys.contains(key)});
    }
  }

  if (tools) {
    // Without a chat, the choice made for the chat about to be made wins.
    auto onOf = [&](const Json& item, const char* kind, const QString& id) {
      if (chat.is_null()) {
        const Json& chosen = member(member(newTools, kind), jsonKey(id).c_str());
        if (chosen.is_boolean()) return chosen.get<bool>();
      }
      return jsonTrue(item, "on");
    };
    for (const Json& item : plus::_items(member(*tools, "mcp"))) {
      const auto id = nonEmptyText(item, "id");
      if (!id) continue;
      const QString name = textOf(jsonFind(item, "name")).value_or(QString());
      out.toggles.push_back(PlusToggle{QStringLiteral("mcp:") + *id, ToolsApi::mcpIcon(name), name,
                                       plus::_mcpLine(item), QStringLiteral("MCP-серверы"), onOf(item, "mcp", *id)});
    }
    for (const Json& item : plus::_items(member(*tools, "skills"))) {
      const auto id = nonEmptyText(item, "id");
      if (!id) continue;
      const QString name = textOf(jsonFind(item, "name")).value_or(QString());
      std::optional<QString> description = jsTrim(textOf(jsonFind(item, "description")).value_or(QString()));
      if (description->isEmpty()) description.reset();
      out.toggles.push_back(PlusToggle{QStringLiteral("skill:") + *id, ToolsApi::skillIcon(name), name, description,
                                       QStringLiteral("Навыки"), onOf(item, "skills", *id)});
    }
  }

  if (toolsRead) {
    out.rows.push_back(PlusRow{PlusAction::tools, QStringLiteral("settings"), QStringLiteral("Настроить инструменты"),
                               QStringLiteral("Добавить навык или MCP-сервер"), std::nullopt});
  } else {
    if (facts.enabledSkills)
      out.rows.push_back(PlusRow{PlusAction::skills, QStringLiteral("sparkles"), QStringLiteral("Навыки"),
                                 skillsWord(*facts.enabledSkills), std::nullopt});
    if (facts.mcpNames)
      out.rows.push_back(PlusRow{PlusAction::mcp, QStringLiteral("plug"), QStringLiteral("MCP-серверы"),
                                 joined(*facts.mcpNames), std::nullopt});
    if (facts.connectedIntegrations) {
      QStringList names;
      for (const auto& c : *facts.connectedIntegrations) names << c.second;
      std::optional<QString> badge;
      if (!names.isEmpty()) badge = QString::number(names.size()) + QStringLiteral(" вкл.");
      out.rows.push_back(
          PlusRow{PlusAction::integrations, QStringLiteral("blocks"), QStringLiteral("Интеграции"), joined(names), badge});
    }
  }
  return out;
}
