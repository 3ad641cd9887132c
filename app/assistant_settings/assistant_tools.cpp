#include "assistant_settings/assistant_tools.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "api/api_error.h"
#include "api/human_error.h"
#include "api/tools_api.h"
#include "assistant_settings/block_parts.h"
#include "core/js_text.h"
#include "ui/kit/badge.h"
#include "ui/kit/controls.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace assistant_settings {

AssistantTools::AssistantTools(Session session, std::optional<QString> chatId, QWidget* parent)
    : QWidget(parent), _session(std::move(session)), _chatId(std::move(chatId)) {
  setObjectName(QStringLiteral("assistant-tools-block"));
  _column = bareColumn(this, 0);
  _rebuild();
  _load();
}

void AssistantTools::setChatId(std::optional<QString> chatId) {
  if (chatId == _chatId) return;
  _chatId = std::move(chatId);
  _load();
}

bool AssistantTools::_fresh(quint64 gen, const QString& chat) const {
  return _chatId && *_chatId == chat && gen > _applied;
}

void AssistantTools::_load() {
  if (!_chatId) {
    _servers.reset();
    _applied = ++_sent;  // answers still on their way are for another chat
    _later();
    return;
  }
  QPointer<AssistantTools> self(this);
  const QString chat = *_chatId;
  const quint64 gen = ++_sent;
  _tasks.start([self, chat, gen] { return _fetch(self, chat, gen); });
}

QCoro::Task<> AssistantTools::_fetch(QPointer<AssistantTools> self, QString chat, quint64 gen) {
  if (!self || !self->_session.api) co_return;
  std::shared_ptr<Api> api = self->_session.api();
  if (!api) co_return;
  std::optional<std::vector<Json>> result;
  bool failed = false;
  try {
    auto asked = ToolsApi::chatTools(api, chat);
    const Json answer = co_await std::move(asked);
    if (jsonTrue(answer, "assistant")) result = toolServers(answer);
  } catch (...) {
    // A failed load hides the block without a word.
    failed = true;
  }
  if (!self || !self->_fresh(gen, chat)) co_return;
  self->_applied = gen;
  self->_servers = failed ? std::nullopt : std::move(result);
  self->_later();
}

void AssistantTools::toggle(const QString& id, bool on, bool byDefault) {
  if (!_chatId || _switching.contains(id)) return;
  _switching.insert(id);
  _queue.push_back({*_chatId, id, toolSwitchValue(on, byDefault)});
  _later();
  if (_draining) return;
  _draining = true;
  QPointer<AssistantTools> self(this);
  _tasks.start([self] { return _drain(self); });
}

QCoro::Task<> AssistantTools::_drain(QPointer<AssistantTools> self) {
  while (self && !self->_queue.empty()) {
    const Switch next = self->_queue.front();
    self->_queue.pop_front();
    const quint64 gen = ++self->_sent;
    std::shared_ptr<Api> api = self->_session.api ? self->_session.api() : nullptr;
    try {
      if (!api) throw ApiError(401, QStringLiteral("session_closed"));
      Json one = Json::object();
      one[jsonKey(next.id)] = next.value;
      auto sent = ToolsApi::chatToolsSet(api, next.chat, std::move(one));
      const Json answer = co_await std::move(sent);
      if (self && self->_fresh(gen, next.chat)) {
        self->_applied = gen;
        self->_servers = toolServers(answer);
      }
    } catch (...) {
      if (self && self->_session.say)
        self->_session.say(QStringLiteral("Не переключено. ") + humanError(std::current_exception()), failureKind(std::current_exception()));
    }
    if (!self) co_return;
    self->_switching.remove(next.id);
    self->_later();
  }
  if (self) self->_draining = false;
}

void AssistantTools::_later() {
  queueOnce(this, _queued, [this] { _rebuild(); });
}

QWidget* AssistantTools::_row(const Json& server, QWidget* parent) {
  const AppTokens& t = AppTokens::of(parent);
  const QString id = jsonMemberText(server, "id");
  const QString name = jsonNonEmpty(server, "name").value_or(id);
  const bool on = jsonTrue(server, "on");
  const bool byDefault = jsonTrue(server, "default");
  const bool busy = _switching.contains(id);
  QPointer<AssistantTools> self(this);
  AppRow::Options o;
  o.title = name;
  if (const QString d = jsTrim(jsonText(server, "description")); !d.isEmpty()) o.subtitle = d;
  o.maxLines = 1;
  o.switchValue = on;
  if (!busy) {
    o.onSwitch = [self, id, byDefault](bool value) {
      if (self) self->toggle(id, value, byDefault);
    };
    o.onTap = [self, id, on, byDefault] {
      if (self) self->toggle(id, !on, byDefault);
    };
  }
  QList<QWidget*> tags;
  const Json* runOn = jsonFind(server, "run_on");
  if (runOn && !runOn->is_null() && !(runOn->is_string() && runOn->get<std::string>() == "server")) {
    BadgeOptions b;
    b.color = t.text2;
    b.background = t.fill;
    b.compact = true;
    tags << new AppBadge(QStringLiteral("на машине"), b);
  }
  const Json* status = jsonFind(server, "status");
  if (status && !status->is_null() && !(status->is_string() && status->get<std::string>() == "ok")) {
    BadgeOptions b;
    b.color = t.red;
    b.background = t.fill;
    b.compact = true;
    tags << new AppBadge(QStringLiteral("не работает"), b);
  }
  if (!tags.isEmpty()) {
    auto* below = new QWidget;
    auto* line = new QHBoxLayout(below);
    line->setContentsMargins(0, 4, 0, 0);
    line->setSpacing(6);
    for (QWidget* tag : tags) line->addWidget(tag);
    line->addStretch(1);
    o.below = below;
  }
  auto* row = new AppRow(std::move(o), parent);
  row->setObjectName(QStringLiteral("assistant-tool-") + id);
  if (AppSwitch* sw = row->rowSwitch()) {
    sw->setObjectName(QStringLiteral("assistant-tool-switch-") + id);
    sw->setSemanticLabel(name);
  }
  return row;
}

void AssistantTools::_rebuild() {
  _queued = false;
  QVBoxLayout* col = replacedBody(_body, _column, this);
  if (!_chatId || !_servers) {
    _body->setObjectName(QStringLiteral("assistant-tools-hidden"));
    _body->setFixedHeight(0);
    return;
  }
  _body->setObjectName(QStringLiteral("assistant-tools"));
  const AppTokens& t = AppTokens::of(this);
  addHeading(col, QStringLiteral("Инструменты помощника"),
             QStringLiteral("Помощник видит включённые MCP-серверы и в диалоге, и в фоновых "
                            "поручениях. Выключите сервер, если он помощнику не нужен."),
             _body);
  if (_servers->empty()) {
    auto* empty = new KitLabel(QStringLiteral("MCP-серверов пока нет — добавьте в «Настройки → Инструменты → MCP»."),
                               AppText::caption(), t.text3, 0, _body);
    empty->setObjectName(QStringLiteral("assistant-tools-empty"));
    col->addWidget(empty);
    return;
  }
  QList<QWidget*> rows;
  for (const Json& s : *_servers) rows << _row(s, _body);
  col->addWidget(rowsGroup(rows));
}

}  // namespace assistant_settings
