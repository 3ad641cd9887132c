#pragma once

// The reply registries: what other parts of the app plug into every finished
// reply. Text transforms, inline and block syntaxes, element builders by tag,
// link handlers, rows above and below the body, and the tools of the reply's
// action bar. Each registry is filled once, on first use, in a fixed order;
// members are named functions, so a host can find one by identity:
//
//   auto below = rich::replyBelow();
//   std::erase(below, rich::ReplySlot{"", &rich::replyMedia});
//   auto rows = rich::replyParts(screen, below, info);
//
// UI thread only.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "ui/blocks/feed_block.h"
#include "reply/reply_body.h"
#include "reply/reply_tools.h"
#include "markdown/md_build.h"
#include "markdown/md_parse.h"

class AppState;

namespace rich {

// What slots and tools know of one finished reply row; made anew on every build.
struct ReplyInfo {
  Json message;             // the reply's record in the open chat
  QString text;             // its "text"
  QString turnKey;          // its "turn_id", else its "id" as text
  bool last = false;        // the last record of the open chat
  bool idle = false;        // nothing streams into the chat and nothing is being sent
  QPointer<AppState> appState;
  feed::RichBlockContext env;
  bool assistantMode = false;  // the personal assistant's thread
};
// `text` and `turnKey` read from the record.
ReplyInfo replyInfoOf(Json message, bool last, bool idle, AppState* appState, feed::RichBlockContext env,
                      bool assistantMode);

// ---- Text transforms ------------------------------------------------------------

struct ReplyTextTransform {
  using Plain = QString (*)(const QString& text);
  using Cached = QString (*)(const QString& text, bool cache);
  const char* name = "";
  Plain plain = nullptr;
  Cached cached = nullptr;  // set instead of `plain` for the entity linker, which alone takes the flag
  bool operator==(const ReplyTextTransform& o) const { return plain == o.plain && cached == o.cached; }
};

QString gluedTextTransform(const QString& text);
QString entityTransform(const QString& text, bool cache);
QString codeFenceTransform(const QString& text);

const std::vector<ReplyTextTransform>& replyTextTransforms();

struct TransformedReply {
  QString text;
  std::optional<QString> entityInput;  // the text the entity linker was given; none without one
};
// Each transform in order on the previous one's output. Failures reach the caller.
TransformedReply transformReplyWithEntityInput(const QString& text, bool cache);
TransformedReply transformReplyWithEntityInput(const QString& text, bool cache,
                                               const std::vector<ReplyTextTransform>& transforms);
QString transformReply(const QString& text);

// ---- Syntaxes ---------------------------------------------------------------------

struct ReplyInlineSyntax {
  const char* name = "";
  std::shared_ptr<md::InlineSyntax> (*make)() = nullptr;
  bool operator==(const ReplyInlineSyntax& o) const { return make == o.make; }
};
struct ReplyBlockSyntax {
  const char* name = "";
  std::shared_ptr<md::BlockSyntax> (*make)() = nullptr;
  bool operator==(const ReplyBlockSyntax& o) const { return make == o.make; }
};
const std::vector<ReplyInlineSyntax>& replyInlineSyntaxes();
const std::vector<ReplyBlockSyntax>& replyBlockSyntaxes();
// One fresh instance of each, in order (a parse's own syntaxes).
std::vector<std::shared_ptr<md::InlineSyntax>> newReplyInlineSyntaxes();
std::vector<std::shared_ptr<md::BlockSyntax>> newReplyBlockSyntaxes();

// ---- Element builders -------------------------------------------------------------

struct ReplyBuilder {
  QString tag;
  const char* name = "";
  std::shared_ptr<md::ElementBuilder> (*make)(const feed::RichBlockContext& env) = nullptr;
  bool operator==(const ReplyBuilder& o) const { return tag == o.tag && make == o.make; }
};
// Never "pre": each host adds its own, last.
const std::vector<ReplyBuilder>& replyBuilders();
// Tag → a fresh builder for `env`, in registry order.
md::ElementBuilders newReplyBuilders(const feed::RichBlockContext& env);

// ---- Link handlers ----------------------------------------------------------------

// True only when the handler recognised the target and started the action itself.
struct ReplyLinkHandler {
  using Fn = bool (*)(QWidget* context, const QString& target, const feed::RichBlockContext& env);
  const char* name = "";
  Fn handle = nullptr;
  bool operator==(const ReplyLinkHandler& o) const { return handle == o.handle; }
};

bool entityLinkHandler(QWidget* context, const QString& target, const feed::RichBlockContext& env);
bool docCiteLinkHandler(QWidget* context, const QString& target, const feed::RichBlockContext& env);

const std::vector<ReplyLinkHandler>& replyLinkHandlers();
// Offers a tapped link to the handlers in order, stopping at the first that takes
// it; false for an empty target (nobody asked) or when none did: the host's
// default applies.
bool handleReplyLink(QWidget* context, const QString& target, const feed::RichBlockContext& env);
bool handleReplyLink(QWidget* context, const QString& target, const feed::RichBlockContext& env,
                     const std::vector<ReplyLinkHandler>& handlers);

// ---- Slots above and below the body -----------------------------------------------

struct ReplySlot {
  using Fn = feed::BlockPtr (*)(QWidget* context, const ReplyInfo& info);
  const char* name = "";
  Fn build = nullptr;  // null block: nothing to show
  bool operator==(const ReplySlot& o) const { return build == o.build; }
};

feed::BlockPtr tocAbove(QWidget* context, const ReplyInfo& info);
feed::BlockPtr buildSourcesRow(QWidget* context, const ReplyInfo& info);
feed::BlockPtr replyMedia(QWidget* context, const ReplyInfo& info);
feed::BlockPtr mcpAppsBelow(QWidget* context, const ReplyInfo& info);
feed::BlockPtr replyVersions(QWidget* context, const ReplyInfo& info);
feed::BlockPtr linkPreviewBelow(QWidget* context, const ReplyInfo& info);
feed::BlockPtr readAloudPlayer(QWidget* context, const ReplyInfo& info);
feed::BlockPtr gitlabBelow(QWidget* context, const ReplyInfo& info);
feed::BlockPtr githubBelow(QWidget* context, const ReplyInfo& info);

const std::vector<ReplySlot>& replyAbove();
const std::vector<ReplySlot>& replyBelow();
// The blocks of `slots` in order; a slot that shows nothing or fails adds none.
std::vector<feed::BlockPtr> replyParts(QWidget* context, const std::vector<ReplySlot>& slots, const ReplyInfo& info);

// ---- Tools --------------------------------------------------------------------------

using ReplyToolEntry = feed::ToolEntry;  // icon, label, action

struct ReplyTool {
  using Fn = std::optional<ReplyToolEntry> (*)(QWidget* context, const ReplyInfo& info);
  const char* name = "";
  Fn offer = nullptr;
  bool operator==(const ReplyTool& o) const { return offer == o.offer; }
};

std::optional<ReplyToolEntry> readAloudTool(QWidget* context, const ReplyInfo& info);
std::optional<ReplyToolEntry> taskSummaryTool(QWidget* context, const ReplyInfo& info);
std::optional<ReplyToolEntry> tablesTool(QWidget* context, const ReplyInfo& info);
std::optional<ReplyToolEntry> transformTool(QWidget* context, const ReplyInfo& info);

const std::vector<ReplyTool>& replyTools();

// What later layers put behind the registries' entries (the media strip, the
// versions switch, the MCP app cards, the formats menu, read aloud and the
// task summary) and the chat's tasks sheet, kept by the reply registry
// (reply_registry.h); unset: nothing shown.
struct ReplyExtras {
  ReplySlot::Fn media = nullptr;
  ReplySlot::Fn versions = nullptr;
  ReplySlot::Fn mcpApps = nullptr;
  ReplyTool::Fn transform = nullptr;
  ReplyTool::Fn readAloudTool = nullptr;
  ReplyTool::Fn taskSummaryTool = nullptr;
  ReplySlot::Fn readAloudPlayer = nullptr;
  ReplySlot::Fn githubCards = nullptr;
  ReplySlot::Fn gitlabCards = nullptr;
  void (*openChatTasks)(QWidget* context, AppState& state) = nullptr;
  // The link under the live turn, given its environment and its actions so far.
  feed::BlockPtr (*liveSummaryLink)(const feed::RichBlockContext& env, qint64 actions) = nullptr;
};
// The entries offered, in registry order; a tool that fails offers none.
std::vector<ReplyToolEntry> replyToolsFor(QWidget* context, const ReplyInfo& info);
std::vector<ReplyToolEntry> replyToolsFor(QWidget* context, const ReplyInfo& info, const std::vector<ReplyTool>& tools);

// ---- The tool anchor ------------------------------------------------------------------

// The control a tool was started from while its action runs, when that control is
// still shown; else `context`. Tools read it before their first wait.
QWidget* replyToolAnchor(QWidget* context);
// Runs `action` with `element` as the anchor and puts the previous anchor back
// afterwards, also when the action throws (the exception goes on to the caller).
void runWithReplyToolAnchor(QWidget* element, const std::function<void()>& action);

}  // namespace rich
