#pragma once

// The text of a user message: its http and https links underlined and
// pressable, and the hits of the in-chat search on a highlight. One text
// block, painted by one layout; the selection works on it as on any text.
//
//   auto body = std::make_shared<feed::LinkifiedUserText>(text, needle, onAccent, openLink);

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "ui/blocks/feed_block.h"
#include "reply/links.h"

namespace feed {

// The pieces of a text with where each starts; made once per text.
struct UserTextPieces {
  QList<LinkSpanPiece> pieces;
  std::vector<int> starts;  // UTF-16 offset of each piece
  bool hasLinks = false;
};

// The pieces of `text`, cut once and kept for recent texts (a row made again
// for another needle finds them).
std::shared_ptr<const UserTextPieces> userTextPieces(const QString& text);
// How many texts were cut into pieces so far (tests).
int userTextSplits();

class LinkifiedUserText : public TextBlock {
 public:
  // `needle` lower case (empty: no highlight); `onAccent`: the text sits on
  // the accent bubble, so it and its links are white.
  LinkifiedUserText(const QString& text, QString needle, bool onAccent,
                    std::function<void(const QString& url)> onOpen,
                    const AppTokens& tokens = AppTokens::of(nullptr));

  // A new text cuts it again; the same text keeps its pieces.
  void setUserText(const QString& text);
  // Only the highlight changes.
  void setNeedle(const QString& needle);

  const QString& needle() const { return _needle; }
  bool onAccent() const { return _onAccent; }
  const std::shared_ptr<const UserTextPieces>& pieces() const { return _pieces; }
  // The highlighted runs of one piece: each hit of the needle in it, not
  // overlapping, in offsets of the piece.
  static std::vector<std::pair<int, int>> hitsIn(const QString& piece, const QString& needle);

  // A link piece under the point: "link-<piece index>", its URL as the tooltip.
  std::optional<Hit> hitTest(QPointF point) const override;
  // Also notes the text as a paragraph and each shown link in it for a reader.
  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override;

 private:
  void _noteLinks(const PaintEnv& env) const;
  void _restyle();
  void _withHighlight(int piece, std::vector<Mark>& marks) const;

  std::shared_ptr<const UserTextPieces> _pieces;
  QString _needle;
  bool _onAccent;
  std::function<void(const QString&)> _onOpen;
  QColor _linkColor, _highlight;
};

}  // namespace feed
