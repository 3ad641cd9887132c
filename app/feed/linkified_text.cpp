#include "feed/linkified_text.h"

#include <QCache>
#include <QTextLayout>
#include <QTextLine>
#include <algorithm>

#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text_scale.h"

namespace feed {

namespace {

// A text style at the app's text scale.
TextStyle sized(const TextStyle& style) { return AppTextScale::apply(style, AppTextScale::instance().effective()); }

// Recent texts with links and their pieces, keyed by a hash of the text (the
// pieces hold the text already) and bounded by their characters plus a share
// per entry: at most 128 texts, about the rows a feed keeps made.
constexpr int kPiecesCacheCost = 1'024'000;
constexpr int kPiecesEntryCost = kPiecesCacheCost / 128;
int splits = 0;

QCache<size_t, std::shared_ptr<const UserTextPieces>>& piecesCache() {
  static QCache<size_t, std::shared_ptr<const UserTextPieces>> cache(kPiecesCacheCost);
  return cache;
}

// The pieces, end to end, spell the text.
bool spells(const UserTextPieces& kept, const QString& text) {
  qsizetype at = 0;
  for (const LinkSpanPiece& piece : kept.pieces) {
    if (QStringView(text).mid(at, piece.text.size()) != piece.text) return false;
    at += piece.text.size();
  }
  return at == text.size();
}

std::shared_ptr<const UserTextPieces> cut(const QString& text) {
  ++splits;
  auto made = std::make_shared<UserTextPieces>();
  made->pieces = splitUserMessageLinks(text);
  made->starts.reserve(std::size_t(made->pieces.size()));
  int at = 0;
  for (const LinkSpanPiece& piece : made->pieces) {
    made->starts.push_back(at);
    at += int(piece.text.size());
    if (piece.url) made->hasLinks = true;
  }
  return made;
}

}  // namespace

std::shared_ptr<const UserTextPieces> userTextPieces(const QString& text) {
  // A text without a scheme is one plain piece: nothing to keep.
  if (!text.contains(QStringLiteral("://"))) {
    auto plain = std::make_shared<UserTextPieces>();
    plain->pieces.push_back({text, std::nullopt});
    plain->starts.push_back(0);
    return plain;
  }
  auto& cache = piecesCache();
  const size_t key = qHash(text, size_t(0x9e3779b9));
  if (const auto* kept = cache.object(key); kept && spells(**kept, text)) return *kept;
  auto made = cut(text);
  const qsizetype cost = text.size() + kPiecesEntryCost;
  if (cost <= kPiecesCacheCost / 2) cache.insert(key, new std::shared_ptr<const UserTextPieces>(made), cost);
  return made;
}

int userTextSplits() { return splits; }

LinkifiedUserText::LinkifiedUserText(const QString& text, QString needle, bool onAccent,
                                     std::function<void(const QString& url)> onOpen, const AppTokens& tokens)
    : TextBlock(text, sized(AppText::body()), onAccent ? QColor(Qt::white) : tokens.text),
      _pieces(userTextPieces(text)),
      _needle(std::move(needle)),
      _onAccent(onAccent),
      _onOpen(std::move(onOpen)),
      _linkColor(onAccent ? QColor(Qt::white) : tokens.accentText),
      _highlight((tokens.brightness == Brightness::dark ? Lc::dark() : Lc::light()).highlight) {
  _restyle();
}

void LinkifiedUserText::setUserText(const QString& text) {
  if (text == this->text()) return;
  setText(text);
  _pieces = userTextPieces(text);
  _restyle();
}

void LinkifiedUserText::setNeedle(const QString& needle) {
  if (needle == _needle) return;
  _needle = needle;
  std::vector<Mark> marks;
  if (!_needle.isEmpty())
    for (int i = 0; i < int(_pieces->pieces.size()); ++i) _withHighlight(i, marks);
  setMarks(std::move(marks));
}

void LinkifiedUserText::_restyle() {
  std::vector<Run> runs;
  std::vector<Mark> marks;
  const auto& pieces = _pieces->pieces;
  if (_pieces->hasLinks) {
    for (int i = 0; i < int(pieces.size()); ++i)
      if (pieces[i].url)
        runs.push_back({_pieces->starts[std::size_t(i)], int(pieces[i].text.size()), _linkColor, true});
  }
  if (!_needle.isEmpty())
    for (int i = 0; i < int(pieces.size()); ++i) _withHighlight(i, marks);
  setRuns(std::move(runs));
  setMarks(std::move(marks));
}

std::vector<std::pair<int, int>> LinkifiedUserText::hitsIn(const QString& piece, const QString& needle) {
  std::vector<std::pair<int, int>> hits;
  if (needle.isEmpty() || piece.size() < needle.size()) return hits;
  const QString lower = piece.toLower();
  // Lower-casing that changes the length (a dotted capital I) would shift
  // the offsets: such a piece is searched by case folding instead.
  const bool same = lower.size() == piece.size();
  qsizetype from = 0;
  while (from <= piece.size() - needle.size()) {
    const qsizetype at = same ? lower.indexOf(needle, from) : piece.indexOf(needle, from, Qt::CaseInsensitive);
    if (at < 0) break;
    hits.emplace_back(int(at), int(needle.size()));
    from = at + needle.size();
  }
  return hits;
}

void LinkifiedUserText::_withHighlight(int piece, std::vector<Mark>& marks) const {
  const int start = _pieces->starts[std::size_t(piece)];
  for (const auto& [at, length] : hitsIn(_pieces->pieces[piece].text, _needle))
    marks.push_back({start + at, length, _highlight});
}

std::optional<Hit> LinkifiedUserText::hitTest(QPointF point) const {
  const QTextLayout* layout = textLayout();
  if (layout && _pieces->hasLinks && _onOpen) {
    for (int i = 0; i < shownLines(); ++i) {
      const QTextLine line = layout->lineAt(i);
      if (point.y() < line.y() || point.y() >= line.y() + line.height()) continue;
      if (cut() && i == shownLines() - 1) break;  // the cut line is drawn as plain text
      const int offset = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
      const auto& starts = _pieces->starts;
      const auto it = std::upper_bound(starts.begin(), starts.end(), offset);
      if (it == starts.begin()) break;
      const int index = int(it - starts.begin()) - 1;
      const LinkSpanPiece& piece = _pieces->pieces[index];
      if (!piece.url) break;
      const int lineStart = line.textStart(), lineEnd = line.textStart() + line.textLength();
      const int from = std::max(starts[std::size_t(index)], lineStart);
      const int to = std::min(starts[std::size_t(index)] + int(piece.text.size()), lineEnd);
      if (from >= to) break;
      const qreal x1 = line.cursorToX(from), x2 = line.cursorToX(to);
      const QRectF rect(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height());
      if (!rect.contains(point)) break;
      Hit hit;
      hit.key = QStringLiteral("link-") + QString::number(index);
      hit.tooltip = *piece.url;
      hit.rect = rect;
      hit.cursor = Qt::PointingHandCursor;
      hit.textOffset = offset;
      const QString url = *piece.url;
      hit.press = [open = _onOpen, url](QPoint, QRect) { open(url); };
      return hit;
    }
  }
  return TextBlock::hitTest(point);
}

void LinkifiedUserText::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  TextBlock::paint(p, at, env);
  if (!env.accessible) return;
  // The links, then the paragraph around them: they sit inside its text.
  const std::size_t mark = env.accessibleMark();
  _noteLinks(env);
  if (const QString words = text().trimmed(); !words.isEmpty()) {
    AccessibleNode node;
    node.key = QStringLiteral("text");
    node.role = QAccessible::Paragraph;
    node.name = words;
    env.noteAccessibleAround(std::move(node), QRectF(QPointF(), lastSize()), mark);
  }
}

void LinkifiedUserText::_noteLinks(const PaintEnv& env) const {
  const QTextLayout* layout = textLayout();
  if (!layout || !_pieces->hasLinks || !_onOpen) return;
  // The cut line is drawn as plain text: a link there or after it is not shown.
  const int lines = cut() ? shownLines() - 1 : shownLines();
  for (int i = 0; i < int(_pieces->pieces.size()); ++i) {
    const LinkSpanPiece& piece = _pieces->pieces[i];
    if (!piece.url) continue;
    const int start = _pieces->starts[std::size_t(i)], end = start + int(piece.text.size());
    QRectF box;
    for (int li = 0; li < lines && li < layout->lineCount(); ++li) {
      const QTextLine line = layout->lineAt(li);
      const int from = std::max(start, line.textStart()), to = std::min(end, line.textStart() + line.textLength());
      if (from >= to) continue;
      const qreal x1 = line.cursorToX(from), x2 = line.cursorToX(to);
      box |= QRectF(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height());
    }
    if (box.isEmpty()) continue;
    AccessibleNode node;
    node.key = QStringLiteral("link-") + QString::number(i);
    node.role = QAccessible::Link;
    node.name = piece.text.trimmed().isEmpty() ? *piece.url : piece.text.trimmed();
    node.description = *piece.url;
    node.href = *piece.url;
    node.press = [open = _onOpen, url = *piece.url] { open(url); };
    env.noteAccessible(std::move(node), box);
  }
}

}  // namespace feed
