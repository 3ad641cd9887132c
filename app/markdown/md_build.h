#pragma once

// What element builders give the markdown view builder. The view builder turns
// parsed nodes into the feed's painted blocks; an element builder registered
// for a tag may replace the rendering of that element, or decline (none) and
// leave it to the default.
//
// An element inside a paragraph (a formula, a citation pill) comes back as
// inline pieces: runs of text and embedded blocks placed on the line. A
// block-level element comes back as one block.

#include <QColor>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ui/blocks/feed_block.h"
#include "markdown/md_node.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace md {

// What a build reads of its surroundings.
struct BuildContext {
  const AppTokens* tokens = nullptr;
  qreal textScale = 1;
};

// A tap target made during a build (a link, an inline copy). The view that
// built it owns it: it is disposed before the next build and when the view
// goes, and a disposed tap does nothing.
class Tap {
 public:
  explicit Tap(std::function<void()> action) : _action(std::move(action)) {}
  // The action runs from a copy: it may dispose this tap (a rebuild).
  void tap() const {
    if (auto action = _action) action();
  }
  void dispose() { _action = nullptr; }
  bool disposed() const { return !_action; }

 private:
  std::function<void()> _action;
};
using TapPtr = std::shared_ptr<Tap>;

// One run of a paragraph: text in a style, or an embedded block.
struct InlinePiece {
  enum class Align { baseline, middle };
  QString text;                     // ignored when `embed` is set
  std::optional<TextStyle> style;   // none: the surrounding style
  feed::BlockPtr embed;             // laid out at its own size on the line
  Align align = Align::middle;
  qreal lift = 0;                   // drawn this many pixels higher (layout unchanged)
  QString tooltip;                  // shown while the pointer rests on the piece
  TapPtr tap;                       // a press on the piece; handed to the building view
  bool dotted = false;              // a dotted underline in the text's colour
  bool asCode = false;              // drawn as the sheet's inline code (face, colour, panel)
  // The pointer came onto the piece and left it (a text piece with a tap).
  std::function<void(QWidget* view, QPoint global)> enter;
  std::function<void()> exit;
  // A text piece with a tap: its own accessible node under this name, the
  // text as its description and the tap as its press.
  QString accessibleName;
};

struct Built {
  feed::BlockPtr block;              // a block-level result
  std::vector<InlinePiece> inlines;  // an inline result
  static Built ofBlock(feed::BlockPtr b) {
    Built r;
    r.block = std::move(b);
    return r;
  }
  static Built ofInlines(std::vector<InlinePiece> pieces) {
    Built r;
    r.inlines = std::move(pieces);
    return r;
  }
};

class ElementBuilder {
 public:
  virtual ~ElementBuilder() = default;
  // Before the element's children are built.
  virtual void visitElementBefore(const Node& element) { (void)element; }
  // After them. `preferred` is the style the sheet has for this tag, `parent`
  // the style of the enclosing text; either may be null. None: declined.
  virtual std::optional<Built> visitElementAfter(const BuildContext& context, const Node& element,
                                                 const TextStyle* preferred, const TextStyle* parent) = 0;
};

// Tag → builder, in insertion order; a later entry for the same tag wins.
using ElementBuilders = std::vector<std::pair<QString, std::shared_ptr<ElementBuilder>>>;

}  // namespace md
