#include "html_widgets/mcp_apps.h"

#include "api/rich_api.h"
#include "core/failures.h"
#include "platform/async.h"
#include "state/open_chat_face.h"

namespace html_widgets {

QString feedSignature(const OpenChatFace& state) {
  const QString chat = jsonText(state.chat(), "id");
  const Json& messages = state.messages();
  const int count = int(messages.size());
  const QString lastId = count > 0 ? jsonText(messages.back(), "id") : QString();
  qint64 finished = 0;
  if (state.actionsByTurn().is_object())
    for (const auto& [turn, actions] : state.actionsByTurn().items()) {
      if (!actions.is_array()) continue;
      for (const Json& a : actions)
        if (jsonText(a, "status") != QLatin1String("running")) ++finished;
    }
  return QStringList{chat, QString::number(count), lastId, QString::number(state.countedTurns()),
                     QString::number(finished)}
      .join(QLatin1Char('|'));
}

std::vector<std::shared_ptr<HtmlCard>> mcpAppCards(const feed::RichBlockContext& env, const QString& turnId,
                                                   const std::vector<Json>& records) {
  std::vector<std::shared_ptr<HtmlCard>> cards;
  for (const Json& record : records) {
    const Json* html = jsonFind(record, "html");
    if (!html || !html->is_string()) continue;
    const auto asText = [](const Json* v) -> QString {
      if (!v || v->is_null()) return {};
      if (v->is_string()) return QString::fromStdString(v->get<std::string>());
      return QString::fromStdString(v->dump());
    };
    McpAppData app;
    app.turnId = turnId;
    app.server = asText(jsonFind(record, "server"));
    app.tool = asText(jsonFind(record, "tool"));
    if (const Json* input = jsonFind(record, "input"); input && input->is_object()) app.input = *input;
    if (const Json* result = jsonFind(record, "result"); result && result->is_object()) app.result = *result;
    if (const Json* info = jsonFind(record, "tool_info"); info && info->is_object()) app.toolInfo = *info;
    HtmlCardSpec spec;
    spec.markup = QString::fromStdString(html->get<std::string>());
    if (app.toolInfo && jsonFind(*app.toolInfo, "title") && jsonFind(*app.toolInfo, "title")->is_string())
      spec.title = jsonText(*app.toolInfo, "title");
    else if (const Json* tool = jsonFind(record, "tool"); tool && tool->is_string())
      spec.title = app.tool;
    spec.firstTab = HtmlTab::preview;
    spec.app = std::move(app);
    cards.push_back(std::make_shared<HtmlCard>(env, std::move(spec)));
  }
  return cards;
}

feed::BlockPtr buildMcpApps(const feed::RichBlockContext& env, const std::optional<QString>& turnId) {
  if (!turnId || turnId->isEmpty() || env.live) return nullptr;
  const OpenChatFace state(env.appState);
  if (!state) return nullptr;
  const bool total = state.countedActions(*turnId) > 0;
  if (!total) {
    const Json actions = state.actionsOf(*turnId);
    if (!actions.is_array() || actions.empty()) return nullptr;
  }
  if (RichApi* net = env.net())
    if (auto known = net->mcpAppsIfKnown(*turnId); known && known->empty()) return nullptr;
  auto view = std::make_shared<McpAppsView>(env, *turnId);
  view->resolve();
  return view;
}

feed::BlockPtr mcpAppsSlot(QWidget*, const rich::ReplyInfo& info) {
  const Json* turn = jsonFind(info.message, "turn_id");
  std::optional<QString> turnId;
  if (turn && turn->is_string()) turnId = QString::fromStdString(turn->get<std::string>());
  return buildMcpApps(info.env, turnId);
}

McpAppsView::McpAppsView(feed::RichBlockContext env, QString turnId)
    : _env(std::move(env)), _turnId(std::move(turnId)), _column(std::make_shared<feed::SpaceBlock>(QSizeF(0, 0))) {}

McpAppsView::~McpAppsView() { *_alive = false; }

void McpAppsView::resolve() {
  RichApi* net = _env.net();
  if (!net) return _buildList({});
  if (auto known = net->mcpAppsIfKnown(_turnId)) return _buildList(std::move(*known));
  if (_asked) return;
  _asked = true;
  std::weak_ptr<McpAppsView> weak = std::static_pointer_cast<McpAppsView>(shared_from_this());
  const OpenChatFace chat(_env.appState);
  const QString signature = chat ? feedSignature(chat) : _env.threadId.value_or(QString());
  platform::quietly([](RichApi* net, QString turn, QString signature,
                       std::weak_ptr<McpAppsView> weak) -> QCoro::Task<> {
    auto asking = net->mcpAppsForFeed(turn, signature);
    std::vector<Json> apps = co_await std::move(asking);
    if (auto view = weak.lock()) view->_buildList(std::move(apps));
  }(net, _turnId, signature, weak));
}

void McpAppsView::_buildList(std::vector<Json> records) {
  _cards = mcpAppCards(_env, _turnId, records);
  _list = std::move(records);
  if (_cards.empty()) {
    _column = std::make_shared<feed::SpaceBlock>(QSizeF(0, 0));
  } else {
    auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch);
    for (const auto& card : _cards) column->add(card);
    _column = column;
  }
  adopt(*_column);
  markDirty();
}

QSizeF McpAppsView::layout(qreal width) {
  const QSizeF s = _column->size(width);
  return _cards.empty() ? QSizeF(0, 0) : QSizeF(width, s.height());
}

}  // namespace html_widgets
