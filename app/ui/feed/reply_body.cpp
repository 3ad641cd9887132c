#include "ui/feed/reply_body.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <list>

#include "core/js_text.h"
#include "core/json.h"
#include "core/ru_plural.h"
#include "shell/hand_out.h"
#include "state/app_state.h"
#include "state/federation.h"
#include "state/link_target.h"
#include "ui/chat/chat_feed.h"

namespace feed {

namespace {

// A map from texts in recency order (the front is the least recently used),
// with a running cost. After a store, the oldest go while more than one entry
// is kept and either bound is passed.
template <class V>
class TextLru {
 public:
  TextLru(int maxEntries, qint64 maxCost) : _maxEntries(maxEntries), _maxCost(maxCost) {}

  // The entry, now the newest; null when absent.
  V* touch(const QString& key) {
    auto it = _index.find(key);
    if (it == _index.end()) return nullptr;
    _order.splice(_order.end(), _order, *it);
    return &(*it)->value;
  }
  void drop(const QString& key) {
    auto it = _index.find(key);
    if (it == _index.end()) return;
    _cost -= (*it)->cost;
    _order.erase(*it);
    _index.erase(it);
  }
  void put(const QString& key, V value, qint64 cost) {
    drop(key);
    _order.push_back({key, std::move(value), cost});
    _index.insert(key, std::prev(_order.end()));
    _cost += cost;
    while (_order.size() > 1 && (int(_order.size()) > _maxEntries || _cost > _maxCost)) {
      _cost -= _order.front().cost;
      _index.remove(_order.front().key);
      _order.pop_front();
    }
  }
  bool holds(const QString& key) const { return _index.contains(key); }
  TextCacheStats stats() const { return {int(_order.size()), _cost}; }
  void clear() {
    _order.clear();
    _index.clear();
    _cost = 0;
  }

 private:
  struct Entry {
    QString key;
    V value;
    qint64 cost = 0;
  };
  int _maxEntries;
  qint64 _maxCost;
  qint64 _cost = 0;
  std::list<Entry> _order;
  QHash<QString, typename std::list<Entry>::iterator> _index;
};

constexpr int kCacheEntries = 200;
constexpr qint64 kCacheChars = 1500000;
constexpr qsizetype kCachedTextMax = 200000;

struct Prepared {
  QString text;
  std::optional<QString> entityInput;
};

TextLru<Prepared>& preparedCache() {
  static TextLru<Prepared> cache(kCacheEntries, kCacheChars);
  return cache;
}

TextLru<QStringList>& linkedCache() {
  static TextLru<QStringList> cache(kCacheEntries, kCacheChars);
  return cache;
}

// `at`, moved back by one when it would part a surrogate pair.
qsizetype safeCut(QStringView text, qsizetype at) {
  if (at > 0 && at < text.size() && text[at - 1].isHighSurrogate() && text[at].isLowSurrogate())
    return at - 1;
  return at;
}

bool blank(QStringView line) {
  for (QChar c : line)
    if (!c.isSpace()) return false;
  return true;
}

// A paragraph, or the next piece of one too long to lay out whole.
struct Piece {
  QString text;
  bool continues = false;  // no paragraph gap above it
  bool operator==(const Piece&) const = default;
};

// Paragraphs (runs of non-blank lines) in pieces of at most `max` characters;
// a longer line is broken at its last space before `max`, else at `max`.
std::vector<Piece> piecesOf(QStringView text, qsizetype max) {
  std::vector<Piece> out;
  QString current;
  bool continues = false, inParagraph = false;
  auto flush = [&] {
    if (!current.isEmpty()) out.push_back({current, continues});
    current.clear();
  };
  auto append = [&](QStringView segment) {
    if (!current.isEmpty() && current.size() + 1 + segment.size() > max) flush();
    if (current.isEmpty()) {
      continues = inParagraph;
      current = segment.toString();
    } else {
      current += u'\n';
      current += segment;
    }
    inParagraph = true;
  };
  qsizetype start = 0;
  while (start <= text.size()) {
    qsizetype end = text.indexOf(u'\n', start);
    if (end < 0) end = text.size();
    QStringView line = text.mid(start, end - start);
    if (line.endsWith(u'\r')) line.chop(1);
    if (blank(line)) {
      flush();
      inParagraph = false;
    } else {
      while (line.size() > max) {
        qsizetype cut = max;
        for (qsizetype k = max; k > max - max / 10; --k) {
          if (line[k - 1].isSpace()) {
            cut = k;
            break;
          }
        }
        cut = safeCut(line, cut);
        append(line.left(cut));
        line = line.mid(cut);
      }
      if (!line.isEmpty()) append(line);
    }
    start = end + 1;
  }
  flush();
  return out;
}

}  // namespace

// ---- Block environment ------------------------------------------------------

bool RichBlockContext::isLive(const QString& turnKey) {
  return turnKey.endsWith(QLatin1String("|live")) || turnKey.contains(QLatin1String("|live#"));
}

RichBlockContext RichBlockContext::copyWith() const {
  RichBlockContext copy = *this;
  copy.live = false;
  copy.last = false;
  copy.snapshot = true;
  return copy;
}

namespace {

QCoro::Task<bool> sendThrough(QPointer<AppState> state, QString text) {
  AppState* s = state.data();
  if (!s) co_return false;
  auto task = s->sendFromBlock(std::move(text));
  const bool sent = co_await std::move(task);
  co_return sent;
}

// A message's author server: its trimmed "author_server_name", when not blank.
bool hasAuthorServer(const Json& message) {
  const auto name = jsonString(message, "author_server_name");
  return name && !jsTrim(*name).isEmpty();
}

bool foreignMessage(const Json& messages, const QString& id) {
  if (!messages.is_array()) return false;
  // Newest first: the rows on screen are usually near the end.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    const Json* v = jsonFind(*it, "id");
    if (!v || !(v->is_string() || v->is_number_integer())) continue;
    if (jsonTextForm(*v) == id) return hasAuthorServer(*it);
  }
  return false;
}

}  // namespace

RichBlockContext richEnv(AppState* state, const ReplyScreen& screen, const QString& turnKey,
                         const RichEnvOptions& options) {
  RichBlockContext env;
  env.turnId = turnKey;
  env.live = RichBlockContext::isLive(turnKey);
  env.openLink = screen.confirmOpen;
  env.saveBytes = screen.saveBytes;
  env.last = options.last;
  env.messageId = options.messageId;
  if (!state) return env;
  QPointer<AppState> weak(state);
  env.api = state->api;
  env.threadId = state->currentThreadId();
  env.projectId = state->projectId();
  env.say = [weak](const QString& text, bool bad) {
    if (weak) weak->say(text, bad);
  };
  env.appState = weak;
  if (!jsonTrue(state->currentThread, "archived"))
    env.send = [weak](QString text) { return sendThrough(weak, std::move(text)); };
  if (isMirrorChat(state->currentThread))
    env.foreign = true;
  else if (options.messageId)
    env.foreign = foreignMessage(state->messages, *options.messageId);
  return env;
}

// ---- Prepared reply text ----------------------------------------------------

std::vector<ReplyTextTransform>& replyTextTransforms() {
  static std::vector<ReplyTextTransform> transforms;
  return transforms;
}

TransformedReply transformReplyWithEntityInput(const QString& text, bool cache) {
  TransformedReply out{text, std::nullopt};
  for (const ReplyTextTransform& t : replyTextTransforms()) {
    if (!t.apply) continue;
    // A failing transform leaves the text as it was.
    try {
      if (t.entityLinker) {
        out.entityInput = out.text;
        out.text = t.apply(out.text, cache);
      } else {
        out.text = t.apply(out.text, false);
      }
    } catch (...) {
    }
  }
  return out;
}

std::function<bool(const QString&)>& warmCachedEntities() {
  static std::function<bool(const QString&)> hook = [](const QString&) { return true; };
  return hook;
}

std::function<QString(const QString&)>& groupWebImages() {
  static std::function<QString(const QString&)> hook = [](const QString& text) { return text; };
  return hook;
}

std::function<QString(const QString&)>& fileLinksToBlocks() {
  static std::function<QString(const QString&)> hook = [](const QString& text) { return text; };
  return hook;
}

QString prepareReplyMarkdown(const QString& raw, bool live) {
  TextLru<Prepared>& cache = preparedCache();
  if (Prepared* hit = cache.touch(raw)) {
    const auto& warm = warmCachedEntities();
    if (!hit->entityInput || !warm || warm(*hit->entityInput)) return hit->text;
    cache.drop(raw);
  }
  TransformedReply t = transformReplyWithEntityInput(raw, !live);
  QString prepared = std::move(t.text);
  if (const auto& group = groupWebImages()) prepared = group(prepared);
  if (const auto& files = fileLinksToBlocks()) prepared = files(prepared);
  if (!live && raw.size() <= kCachedTextMax)
    cache.put(raw, {prepared, std::move(t.entityInput)}, qint64(raw.size()) + prepared.size());
  return prepared;
}

TextCacheStats preparedMarkdownStats() { return preparedCache().stats(); }
bool preparedMarkdownHolds(const QString& raw) { return preparedCache().holds(raw); }
void forgetPreparedMarkdown() { preparedCache().clear(); }

// ---- The body -----------------------------------------------------------------

ReplyBodyStyle replyBodyStyle(const AppTokens& t, bool narrow) {
  ReplyBodyStyle s;
  s.text = narrow ? AppText::answer() : AppText::desktop().answer;
  s.color = t.text;
  s.muted = t.text3;
  s.accent = t.accentText;
  return s;
}

// Pieces of paragraphs one under another.
class SharedMarkdownBody::Chunk : public Block {
 public:
  Chunk(std::vector<Piece> pieces, const ReplyBodyStyle& style)
      : _pieces(std::move(pieces)), _gap(style.paragraphPadding * 2 + style.blockSpacing) {
    for (const Piece& piece : _pieces) {
      auto block = std::make_shared<TextBlock>(piece.text, style.text, style.color);
      adopt(*block);
      _blocks.push_back(std::move(block));
    }
  }
  const std::vector<Piece>& pieces() const { return _pieces; }
  bool continues() const { return !_pieces.empty() && _pieces.front().continues; }
  QString text() const {
    QString out;
    for (std::size_t i = 0; i < _pieces.size(); ++i) {
      if (i) out += _pieces[i].continues ? QStringLiteral("\n") : QStringLiteral("\n\n");
      out += _pieces[i].text;
    }
    return out;
  }

  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override {
    const QRectF clip = p.hasClipping() ? p.clipBoundingRect() : QRectF();
    for (std::size_t i = 0; i < _blocks.size() && i < _rects.size(); ++i) {
      const QRectF r = _rects[i].translated(at);
      if (!clip.isEmpty() && (r.bottom() < clip.top() || r.top() > clip.bottom())) continue;
      _blocks[i]->paint(p, r.topLeft(), env.shifted(_rects[i].topLeft()));
    }
  }
  std::optional<Hit> hitTest(QPointF point) const override {
    return hitAmong(std::vector<BlockPtr>(_blocks.begin(), _blocks.end()), _rects, point);
  }

 protected:
  QSizeF layout(qreal width) override {
    _rects.clear();
    qreal y = 0, widest = 0;
    for (std::size_t i = 0; i < _blocks.size(); ++i) {
      if (i) y += _pieces[i].continues ? 0 : _gap;
      const QSizeF s = _blocks[i]->size(width);
      _rects.emplace_back(QPointF(0, y), s);
      y += s.height();
      widest = std::max(widest, s.width());
    }
    return {widest, y};
  }

 private:
  std::vector<Piece> _pieces;
  qreal _gap;
  std::vector<std::shared_ptr<TextBlock>> _blocks;
  std::vector<QRectF> _rects;
};

SharedMarkdownBody::SharedMarkdownBody(QString text, Options options, RichBlockContext env)
    : _options(std::move(options)), _env(std::move(env)) {
  _text = std::move(text);
  _split();
}

SharedMarkdownBody::~SharedMarkdownBody() = default;

void SharedMarkdownBody::setText(const QString& text) {
  if (text == _text) return;
  _text = text;
  _split();
  markDirty();
}

void SharedMarkdownBody::_split() {
  _cut = _text.size() > kShownChars;
  const QStringView shown = QStringView(_text).left(_cut ? safeCut(_text, kShownChars) : _text.size());
  std::vector<Piece> pieces = piecesOf(shown, kChunkMax);

  std::vector<std::vector<Piece>> groups;
  qsizetype count = 0;
  for (Piece& piece : pieces) {
    const bool close = _options.sliced && !groups.empty() && !groups.back().empty() &&
                       (count >= kChunkMin || count + piece.text.size() > kChunkMax);
    if (groups.empty() || close) {
      groups.emplace_back();
      count = 0;
    }
    count += piece.text.size();
    groups.back().push_back(std::move(piece));
  }

  std::vector<std::shared_ptr<Chunk>> chunks;
  chunks.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i < _chunks.size() && _chunks[i]->pieces() == groups[i]) {
      chunks.push_back(_chunks[i]);
      continue;
    }
    auto chunk = std::make_shared<Chunk>(std::move(groups[i]), _options.style);
    adopt(*chunk);
    chunks.push_back(std::move(chunk));
  }
  _chunks = std::move(chunks);

  if (_cut && !_note) {
    _note = std::make_shared<TextBlock>(QStringLiteral("Ответ слишком длинный — показано начало."),
                                        AppText::caption(), _options.style.muted);
    adopt(*_note);
  } else if (!_cut) {
    _note.reset();
  }
}

QStringList SharedMarkdownBody::chunkTexts() const {
  QStringList out;
  for (const auto& chunk : _chunks) out << chunk->text();
  return out;
}

QSizeF SharedMarkdownBody::layout(qreal width) {
  const ReplyBodyStyle& style = _options.style;
  const qreal gap = style.paragraphPadding * 2 + style.blockSpacing;
  _rects.clear();
  _relaid = 0;
  qreal y = 0, widest = 0;
  for (std::size_t i = 0; i < _chunks.size(); ++i) {
    Chunk& chunk = *_chunks[i];
    y += i == 0 ? style.paragraphPadding : chunk.continues() ? 0 : gap;
    if (chunk.dirty() || chunk.lastWidth() != width) ++_relaid;
    const QSizeF s = chunk.size(width);
    _rects.emplace_back(QPointF(0, y), s);
    y += s.height();
    widest = std::max(widest, s.width());
  }
  if (!_chunks.empty()) y += style.paragraphPadding;
  _noteRect = {};
  if (_note) {
    if (y > 0) y += style.blockSpacing;
    const QSizeF s = _note->size(width);
    _noteRect = QRectF(QPointF(0, y), s);
    y += s.height();
    widest = std::max(widest, s.width());
  }
  return {widest, y};
}

void SharedMarkdownBody::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  const QRectF clip = p.hasClipping() ? p.clipBoundingRect() : QRectF();
  auto visible = [&](const QRectF& r) {
    return clip.isEmpty() || (r.bottom() >= clip.top() && r.top() <= clip.bottom());
  };
  for (std::size_t i = 0; i < _chunks.size() && i < _rects.size(); ++i) {
    const QRectF r = _rects[i].translated(at);
    if (!visible(r)) continue;
    _chunks[i]->paint(p, r.topLeft(), env.shifted(_rects[i].topLeft()));
  }
  if (_note && visible(_noteRect.translated(at)))
    _note->paint(p, _noteRect.topLeft() + at, env.shifted(_noteRect.topLeft()));
}

std::optional<Hit> SharedMarkdownBody::hitTest(QPointF point) const {
  for (std::size_t i = 0; i < _chunks.size() && i < _rects.size(); ++i) {
    if (!_rects[i].contains(point)) continue;
    if (auto hit = _chunks[i]->hitTest(point - _rects[i].topLeft())) {
      hit->rect.translate(_rects[i].topLeft());
      return hit;
    }
  }
  return std::nullopt;
}

QString SharedMarkdownBody::plainText() const {
  return _cut ? _text.left(safeCut(_text, kShownChars)) : _text;
}

std::shared_ptr<SharedMarkdownBody> markdownBody(const QString& text, const RichBlockContext& env,
                                                 const ReplyBodyStyle& style,
                                                 const ReplyLinkRoutes& routes,
                                                 const ReplyPictureViews& views) {
  SharedMarkdownBody::Options options;
  options.sliced = isSlicedAssistantReply(text);
  options.live = env.live;
  options.style = style;
  options.onLink = [env, routes](const QString& target) { tapReplyLink(target, env, routes); };
  // Each body counts its own project pictures.
  auto counter = std::make_shared<int>(0);
  options.picture = [counter, env, style, routes, views](const QString& address, const QString& title,
                                                         const QString& alt) {
    const ReplyPicture picture = replyPictureFor(address, title, alt, *counter, env);
    return replyPictureBlock(picture, env, style, routes, views);
  };
  return std::make_shared<SharedMarkdownBody>(prepareReplyMarkdown(text, env.live), std::move(options),
                                              env);
}

// ---- Links ------------------------------------------------------------------

std::vector<ReplyLinkHandler>& replyLinkHandlers() {
  static std::vector<ReplyLinkHandler> handlers;
  return handlers;
}

ReplyLinkAction replyLinkAction(const QString& target, const RichBlockContext& env) {
  if (target.isEmpty()) return {};
  for (const ReplyLinkHandler& handler : replyLinkHandlers()) {
    bool handled = false;
    try {
      handled = handler && handler(target, env);
    } catch (...) {
      handled = false;  // a failing handler did not take the tap
    }
    if (handled) return {ReplyLinkKind::handled, target};
  }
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
      if (!chat && env.appState) chat = env.appState->currentThreadId();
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

TextCacheStats linkedPicturesStats() { return linkedCache().stats(); }
bool linkedPicturesHolds(const QString& text) { return linkedCache().holds(text); }
void forgetLinkedPictures() { linkedCache().clear(); }

QString morePicturesLabel(qint64 hidden) {
  return QStringLiteral("Ещё ") +
         ruCount(hidden, QStringLiteral("картинка"), QStringLiteral("картинки"), QStringLiteral("картинок"));
}

// ---- The split of an assistant-chat reply ---------------------------------------

std::function<std::vector<AssistantPart>(const QString&)>& splitAssistantParts() {
  static std::function<std::vector<AssistantPart>(const QString&)> split = [](const QString& text) {
    std::vector<AssistantPart> parts;
    if (!jsTrim(text).isEmpty()) parts.push_back({text, AssistantPartKind::bubble});
    return parts;
  };
  return split;
}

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
