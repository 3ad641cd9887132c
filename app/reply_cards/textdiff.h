#pragma once

// Text revisions of "velmora-textdiff" blocks: the text before and after an
// edit with an optional title, note and file, read strictly, and their card:
// the edits marked inline, or either version whole, the counts of words
// added and removed, copying the result and opening the file.

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "reply/reply_body.h"
#include "reply_cards/text_diff.h"
#include "ui/blocks/feed_block.h"
#include "ui/blocks/keyed_card.h"

namespace md {
struct BuildContext;
}

namespace reply_cards {

struct TextDiffBlock {
  static constexpr int kMaxText = 12000, kMaxTitle = 200, kMaxNote = 500;
  std::optional<QString> title, note, file;
  QString before, after;

  // None unless every key keeps its rule and the texts differ, not both blank.
  static std::optional<TextDiffBlock> parse(const QString& body);
  // Worked out on first use and kept with the block.
  const text_diff::TextDiff& diff() const;
  bool fileIsWork() const { return file && file->startsWith(QLatin1String("/work/")); }

 private:
  mutable std::shared_ptr<const text_diff::TextDiff> _diff;
};

// The text when it may stand as a revision's file: a clean "/work/" path or an https link.
std::optional<QString> textDiffFile(const QString& text);

class TextDiffBlockView : public feed::KeyedCard {
 public:
  enum class Mode { edits, result, before };
  static constexpr int kFoldLines = 12;
  TextDiffBlockView(feed::RichBlockContext env, std::shared_ptr<const TextDiffBlock> block);
  const TextDiffBlock& block() const { return *_block; }
  // A new block: back to the edits, folded.
  void setBlock(std::shared_ptr<const TextDiffBlock> block);
  Mode mode() const { return _mode; }
  bool expanded() const { return _expanded; }
  // The body showed at most 12 lines at the last layout.
  bool folded() const { return _folded; }
  // "Правки текста: …, добавлено N, удалено M слов".
  QString summary() const;
  QString plainText() const override { return summary(); }
  // The body's text as shown at the last layout.
  const QString& bodyText() const { return _bodyText; }
  QString fileIcon() const;
  // Its parts run by key (press): "textdiff-mode-1", "textdiff-more", "textdiff-copy", "textdiff-file".

 private:
  void _build(qreal width) override;
  void _setMode(Mode mode);
  void _copy();
  void _openFile();
  feed::RichBlockContext _env;
  std::shared_ptr<const TextDiffBlock> _block;
  Mode _mode = Mode::edits;
  bool _expanded = false;
  bool _folded = false;
  QString _bodyText;
};

feed::BlockPtr buildTextDiffBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                                  const QString& body);

}  // namespace reply_cards
