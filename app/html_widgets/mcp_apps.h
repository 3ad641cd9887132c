#pragma once

// The pages of MCP apps a finished turn made, shown under its reply as one
// widget card each. The list is asked for once per turn and kept by RichApi.

#include <QString>
#include <optional>
#include <vector>

#include "core/json.h"
#include "reply/reply_slots.h"
#include "state/open_chat_face.h"
#include "html_widgets/html_card.h"

namespace html_widgets {

// The open chat's id, the loaded messages and the last one's id, the turns
// with action totals and the finished actions, joined by "|".
QString feedSignature(const OpenChatFace& chat);

// The cards of the records in order; records without a text "html" are skipped.
std::vector<std::shared_ptr<HtmlCard>> mcpAppCards(const feed::RichBlockContext& env, const QString& turnId,
                                                   const std::vector<Json>& records);

// The view of a turn's apps, or null (no turn, a live reply, a turn that ran
// no tool, a turn known to have no apps).
feed::BlockPtr buildMcpApps(const feed::RichBlockContext& env, const std::optional<QString>& turnId);

// The below-reply slot.
feed::BlockPtr mcpAppsSlot(QWidget* context, const rich::ReplyInfo& info);

class McpAppsView : public feed::WrapperBlock {
 public:
  McpAppsView(feed::RichBlockContext env, QString turnId);
  ~McpAppsView() override;
  bool resolved() const { return _list.has_value(); }
  const std::vector<std::shared_ptr<HtmlCard>>& cards() const { return _cards; }
  QString key() const { return QStringLiteral("mcp-apps|") + _turnId; }
  // Asks for the list unless it is known; called once the view has an owner.
  void resolve();

 protected:
  QSizeF layout(qreal width) override;
  feed::Block* inner() const override { return _column.get(); }

 private:
  void _buildList(std::vector<Json> records);

  feed::RichBlockContext _env;
  QString _turnId;
  std::optional<std::vector<Json>> _list;
  bool _asked = false;
  std::vector<std::shared_ptr<HtmlCard>> _cards;
  feed::BlockPtr _column;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace html_widgets
