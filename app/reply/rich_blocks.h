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
#include <vector>

#include "reply/plain_reply.h"
#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"

namespace md {
struct BuildContext;
struct Node;
class ElementBuilder;
}  // namespace md

namespace rich {

using feed::RichBlockContext;

struct RichBlockKind {
  // The view of a usable body, else null.
  std::function<feed::BlockPtr(const md::BuildContext&, const RichBlockContext&, const QString& body)> builder;
  bool hideWhenInvalid = false;
  bool hideWhileStreaming = false;
  QString icon;
  QString placeholderText;
};

// The registry in its fixed order; every fence word of richBlockKindWords().
const std::vector<std::pair<QString, RichBlockKind>>& richBlockKinds();
// The kind of a fence word (exact match), or null.
const RichBlockKind* richBlockKind(const QString& word);

// Gives a kind of the registry its builder (views that live in a later
// layer register at start-up); an unknown word is ignored.
void setRichKindBuilder(const QString& word, decltype(RichBlockKind::builder) builder);

// The code block of a fence no kind takes (and of a finished kind body its
// builder refused); none registered: the markdown layer's plain listing.
using CodeFallback = std::function<feed::BlockPtr(const md::BuildContext&, const RichBlockContext&,
                                                  const md::Node& element)>;
void setCodeFallback(CodeFallback fallback);

// The "pre" builder of replies: rich kinds through the registry, everything
// else to the ordinary code block.
std::shared_ptr<md::ElementBuilder> richPreBuilder(const RichBlockContext& env);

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

  // Milliseconds of the breathing clock; tests set their own.
  static inline std::function<qint64()> clock;
  static constexpr qint64 kPeriodMs = 1600;
  // The opacity at a moment of the clock.
  static qreal opacityAt(qint64 ms);
  // Placeholders alive now (their tick runs while there are any).
  static int alive();

 protected:
  QSizeF layout(qreal width) override;

 private:
  QString _icon, _text;
};

// An empty space of zero size keyed "rich-hidden": a finished block whose
// kind hides bodies it cannot use.
class RichHidden : public feed::SpaceBlock {
 public:
  RichHidden() : feed::SpaceBlock(QSizeF(0, 0)) {}
  static constexpr const char* kKey = "rich-hidden";
};

}  // namespace rich
