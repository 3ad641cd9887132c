#include "reply/reply_body.h"

#include "reply/rich_blocks.h"
#include "reply/glued.h"
#include "reply/entities.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <algorithm>
#include <climits>

#include "api/rich_api.h"
#include "core/js_text.h"
#include "core/json.h"
#include "core/link_target.h"
#include "core/ru_plural.h"
#include "core/text_lru.h"
#include "markdown/md_build.h"
#include "platform/hand_out.h"
#include "reply/markdown_cache.h"
#include "reply/markdown_fast.h"
#include "reply/math.h"
#include "reply/reply_registry.h"
#include "reply/reply_slots.h"
#include "reply/snapshot_plate.h"
#include "reply/table_wrap.h"
#include "state/app_state.h"
#include "state/federation.h"
#include "state/open_chat_face.h"
#include "ui/blocks/feed_list.h"
#include "ui/tokens/app_text_scale.h"
#include "reply/left_chat.h"

namespace feed {

namespace {

constexpr int kCacheEntries = 200;
constexpr qint64 kCacheChars = 1500000;
constexpr qsizetype kCachedTextMax = 200000;

struct Prepared {
  QString text;
  std::optional<QString> entityInput;
  rich::FileLinksFn linkedBy = nullptr;  // the registry's file linker that ran
};

TextLru<Prepared>& preparedCache() {
  static TextLru<Prepared> cache(kCacheEntries, kCacheChars);
  [[maybe_unused]] static const bool forgets = rich::forgetWithLeftChat(cache);
  return cache;
}

TextLru<QStringList>& linkedCache() {
  static TextLru<QStringList> cache(kCacheEntries, kCacheChars);
  [[maybe_unused]] static const bool forgets = rich::forgetWithLeftChat(cache);
  return cache;
}

// `at`, moved back by one when it would part a surrogate pair.
qsizetype safeCut(QStringView text, qsizetype at) {
  if (at > 0 && at < text.size() && text[at - 1].isHighSurrogate() && text[at].isLowSurrogate())
    return at - 1;
  return at;
}

}  // namespace

// ---- Block environment ------------------------------------------------------

bool RichBlockContext::isLive(const QString& turnKey) {
  return turnKey.endsWith(QLatin1String("|live")) || turnKey.contains(QLatin1String("|live#"));
}

RichApi* RichBlockContext::net() const {
  if (!api) return nullptr;
  RichApi& rich = RichApi::of(api);
  if (const auto shelf = OpenChatFace(appState).shelf()) rich.bindShelf(shelf);
  return &rich;
}

platform::Prefs* RichBlockContext::prefs() const { return SessionFace(appState).prefs(); }

RichBlockContext RichBlockContext::copyWith() const {
  RichBlockContext copy = *this;
  copy.live = false;
  copy.last = false;
  copy.snapshot = true;
  return copy;
}

namespace {

// A message's author server: its trimmed "author_server_name", when not blank.
bool hasAuthorServer(const Json& message) {
  const auto name = jsonString(message, "author_server_name");
  return name && !jsTrim(*name).isEmpty();
}

bool idIs(const Json& message, const QString& id) {
  const Json* v = jsonFind(message, "id");
  return v && (v->is_string() || v->is_number_integer()) && jsonTextForm(*v) == id;
}

bool foreignMessage(const Json& messages, const QString& id, const Json* message) {
  if (message && idIs(*message, id)) return hasAuthorServer(*message);
  if (!messages.is_array()) return false;
  // Newest first: the rows on screen are usually near the end.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (idIs(*it, id)) return hasAuthorServer(*it);
  }
  return false;
}

}  // namespace

RichBlockContext richEnv(const QPointer<AppState>& state, const ReplyScreen& screen,
                         const QString& turnKey, const RichEnvOptions& options) {
  RichBlockContext env;
  env.turnId = turnKey;
  env.live = RichBlockContext::isLive(turnKey);
  env.openLink = screen.confirmOpen;
  env.saveBytes = screen.saveBytes;
  env.last = options.last;
  env.messageId = options.messageId;
  if (state) env.wiring = state->wiring();
  const OpenChatFace chat(state);
  if (!chat) return env;
  env.api = chat.api();
  env.threadId = chat.chatId();
  env.projectId = chat.projectId();
  env.say = [chat](const QString& text, NoticeMark mark) { chat.say(text, mark); };
  env.appState = state;
  if (!jsonTrue(chat.chat(), "archived"))
    env.send = [chat](QString text) { return chat.sendFromBlock(std::move(text)); };
  if (isMirrorChat(chat.chat()))
    env.foreign = true;
  else if (options.messageId && !options.messageId->isEmpty())  // the live turn's names no message
    env.foreign = foreignMessage(chat.messages(), *options.messageId, options.message);
  return env;
}

// ---- Prepared reply text ----------------------------------------------------

ReplyPrepSteps ReplyPrepSteps::standard() {
  ReplyPrepSteps steps;
  steps.transform = [](const QString& text, bool cache) {
    rich::TransformedReply t = rich::transformReplyWithEntityInput(text, cache);
    return TransformedReply{std::move(t.text), std::move(t.entityInput)};
  };
  steps.warm = [](const QString& input) { return rich::warmCachedEntities(input); };
  return steps;
}

QString prepareReplyMarkdown(const QString& raw, bool live, const core::Wiring* wiring, const ReplyPrepSteps& steps) {
  TextLru<Prepared>& cache = preparedCache();
  const rich::FileLinksFn fileLinks = rich::registryOf(wiring).fileLinks;
  if (Prepared* hit = cache.touch(raw)) {
    const auto& warm = steps.warm;
    if (hit->linkedBy == fileLinks && (!hit->entityInput || !warm || warm(*hit->entityInput))) return hit->text;
    cache.drop(raw);
  }
  TransformedReply t{raw, std::nullopt};
  // A failing transform leaves the text as it came.
  try {
    if (steps.transform) t = steps.transform(raw, !live);
  } catch (const std::exception& e) {
    qWarning("reply transform failed: %s", e.what());
  } catch (...) {
    qWarning("reply transform failed");
  }
  QString prepared = std::move(t.text);
  prepared = rich::groupWebImages(prepared);
  if (fileLinks) prepared = fileLinks(prepared);
  if (!live && raw.size() <= kCachedTextMax)
    cache.put(raw, {prepared, std::move(t.entityInput), fileLinks}, qint64(raw.size()) + prepared.size());
  return prepared;
}

TextCacheStats preparedMarkdownStats() { return {preparedCache().size(), preparedCache().cost()}; }
bool preparedMarkdownHolds(const QString& raw) { return preparedCache().holds(raw); }
void forgetPreparedMarkdown() { preparedCache().clear(); }

// ---- The body -----------------------------------------------------------------

ReplyBodyStyle replyBodyStyle(const AppTokens& t, bool narrow) {
  ReplyBodyStyle s;
  s.text = narrow ? AppText::answer() : AppText::desktop().answer;
  s.color = t.text;
  s.muted = t.text3;
  s.accent = t.accentText;
  s.narrow = narrow;
  return s;
}

md::StyleSheet replyTableStyle(bool narrow) {
  md::StyleSheet s;
  s.columnWidth = rich::ReplyTableColumn::of(narrow);
  return s;
}

namespace {

// A reply beyond what a reader scrolls through shows its start: at a line end
// near the limit when there is one. True when cut.
bool cutToShown(QString& text) {
  if (text.size() <= kShownChars) return false;
  qsizetype at = text.lastIndexOf(u'\n', kShownChars);
  if (at < kShownChars - 4000) at = safeCut(text, kShownChars);
  text.truncate(at);
  return true;
}

// The reply dialect: fresh syntaxes and builders from the registries, the
// host's "pre" last.
void useReplyDialect(rich::MarkdownParams& params, const RichBlockContext& env,
                     std::shared_ptr<md::ElementBuilder> pre) {
  params.scope = QStringLiteral("reply");
  params.extensionSet = &rich::fastMarkdownSet();
  params.inlineSyntaxes = rich::newReplyInlineSyntaxes();
  params.blockSyntaxes = rich::newReplyBlockSyntaxes();
  params.elementBuilders = rich::newReplyBuilders(env);
  params.elementBuilders.emplace_back(QStringLiteral("pre"), std::move(pre));
}

}  // namespace

std::shared_ptr<md::ElementBuilder> replyPreBuilder(const RichBlockContext& env) { return rich::richPreBuilder(env); }

std::shared_ptr<rich::SharedMarkdownBody> markdownBody(const QString& text, const RichBlockContext& env,
                                                       const ReplyBodyStyle& style, const ReplyLinkRoutes& routes,
                                                       const ReplyPictureViews& views, bool* cut) {
  rich::MarkdownParams params;
  params.text = prepareReplyMarkdown(text, env.live, env.wiring.get());
  const bool over = cutToShown(params.text);
  if (cut) *cut = over;
  useReplyDialect(params, env, replyPreBuilder(env));
  params.chunked = isSlicedAssistantReply(text);
  params.live = env.live;
  params.tokens = &AppTokens::of(nullptr);
  params.textScale = AppTextScale::instance().effective();
  params.narrow = style.narrow;
  params.styleSheet = replyTableStyle(style.narrow);
  params.onTapLink = [env, routes](const QString&, const QString& target, const QString&) {
    tapReplyLink(target, env, routes);
  };
  // Each body counts its own project pictures.
  auto counter = std::make_shared<int>(0);
  params.imageBuilder = [counter, env, style, routes, views](const QString& address, const QString& title,
                                                             const QString& alt) {
    const ReplyPicture picture = replyPictureFor(address, title, alt, *counter, env);
    return replyPictureBlock(picture, env, style, routes, views);
  };
  return std::make_shared<rich::SharedMarkdownBody>(std::move(params));
}

std::shared_ptr<rich::SharedMarkdownBody> buildReplyBody(const ReplyBodyStyle& screen, const QString& text,
                                                         const RichBlockContext& env,
                                                         std::shared_ptr<rich::SnapshotWaiter> waiter,
                                                         const AppTokens* tokens) {
  const RichBlockContext snapshot = env.copyWith();
  rich::MarkdownParams params;
  params.text = prepareReplyMarkdown(text, false, env.wiring.get());
  cutToShown(params.text);
  useReplyDialect(params, snapshot, rich::snapshotPreBuilder(snapshot, replyPreBuilder(snapshot)));
  params.chunked = false;
  params.tokens = tokens ? tokens : &AppTokens::of(nullptr);
  params.textScale = AppTextScale::instance().effective();
  params.narrow = screen.narrow;
  params.styleSheet = replyTableStyle(screen.narrow);
  params.onTapLink = [snapshot](const QString&, const QString& target, const QString&) {
    tapReplyLink(target, snapshot, {});
  };
  // Only pictures already in memory; nothing is downloaded.
  params.imageBuilder = [snapshot, screen, waiter](const QString& address, const QString&,
                                                   const QString& alt) -> BlockPtr {
    const auto file = projectFileOf(address);
    if (file && isPictureName(*file)) return rich::snapshotProjectPicture(snapshot, *file, snapshot.turnId, waiter);
    if (isWebLink(address)) return rich::snapshotWebImage(snapshot, address, alt, waiter);
    return italicText(QStringLiteral("[картинка") + (alt.isEmpty() ? QString() : QStringLiteral(": ") + alt) +
                          QStringLiteral("]"),
                      AppText::body(), screen.color);
  };
  return std::make_shared<rich::SharedMarkdownBody>(std::move(params));
}

// ---- Links ------------------------------------------------------------------

ReplyLinkAction replyLinkAction(const QString& target, const RichBlockContext& env) {
  if (target.isEmpty()) return {};
  if (rich::handleReplyLink(QApplication::activeWindow(), target, env)) return {ReplyLinkKind::handled, target};
  if (const auto file = projectFileOf(target))
    return {isPictureName(*file) ? ReplyLinkKind::projectPicture : ReplyLinkKind::projectFile, *file};
  if (isWebLink(target)) return {ReplyLinkKind::webLink, target};
  return {ReplyLinkKind::copy, target};
}

void tapReplyLink(const QString& target, const RichBlockContext& env, const ReplyLinkRoutes& routes) {
  const ReplyLinkAction action = replyLinkAction(target, env);
  switch (action.kind) {
    case ReplyLinkKind::none:
    case ReplyLinkKind::handled:
      return;
    case ReplyLinkKind::projectPicture:
      if (routes.openProjectPicture) routes.openProjectPicture(action.target, env.turnId, env.threadId);
      return;
    case ReplyLinkKind::projectFile: {
      std::optional<QString> chat = env.threadId;
      if (!chat) chat = OpenChatFace(env.appState).chatId();
      if (routes.openProjectFile) routes.openProjectFile(action.target, chat);
      return;
    }
    case ReplyLinkKind::webLink:
      if (routes.confirmOpen) routes.confirmOpen(action.target);
      return;
    case ReplyLinkKind::copy:
      if (routes.copyLink) routes.copyLink(action.target);
      return;
  }
}

// ---- Pictures -----------------------------------------------------------------

ReplyPicture replyPictureFor(const QString& address, const QString& title, const QString& alt,
                             int& counter, const RichBlockContext& env) {
  Q_UNUSED(title);
  ReplyPicture out;
  out.alt = alt;
  const auto file = projectFileOf(address);
  if (file && isPictureName(*file)) {
    if (counter < INT_MAX) ++counter;
    const QString name = alt.isEmpty() ? file->mid(file->lastIndexOf(u'/') + 1) : alt;
    out.kind = counter <= 4 ? ReplyPictureKind::inlineProject : ReplyPictureKind::pressableText;
    out.address = *file;
    out.text = QStringLiteral("[картинка: ") + name + QStringLiteral(" — открыть]");
    return out;
  }
  out.text = QStringLiteral("[картинка") + (alt.isEmpty() ? QString() : QStringLiteral(": ") + alt) +
             QStringLiteral("]");
  if (isWebLink(address)) {
    out.kind = ReplyPictureKind::web;
    out.address = address;
    out.gate = env.foreign;
    if (out.gate) out.question = QStringLiteral("Внешняя картинка, показать?");
    return out;
  }
  out.kind = ReplyPictureKind::placeholder;
  return out;
}

BlockPtr italicText(const QString& text, const TextStyle& style, const QColor& color) {
  auto font = std::make_shared<QFont>(style.font());
  font->setItalic(true);
  constexpr int kFlags = Qt::TextWordWrap | Qt::TextWrapAnywhere | Qt::AlignLeft;
  return std::make_shared<PaintedBlock>(
      [font, text](qreal width) {
        const QFontMetricsF fm(*font);
        const QRectF r = fm.boundingRect(QRectF(0, 0, std::max<qreal>(width, 1), 1e6), kFlags, text);
        return QSizeF(std::ceil(std::min(r.width(), width)), std::ceil(r.height()));
      },
      [font, text, color](QPainter& p, const QRectF& rect, const PaintEnv&) {
        p.save();
        p.setFont(*font);
        p.setPen(color);
        p.drawText(rect, kFlags, text);
        p.restore();
      },
      PaintedBlock::HitFn{}, text);
}

BlockPtr replyPictureBlock(const ReplyPicture& picture, const RichBlockContext& env,
                           const ReplyBodyStyle& style, const ReplyLinkRoutes& routes,
                           const ReplyPictureViews& views) {
  auto pressable = [&] {
    auto label = std::make_shared<TextBlock>(picture.text, style.text, style.accent);
    const QString path = picture.address, turnKey = env.turnId;
    const std::optional<QString> chat = env.threadId;
    auto open = routes.openProjectPicture;
    return std::make_shared<PressBlock>(label, QStringLiteral("reply-picture-") + path, QString(),
                                        [open, path, turnKey, chat](QPoint, QRect) {
                                          if (open) open(path, turnKey, chat);
                                        });
  };
  switch (picture.kind) {
    case ReplyPictureKind::inlineProject:
      if (views.projectPicture)
        if (BlockPtr view = views.projectPicture(picture.address, env.turnId, env.threadId)) return view;
      return pressable();
    case ReplyPictureKind::pressableText:
      return pressable();
    case ReplyPictureKind::web:
      if (views.webPicture)
        if (BlockPtr view = views.webPicture(picture.address, picture.alt, picture.gate)) {
          BoxBlock::Look look;
          look.padding = QMarginsF(0, 4, 0, 4);
          return std::make_shared<BoxBlock>(view, look);
        }
      break;
    case ReplyPictureKind::placeholder:
      break;
  }
  return italicText(picture.text, AppText::body(), style.color);
}

QStringList cachedLinkedPictures(const QString& text) {
  static const QString kMarkers[] = {QStringLiteral("/work/"), QStringLiteral("/project/"),
                                     QStringLiteral("/legacy/"), QStringLiteral("sandbox:"),
                                     QStringLiteral("./")};
  if (std::none_of(std::begin(kMarkers), std::end(kMarkers),
                   [&](const QString& m) { return text.contains(m); }))
    return {};
  TextLru<QStringList>& cache = linkedCache();
  if (const QStringList* hit = cache.touch(text)) return *hit;
  QStringList list = linkedPictures(text);
  if (text.size() <= kCachedTextMax) cache.put(text, list, text.size());
  return list;
}

TextCacheStats linkedPicturesStats() { return {linkedCache().size(), linkedCache().cost()}; }
bool linkedPicturesHolds(const QString& text) { return linkedCache().holds(text); }
void forgetLinkedPictures() { linkedCache().clear(); }

QString morePicturesLabel(qint64 hidden) {
  return QStringLiteral("Ещё ") +
         ruCount(hidden, QStringLiteral("картинка"), QStringLiteral("картинки"), QStringLiteral("картинок"));
}

// ---- The split of an assistant-chat reply ---------------------------------------

std::vector<PartGap> partGaps(const std::vector<AssistantPartKind>& kinds) {
  std::vector<PartGap> gaps;
  gaps.reserve(kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    PartGap g;
    if (i > 0)
      g.top = kinds[i] == AssistantPartKind::bubble && kinds[i - 1] == AssistantPartKind::bubble ? 3 : 8;
    g.bottom = kinds[i] == AssistantPartKind::rich ? 2 : 0;
    gaps.push_back(g);
  }
  return gaps;
}

}  // namespace feed
