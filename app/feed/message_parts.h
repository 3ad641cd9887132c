#pragma once

// The pieces the message rows put together: pictures, albums, file and video
// cards, the voice player, tools, the meta line, the delivery mark, reply
// bodies, and the facts of a reply gathered from the session's per-turn
// records. Each builds one block from a message or attachment and the row's
// context.

#include <QSizeF>
#include <QString>
#include <functional>
#include <vector>

#include "core/json.h"
#include "ui/blocks/feed_block.h"
#include "feed/message_rows.h"
#include "reply/reply_body.h"
#include "reply/reply_tools.h"

namespace feed::parts {

// What a reply row shows beside its body.
struct ReplyFacts {
  DetailRows rows;
  Json sources = Json::array();
  QString modelText;  // the meta line's model part
  QString fullTime, shortTime;
  QString fedCaption;
  QString recorded;  // "✓ Записано: …" or empty
  bool canRegenerate = false;
  QString currentModelLabel;
};
ReplyFacts replyFacts(const Json& message, const QString& turnKey, const RowContext& c);
// What of the session's per-turn records a reply row shows (part of its print).
QString turnPrint(const Json& message, const RowContext& c);

// Automatic messages of the assistant and its wake-up payloads show no row.
bool hiddenUserText(const QString& text, const RowContext& c);

BlockPtr picture(const Json& attachment, QSizeF max, QSizeF placeholder, const RowContext& c,
                 std::function<void()> open);
BlockPtr album(const std::vector<Json>& pictures, qreal maxWidth, const RowContext& c,
               std::function<void(const Json&)> open);
BlockPtr projectPicture(const QString& path, const QString& turnKey, const std::vector<QString>& linked,
                        const std::vector<Json>& attached, const RowContext& c);
BlockPtr fileCard(const Json& attachment, const RowContext& c);
BlockPtr videoCard(const Json& attachment, const RowContext& c);
// The live voice row; `load` (an unsent note's bytes) in place of the attachment's download.
BlockPtr voicePlayer(const Json& message, const Json& attachment, BlockPtr mark, const RowContext& c,
                     VoiceItem::Loader load = {});
BlockPtr voiceReplyPlate(const Json& replyTo, const QString& key, const RowContext& c);
BlockPtr sentMark(const Json& message, bool onAccent, const RowContext& c);
BlockPtr toolsBar(std::vector<ToolEntry> tools, bool end);
BlockPtr hoverTools(BlockPtr child, BlockPtr tools, bool alignEnd);
BlockPtr metaLine(const Json& message, const ReplyFacts& facts, const RowContext& c);
BlockPtr textButton(const QString& label, const QString& key, std::function<void()> press);
BlockPtr activityHeader(const Json& message, const QString& turnId, const RowContext& c);
// What other parts of the app put above and under a finished reply (contents,
// sources, link previews, ...) and the tools they add to its action bar.
// What every block of one reply reaches: the row context's state, link
// confirmation and save dialog.
RichBlockContext replyEnv(const Json& message, const QString& turnKey, bool last, const RowContext& c);
std::vector<BlockPtr> aboveReply(const Json& message, const QString& turnKey, bool last, const RowContext& c);
std::vector<BlockPtr> belowReply(const Json& message, const QString& turnKey, bool last, const RowContext& c);
std::vector<ToolEntry> replyTools(const Json& message, const QString& turnKey, bool last, const RowContext& c);
BlockPtr markdown(const QString& text, const QString& turnKey, const Json& message, bool last,
                  const RowContext& c);
std::vector<QString> linkedPictures(const QString& replyText);
QString morePictures(int hidden);
// The reply's text without its rich-block fences.
QString plainReply(const QString& text);

}  // namespace feed::parts
