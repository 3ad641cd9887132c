#pragma once

// The shared markdown view and the process-wide parse cache behind it. Every
// markdown text the chat screen shows goes through SharedMarkdownBody: the
// parse is cached by scope and text, the built blocks are kept while the
// text, the sheet, the scope and the flags stay the same, long block lists
// are grouped behind repaint boundaries, and a sheet with a reply table column
// gets its tables fitted or scrolled (ui/rich/table_wrap.h).
//
//   rich::MarkdownParams params{.text = reply, .scope = QStringLiteral("reply")};
//   auto body = std::make_shared<rich::SharedMarkdownBody>(params);
//   body->update(newerParams);  // a host's rebuild
//
// UI thread only.

#include <QHash>
#include <QPixmap>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "ui/blocks/feed_block.h"
#include "markdown/md_build.h"
#include "markdown/md_parse.h"
#include "markdown/md_view.h"

namespace rich {

// ---- The parse cache ---------------------------------------------------------------

class MarkdownParses {
 public:
  MarkdownParses() = delete;

  // Parses the lines of a text with a caller's dialect.
  using ParseLines = std::function<md::Nodes(const QStringList& lines)>;
  // Made only on a cache miss.
  using MakeDocument = std::function<ParseLines()>;

  static constexpr qsizetype kLongestCached = 200000;
  static constexpr int kMostEntries = 600;
  static constexpr qint64 kMostChars = 1500000;

  // The nodes of `text` in `scope`: a deep copy when `copy`, else the cached
  // nodes themselves (the caller must not change them). A parse that throws
  // gives plain paragraphs (cached the same way).
  static md::Nodes nodes(const QString& scope, const QString& text, const MakeDocument& makeDocument,
                         bool copy = true);

  // Drops the parses last used before the leaving mark `mark`
  // (platform/heap.h): run when a left chat's views have gone.
  static void forgetUsedBefore(std::uint64_t mark);

  static md::NodePtr copyNode(const md::NodePtr& node);
  // The fallback of a failed parse: one "p" per piece between blank lines.
  static QStringList plainPieces(const QString& text);
  static md::Nodes plainParagraphs(const QString& text);
  // Right-aligns table columns whose body cells are numbers.
  static void alignNumericColumns(md::Nodes& nodes);
  static void _alignTable(md::Node& table);
  static const QRegularExpression& _numberCell();

  // Tests.
  static void clearForTests();
  static int sizeForTests();
  static qint64 totalForTests();
  static bool holdsForTests(const QString& scope, const QString& text);

 private:
  struct Kept;
  static Kept& _kept();
};

// Lines split at "\n", "\r\n" and "\r".
QStringList splitMarkdownLines(const QString& text);

// Marks "code" inside "a" with "in-link" = "1".
void _markCodesInsideLinks(md::Nodes& nodes, bool inLink = false);

// ---- Painting in layers ----------------------------------------------------------------

// Paints its child into a cached pixmap (at the device pixel ratio) and paints
// the child again only when something in it changed, the look changed, or the
// pointer is over it. A key names what it holds ("rich|" + turn + "|" + a
// hash of the body for a rich block), so that a later build of the same
// reply can take the boundary back with its child's state.
class RepaintBoundary : public feed::WrapperBlock {
 public:
  explicit RepaintBoundary(feed::BlockPtr child, QString key = {});
  ~RepaintBoundary() override;
  const QString& key() const { return _key; }
  feed::Block* child() const { return _child.get(); }
  const feed::BlockPtr& childPtr() const { return _child; }
  // How many times the child was painted into the layer (tests).
  int layerPaints() const { return _layerPaints; }

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  // A child with a part selected is painted directly (the layer holds no selection).
  void setSelection(int from, int to) override;
  bool tintsSelection() const override { return _child->tintsSelection(); }

 protected:
  QSizeF layout(qreal width) override;
  feed::Block* inner() const override { return _child.get(); }

 private:
  feed::BlockPtr _child;
  QString _key;
  bool _selected = false;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
  mutable QPixmap _layer;
  mutable bool _stale = true;
  mutable QString _layerHover, _layerPressed;
  mutable const AppTokens* _layerTokens = nullptr;
  mutable int _layerPaints = 0;
  // The accessible nodes the child noted while painting the layer (relative
  // to the block), noted again whenever the layer is drawn.
  mutable std::vector<feed::AccessibleNode> _layerNodes;
  mutable bool _layerNoted = false, _layerFocused = false;
};

// Groups plain blocks (up to six, with the spacers between them) behind one
// boundary each and sets heavy blocks apart. A list of at most 12 members is
// kept as it is unless `chunked`.
std::vector<feed::BlockPtr> _chunkMarkdownBlocks(const std::vector<feed::BlockPtr>& blocks, bool chunked);
// More than 4,000 characters, or 80 line breaks or more.
bool _isTallCodeBlock(const md::CodeBlockView& code);

// ---- The view -----------------------------------------------------------------------------

struct MarkdownParams {
  QString key;  // identity among siblings
  QString text;
  std::optional<md::StyleSheet> styleSheet;  // merged over the theme's default
  std::function<void(const QString& text, const QString& href, const QString& title)> onTapLink;
  std::vector<std::shared_ptr<md::BlockSyntax>> blockSyntaxes;
  std::vector<std::shared_ptr<md::InlineSyntax>> inlineSyntaxes;
  const md::ExtensionSet* extensionSet = nullptr;  // none: plain CommonMark
  md::ImageBuilder imageBuilder;
  md::ElementBuilders elementBuilders;
  QString scope = QStringLiteral("reply");
  bool chunked = false;
  std::optional<bool> live;
  // The surroundings: a change of either builds anew.
  const AppTokens* tokens = nullptr;  // none: the light set
  qreal textScale = 1;
  bool narrow = false;
  // How a miss parses; none: a document of the extension set and syntaxes
  // (the tests put their own here).
  MarkdownParses::MakeDocument makeDocument;
};

class SharedMarkdownBody : public feed::WrapperBlock, private md::ViewDelegate {
 public:
  explicit SharedMarkdownBody(MarkdownParams params);
  ~SharedMarkdownBody() override;

  // A host's rebuild: keeps the blocks when the text, the sheet, the scope,
  // `chunked`, `live` and the surroundings are the same; else builds anew.
  void update(MarkdownParams params);
  const MarkdownParams& params() const { return _params; }
  // The text grew to `text` by words that add no markup (the caller's
  // check; `chunked` is what a build of `text` would get) and the body is one
  // plain paragraph: that paragraph grows by `shownMore` (md::FlowBlock::grown)
  // instead of a new parse. False, and nothing changed, when it cannot.
  bool grow(const QString& text, const QString& shownMore, bool chunked);

  const std::vector<feed::BlockPtr>& blocks() const { return _blocks; }
  // The column the blocks sit in (their places after a layout); null before the first.
  const feed::ColumnBlock* column() const { return _body.get(); }
  // How many builds ran (tests).
  int builds() const { return _builds; }
  // The taps of the current blocks.
  const std::vector<md::TapPtr>& taps() const { return _taps; }

 protected:
  QSizeF layout(qreal width) override;
  feed::Block* inner() const override { return _blocks.empty() ? nullptr : _body.get(); }

 private:
  md::TapPtr createLink(const QString& text, const QString& href, const QString& title) override;
  void adoptTap(const md::TapPtr& tap) override;
  void _make();
  void _dropTaps();

  MarkdownParams _params;
  std::vector<feed::BlockPtr> _blocks;
  std::shared_ptr<feed::ColumnBlock> _body;
  std::vector<md::TapPtr> _taps;
  int _builds = 0;
};

}  // namespace rich
