#include "reply_cards/textdiff.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>

#include "core/js_text.h"
#include "reply/block_parse_cache.h"
#include "reply/reply_registry.h"
#include "reply/rich_elements.h"
#include "reply_cards/card_parts.h"
#include "ui/tokens/app_text.h"

namespace reply_cards {

namespace {

using Mode = TextDiffBlockView::Mode;
using text_diff::DiffKind;
using text_diff::DiffSeg;
using text_diff::TextDiff;

struct Spans {
  QString text;
  std::vector<feed::TextBlock::Run> runs;
  std::vector<feed::TextBlock::Mark> marks;
};

Spans spansOf(const TextDiffBlock& b, Mode mode, const AppTokens& t) {
  if (mode == Mode::before) return {b.before, {}, {}};
  if (mode == Mode::result) return {b.after, {}, {}};
  Spans out;
  for (const DiffSeg& s : b.diff().segs) {
    QString shown = s.text;
    feed::TextBlock::Run run;
    QColor tint;
    if (s.kind == DiffKind::insert) {
      run.color = t.green;
      run.weight = 600;
      tint = t.greenTint;
    } else if (s.kind == DiffKind::del) {
      const bool blank = jsTrimmed(s.text).isEmpty();
      if (blank && !s.text.contains(u'\n')) continue;
      if (blank) shown = QString(QChar(0x23CE));
      run.color = t.red;
      run.strike = !blank;
      tint = t.redTint;
    }
    const int start = int(out.text.size());
    out.text += shown;
    if (s.kind == DiffKind::equal) continue;
    run.start = start;
    run.length = int(shown.size());
    out.runs.push_back(run);
    out.marks.push_back({start, int(shown.size()), tint});
  }
  return out;
}

}  // namespace

TextDiffBlockView::TextDiffBlockView(feed::RichBlockContext env, std::shared_ptr<const TextDiffBlock> block)
    : _env(std::move(env)), _block(std::move(block)) {}

void TextDiffBlockView::setBlock(std::shared_ptr<const TextDiffBlock> block) {
  if (!block || block == _block) return;
  _block = std::move(block);
  _mode = Mode::edits;
  _expanded = false;
  _changed();
}

QString TextDiffBlockView::summary() const {
  const TextDiff& d = _block->diff();
  QString out = QStringLiteral("Правки текста");
  if (_block->title) out += QStringLiteral(": ") + *_block->title;
  return out + QStringLiteral(", добавлено %1, удалено %2 слов").arg(d.added).arg(d.removed);
}

QString TextDiffBlockView::fileIcon() const {
  if (!_block->file) return {};
  return _block->fileIsWork() ? QStringLiteral("file-text") : QStringLiteral("external-link");
}

void TextDiffBlockView::_setMode(Mode mode) {
  _mode = mode;
  _expanded = false;
  _changed();
}

void TextDiffBlockView::_copy() {
  if (QClipboard* cb = QGuiApplication::clipboard()) cb->setText(_block->after);
  if (_env.say) _env.say(QStringLiteral("Итог скопирован"), {});
}

void TextDiffBlockView::_openFile() {
  if (!_block->file) return;
  if (_block->fileIsWork()) {
    if (const auto& open = rich::registryOf(_env).openProjectFile)
      open(QApplication::activeWindow(), _env.appState, *_block->file, _env.threadId);
  } else if (_env.openLink) {
    _env.openLink(*_block->file);
  }
}

void TextDiffBlockView::_build(qreal width) {
  _keys.clear();
  _actions.clear();
  _folded = false;
  const TextDiffBlock& b = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  const bool snapshot = _env.snapshot;
  const Mode mode = snapshot ? Mode::edits : _mode;
  const TextStyle label = rich::shownLabel(), body = rich::shownBody();
  const auto keep = [this](const QString& key, std::function<void()> fn) {
    _keys << key;
    if (fn) _actions[key] = fn;
    return fn;
  };
  constexpr qreal kPad = 16, kBodyPad = 12;
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 10);
  if (b.title) {
    _keys << QStringLiteral("textdiff-title");
    column->add(std::make_shared<feed::TextBlock>(*b.title, rich::shownTitle(), t.text, 2));
  }
  if (b.note) {
    _keys << QStringLiteral("textdiff-note");
    column->add(std::make_shared<feed::TextBlock>(*b.note, label, t.text2, 0));
  }

  auto row = std::make_shared<feed::WrapBlock>(12, 8);
  if (!snapshot) {
    _keys << QStringLiteral("textdiff-mode");
    std::vector<feed::BlockPtr> segments;
    const QString names[] = {QStringLiteral("Правки"), QStringLiteral("Итог"), QStringLiteral("Было")};
    for (int i = 0; i < 3; ++i) {
      PillLook look;
      const bool chosen = int(mode) == i;
      look.fill = chosen ? t.card : QColor();
      look.text = chosen ? t.text : t.text2;
      look.radius = 7;
      look.padding = QMarginsF(12, 5, 12, 5);
      const QString key = QStringLiteral("textdiff-mode-%1").arg(i);
      segments.push_back(pillBlock({}, names[i], AppText::weight(label, chosen ? 600 : 500), look, key,
                                   keep(key, [this, i] { _setMode(Mode(i)); })));
    }
    feed::BoxBlock::Look track;
    track.fill = t.fill;
    track.radius = 9;
    track.padding = QMarginsF(2, 2, 2, 2);
    track.maxWidth = 280;
    row->add(std::make_shared<feed::BoxBlock>(rowBlock(std::move(segments), 0), track));
  }
  const TextDiff& d = b.diff();
  const QString plus = QStringLiteral("+%1").arg(d.added), minus = QString(QChar(0x2212)) + QString::number(d.removed);
  const QString counts = plus + QStringLiteral(" / ") + minus + QStringLiteral(" слов");
  auto count = std::make_shared<feed::TextBlock>(counts, AppText::tnum(label), t.text3, 1);
  count->setRuns({{0, int(plus.size()), t.green, false, 600, {}},
                  {int(plus.size()) + 3, int(minus.size()), t.red, false, 600, {}}});
  _keys << QStringLiteral("textdiff-count");
  row->add(std::make_shared<feed::BoxBlock>(count, feed::BoxBlock::Look{QMarginsF(0, 6, 0, 6)}));
  column->add(row);

  // The body, folded past 12 lines unless expanded or in a snapshot.
  auto bodyColumn = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 6);
  const QString& whole = mode == Mode::result ? b.after : b.before;
  if (mode != Mode::edits && jsTrimmed(whole).isEmpty()) {
    _keys << QStringLiteral("textdiff-empty");
    _bodyText = QStringLiteral("Пусто");
    bodyColumn->add(std::make_shared<feed::TextBlock>(_bodyText, body, t.text3, 1));
  } else {
    Spans spans = spansOf(b, mode, t);
    _bodyText = spans.text;
    const qreal inner = std::max<qreal>(width - 2 * kPad - 2 * kBodyPad, 1);
    feed::TextBlock measure(spans.text, body, t.text, 0);
    measure.setRuns(spans.runs);
    const bool long_ = measure.size(inner).height() > 0 && measure.lineCount() > kFoldLines;
    const bool folded = long_ && !_expanded && !snapshot;
    _folded = folded;
    auto text = std::make_shared<feed::TextBlock>(spans.text, body, t.text, folded ? kFoldLines : 0);
    text->setRuns(std::move(spans.runs));
    text->setMarks(std::move(spans.marks));
    _keys << QStringLiteral("textdiff-body");
    bodyColumn->add(text, {}, feed::Cross::stretch);
    if (long_ && !snapshot) {
      PillLook more;
      more.text = t.accentText;
      more.padding = QMarginsF(0, 2, 0, 2);
      const QString key = QStringLiteral("textdiff-more");
      bodyColumn->add(pillBlock({}, _expanded ? QStringLiteral("Свернуть") : QStringLiteral("Показать полностью"),
                                AppText::weight(label, 600), more, key, keep(key, [this] {
                                  _expanded = !_expanded;
                                  _changed();
                                })));
    }
  }
  feed::BoxBlock::Look bodyBox;
  bodyBox.fill = t.inset();
  bodyBox.radius = 10;
  bodyBox.padding = QMarginsF(kBodyPad, 10, kBodyPad, 10);
  bodyBox.stretch = true;
  column->add(std::make_shared<feed::BoxBlock>(bodyColumn, bodyBox));

  if (!snapshot) {
    auto buttons = std::make_shared<feed::WrapBlock>(8, 8);
    PillLook secondary;
    secondary.border = t.border;
    secondary.text = t.text;
    secondary.radius = 10;
    secondary.padding = QMarginsF(14, 8, 14, 8);
    const TextStyle strong = AppText::weight(label, 600);
    buttons->add(pillBlock(QStringLiteral("copy"), QStringLiteral("Скопировать итог"), strong, secondary,
                           QStringLiteral("textdiff-copy"), keep(QStringLiteral("textdiff-copy"), [this] { _copy(); })));
    if (b.file)
      buttons->add(pillBlock(fileIcon(), QStringLiteral("Открыть файл"), strong, secondary, QStringLiteral("textdiff-file"),
                             keep(QStringLiteral("textdiff-file"), [this] { _openFile(); })));
    column->add(buttons);
  }

  feed::BoxBlock::Look card;
  card.fill = t.card;
  card.border = t.border;
  card.radius = 16;
  card.padding = QMarginsF(kPad, 14, kPad, 14);
  card.stretch = true;
  feed::BoxBlock::Look outer;
  outer.padding = QMarginsF(0, 8, 0, 8);
  outer.stretch = true;
  _keys << QStringLiteral("textdiff-block");
  _content = std::make_shared<feed::BoxBlock>(std::make_shared<feed::BoxBlock>(column, card), outer);
  adopt(*_content);
}

feed::BlockPtr buildTextDiffBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > rich::parse_cache::kMaxBody) return nullptr;
  auto model = rich::cachedBlockParse<TextDiffBlock>(QStringLiteral("textdiff"), body, &TextDiffBlock::parse);
  if (!model) return nullptr;
  return std::make_shared<TextDiffBlockView>(env, model);
}

}  // namespace reply_cards
