#pragma once

// Fenced rich blocks of replies: the fixed registry of block kinds by fence
// word, the "pre" builder that hands each fence to its kind (a pulsing
// placeholder card while the reply streams, nothing or a code listing when
// the kind cannot use the body), and the plain form of a reply without its
// private fences. Uses markdown's element builders and the ui kit.
//
//   params.elementBuilders.emplace_back(u"pre"_s, rich::richPreBuilder(env));

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "markdown/md_build.h"
#include "reply/plain_reply.h"
#include "reply/reply_body.h"
#include "reply/rich_block_scope.h"
#include "ui/blocks/feed_block.h"

namespace md {
struct Node;
}  // namespace md

namespace rich {

using feed::RichBlockContext;

// A card's text field: trimmed, none when missing, empty or not text, cut at
// `limit` code units with the last one an ellipsis.
std::optional<QString> cardText(const Json& obj, const char* key, int limit);

struct RichBlockKind {
  using Builder = std::function<feed::BlockPtr(const md::BuildContext&, const RichBlockContext&, const QString& body)>;
  // The view of a usable body, else null: the reply layer's own (the registry's
  // takes its place, see kindBuilder).
  Builder builder;
  bool hideWhenInvalid = false;
  bool hideWhileStreaming = false;
  QString icon;
  QString placeholderText;
  QString word{};
};

// The registry in its fixed order; every fence word of richBlockKindWords().
const std::vector<std::pair<QString, RichBlockKind>>& richBlockKinds();
// The kind of a fence word (exact match), or null.
const RichBlockKind* richBlockKind(const QString& word);

// The key of a rich block's boundary: "rich|", the turn, "|", a hash of the body.
QString richBlockKey(const QString& turnId, const QString& body);

// The view of a kind in `env`: its builder in the environment's reply registry
// (views that live in a later layer), else the kind's own.
const RichBlockKind::Builder& kindBuilder(const RichBlockKind& kind, const RichBlockContext& env);

// The code block of a fence no kind takes (and of a finished kind body its
// builder refused), kept by the reply registry; none: the markdown layer's plain listing.
using CodeFallback = std::function<feed::BlockPtr(const md::BuildContext&, const RichBlockContext&,
                                                  const md::Node& element)>;

// The "pre" builder of replies: rich kinds through the registry, everything
// else to the ordinary code block. A block whose view an earlier build made
// for the same key and surroundings, still shown somewhere, is taken back
// with its state.
std::shared_ptr<md::ElementBuilder> richPreBuilder(const RichBlockContext& env);

// The view of a usable body inside its boundary. When first laid out it looks
// for the nearest RichBlockScope (depending on it): none, or one whose context
// matches the reply's own, shows the view the builder gave; another context
// builds the kind again with that context, showing an empty space when that
// gives nothing. A later change of the scope's context builds it again.
class RichBlockSlot : public feed::WrapperBlock, public feed::RichScopeDependant {
 public:
  RichBlockSlot(const RichBlockKind* kind, md::BuildContext context, RichBlockContext env, QString body,
                feed::BlockPtr view);
  const RichBlockContext& env() const { return _env; }
  const md::BuildContext& context() const { return _context; }
  const QString& body() const { return _body; }
  const RichBlockKind* kind() const { return _kind; }
  // The view shown now.
  feed::Block* shown() const { return inner(); }
  void scopeChanged(const RichBlockContext& env) override;
  // The card is one accessible node holding its parts, unless its view noted one itself.
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;

 protected:
  QSizeF layout(qreal width) override;
  feed::Block* inner() const override { return _shown ? _shown.get() : _own.get(); }

 private:
  void _show(const RichBlockContext& env);

  const RichBlockKind* _kind;
  md::BuildContext _context;
  RichBlockContext _env;
  QString _body;
  feed::BlockPtr _own, _shown;
  bool _resolved = false;
};

// Breathing for a painted block: while it lives the block is repainted on a
// shared tick, and `opacity` is the one to paint at now, between full and
// 55 %; under reduced motion it stays where it stopped (full when it never ran).
class Pulse {
 public:
  explicit Pulse(feed::Block* block);
  ~Pulse();
  Pulse(const Pulse&) = delete;
  Pulse& operator=(const Pulse&) = delete;
  qreal opacity(const feed::PaintEnv& env) const;

 private:
  feed::Block* _block;
  mutable qreal _shown = 1;
};

// The card that stands for a block still arriving: its icon and text,
// breathing between full and 55 % opacity.
class RichPlaceholder : public feed::Block {
 public:
  RichPlaceholder(QString icon, QString text);
  ~RichPlaceholder() override;
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  QString plainText() const override { return _text; }
  const QString& icon() const { return _icon; }
  const QString& text() const { return _text; }

  // Every `Pulse` breathes by the paint environment's clock.
  static constexpr qint64 kPeriodMs = 2800;  // 1.4 s each way
  // The opacity at a moment of the clock.
  static qreal opacityAt(qint64 ms);
  // Breathing blocks alive now (their tick runs while there are any).
  static int alive();

 protected:
  QSizeF layout(qreal width) override;

 private:
  QString _icon, _text;
  Pulse _pulse{this};
};

// An empty space of zero size keyed "rich-hidden": a finished block whose
// kind hides bodies it cannot use.
class RichHidden : public feed::SpaceBlock {
 public:
  RichHidden() : feed::SpaceBlock(QSizeF(0, 0)) {}
  static constexpr const char* kKey = "rich-hidden";
};

}  // namespace rich
