#pragma once

// How a reply text becomes its body in the feed: the prepared-text cache, the
// per-reply block environment, the body block itself (plain paragraphs until
// the markdown view exists, laid out in chunks for long replies), where links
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

#include "ui/feed/feed_block.h"

class Api;
class AppState;

namespace feed {

// ---- Block environment ------------------------------------------------------

// What every block inside one reply can reach.
struct RichBlockContext {
  std::shared_ptr<Api> api;
  std::optional<QString> threadId;
  std::optional<QString> projectId;
  QString turnId;  // a turn id, a message id, the live key, or a place ("chat-tasks")
  bool live = false;
  std::function<void(const QString& link)> openLink;
  std::function<void(const QString& text, bool bad)> say;
  std::function<QCoro::Task<>(QString fileName, QByteArray bytes)> saveBytes;
  QPointer<AppState> appState;
  std::function<QCoro::Task<bool>(QString text)> send;  // none in an archived chat
  bool last = false;
  std::optional<QString> messageId;
  bool foreign = false;
  bool snapshot = false;

  // A live key: ends with "|live" or holds "|live#".
  static bool isLive(const QString& turnKey);
  // Not live, not last, a snapshot; all else the same.
  RichBlockContext copyWith() const;
};

// What the chat screen lends every reply's environment.
struct ReplyScreen {
  std::function<void(const QString& link)> confirmOpen;
  std::function<QCoro::Task<>(QString fileName, QByteArray bytes)> saveBytes;
};

struct RichEnvOptions {
  bool last = false;
  std::optional<QString> messageId;
};

// The environment of one reply, made anew on every call. `state` may be null
// (no chat): then only the turn key, the live flag and the screen's actions
// are set.
RichBlockContext richEnv(AppState* state, const ReplyScreen& screen, const QString& turnKey,
                         const RichEnvOptions& options = {});

// ---- Prepared reply text ----------------------------------------------------

// A rewrite of the whole reply text. The entity linker's input is kept as the
// entity input of the prepared text; it alone gets the cache flag.
struct ReplyTextTransform {
  QString name;
  std::function<QString(const QString& text, bool cache)> apply;
  bool entityLinker = false;
};
// The registered transforms, in order (none yet).
std::vector<ReplyTextTransform>& replyTextTransforms();

struct TransformedReply {
  QString text;
  std::optional<QString> entityInput;  // none: no entity linker ran
};
TransformedReply transformReplyWithEntityInput(const QString& text, bool cache);

// Steps of the preparation that later work fills; each keeps the text as it is
// until then. `warmCachedEntities` answers whether a kept entity input's
// entities are registered again (false: prepare anew).
std::function<bool(const QString& entityInput)>& warmCachedEntities();
std::function<QString(const QString& text)>& groupWebImages();
std::function<QString(const QString& text)>& fileLinksToBlocks();

// The text the body shows; finished texts of at most 200,000 characters are
// kept, least recently used first out, at most 200 of them and 1,500,000
// UTF-16 units of raw plus prepared text (the newest always stays).
QString prepareReplyMarkdown(const QString& raw, bool live = false);

struct TextCacheStats {
  int entries = 0;
  qint64 chars = 0;
  bool operator==(const TextCacheStats&) const = default;
};
TextCacheStats preparedMarkdownStats();
bool preparedMarkdownHolds(const QString& raw);
void forgetPreparedMarkdown();  // tests

// ---- The body -----------------------------------------------------------------

// The least of the answer style the plain body reads.
struct ReplyBodyStyle {
  TextStyle text;  // paragraphs
  QColor color;    // paragraph text
  QColor muted;    // the notes
  QColor accent;   // pressable picture texts
  qreal paragraphPadding = 3;  // above and below each paragraph
  qreal blockSpacing = 6;      // between paragraphs
};
// AppText::answer() when narrow, else the desktop answer style.
ReplyBodyStyle replyBodyStyle(const AppTokens& t, bool narrow);

// A reply text as plain paragraphs (never rich text). A sliced body lays its
// text out in chunks of whole paragraphs, about 2,000 to 4,000 characters each,
// so that a changed tail re-lays out only its own chunks. At most 200,000
// characters are shown, followed by a note; a line longer than 4,000 is broken.
class SharedMarkdownBody : public Block {
 public:
  struct Options {
    QString scope = QStringLiteral("reply");
    bool sliced = false;
    bool live = false;
    ReplyBodyStyle style;
    // For the markdown view to come: link taps and pictures inside the text.
    std::function<void(const QString& target)> onLink;
    std::function<BlockPtr(const QString& address, const QString& title, const QString& alt)> picture;
  };
  static constexpr qsizetype kShownChars = 200000;
  static constexpr qsizetype kChunkMin = 2000;
  static constexpr qsizetype kChunkMax = 4000;  // also the longest line kept whole

  SharedMarkdownBody(QString text, Options options, RichBlockContext env = {});
  ~SharedMarkdownBody() override;

  // A new text (a live reply grows); chunks whose text is unchanged keep their layout.
  void setText(const QString& text);
  const QString& text() const { return _text; }  // the whole text, shown or not
  const Options& options() const { return _options; }
  const RichBlockContext& env() const { return _env; }
  bool cut() const { return _cut; }  // the text was longer than what is shown

  // The chunks as laid out, each the shown text of its paragraphs (tests).
  QStringList chunkTexts() const;
  // How many chunks the last layout laid out anew.
  int relaidChunks() const { return _relaid; }

  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override;
  std::optional<Hit> hitTest(QPointF point) const override;
  QString plainText() const override;  // the shown text

 protected:
  QSizeF layout(qreal width) override;

 private:
  class Chunk;
  void _split();

  QString _text;
  Options _options;
  RichBlockContext _env;
  bool _cut = false;
  std::vector<std::shared_ptr<Chunk>> _chunks;
  std::vector<QRectF> _rects;
  std::shared_ptr<TextBlock> _note;
  QRectF _noteRect;
  int _relaid = 0;
};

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

// A reply text's body: prepared (live per the environment), sliced per
// `isSlicedAssistantReply` of the raw text.
std::shared_ptr<SharedMarkdownBody> markdownBody(const QString& text, const RichBlockContext& env,
                                                 const ReplyBodyStyle& style,
                                                 const ReplyLinkRoutes& routes = {},
                                                 const ReplyPictureViews& views = {});

// ---- Links ------------------------------------------------------------------

// Handlers asked first about a tapped link; true: handled (none yet).
using ReplyLinkHandler = std::function<bool(const QString& target, const RichBlockContext& env)>;
std::vector<ReplyLinkHandler>& replyLinkHandlers();

enum class ReplyLinkKind { none, handled, projectPicture, projectFile, webLink, copy };
struct ReplyLinkAction {
  ReplyLinkKind kind = ReplyLinkKind::none;
  QString target;  // the file's wire path, or the link as given
  bool operator==(const ReplyLinkAction&) const = default;
};
// What a tap on a link does. Asks the registered handlers, which act themselves.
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
// The reply splitter; until it exists, one bubble of the whole text (none when blank).
std::function<std::vector<AssistantPart>(const QString& text)>& splitAssistantParts();

struct PartGap {
  qreal top = 0, bottom = 0;
  bool operator==(const PartGap&) const = default;
};
// Above each piece: 0 for the first, 3 between two bubbles, else 8; below: 2 for rich.
std::vector<PartGap> partGaps(const std::vector<AssistantPartKind>& kinds);

}  // namespace feed
