#pragma once

// How a reply text becomes its body in the feed: the prepared-text cache, the
// per-reply block environment, the body block itself (the shared markdown
// view in the reply dialect), where links
// and pictures inside a reply lead, the linked-pictures cache, and the gaps
// between the parts of an assistant-chat reply.
//
//   auto env = feed::richEnv(state, screen, turnKey, {.last = true, .messageId = id});
//   auto body = feed::markdownBody(text, env, feed::replyBodyStyle(tokens, narrow));
//
// The process-wide caches here are used from the UI thread only.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "core/failure_kind.h"
#include "core/json.h"
#include "ui/blocks/feed_block.h"

class Api;
class AppState;
class RichApi;
namespace rich {
class SharedMarkdownBody;
class SnapshotWaiter;
}
namespace core {
class Wiring;
}
namespace platform {
class Prefs;
}
namespace md {
class ElementBuilder;
}
namespace md {
struct StyleSheet;
}

namespace feed {

// ---- Block environment ------------------------------------------------------

// What every block inside one reply can reach.
struct RichBlockContext {
  std::shared_ptr<Api> api{};
  std::optional<QString> threadId{};
  std::optional<QString> projectId{};
  QString turnId{};  // a turn id, a message id, the live key, or a place ("chat-tasks")
  bool live = false;
  std::function<void(const QString& link)> openLink{};
  std::function<void(const QString& text, NoticeMark mark)> say{};
  std::function<QCoro::Task<>(QString fileName, QByteArray bytes)> saveBytes{};
  QPointer<AppState> appState;
  std::function<QCoro::Task<bool>(QString text)> send{};  // none in an archived chat
  bool last = false;
  std::optional<QString> messageId{};
  bool foreign = false;
  bool snapshot = false;
  // The app's features (the reply registry among them), handed down from the state.
  std::shared_ptr<const core::Wiring> wiring{};
  // The viewer's clock and the cards' motion clock; tests hand their own.
  core::Clock* clock = &core::systemClock();

  // A live key: ends with "|live" or holds "|live#".
  static bool isLive(const QString& turnKey);
  // Not live, not last, a snapshot; all else the same.
  RichBlockContext copyWith() const;
  // The rich-feature client of `api`, bound to the session's file shelf when
  // there is one (binding again changes nothing); null without an api.
  RichApi* net() const;
  // The session's preferences; null without a session.
  platform::Prefs* prefs() const;
};

// What the chat screen lends every reply's environment.
struct ReplyScreen {
  std::function<void(const QString& link)> confirmOpen;
  std::function<QCoro::Task<>(QString fileName, QByteArray bytes)> saveBytes;
};

struct RichEnvOptions {
  bool last = false;
  std::optional<QString> messageId;
  // The message itself when the caller holds it: read instead of searching
  // the chat's messages for the id.
  const Json* message = nullptr;
};

// The environment of one reply, made anew on every call. `state` may be null
// (no chat): then only the turn key, the live flag and the screen's actions
// are set.
RichBlockContext richEnv(const QPointer<AppState>& state, const ReplyScreen& screen,
                         const QString& turnKey, const RichEnvOptions& options = {});

// ---- Prepared reply text ----------------------------------------------------

struct TransformedReply {
  QString text;
  std::optional<QString> entityInput;  // none: no entity linker ran
};
// Steps of the preparation: the reply registries' text transforms (the
// entity linker alone gets the cache flag), and whether a kept entity
// input's entities are registered again (false: prepare anew).
struct ReplyPrepSteps {
  std::function<TransformedReply(const QString& text, bool cache)> transform;
  std::function<bool(const QString& entityInput)> warm;
  // The registries' transforms and the entity linker's cache.
  static ReplyPrepSteps standard();
};

// The text the body shows, its file links made blocks by the reply registry of
// `wiring` (none: left as links); finished texts of at most 200,000 characters
// are kept, least recently used first out, at most 200 of them and 1,500,000
// UTF-16 units of raw plus prepared text (the newest always stays). A kept
// text linked by another registry's linker is prepared anew.
QString prepareReplyMarkdown(const QString& raw, bool live = false, const core::Wiring* wiring = nullptr,
                             const ReplyPrepSteps& steps = ReplyPrepSteps::standard());

struct TextCacheStats {
  int entries = 0;
  qint64 chars = 0;
  bool operator==(const TextCacheStats&) const = default;
};
TextCacheStats preparedMarkdownStats();
bool preparedMarkdownHolds(const QString& raw);
void forgetPreparedMarkdown();  // tests

// ---- The body -----------------------------------------------------------------

// What the picture and note blocks of a body read.
struct ReplyBodyStyle {
  TextStyle text;  // paragraphs
  QColor color;    // paragraph text
  QColor muted;    // the notes
  QColor accent;   // pressable picture texts
  bool narrow = false;
};
// AppText::answer() when narrow, else the desktop answer style.
ReplyBodyStyle replyBodyStyle(const AppTokens& t, bool narrow);
// The table part of the reply sheet: the reply table column of the window
// (narrow: the phone one).
md::StyleSheet replyTableStyle(bool narrow);

// Where links and pictures of a reply body lead (the screen's actions).
struct ReplyLinkRoutes {
  std::function<void(const QString& path, const QString& turnKey,
                     const std::optional<QString>& threadId)>
      openProjectPicture;
  std::function<void(const QString& path, const std::optional<QString>& threadId)> openProjectFile;
  std::function<void(const QString& link)> confirmOpen;
  std::function<void(const QString& link)> copyLink;
};
// The views a reply's pictures are drawn with; an absent one falls back to text.
struct ReplyPictureViews {
  std::function<BlockPtr(const QString& path, const QString& turnKey,
                         const std::optional<QString>& threadId)>
      projectPicture;
  std::function<BlockPtr(const QString& address, const QString& alt, bool gate)> webPicture;
};

// A reply text's body: the shared markdown view in the reply dialect with the
// reply registries' syntaxes and builders; prepared (live per the
// environment), chunked per `isSlicedAssistantReply` of the raw text. Of a
// prepared text longer than `kShownChars` the start is shown (`cut` set).
inline constexpr qsizetype kShownChars = 200000;
std::shared_ptr<rich::SharedMarkdownBody> markdownBody(const QString& text, const RichBlockContext& env,
                                                 const ReplyBodyStyle& style,
                                                 const ReplyLinkRoutes& routes = {},
                                                 const ReplyPictureViews& views = {}, bool* cut = nullptr);

// The feed's "pre" builder: "latex" and "math" fences as display formulas;
// it declines every other fence (the code block).
std::shared_ptr<md::ElementBuilder> replyPreBuilder(const RichBlockContext& env);

// A reply's body for a long picture: a snapshot copy of the environment, the
// same dialect and registries, plates for interactive fences, pictures only
// from memory (their decodes go to `waiter`), never chunked nor live.
std::shared_ptr<rich::SharedMarkdownBody> buildReplyBody(const ReplyBodyStyle& screen, const QString& text,
                                                         const RichBlockContext& env,
                                                         std::shared_ptr<rich::SnapshotWaiter> waiter,
                                                         const AppTokens* tokens = nullptr);

// ---- Links ------------------------------------------------------------------

enum class ReplyLinkKind { none, handled, projectPicture, projectFile, webLink, copy };
struct ReplyLinkAction {
  ReplyLinkKind kind = ReplyLinkKind::none;
  QString target;  // the file's wire path, or the link as given
  bool operator==(const ReplyLinkAction&) const = default;
};
// What a tap on a link does. Asks the reply registries' link handlers, which act themselves.
ReplyLinkAction replyLinkAction(const QString& target, const RichBlockContext& env);
// The tap itself, through the screen's actions.
void tapReplyLink(const QString& target, const RichBlockContext& env, const ReplyLinkRoutes& routes);

// ---- Pictures -----------------------------------------------------------------

enum class ReplyPictureKind { inlineProject, pressableText, web, placeholder };
struct ReplyPicture {
  ReplyPictureKind kind = ReplyPictureKind::placeholder;
  QString address;   // a project picture's wire path, or the web address
  QString text;      // the pressable or placeholder text
  QString alt;
  bool gate = false;  // a foreign chat asks first
  QString question;   // the gate's question
};
// How a picture of a reply body shows; `counter` counts the body's project
// pictures (the first four show inline).
ReplyPicture replyPictureFor(const QString& address, const QString& title, const QString& alt,
                             int& counter, const RichBlockContext& env);
BlockPtr replyPictureBlock(const ReplyPicture& picture, const RichBlockContext& env,
                           const ReplyBodyStyle& style, const ReplyLinkRoutes& routes,
                           const ReplyPictureViews& views);
// Text in an italic style, wrapped at the width.
BlockPtr italicText(const QString& text, const TextStyle& style, const QColor& color);

// The project pictures a reply text links to, computed once per text: texts
// that name none of the file roots are not looked at (nor kept); kept are at
// most 200 texts and 1,500,000 characters, none above 200,000 (the newest always stays).
QStringList cachedLinkedPictures(const QString& text);
TextCacheStats linkedPicturesStats();
bool linkedPicturesHolds(const QString& text);
void forgetLinkedPictures();  // tests

// "Ещё 2 картинки".
QString morePicturesLabel(qint64 hidden);

// ---- The split of an assistant-chat reply ---------------------------------------

enum class AssistantPartKind { bubble, rich, next };
struct AssistantPart {
  QString text;
  AssistantPartKind kind = AssistantPartKind::bubble;
  bool operator==(const AssistantPart&) const = default;
};
struct PartGap {
  qreal top = 0, bottom = 0;
  bool operator==(const PartGap&) const = default;
};
// Above each piece: 0 for the first, 3 between two bubbles, else 8; below: 2 for rich.
std::vector<PartGap> partGaps(const std::vector<AssistantPartKind>& kinds);

}  // namespace feed
