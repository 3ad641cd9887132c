#include "reply/reply_slots.h"

#include <QRegularExpression>
#include <QUrl>
#include <QtGlobal>
#include <optional>
#include <exception>

#include "state/app_state.h"
#include "reply/link_preview.h"
#include "reply/links.h"
#include "reply/br_html.h"
#include "reply/math.h"
#include "reply/sources.h"
#include "reply/toc.h"
#include "reply/entity_view.h"
#include "reply/doc_cite.h"
#include "reply/inline_copy.h"
#include "reply/table_view.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "reply/reply_registry.h"
#include "reply/rich_blocks.h"

namespace rich {

ReplyInfo replyInfoOf(Json message, bool last, bool idle, AppState* appState, feed::RichBlockContext env,
                      bool assistantMode) {
  ReplyInfo info;
  info.text = jsonText(message, "text");
  if (auto turn = jsonNonEmpty(message, "turn_id"))
    info.turnKey = *turn;
  else if (const Json* id = jsonFind(message, "id"); id && !id->is_null())
    info.turnKey = jsonTextForm(*id);
  info.message = std::move(message);
  info.last = last;
  info.idle = idle;
  info.appState = appState;
  info.env = std::move(env);
  info.assistantMode = assistantMode;
  return info;
}

// ---- Members that other parts of the app bring --------------------------------------
// Until they do, each keeps its place and shows nothing.

namespace {

template <class T>
std::shared_ptr<md::InlineSyntax> makeInline() {
  return std::make_shared<T>();
}
template <class T>
std::shared_ptr<md::BlockSyntax> makeBlock() {
  return std::make_shared<T>();
}
template <class T>
std::shared_ptr<md::ElementBuilder> makeEnvBuilder(const feed::RichBlockContext& env) {
  return std::make_shared<T>(env);
}
std::shared_ptr<md::ElementBuilder> makeMathDisplay(const feed::RichBlockContext& env) {
  return std::make_shared<MathBuilder>(env, true);
}
std::shared_ptr<md::ElementBuilder> makeMathInline(const feed::RichBlockContext& env) {
  return std::make_shared<MathBuilder>(env, false);
}
std::shared_ptr<md::ElementBuilder> makeCite(const feed::RichBlockContext& env) {
  return std::make_shared<CiteBuilder>(env);
}
std::shared_ptr<md::ElementBuilder> makeHeading(const feed::RichBlockContext& env) {
  return std::make_shared<HeadingBuilder>(env);
}
std::shared_ptr<md::ElementBuilder> makeReplyTable(const feed::RichBlockContext& env) {
  return std::make_shared<ReplyTableBuilder>(env);
}

// Called inside a handler: logs the exception being handled.
void warnFailed(const char* kind, const char* name) {
  qWarning("%s %s failed: %s", kind, name, qPrintable(currentFailure()));
}

}  // namespace

namespace {

// An opening or closing fence line: indentation, marker, info string. The
// info class leaves out the line ends that JavaScript's "." does not match.
const QRegularExpression& fenceLine() {
  static const QRegularExpression re(
      QStringLiteral("^( {0,3})(`{3,}|~{3,})[ \\t]*([^\\r\\x{2028}\\x{2029}]*?)[ \\t]*$"));
  return re;
}

const QRegularExpression& titleAttr() {
  static const QRegularExpression re(
      QStringLiteral("(?:title|filename|file|path|name)[%1]*=[%1]*(?:\"([^\"]+)\"|'([^']+)'|([^%1\"']+))")
          .arg(jsSpaceClass()),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

const QRegularExpression& pathWord() {
  static const QRegularExpression re(
      QStringLiteral("^[A-Za-z0-9_@.\\-+~/\\\\]*[./\\\\][A-Za-z0-9_@.\\-+~/\\\\]*$"));
  return re;
}

const QRegularExpression& blankRun() {
  static const QRegularExpression re(QStringLiteral("[%1]+").arg(jsSpaceClass()));
  return re;
}

bool hasLoneSurrogate(const QString& text) { return withoutLoneSurrogates(text).constData() != text.constData(); }

// The title of an opening fence's info string, or none.
std::optional<QString> fenceTitle(const QString& info) {
  const QStringList words = jsTrim(info).split(blankRun(), Qt::SkipEmptyParts);
  if (words.size() < 2) return std::nullopt;
  const QString lang = words.first().toLower();
  if (lang.startsWith(QStringLiteral("velmora-")) || rich::richBlockKind(lang)) return std::nullopt;
  const QString rest = jsTrim(info.mid(info.indexOf(words.first()) + words.first().size()));
  std::optional<QString> title;
  const QRegularExpressionMatch m = titleAttr().match(withoutLoneSurrogates(rest));
  if (m.hasMatch()) {
    for (int g = 1; g <= 3 && !title; ++g)
      if (m.capturedStart(g) >= 0) title = rest.mid(m.capturedStart(g), m.capturedLength(g));
  } else if (pathWord().match(words.at(1)).hasMatch() && !words.at(1).contains(u'=')) {
    title = words.at(1);
  }
  if (!title || jsTrim(*title).isEmpty() || title->size() > 200 || hasLoneSurrogate(*title)) return std::nullopt;
  // Only a title the fence word's reader takes back as one.
  const QString kept = jsTrim(*title).replace(u'\\', u'/');
  if (!kept.contains(u'.') && !kept.contains(u'/')) return std::nullopt;
  return kept;
}

}  // namespace

QString codeFenceTransform(const QString& text) {
  if (!text.contains(QStringLiteral("```")) && !text.contains(QStringLiteral("~~~"))) return text;
  QStringList lines = text.split(u'\n');
  std::optional<QString> open;
  bool changed = false;
  for (QString& line : lines) {
    const QRegularExpressionMatch m = fenceLine().match(withoutLoneSurrogates(line));
    if (!m.hasMatch()) continue;
    const QString marker = m.captured(2);
    const QString info = line.mid(m.capturedStart(3), m.capturedLength(3));
    if (open) {
      if (info.isEmpty() && marker.at(0) == open->at(0) && marker.size() >= open->size()) open.reset();
      continue;
    }
    open = marker;
    if (info.isEmpty() || (marker.at(0) == u'`' && info.contains(u'`'))) continue;
    const std::optional<QString> title = fenceTitle(info);
    if (!title) continue;
    const QString first = jsTrim(info).split(blankRun(), Qt::SkipEmptyParts).first();
    QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(*title, "!~*'()"));
    encoded.replace(QStringLiteral("%2F"), QStringLiteral("/"));
    line = m.captured(1) + marker + first + u':' + encoded;
    changed = true;
  }
  return changed ? lines.join(u'\n') : text;
}

feed::BlockPtr replyMedia(QWidget* context, const ReplyInfo& info) {
  const auto f = registryOf(info.env).extras.media;
  return f ? f(context, info) : nullptr;
}
feed::BlockPtr mcpAppsBelow(QWidget* context, const ReplyInfo& info) {
  const auto f = registryOf(info.env).extras.mcpApps;
  return f ? f(context, info) : nullptr;
}
feed::BlockPtr replyVersions(QWidget* context, const ReplyInfo& info) {
  const auto f = registryOf(info.env).extras.versions;
  return f ? f(context, info) : nullptr;
}
feed::BlockPtr linkPreviewBelow(QWidget*, const ReplyInfo& info) {
  if (info.env.live) return nullptr;
  const QStringList links = feed::previewLinks(info.text);
  if (links.isEmpty()) return nullptr;
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::start);
  for (const QString& link : links) column->add(feed::LinkPreviewCard::create(info.env, link));
  feed::BoxBlock::Look look;
  look.padding = QMarginsF(2, 2, 0, 6);
  return std::make_shared<feed::BoxBlock>(column, look);
}
feed::BlockPtr readAloudPlayer(QWidget* context, const ReplyInfo& info) {
  const auto f = registryOf(info.env).extras.readAloudPlayer;
  return f ? f(context, info) : nullptr;
}
feed::BlockPtr gitlabBelow(QWidget* context, const ReplyInfo& info) {
  const auto f = registryOf(info.env).extras.gitlabCards;
  return f ? f(context, info) : nullptr;
}
feed::BlockPtr githubBelow(QWidget* context, const ReplyInfo& info) {
  const auto f = registryOf(info.env).extras.githubCards;
  return f ? f(context, info) : nullptr;
}

std::optional<ReplyToolEntry> readAloudTool(QWidget* context, const ReplyInfo& info) {
  const auto f = registryOf(info.env).extras.readAloudTool;
  return f ? f(context, info) : std::nullopt;
}
std::optional<ReplyToolEntry> taskSummaryTool(QWidget* context, const ReplyInfo& info) {
  const auto f = registryOf(info.env).extras.taskSummaryTool;
  return f ? f(context, info) : std::nullopt;
}

std::optional<ReplyToolEntry> transformTool(QWidget* context, const ReplyInfo& info) {
  const auto f = registryOf(info.env).extras.transform;
  return f ? f(context, info) : std::nullopt;
}

// ---- The registries -----------------------------------------------------------------

const std::vector<ReplyTextTransform>& replyTextTransforms() {
  static const std::vector<ReplyTextTransform> all{
      {"gluedTextTransform", &gluedTextTransform, nullptr},
      {"entityTransform", nullptr, &entityTransform},
      {"codeFenceTransform", &codeFenceTransform, nullptr},
  };
  return all;
}

const std::vector<ReplyInlineSyntax>& replyInlineSyntaxes() {
  static const std::vector<ReplyInlineSyntax> all{
      {"BrHtmlSyntax", &makeInline<BrHtmlSyntax>},   {"MathInlineSyntax", &makeInline<MathInlineSyntax>},
      {"DocCiteSyntax", &makeInline<DocCiteSyntax>}, {"CiteSyntax", &makeInline<CiteSyntax>},
      {"EntitySyntax", &makeInline<EntitySyntax>},
  };
  return all;
}

const std::vector<ReplyBlockSyntax>& replyBlockSyntaxes() {
  static const std::vector<ReplyBlockSyntax> all{
      {"MathBlockSyntax", &makeBlock<MathBlockSyntax>},
      {"ReplyTableSyntax", &makeBlock<ReplyTableSyntax>},
  };
  return all;
}

const std::vector<ReplyBuilder>& replyBuilders() {
  static const std::vector<ReplyBuilder> all{
      {QStringLiteral("math-block"), "MathBuilder", &makeMathDisplay},
      {QStringLiteral("math-inline"), "MathBuilder", &makeMathInline},
      {QStringLiteral("reply-table"), "ReplyTableBuilder", &makeReplyTable},
      {QStringLiteral("cite"), "CiteBuilder", &makeCite},
      {QStringLiteral("doc-cite"), "DocCiteBuilder", &makeEnvBuilder<DocCiteBuilder>},
      {QStringLiteral("h2"), "HeadingBuilder", &makeHeading},
      {QStringLiteral("h3"), "HeadingBuilder", &makeHeading},
      {QStringLiteral("velmora-entity"), "EntityBuilder", &makeEnvBuilder<EntityBuilder>},
      {QStringLiteral("code"), "InlineCopyBuilder", &makeEnvBuilder<InlineCopyBuilder>},
  };
  return all;
}

const std::vector<ReplyLinkHandler>& replyLinkHandlers() {
  static const std::vector<ReplyLinkHandler> all{
      {"entityLinkHandler", &entityLinkHandler},
      {"docCiteLinkHandler", &docCiteLinkHandler},
  };
  return all;
}

const std::vector<ReplySlot>& replyAbove() {
  static const std::vector<ReplySlot> all{{"tocAbove", &tocAbove}};
  return all;
}

const std::vector<ReplySlot>& replyBelow() {
  static const std::vector<ReplySlot> all{
      {"buildSourcesRow", &buildSourcesRow}, {"replyMedia", &replyMedia},
      {"mcpApps", &mcpAppsBelow},            {"replyVersions", &replyVersions},
      {"linkPreviewBelow", &linkPreviewBelow}, {"readAloudPlayer", &readAloudPlayer},
      {"gitlabBelow", &gitlabBelow},         {"githubBelow", &githubBelow},
  };
  return all;
}

const std::vector<ReplyTool>& replyTools() {
  static const std::vector<ReplyTool> all{
      {"readAloudTool", &readAloudTool},
      {"taskSummaryTool", &taskSummaryTool},
      {"tablesTool", &tablesTool},
      {"transformTool", &transformTool},
  };
  return all;
}

// ---- Running them --------------------------------------------------------------------

TransformedReply transformReplyWithEntityInput(const QString& text, bool cache,
                                               const std::vector<ReplyTextTransform>& transforms) {
  TransformedReply out{text, std::nullopt};
  for (const ReplyTextTransform& t : transforms) {
    if (t.cached) {
      out.entityInput = out.text;
      out.text = t.cached(out.text, cache);
    } else if (t.plain) {
      out.text = t.plain(out.text);
    }
  }
  return out;
}

TransformedReply transformReplyWithEntityInput(const QString& text, bool cache) {
  return transformReplyWithEntityInput(text, cache, replyTextTransforms());
}

QString transformReply(const QString& text) { return transformReplyWithEntityInput(text, false).text; }

std::vector<std::shared_ptr<md::InlineSyntax>> newReplyInlineSyntaxes() {
  std::vector<std::shared_ptr<md::InlineSyntax>> out;
  for (const ReplyInlineSyntax& s : replyInlineSyntaxes()) out.push_back(s.make());
  return out;
}

std::vector<std::shared_ptr<md::BlockSyntax>> newReplyBlockSyntaxes() {
  std::vector<std::shared_ptr<md::BlockSyntax>> out;
  for (const ReplyBlockSyntax& s : replyBlockSyntaxes()) out.push_back(s.make());
  return out;
}

md::ElementBuilders newReplyBuilders(const feed::RichBlockContext& env) {
  md::ElementBuilders out;
  for (const ReplyBuilder& b : replyBuilders()) out.emplace_back(b.tag, b.make(env));
  return out;
}

bool handleReplyLink(QWidget* context, const QString& target, const feed::RichBlockContext& env,
                     const std::vector<ReplyLinkHandler>& handlers) {
  if (target.isEmpty()) return false;
  for (const ReplyLinkHandler& h : handlers) {
    try {
      if (h.handle && h.handle(context, target, env)) return true;
    } catch (...) {
      warnFailed("reply link handler", h.name);
    }
  }
  return false;
}

bool handleReplyLink(QWidget* context, const QString& target, const feed::RichBlockContext& env) {
  return handleReplyLink(context, target, env, replyLinkHandlers());
}

std::vector<feed::BlockPtr> replyParts(QWidget* context, const std::vector<ReplySlot>& slots, const ReplyInfo& info) {
  std::vector<feed::BlockPtr> out;
  for (const ReplySlot& slot : slots) {
    if (!slot.build) continue;
    try {
      if (feed::BlockPtr block = slot.build(context, info)) out.push_back(std::move(block));
    } catch (...) {
      warnFailed("reply slot", slot.name);
    }
  }
  return out;
}

std::vector<ReplyToolEntry> replyToolsFor(QWidget* context, const ReplyInfo& info, const std::vector<ReplyTool>& tools) {
  std::vector<ReplyToolEntry> out;
  for (const ReplyTool& tool : tools) {
    if (!tool.offer) continue;
    try {
      if (auto entry = tool.offer(context, info)) out.push_back(std::move(*entry));
    } catch (...) {
      warnFailed("reply tool", tool.name);
    }
  }
  return out;
}

std::vector<ReplyToolEntry> replyToolsFor(QWidget* context, const ReplyInfo& info) {
  return replyToolsFor(context, info, replyTools());
}

// ---- The tool anchor ------------------------------------------------------------------

namespace {

QPointer<QWidget>& toolAnchor() {
  static QPointer<QWidget> anchor;
  return anchor;
}

}  // namespace

QWidget* replyToolAnchor(QWidget* context) {
  QWidget* anchor = toolAnchor();
  return anchor && anchor->isVisible() ? anchor : context;
}

void runWithReplyToolAnchor(QWidget* element, const std::function<void()>& action) {
  struct Restore {
    QPointer<QWidget> saved = toolAnchor();
    ~Restore() { toolAnchor() = saved; }
  } restore;
  toolAnchor() = element;
  if (action) action();
}

}  // namespace rich
