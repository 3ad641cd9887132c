#include "reply/markdown_cache.h"

#include <QDebug>
#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/heap.h"
#include "core/js_text.h"
#include "core/server_words.h"
#include "reply/table_view.h"
#include "reply/table_wrap.h"

namespace rich {

using feed::Block;
using feed::BlockPtr;

// ---- The parse cache ---------------------------------------------------------------

struct MarkdownParses::Kept {
  struct Entry {
    QString key;
    md::Nodes nodes;
    std::uint64_t used = 0;  // the leaving mark at its last use
  };
  std::list<Entry> order;  // least recently used first
  QHash<QString, std::list<Entry>::iterator> index;
  qint64 total = 0;
};

MarkdownParses::Kept& MarkdownParses::_kept() {
  static Kept kept;
  // A left chat's parses go with it; the shown chat's were used since.
  static const bool hooked = (platform::forgetOnLeaving(nullptr, &MarkdownParses::forgetUsedBefore), true);
  (void)hooked;
  return kept;
}

void MarkdownParses::forgetUsedBefore(std::uint64_t mark) {
  Kept& kept = _kept();
  for (auto it = kept.order.begin(); it != kept.order.end();) {
    if (it->used >= mark) {
      ++it;
      continue;
    }
    kept.total -= it->key.size();
    kept.index.remove(it->key);
    it = kept.order.erase(it);
  }
}

QStringList splitMarkdownLines(const QString& text) {
  QStringList lines;
  qsizetype from = 0;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    if (c != u'\n' && c != u'\r') continue;
    lines.push_back(text.mid(from, i - from));
    if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
    from = i + 1;
  }
  if (from < n) lines.push_back(text.mid(from));
  return lines;
}

md::Nodes MarkdownParses::nodes(const QString& scope, const QString& text, const MakeDocument& makeDocument,
                                bool copy) {
  Kept& kept = _kept();
  const QString key = scope + QChar(0) + text;
  md::Nodes result;
  if (auto it = kept.index.find(key); it != kept.index.end()) {
    kept.order.splice(kept.order.end(), kept.order, it.value());
    it.value()->used = platform::leavingMark();
    result = it.value()->nodes;
  } else {
    try {
      if (!makeDocument) throw md::ParseError("no document");
      const ParseLines parse = makeDocument();
      result = parse(splitMarkdownLines(text));
    } catch (const std::exception& e) {
      qWarning() << "markdown: the parse failed, shown as plain paragraphs:" << e.what();
      result = plainParagraphs(text);
    } catch (...) {
      qWarning() << "markdown: the parse failed, shown as plain paragraphs";
      result = plainParagraphs(text);
    }
    alignNumericColumns(result);
    // Too long to keep: this caller is its only owner.
    if (text.size() > kLongestCached) return result;
    kept.total += key.size();
    kept.order.push_back({key, result, platform::leavingMark()});
    kept.index.insert(key, std::prev(kept.order.end()));
    while (kept.order.size() > 1 && (kept.total > kMostChars || int(kept.order.size()) > kMostEntries)) {
      kept.total -= kept.order.front().key.size();
      kept.index.remove(kept.order.front().key);
      kept.order.pop_front();
    }
  }
  if (!copy) return result;
  md::Nodes out;
  out.reserve(result.size());
  for (const auto& n : result) out.push_back(copyNode(n));
  return out;
}

md::NodePtr MarkdownParses::copyNode(const md::NodePtr& node) {
  if (!node) return node;
  auto shallow = [](const md::Node& n) -> md::NodePtr {
    if (n.kind == md::Node::Kind::text) return md::Node::makeText(n.text);
    auto e = std::make_shared<md::Node>();
    e->kind = md::Node::Kind::element;
    e->tag = n.tag;
    e->attributes = n.attributes;
    e->footnoteLabel = n.footnoteLabel;
    if (n.children) e->children = md::Nodes{};
    return e;
  };
  if (node->kind != md::Node::Kind::text && node->kind != md::Node::Kind::element) return node;
  md::NodePtr root = shallow(*node);
  // Iterative: a deep tree must not exhaust the stack.
  std::vector<std::pair<const md::Node*, md::Node*>> stack{{node.get(), root.get()}};
  while (!stack.empty()) {
    auto [from, to] = stack.back();
    stack.pop_back();
    if (!from->children) continue;
    to->children->reserve(from->children->size());
    for (const md::NodePtr& c : *from->children) {
      if (!c || (c->kind != md::Node::Kind::text && c->kind != md::Node::Kind::element)) {
        to->children->push_back(c);
        continue;
      }
      md::NodePtr copied = shallow(*c);
      to->children->push_back(copied);
      if (c->children) stack.push_back({c.get(), copied.get()});
    }
  }
  return root;
}

QStringList MarkdownParses::plainPieces(const QString& text) {
  static const QRegularExpression blankLine(QStringLiteral("(?:\\r\\n|\\r|\\n)[ \\t]*(?:\\r\\n|\\r|\\n)"));
  QStringList out;
  for (const QString& piece : text.split(blankLine)) {
    const QString t = jsTrim(piece);
    if (!t.isEmpty()) out.push_back(t);
  }
  return out;
}

md::Nodes MarkdownParses::plainParagraphs(const QString& text) {
  md::Nodes out;
  for (const QString& piece : plainPieces(text))
    out.push_back(md::Node::element(QStringLiteral("p"), md::Nodes{md::Node::makeText(piece)}));
  return out;
}

const QRegularExpression& MarkdownParses::_numberCell() {
  // ECMAScript's \s written out (it includes the no-break space and U+FEFF)
  // and \d as ASCII digits. The pattern's "\s*" after the digit run is left
  // out: the run already takes blanks, and the repeat would backtrack
  // quadratically on a long cell.
  static const QString s = jsSpaceClass();
  static const QString unit = QStringLiteral("[A-Za-z\\x{410}-\\x{42F}\\x{430}-\\x{44F}]{1,4}");
  static const QRegularExpression re(QStringLiteral("^[~\\x{2248}<>\\x{2265}\\x{2264}+\\-\\x{2212}\\x{2013}\\x{B1}]?[") + s +
                                     QStringLiteral("]*[$\\x{20AC}\\x{A3}\\x{20BD}]?[") + s +
                                     QStringLiteral("]*[0-9][0-9.,") + s +
                                     QStringLiteral("]*(?:[%\\x{2030}\\x{B0}$\\x{20AC}\\x{A3}\\x{20BD}]|") + unit +
                                     QStringLiteral("\\.?(?:/") + unit + QStringLiteral(")?)?\\z"));
  return re;
}

void MarkdownParses::_alignTable(md::Node& table) {
  if (!table.children) return;
  using Row = std::vector<md::Node*>;
  std::optional<Row> header;
  std::vector<Row> body;
  for (const auto& section : *table.children) {
    if (!section || !section->isElement() || !section->children) continue;
    for (const auto& tr : *section->children) {
      if (!tr || !tr->isElement() || tr->tag != u"tr") continue;
      Row row;
      if (tr->children)
        for (const auto& cell : *tr->children)
          if (cell && cell->isElement()) row.push_back(cell.get());
      if (section->tag == u"thead") header = std::move(row);
      else body.push_back(std::move(row));
    }
  }
  if (!header || body.empty()) return;
  const auto& none = serverwords::kNoValueCells;
  const QString right = QStringLiteral("right");
  for (std::size_t i = 0; i < header->size(); ++i) {
    md::Node* head = (*header)[i];
    if (head->attribute(QStringLiteral("align"))) continue;
    bool numeric = false, broken = false;
    for (const Row& row : body) {
      if (i >= row.size()) continue;
      const QString text = jsTrim(row[i]->textContent());
      if (text.isEmpty() || std::find(none.begin(), none.end(), text) != none.end()) continue;
      if (_numberCell().match(text).hasMatch()) {
        numeric = true;
        continue;
      }
      broken = true;
      break;
    }
    if (broken || !numeric) continue;
    head->setAttribute(QStringLiteral("align"), right);
    for (const Row& row : body)
      if (i < row.size()) row[i]->setAttribute(QStringLiteral("align"), right);
  }
}

void MarkdownParses::alignNumericColumns(md::Nodes& nodes) {
  std::vector<md::Nodes*> stack{&nodes};
  while (!stack.empty()) {
    md::Nodes* list = stack.back();
    stack.pop_back();
    for (const auto& n : *list) {
      if (!n || !n->isElement()) continue;
      if (n->tag == u"table") _alignTable(*n);
      else if (n->tag == u"pre") continue;
      else if (n->children) stack.push_back(&*n->children);
    }
  }
}

void MarkdownParses::clearForTests() {
  Kept& kept = _kept();
  kept.order.clear();
  kept.index.clear();
  kept.total = 0;
}

int MarkdownParses::sizeForTests() { return int(_kept().order.size()); }
qint64 MarkdownParses::totalForTests() { return _kept().total; }
bool MarkdownParses::holdsForTests(const QString& scope, const QString& text) {
  return _kept().index.contains(scope + QChar(0) + text);
}

void _markCodesInsideLinks(md::Nodes& nodes, bool inLink) {
  std::vector<std::pair<md::Nodes*, bool>> stack{{&nodes, inLink}};
  while (!stack.empty()) {
    auto [list, in] = stack.back();
    stack.pop_back();
    for (const auto& n : *list) {
      if (!n || !n->isElement()) continue;
      if (in && n->tag == u"code") n->setAttribute(QStringLiteral("in-link"), QStringLiteral("1"));
      if (n->children && !n->children->empty()) stack.push_back({&*n->children, in || n->tag == u"a"});
    }
  }
}

// ---- Painting in layers ----------------------------------------------------------------

namespace {
// Children may paint a little past their edges (panels around inline code).
constexpr qreal kLayerMargin = 4;
// Larger layers are not worth their memory: painted directly.
constexpr qreal kMostLayerPixels = 4096.0 * 4096.0;
// Paint regions of more rectangles are drawn through as they are.
constexpr int kMostClipRects = 16;

// Draws `layer` at `at`. Under a paint region of several rectangles (the
// viewport around an opaque child widget) the raster engine blends an image
// span by span; one rectangle of it at a time keeps its direct copy.
void drawLayer(QPainter& p, QPointF at, const QPixmap& layer) {
  const QPaintEngine* engine = p.paintEngine();
  const QRegion region = engine ? engine->systemClip() : QRegion();
  const QTransform device = p.deviceTransform();
  if (p.hasClipping() || region.rectCount() < 2 || region.rectCount() > kMostClipRects ||
      device.type() > QTransform::TxScale) {
    p.drawPixmap(at, layer);
    return;
  }
  const QRectF target = device.mapRect(QRectF(at, layer.deviceIndependentSize()));
  const QTransform back = device.inverted();
  for (const QRect& r : region) {
    if (!target.intersects(r)) continue;
    p.save();
    p.setClipRect(back.mapRect(QRectF(r)), Qt::IntersectClip);
    p.drawPixmap(at, layer);
    p.restore();
  }
}
}  // namespace

RepaintBoundary::RepaintBoundary(BlockPtr child, QString key) : _child(std::move(child)), _key(std::move(key)) {
  std::weak_ptr<int> alive = _alive;
  RepaintBoundary* self = this;
  _child->changed = [alive, self](bool relayout) {
    if (!alive.lock()) return;
    self->_stale = true;
    self->markDirty(relayout);
  };
  _child->areaChanged = [alive, self](const QRectF& rowArea) {
    if (!alive.lock()) return;
    self->_stale = true;
    if (self->areaChanged)
      self->areaChanged(rowArea);
    else
      self->markDirty(false);
  };
}

RepaintBoundary::~RepaintBoundary() = default;

QSizeF RepaintBoundary::layout(qreal width) {
  _stale = true;
  return _child->size(width);
}

void RepaintBoundary::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const QSizeF size = lastSize();
  const QRectF area = QRectF(QPointF(), size).adjusted(-kLayerMargin, -kLayerMargin, kLayerMargin, kLayerMargin);
  const qreal dpr = env.dpr > 0 ? env.dpr : 1;
  const bool direct = size.isEmpty() || _selected || !_child->layered() || env.mouseIn(area) ||
                      area.width() * area.height() * dpr * dpr > kMostLayerPixels;
  _child->notePainted(env);
  if (direct) {
    _child->paint(p, at, env);
    return;
  }
  const QSize pixels(int(std::ceil(area.width() * dpr)), int(std::ceil(area.height() * dpr)));
  if (_stale || _layer.isNull() || _layer.size() != pixels || _layer.devicePixelRatio() != dpr ||
      _layerTokens != env.tokens || _layerHover != env.hoverKey || _layerPressed != env.pressedKey ||
      _layerFocused != env.focused || (env.accessible && !_layerNoted)) {
    _layer = QPixmap(pixels);
    _layer.setDevicePixelRatio(dpr);
    _layer.fill(Qt::transparent);
    {
      QPainter lp(&_layer);
      lp.setRenderHints(p.renderHints());
      feed::PaintEnv quiet = env;
      quiet.mouse.reset();
      std::vector<feed::AccessibleNode> noted;
      quiet.accessible = env.accessible ? &noted : nullptr;
      _child->paint(lp, QPointF(kLayerMargin, kLayerMargin), quiet);
      for (feed::AccessibleNode& n : noted) n.rect.translate(-env.origin);
      _layerNodes = std::move(noted);
      _layerNoted = env.accessible != nullptr;
    }
    _stale = false;
    _layerFocused = env.focused;
    _layerTokens = env.tokens;
    _layerHover = env.hoverKey;
    _layerPressed = env.pressedKey;
    ++_layerPaints;
  }
  drawLayer(p, at - QPointF(kLayerMargin, kLayerMargin), _layer);
  for (const feed::AccessibleNode& n : _layerNodes) env.noteAccessible(n, n.rect);
}

void RepaintBoundary::setSelection(int from, int to) {
  _child->setSelection(from, to);
  _selected = from < to && from < _child->selectionLength() && to > 0;
}

bool _isTallCodeBlock(const md::CodeBlockView& code) {
  return code.code().size() > 4000 || code.code().count(u'\n') >= 80;
}

std::vector<BlockPtr> _chunkMarkdownBlocks(const std::vector<BlockPtr>& blocks, bool chunked) {
  if (!chunked && blocks.size() <= 12) return blocks;
  std::vector<BlockPtr> out, group;
  int count = 0;
  auto isSpacer = [](const BlockPtr& b) { return dynamic_cast<const feed::SpaceBlock*>(b.get()) != nullptr; };
  auto flush = [&] {
    if (group.empty()) return;
    BlockPtr held;
    if (isSpacer(group.back())) {
      held = group.back();
      group.pop_back();
    }
    if (group.size() == 1) {
      if (dynamic_cast<const RepaintBoundary*>(group[0].get())) out.push_back(group[0]);
      else out.push_back(std::make_shared<RepaintBoundary>(group[0]));
    } else if (!group.empty()) {
      auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 0);
      for (const auto& b : group) col->add(b);
      out.push_back(std::make_shared<RepaintBoundary>(col));
    }
    group.clear();
    if (held) out.push_back(held);
    count = 0;
  };
  for (const BlockPtr& b : blocks) {
    if (!b) continue;
    // Heavy blocks stand alone.
    if (dynamic_cast<const RepaintBoundary*>(b.get()) || dynamic_cast<const ReplyTableView*>(b.get())) {
      flush();
      out.push_back(b);
      continue;
    }
    if (dynamic_cast<const ScrolledMarkdownTable*>(b.get())) {
      flush();
      out.push_back(std::make_shared<RepaintBoundary>(b));
      continue;
    }
    if (auto* code = dynamic_cast<const md::CodeBlockView*>(b.get())) {
      flush();
      if (_isTallCodeBlock(*code)) out.push_back(b);
      else out.push_back(std::make_shared<RepaintBoundary>(b));
      continue;
    }
    if (isSpacer(b)) {
      if (!group.empty()) group.push_back(b);
      else out.push_back(b);
      continue;
    }
    group.push_back(b);
    if (++count == 6) flush();
  }
  flush();
  return out;
}

// ---- The view -----------------------------------------------------------------------------

namespace {

MarkdownParses::MakeDocument documentOf(const MarkdownParams& params) {
  if (params.makeDocument) return params.makeDocument;
  md::Document::Options options;
  options.extensions = params.extensionSet;
  options.blockSyntaxes = params.blockSyntaxes;
  options.inlineSyntaxes = params.inlineSyntaxes;
  options.encodeHtml = false;
  return [options]() -> MarkdownParses::ParseLines {
    auto document = std::make_shared<md::Document>(options);
    return [document](const QStringList& lines) { return document->parseLines(lines); };
  };
}

bool sameBuild(const MarkdownParams& a, const MarkdownParams& b) {
  return a.text == b.text && a.styleSheet == b.styleSheet && a.scope == b.scope && a.chunked == b.chunked &&
         a.live == b.live && a.tokens == b.tokens && a.textScale == b.textScale && a.narrow == b.narrow;
}

}  // namespace

SharedMarkdownBody::SharedMarkdownBody(MarkdownParams params) : _params(std::move(params)) { _make(); }

SharedMarkdownBody::~SharedMarkdownBody() { _dropTaps(); }

void SharedMarkdownBody::update(MarkdownParams params) {
  const bool same = sameBuild(_params, params);
  // Handlers, builders and syntaxes are taken either way: the link handler is
  // read at tap time, the rest at the next build.
  _params = std::move(params);
  if (same) return;
  _make();
  markDirty();
}

bool SharedMarkdownBody::grow(const QString& text, const QString& shownMore, bool chunked) {
  if (_blocks.size() != 1 || !_taps.empty()) return false;
  // A chunked body holds its paragraph behind a repaint boundary.
  BlockPtr paragraph = _blocks[0];
  if (auto* boundary = dynamic_cast<const RepaintBoundary*>(paragraph.get()); boundary && boundary->key().isEmpty())
    paragraph = boundary->childPtr();
  auto grown = md::FlowBlock::grown(std::dynamic_pointer_cast<md::FlowBlock>(paragraph), shownMore);
  if (!grown) return false;
  _params.text = text;
  _params.chunked = chunked;
  // As _make groups it.
  _blocks = _chunkMarkdownBlocks({grown}, chunked);
  _body = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 0);
  for (const auto& b : _blocks) _body->add(b);
  adopt(*_body);
  markDirty();
  return true;
}

md::TapPtr SharedMarkdownBody::createLink(const QString& text, const QString& href, const QString& title) {
  auto tap = std::make_shared<md::Tap>([this, text, href, title] {
    if (const auto handler = _params.onTapLink) handler(text, href, title);
  });
  _taps.push_back(tap);
  return tap;
}

void SharedMarkdownBody::adoptTap(const md::TapPtr& tap) {
  if (tap && std::find(_taps.begin(), _taps.end(), tap) == _taps.end()) _taps.push_back(tap);
}

void SharedMarkdownBody::_dropTaps() {
  std::vector<md::TapPtr> taps;
  taps.swap(_taps);
  for (const auto& tap : taps) tap->dispose();
}

void SharedMarkdownBody::_make() {
  ++_builds;
  const AppTokens& tokens = _params.tokens ? *_params.tokens : AppTokens::light();
  md::StyleSheet sheet = md::StyleSheet::fallback(tokens, _params.textScale, _params.narrow);
  if (_params.styleSheet) sheet = sheet.merged(*_params.styleSheet);
  // The reply table column picks the table mode; the builder gets a rule
  // that leaves its tables bare for the wrappers.
  const TableWrapMode mode = tableWrapModeOf(sheet);
  md::StyleSheet builderSheet = sheet;
  if (mode != TableWrapMode::none)
    builderSheet.columnWidth = std::make_shared<CustomReplyColumnWidth>(
        std::static_pointer_cast<const ReplyTableColumn>(sheet.columnWidth));
  const md::ElementBuilders* builders = &_params.elementBuilders;
  md::ElementBuilders passing;
  if (mode == TableWrapMode::desktopAdaptive &&
      std::any_of(builders->begin(), builders->end(), [](const auto& e) { return e.first == u"reply-table"; })) {
    passing = *builders;
    for (auto& entry : passing)
      // Drawn as standard tables (and wrapped) instead.
      if (entry.first == u"reply-table") entry.second = std::make_shared<ReplyTableBuilder>(std::nullopt, true);
    builders = &passing;
  }
  _dropTaps();
  md::ViewOptions options;
  options.sheet = builderSheet;
  options.tokens = &tokens;
  options.textScale = _params.textScale;
  options.delegate = this;
  options.image = _params.imageBuilder;
  options.builders = builders;
  if (mode != TableWrapMode::none)
    options.wrapTable = [sheet, mode](BlockPtr table) { return wrapTableByMode(std::move(table), sheet, mode); };
  std::vector<BlockPtr> built;
  bool failed = false;
  try {
    md::Nodes nodes = MarkdownParses::nodes(_params.scope, _params.text, documentOf(_params), true);
    _markCodesInsideLinks(nodes);
    built = md::buildView(nodes, options);
  } catch (const std::exception& e) {
    qWarning() << "markdown: the view failed, shown as plain paragraphs:" << e.what();
    failed = true;
  } catch (...) {
    qWarning() << "markdown: the view failed, shown as plain paragraphs";
    failed = true;
  }
  if (failed) {
    // A member (an image builder) threw: the text as plain paragraphs.
    _dropTaps();
    options.builders = nullptr;
    options.image = nullptr;
    built = md::buildView(MarkdownParses::plainParagraphs(_params.text), options);
  }
  // The builder makes no fresh keys and no forced line heights, and hands its
  // link taps over through the delegate; its tables outside table cells came
  // through `wrapTable`.
  _blocks = _chunkMarkdownBlocks(built, _params.chunked);
  _body = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 0);
  for (const auto& b : _blocks) _body->add(b);
  adopt(*_body);
}

QSizeF SharedMarkdownBody::layout(qreal width) {
  if (_blocks.empty()) return {0, 0};
  return _body->size(width);
}

}  // namespace rich
