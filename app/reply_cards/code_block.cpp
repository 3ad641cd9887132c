#include "reply_cards/code_block.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QScrollArea>
#include <QTextOption>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>
#include <map>

#include "core/failures.h"
#include "core/js_text.h"
#include "markdown/md_node.h"
#include "platform/async.h"
#include "reply/rich_blocks.h"
#include "reply/rich_elements.h"
#include "ui/kit/buttons.h"
#include "ui/kit/keyboard.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_fonts.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"

namespace reply_cards {

namespace {

constexpr qreal kCodeLineFactor = 1.5;
const QChar kBreak = QChar::LineSeparator;

QColor faded(QColor c, qreal opacity) {
  c.setAlphaF(c.alphaF() * opacity);
  return c;
}

// The wrap toggle's icon: three lines, the middle one bending back with an arrow.
const QPainterPath& wrapIconPath() {
  static const QPainterPath path = [] {
    QPainterPath p;
    p.moveTo(3, 6);
    p.lineTo(21, 6);
    p.moveTo(3, 12);
    p.lineTo(18, 12);
    p.arcTo(QRectF(15, 12, 6, 6), 90, -180);
    p.lineTo(14, 18);
    p.moveTo(16, 16);
    p.lineTo(14, 18);
    p.lineTo(16, 20);
    p.moveTo(3, 18);
    p.lineTo(10, 18);
    return p;
  }();
  return path;
}

struct DiffLook {
  QColor text, band;
};

DiffLook diffLook(DiffKind kind, const AppTokens& t) {
  switch (kind) {
    case DiffKind::add: return {t.green, t.greenTint};
    case DiffKind::del: return {t.red, t.redTint};
    case DiffKind::hunk: return {t.text3, faded(t.text3, 0.16)};
    case DiffKind::meta: return {t.text3, {}};
    case DiffKind::none: break;
  }
  return {t.text, {}};
}

QString copyLabel(bool copied) { return copied ? QStringLiteral("Скопировано") : QStringLiteral("Копировать"); }

// What a block keeps across rebuilds of its reply: wrap and expanded.
struct Kept {
  bool wrap = false, expanded = false;
};

QString stateKey(const RichBlockContext& env, const QString& code, const QString& language,
                 const std::optional<QString>& title) {
  QString turn = env.turnId;
  if (const qsizetype live = turn.indexOf(QStringLiteral("|live")); live >= 0) turn.truncate(live);
  return turn + QChar(u'\0') + language + QChar(u'\0') + title.value_or(QString()) + QChar(u'\0') +
         code.left(std::max<qsizetype>(0, code.indexOf(u'\n')));
}

std::shared_ptr<Kept> keptState(const QString& key) {
  static std::map<QString, std::weak_ptr<Kept>> all;
  if (all.size() > 512)
    for (auto it = all.begin(); it != all.end();) it = it->second.expired() ? all.erase(it) : std::next(it);
  auto& slot = all[key];
  if (auto kept = slot.lock()) return kept;
  auto fresh = std::make_shared<Kept>();
  slot = fresh;
  return fresh;
}

void putOnClipboard(const RichBlockContext& env, const QString& code) {
  if (QClipboard* c = QGuiApplication::clipboard()) c->setText(code);
  if (env.say) env.say(QStringLiteral("Скопировано"), {});
}

void saveCode(const RichBlockContext& env, const QString& code, const QString& language,
              const std::optional<QString>& title) {
  if (!env.saveBytes) return;
  platform::outliving([&] { return env.saveBytes(codeFileName(language, title), code.toUtf8()); });
}

}  // namespace

// The block keeps its own flags in a shared record kept by key while a view holds it.
struct CodeBlockView::State : Kept {};

TextStyle codeStyle(const AppTokens& tokens) {
  TextStyle s = AppTextScale::apply(AppText::code(), AppTextScale::instance().effective());
  s.height = kCodeLineFactor;
  s.color = tokens.text;
  return s;
}

namespace {
// The fold row's text, at the text scale as the code above it.
TextStyle foldStyle() { return AppTextScale::apply(AppText::label(), AppTextScale::instance().effective()); }
}  // namespace

// ---- CodeBody ---------------------------------------------------------------------

CodeBody::CodeBody(QString code, QString language, bool wrap, bool numbers, std::optional<int> lineLimit, bool live)
    : _code(std::move(code)),
      _language(std::move(language)),
      _wrap(wrap),
      _numbers(numbers),
      _live(live),
      _diff(isDiffLanguage(_language)),
      _limit(lineLimit) {}

// The formats of the highlighted runs over the shown text; notes the inks when
// the colours are painted over the glyphs.
QList<QTextLayout::FormatRange> CodeBody::_runFormats(const QString& shown, const QFont& font) {
  QList<QTextLayout::FormatRange> formats;
  // Without backgrounds the colours are painted over the glyphs, and the
  // layout is split only where the font changes or a colour changes between
  // two visible characters: each piece is shaped on its own.
  _inks.clear();
  _inked =
      !_styled.empty() && std::none_of(_styled.begin(), _styled.end(), [&](const CodeRun& r) {
        return r.start < shown.size() && r.background.isValid();
      });
  const auto blank = [&shown](qsizetype i) {
    return i < 0 || i >= shown.size() || shown.at(i).isSpace();
  };
  // One format per look, shared by its runs.
  std::vector<std::pair<const CodeRun*, QTextCharFormat>> looks;
  for (const CodeRun& run : _styled) {
    if (run.start >= shown.size()) break;
    const int length = int(std::min<qsizetype>(run.length, shown.size() - run.start));
    if (_inked) {
      if (run.color.isValid()) _inks.push_back({run.start, length, run.color});
      // A run of the base font is a piece of its own only where one of its
      // edges falls between two visible characters.
      if (!run.bold && !run.italic) {
        if ((!blank(run.start - 1) && !blank(run.start)) ||
            (!blank(run.start + length - 1) && !blank(run.start + length)))
          formats.push_back({run.start, length, QTextCharFormat()});
        continue;
      }
    }
    auto look = std::find_if(looks.begin(), looks.end(), [&](const auto& l) {
      if (_inked) return l.first->bold == run.bold && l.first->italic == run.italic;
      return l.first->color == run.color && l.first->background == run.background && l.first->bold == run.bold &&
             l.first->italic == run.italic;
    });
    if (look == looks.end()) {
      QTextCharFormat f;
      if (!_inked && run.color.isValid()) f.setForeground(run.color);
      if (!_inked && run.background.isValid()) f.setBackground(run.background);
      if (run.bold) {
        AppFonts::serve(font.family(), 700);
        f.setFontWeight(700);
      }
      if (run.italic) f.setFontItalic(true);
      look = looks.insert(looks.end(), {&run, f});
    }
    formats.push_back({run.start, length, look->second});
  }
  return formats;
}

QSizeF CodeBody::layout(qreal width) {
  _tokens = &AppTokens::of(nullptr);
  const AppTokens& t = *_tokens;
  const TextStyle style = codeStyle(t);
  const QFont font = style.font();
  const QFontMetricsF fm(font);
  _lineHeight = style.size * kCodeLineFactor;
  _charWidth = fm.horizontalAdvance(QString(20, u'0')) / 20;
  _lineCount = int(_code.count(u'\n')) + 1;
  const int digits = std::max<int>(int(QString::number(_lineCount).size()), _live ? 2 : 1);
  _gutter = digits * _charWidth + kSide;
  // A folded body lays out only the lines it shows.
  int shownLines = _lineCount;
  qsizetype shownChars = _code.size();
  if (_limit && *_limit < _lineCount) {
    shownLines = *_limit;
    qsizetype at = -1;
    for (int i = 0; i < shownLines; ++i) at = _code.indexOf(u'\n', at + 1);
    shownChars = at;
  }
  if (!_diff) {
    std::weak_ptr<Block> weak = weak_from_this();
    _styled = highlightCode(
        _code, _language, _live, t,
        [weak] {
          if (auto self = weak.lock()) self->markDirty(true);
        },
        shownChars);
  } else {
    _styled.clear();
  }
  QString shown = _code.left(shownChars);
  shown.replace(u'\n', kBreak);
  _textLeft = _numbers ? (_wrap ? _gutter : kSide + _gutter) : kSide;
  const qreal lineWidth = _wrap ? std::max<qreal>(1, width - _textLeft - kSide) : 1e7;

  QList<QTextLayout::FormatRange> formats;
  std::vector<qsizetype> starts{0};
  for (qsizetype i = 0; i < shown.size(); ++i)
    if (shown.at(i) == kBreak) starts.push_back(i + 1);
  if (_diff) {
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const qsizetype end = i + 1 < starts.size() ? starts[i + 1] - 1 : shown.size();
      const DiffLook look = diffLook(diffKind(_code.mid(starts[i], end - starts[i])), t);
      QTextCharFormat f;
      f.setForeground(look.text);
      formats.push_back({int(starts[i]), int(end - starts[i]), f});
    }
  } else {
    formats = _runFormats(shown, font);
  }
  _layout = std::make_unique<QTextLayout>(shown, font);
  QTextOption option;
  option.setWrapMode(_wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  option.setTabStopDistance(4 * _charWidth);
  _layout->setTextOption(option);
  // Painting the coloured runs reads the glyphs line by line: keep them
  // rather than shape the text again for each read.
  _layout->setCacheEnabled(_inked);
  _layout->setFormats(formats);
  _layout->beginLayout();
  _lineTops.assign(starts.size() + 1, 0);
  qreal y = 0, widest = 0;
  std::size_t next = 0;
  while (true) {
    QTextLine line = _layout->createLine();
    if (!line.isValid()) break;
    line.setLineWidth(lineWidth);
    line.setPosition(QPointF(0, y + (_lineHeight - line.height()) / 2));
    while (next < starts.size() && starts[next] <= line.textStart()) _lineTops[next++] = y;
    widest = std::max(widest, line.naturalTextWidth());
    y += _lineHeight;
  }
  _layout->endLayout();
  const qreal textHeight = std::max(y, _lineHeight);
  while (next < starts.size()) _lineTops[next++] = textHeight - _lineHeight;
  _lineTops.back() = textHeight;
  _natural = _textLeft + widest + kSide;
  if (!_wrap && _diff) {
    qsizetype longest = 0;
    for (std::size_t i = 0; i < starts.size(); ++i)
      longest = std::max(longest, (i + 1 < starts.size() ? starts[i + 1] - 1 : shown.size()) - starts[i]);
    _natural = std::max(_natural, _textLeft + longest * _charWidth + 2 * kSide);
  }
  _scroll = std::clamp<qreal>(_scroll, 0, std::max<qreal>(0, _natural - width));
  _contentHeight = textHeight + kBelow;
  qreal height = _contentHeight;
  _clipped = false;
  if (_limit) {
    const qreal box = *_limit * _lineHeight + 4;
    if (height > box) {
      height = box;
      _clipped = true;
    }
  }
  return QSizeF(width, height);
}

void CodeBody::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  if (!_layout) return;
  notePainted(env);
  const AppTokens& t = env.tokens ? *env.tokens : AppTokens::of(nullptr);
  const QRectF box(at, lastSize());
  p.save();
  p.setClipRect(box, Qt::IntersectClip);
  const qreal scroll = _wrap ? 0 : _scroll;
  const qreal scrollLeft = _wrap ? 0 : (_numbers ? kSide + _gutter : 0);
  if (_diff) {
    const QString shown = _layout->text();
    qsizetype start = 0;
    for (std::size_t i = 0; i + 1 < _lineTops.size(); ++i) {
      qsizetype end = shown.indexOf(kBreak, start);
      if (end < 0) end = shown.size();
      const DiffLook look = diffLook(diffKind(shown.mid(start, end - start)), t);
      if (look.band.isValid()) {
        const qreal top = at.y() + _lineTops[i], bottom = at.y() + _lineTops[i + 1];
        if (bottom >= box.top() && top <= box.bottom()) {
          const qreal left = _wrap ? at.x() : at.x() + scrollLeft;
          p.fillRect(QRectF(left, top, box.right() - left, bottom - top), look.band);
        }
      }
      start = end + 1;
    }
  }
  if (_numbers) {
    const TextStyle style = codeStyle(t);
    p.setFont(style.font());
    p.setPen(faded(t.text3, 0.75));
    const qreal left = at.x() + (_wrap ? 0 : kSide);
    for (std::size_t i = 0; i + 1 < _lineTops.size(); ++i) {
      const qreal top = at.y() + _lineTops[i];
      if (top > box.bottom()) break;
      if (top + _lineHeight < box.top()) continue;
      p.drawText(QRectF(left, top, _gutter - kNumberGap, _lineHeight), Qt::AlignRight | Qt::AlignVCenter,
                 QString::number(i + 1));
    }
  }
  p.setClipRect(QRectF(at.x() + scrollLeft, box.top(), box.width() - scrollLeft, box.height()), Qt::IntersectClip);
  p.setPen(t.text);
  const QPointF origin(at.x() + _textLeft - scroll, at.y());
  if (_inked)
    _paintInked(p, origin, t.text);
  else
    _layout->draw(&p, origin);
  p.restore();
}

void CodeBody::_paintInked(QPainter& p, QPointF origin, const QColor& base) const {
  // The glyphs of the visible lines, gathered by colour and font: one draw each.
  struct Batch {
    QColor color;
    QRawFont font;
    QGlyphRun::GlyphRunFlags flags;
    QList<quint32> glyphs;
    QList<QPointF> positions;
  };
  std::vector<Batch> batches;
  const auto batchOf = [&batches](const QColor& color, const QGlyphRun& run) {
    const QRawFont font = run.rawFont();
    auto b = std::find_if(batches.begin(), batches.end(), [&](const Batch& b) {
      return b.color == color && b.flags == run.flags() && b.font == font;
    });
    if (b == batches.end())
      b = batches.insert(batches.end(), Batch{color, font, run.flags(), {}, {}});
    return b;
  };
  // The glyphs of the coloured runs on a line, by position: the line's base
  // glyphs are the others. One read of the whole line and one per run.
  struct Taken {
    qreal x;
    quint32 glyph;
  };
  std::vector<Taken> taken;
  const auto isTaken = [&taken](qreal x, quint32 glyph) {
    constexpr qreal kSame = 1.0 / 256;
    auto t = std::lower_bound(taken.begin(), taken.end(), x - kSame,
                              [](const Taken& a, qreal v) { return a.x < v; });
    for (; t != taken.end() && t->x <= x + kSame; ++t)
      if (t->glyph == glyph) return true;
    return false;
  };
  const QRectF visible = p.hasClipping() ? p.clipBoundingRect() : QRectF(origin, QSizeF(1e9, 1e9));
  auto ink = _inks.begin();
  for (int i = 0; i < _layout->lineCount(); ++i) {
    const QTextLine line = _layout->lineAt(i);
    const qreal top = origin.y() + line.y();
    if (top > visible.bottom()) break;
    const int start = line.textStart(), end = start + line.textLength();
    while (ink != _inks.end() && ink->start + ink->length <= start) ++ink;
    if (top + line.height() < visible.top() || end <= start) continue;
    taken.clear();
    for (auto k = ink; k != _inks.end() && k->start < end; ++k) {
      const int from = std::max(k->start, start), to = std::min(k->start + k->length, end);
      for (const QGlyphRun& run : line.glyphRuns(from, to - from)) {
        auto b = batchOf(k->color, run);
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        b->glyphs += glyphs;
        b->positions += positions;
        for (qsizetype g = 0; g < glyphs.size(); ++g)
          taken.push_back({positions[g].x(), glyphs[g]});
      }
    }
    std::sort(taken.begin(), taken.end(), [](const Taken& a, const Taken& b) { return a.x < b.x; });
    for (const QGlyphRun& run : line.glyphRuns(start, end - start)) {
      auto b = batchOf(base, run);
      const QList<quint32> glyphs = run.glyphIndexes();
      const QList<QPointF> positions = run.positions();
      for (qsizetype g = 0; g < glyphs.size(); ++g) {
        if (isTaken(positions[g].x(), glyphs[g])) continue;
        b->glyphs.push_back(glyphs[g]);
        b->positions.push_back(positions[g]);
      }
    }
  }
  for (Batch& b : batches) {
    QGlyphRun run;
    run.setRawFont(b.font);
    run.setFlags(b.flags);
    run.setGlyphIndexes(b.glyphs);
    run.setPositions(b.positions);
    p.setPen(b.color);
    p.drawGlyphRun(origin, run);
  }
}

bool CodeBody::_scrollBy(qreal dx) {
  const qreal next = std::clamp<qreal>(_scroll + dx, 0, std::max<qreal>(0, _natural - lastSize().width()));
  if (next == _scroll) return false;
  _scroll = next;
  markDirty(false);
  return true;
}

std::optional<feed::Hit> CodeBody::hitTest(QPointF point) const {
  if (_wrap || !QRectF(QPointF(), lastSize()).contains(point) || _natural <= lastSize().width()) return std::nullopt;
  feed::Hit hit;
  hit.key = QStringLiteral("code-scroll");
  hit.rect = QRectF(QPointF(), lastSize());
  hit.cursor = Qt::ArrowCursor;
  std::weak_ptr<const Block> weak = weak_from_this();
  auto* self = const_cast<CodeBody*>(this);
  hit.scrollX = [weak, self](qreal dx) { return weak.lock() ? self->_scrollBy(dx) : false; };
  hit.dragX = [weak, self](qreal dx) {
    if (weak.lock()) self->_scrollBy(-dx);
  };
  return hit;
}

// ---- CodeBlockView ----------------------------------------------------------------

CodeBlockView::CodeBlockView(RichBlockContext env, QString code, QString language, std::optional<QString> title)
    : _env(std::move(env)), _code(std::move(code)), _language(std::move(language)), _title(std::move(title)) {
  _lineCount = int(_code.count(u'\n')) + 1;
  auto kept = keptState(stateKey(_env, _code, _language, _title));
  _state = std::shared_ptr<State>(kept, static_cast<State*>(kept.get()));
  _rebody();
}

CodeBlockView::~CodeBlockView() = default;

bool CodeBlockView::wrap() const { return _state->wrap; }
bool CodeBlockView::expanded() const { return _state->expanded; }
bool CodeBlockView::folded() const { return longBlock() && !_env.live && !_state->expanded; }

void CodeBlockView::_rebody() {
  _body = std::make_shared<CodeBody>(_code, _language, _state->wrap, _lineCount >= kNumbersFrom,
                                     folded() ? std::optional<int>(kFoldedLines) : std::nullopt, _env.live);
  adopt(*_body);
  markDirty(true);
}

QString CodeBlockView::headerText() const {
  if (_title) return *_title + (jsTrim(_language).isEmpty() ? QString() : QStringLiteral("  ·  ") + codeLanguageName(_language));
  return codeLanguageName(_language);
}

std::optional<QString> CodeBlockView::foldLabel() const {
  if (!longBlock() || _env.live) return std::nullopt;
  if (_state->expanded) return QStringLiteral("Свернуть");
  return QStringLiteral("Показать все %1 %2").arg(_lineCount).arg(linesWord(_lineCount));
}

void CodeBlockView::copy() {
  putOnClipboard(_env, _code);
  _copied = true;
  if (!_copyReset) {
    _copyReset = std::make_unique<QTimer>();
    _copyReset->setSingleShot(true);
    QObject::connect(_copyReset.get(), &QTimer::timeout, [this] {
      _copied = false;
      markDirty(true);
    });
  }
  _copyReset->start(kCopyFeedbackMs);
  markDirty(true);
}

void CodeBlockView::toggleWrap() {
  _state->wrap = !_state->wrap;
  _rebody();
}

void CodeBlockView::toggleExpanded() {
  _state->expanded = !_state->expanded;
  _rebody();
}

void CodeBlockView::save() { saveCode(_env, _code, _language, _title); }

QWidget* CodeBlockView::openFullScreen(QWidget* anchor) {
  QWidget* window = anchor ? anchor->window() : QApplication::activeWindow();
  if (!window) {
    const auto tops = QApplication::topLevelWidgets();
    for (QWidget* w : tops)
      if (w->isVisible()) window = w;
  }
  if (!window) return nullptr;
  // A modal page: Tab stays on it, Escape closes it, and the focus goes back to the opener.
  auto* host = new AppModalHost(window, AppModalKind::page, true);
  host->setObjectName(QStringLiteral("code-screen-host"));
  auto* page = new CodeFullScreen(_env, _code, _language, _title, host);
  host->setPage(page);
  host->show();
  if (QWidget* back = page->findChild<QWidget*>(QStringLiteral("code-back"))) back->setFocus(handBackFocusReason());
  return page;
}

std::optional<QRectF> CodeBlockView::targetRect(const QString& key) const {
  const qreal w = lastSize().width();
  const qreal top = kMargin + 4;
  qreal right = w - 4;
  const auto next = [&right, top](qreal width) {
    right -= width;
    return QRectF(right, top, width, kButton);
  };
  const QRectF full = next(kButton), saveRect = next(kButton), wrapRect = next(kButton);
  const QFontMetricsF fm(rich::shown(AppText::caption()).font());
  const qreal copyWidth = (_wide || _copied) ? 6 + 16 + 5 + fm.horizontalAdvance(copyLabel(_copied)) + 6 : kButton;
  const QRectF copyRect = next(copyWidth);
  if (key == QLatin1String("code-full")) return full;
  if (key == QLatin1String("code-save")) return saveRect;
  if (key == QLatin1String("code-wrap")) return wrapRect;
  if (key == QLatin1String("code-copy")) return copyRect;
  if (key == QLatin1String("code-fold") && foldLabel())
    return QRectF(0, _foldTop, w, lastSize().height() - kMargin - _foldTop);
  return std::nullopt;
}

QSizeF CodeBlockView::layout(qreal width) {
  _wide = width >= 460;
  const QSizeF body = _body->size(width - 2);
  qreal h = kMargin + kHeader + body.height();
  _foldTop = h;
  if (foldLabel()) h += 1 + 8 + QFontMetricsF(foldStyle().font()).height() + 8;
  return QSizeF(width, h + kMargin);
}

void CodeBlockView::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  notePainted(env);
  const AppTokens& t = env.tokens ? *env.tokens : AppTokens::of(nullptr);
  const QSizeF size = lastSize();
  const QRectF frame(at.x(), at.y() + kMargin, size.width(), size.height() - 2 * kMargin);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(frame, kRadius, kRadius);
  p.fillPath(clip, t.inset());
  p.setClipPath(clip, Qt::IntersectClip);

  // Header: the text, then the buttons.
  const auto rectOf = [this, at](const char* key) { return targetRect(QLatin1String(key))->translated(at); };
  const QRectF copyRect = rectOf("code-copy");
  const QFont caption = rich::shown(AppText::caption()).font();
  const QFontMetricsF fm(caption);
  p.setFont(caption);
  const QRectF textRect(at.x() + 14, at.y() + kMargin + 4, copyRect.left() - at.x() - 14 - 6, kButton);
  const QString first = _title ? *_title : codeLanguageName(_language);
  const QString second = _title && !jsTrim(_language).isEmpty() ? QStringLiteral("  ·  ") + codeLanguageName(_language) : QString();
  const QString elided = fm.elidedText(first + second, Qt::ElideRight, std::max<qreal>(0, textRect.width()));
  const qsizetype firstShown = std::min(elided.size(), first.size());
  p.setPen(t.text3);
  p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, elided.left(firstShown));
  if (elided.size() > firstShown) {
    p.setPen(faded(t.text3, 0.7));
    p.drawText(textRect.adjusted(fm.horizontalAdvance(elided.left(firstShown)), 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
               elided.mid(firstShown));
  }
  const auto hoverFill = [&](const QRectF& r, const char* key) {
    if (env.hoverKey == QLatin1String(key)) {
      p.setPen(Qt::NoPen);
      p.setBrush(t.hover);
      p.drawRoundedRect(r, 8, 8);
    }
  };
  hoverFill(copyRect, "code-copy");
  const QColor copyColor = _copied ? t.green : t.text3;
  LucideIcon::paint(p, QRectF(copyRect.left() + 6, copyRect.center().y() - 8, 16, 16),
                    LucideIcon::pathOf(_copied ? QStringLiteral("check") : QStringLiteral("copy")), copyColor, 1.75);
  if (_wide || _copied) {
    p.setPen(copyColor);
    p.setFont(caption);
    p.drawText(QRectF(copyRect.left() + 27, copyRect.top(), copyRect.width() - 27, kButton), Qt::AlignLeft | Qt::AlignVCenter,
               copyLabel(_copied));
  }
  const QRectF wrapRect = rectOf("code-wrap");
  hoverFill(wrapRect, "code-wrap");
  LucideIcon::paint(p, QRectF(wrapRect.center().x() - 9, wrapRect.center().y() - 9, 18, 18), wrapIconPath(),
                    _state->wrap ? t.accentText : t.text3, 1.75);
  for (const auto& [key, icon] : {std::pair{"code-save", "download"}, std::pair{"code-full", "maximize"}}) {
    const QRectF r = rectOf(key);
    hoverFill(r, key);
    LucideIcon::paint(p, QRectF(r.center().x() - 9, r.center().y() - 9, 18, 18), LucideIcon::pathOf(QLatin1String(icon)),
                      t.text3, 1.75);
  }

  // Body, its fold fade, and the fold row.
  const QPointF bodyAt(at.x() + 1, at.y() + kMargin + kHeader);
  _body->paint(p, bodyAt, env.shifted(bodyAt - at));
  if (folded() && _body->clipped()) {
    const QRectF band(at.x(), bodyAt.y() + _body->lastSize().height() - kFade, size.width(), kFade);
    QLinearGradient fade(band.topLeft(), band.bottomLeft());
    fade.setColorAt(0, faded(t.inset(), 0));
    fade.setColorAt(1, t.inset());
    p.fillRect(band, fade);
  }
  if (const auto label = foldLabel()) {
    const QRectF row = targetRect(QStringLiteral("code-fold"))->translated(at);
    if (env.hoverKey == QLatin1String("code-fold")) p.fillRect(row, t.hover);
    p.fillRect(QRectF(row.left(), row.top(), row.width(), 1), t.divider);
    p.setFont(foldStyle().font());
    p.setPen(t.text2);
    p.drawText(row.adjusted(0, 1, 0, 0), Qt::AlignCenter, *label);
  }
  p.setClipping(false);
  // At whole pixels, so the frame comes from the kept picture.
  drawRoundedBox(p, QRectF(frame.topLeft(), QSizeF(std::round(frame.width()), std::round(frame.height()))), 0.5, kRadius,
                 QPen(t.divider, 1), QColor(Qt::transparent));
  p.restore();
  // For a reader: the listing as a group of the code (read-only text named
  // by its language) and the header's tools, then the fold row, which are
  // also stops of the keyboard walk.
  const std::size_t mark = env.accessibleMark();
  feed::AccessibleNode listing;
  listing.key = QStringLiteral("code-text");
  listing.role = QAccessible::EditableText;
  listing.name = jsTrim(_language).isEmpty() ? QStringLiteral("Код") : QStringLiteral("Код: ") + codeLanguageName(_language);
  listing.description = _title.value_or(QString());
  listing.text = _code;
  env.noteAccessible(std::move(listing), QRectF(bodyAt - at, _body->lastSize()));
  std::vector<QRectF> tools;
  QStringList names;
  for (const char* key : {"code-copy", "code-wrap", "code-save", "code-full", "code-fold"}) {
    tools.push_back(targetRect(QLatin1String(key)).value_or(QRectF()));
    names << QString();
  }
  if (const auto label = foldLabel()) names.back() = *label;
  feed::noteTargets(*this, env, tools, names);
  feed::AccessibleNode group;
  group.key = QStringLiteral("code");
  group.role = QAccessible::Grouping;
  group.name = headerText();
  env.noteAccessibleAround(std::move(group), QRectF(QPointF(), size), mark);
}

std::optional<feed::Hit> CodeBlockView::hitTest(QPointF point) const {
  std::weak_ptr<const Block> weak = weak_from_this();
  auto* self = const_cast<CodeBlockView*>(this);
  const auto button = [&](const char* key, QString tooltip, std::function<void(CodeBlockView*, QRect)> act)
      -> std::optional<feed::Hit> {
    const auto r = targetRect(QLatin1String(key));
    // Tap areas of at least 48 by 48 around the 30-pixel buttons.
    if (!r || !r->adjusted(0, -9, 0, 9).contains(point)) return std::nullopt;
    feed::Hit hit;
    hit.key = QLatin1String(key);
    hit.tooltip = std::move(tooltip);
    hit.rect = *r;
    hit.press = [weak, self, act](QPoint, QRect anchor) {
      if (weak.lock()) act(self, anchor);
    };
    return hit;
  };
  if (auto h = button("code-copy", copyLabel(_copied), [](CodeBlockView* v, QRect) { v->copy(); })) return h;
  if (auto h = button("code-wrap", _state->wrap ? QStringLiteral("Не переносить строки") : QStringLiteral("Переносить строки"),
                      [](CodeBlockView* v, QRect) { v->toggleWrap(); }))
    return h;
  if (auto h = button("code-save", QStringLiteral("Скачать"), [](CodeBlockView* v, QRect) { v->save(); })) return h;
  if (auto h = button("code-full", QStringLiteral("На весь экран"), [](CodeBlockView* v, QRect) {
        QWidget* anchor = QApplication::widgetAt(QCursor::pos());
        v->openFullScreen(anchor);
      }))
    return h;
  if (auto r = targetRect(QStringLiteral("code-fold")); r && r->contains(point)) {
    feed::Hit hit;
    hit.key = QStringLiteral("code-fold");
    hit.rect = *r;
    hit.press = [weak, self](QPoint, QRect) {
      if (weak.lock()) self->toggleExpanded();
    };
    return hit;
  }
  const QPointF bodyAt(1, kMargin + kHeader);
  if (auto h = _body->hitTest(point - bodyAt)) {
    h->rect.translate(bodyAt);
    return h;
  }
  return std::nullopt;
}

// ---- CodeFullScreen -----------------------------------------------------------------

namespace {

// Paints one block at the widget's width, its height following the block.
class BlockCanvas : public QWidget {
 public:
  explicit BlockCanvas(QWidget* parent) : QWidget(parent) {}
  void setBlock(std::shared_ptr<feed::Block> block) {
    _block = std::move(block);
    _block->changed = [this](bool) {
      _fit();
      update();
    };
    _fit();
    update();
  }
  void resizeEvent(QResizeEvent*) override { _fit(); }
  void paintEvent(QPaintEvent*) override {
    if (!_block) return;
    QPainter p(this);
    feed::PaintEnv env;
    env.tokens = &AppTokens::of(this);
    env.dpr = devicePixelRatioF();
    _block->paint(p, QPointF(0, 0), env);
  }
  void wheelEvent(QWheelEvent* e) override {
    const auto hit = _block ? _block->hitTest(e->position()) : std::nullopt;
    if (hit && hit->scrollX && e->angleDelta().x() != 0 && hit->scrollX(-e->angleDelta().x() / 2.0)) {
      update();
      return;
    }
    e->ignore();
  }

 private:
  void _fit() {
    if (!_block || _fitting) return;
    _fitting = true;
    const int w = std::max(1, width());
    const QSizeF s = _block->size(w);
    setMinimumHeight(int(std::ceil(s.height())));
    _fitting = false;
  }
  std::shared_ptr<feed::Block> _block;
  bool _fitting = false;
};

}  // namespace

CodeFullScreen::CodeFullScreen(RichBlockContext env, QString code, QString language, std::optional<QString> title,
                               QWidget* parent)
    : QWidget(parent), _env(std::move(env)), _code(std::move(code)), _language(std::move(language)), _title(std::move(title)) {
  setObjectName(QStringLiteral("code-screen"));
  setAttribute(Qt::WA_DeleteOnClose);
  setAutoFillBackground(false);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  _header = new QWidget(this);
  auto* row = new QHBoxLayout(_header);
  row->setContentsMargins(4, 4, 8, 4);
  row->setSpacing(2);
  auto* back = new AppIconButton(QStringLiteral("arrow-left"), [this] { close(); }, QStringLiteral("Назад"), _header);
  back->setObjectName(QStringLiteral("code-back"));
  row->addWidget(back);
  auto* titleLabel = new KitLabel(_title ? *_title : codeLanguageName(_language), AppText::title(), AppTokens::of(parent).text, 1, _header);
  titleLabel->setObjectName(QStringLiteral("code-screen-title"));
  row->addWidget(titleLabel, 1);
  auto* copyButton = new AppIconButton(
      QStringLiteral("copy"), [this] { putOnClipboard(_env, _code); }, QStringLiteral("Копировать"), _header);
  copyButton->setObjectName(QStringLiteral("code-screen-copy"));
  row->addWidget(copyButton);
  _wrapButton = new AppIconButton(QStringLiteral("menu"), [this] { toggleWrap(); }, QStringLiteral("Не переносить строки"), _header);
  _wrapButton->setObjectName(QStringLiteral("code-screen-wrap"));
  row->addWidget(_wrapButton);
  auto* saveButton = new AppIconButton(
      QStringLiteral("download"), [this] { saveCode(_env, _code, _language, _title); }, QStringLiteral("Скачать"), _header);
  saveButton->setObjectName(QStringLiteral("code-screen-save"));
  row->addWidget(saveButton);
  column->addWidget(_header);
  auto* line = new QWidget(this);
  line->setFixedHeight(1);
  line->setObjectName(QStringLiteral("code-screen-line"));
  column->addWidget(line);
  _scroller = new QScrollArea(this);
  _scroller->setFrameShape(QFrame::NoFrame);
  _scroller->setWidgetResizable(true);
  auto* holder = new QWidget;
  auto* holderColumn = new QVBoxLayout(holder);
  holderColumn->setContentsMargins(0, 12, 0, 24);
  _canvas = new BlockCanvas(holder);
  holderColumn->addWidget(_canvas);
  holderColumn->addStretch(1);
  _scroller->setWidget(holder);
  column->addWidget(_scroller, 1);
  if (parent) parent->installEventFilter(this);
  _rebody();
}

void CodeFullScreen::toggleWrap() {
  _wrap = !_wrap;
  _wrapButton->setTooltip(_wrap ? QStringLiteral("Не переносить строки") : QStringLiteral("Переносить строки"));
  _wrapButton->setColor(_wrap ? AppTokens::of(this).accentText : QColor());
  _rebody();
}

void CodeFullScreen::_rebody() {
  _body = std::make_shared<CodeBody>(_code, _language, _wrap, true, std::nullopt, false);
  static_cast<BlockCanvas*>(_canvas)->setBlock(_body);
  _wrapButton->setColor(_wrap ? AppTokens::of(this).accentText : QColor());
}

void CodeFullScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const AppTokens& t = AppTokens::of(this);
  p.fillRect(rect(), t.bg);
  if (auto* line = findChild<QWidget*>(QStringLiteral("code-screen-line"))) p.fillRect(line->geometry(), t.divider);
}

void CodeFullScreen::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }

void CodeFullScreen::closeEvent(QCloseEvent* event) {
  // On its modal layer the layer closes, and takes the page with it.
  if (AppModalHost* host = AppModalHost::of(this)) {
    event->ignore();
    if (!host->closing()) host->dismiss();
    return;
  }
  QWidget::closeEvent(event);
}

bool CodeFullScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

// ---- CodeBlockBuilder ----------------------------------------------------------------

std::shared_ptr<CodeBlockView> CodeBlockBuilder::viewOf(const RichBlockContext& env, const md::Node& element) {
  QString code = element.textContent();
  if (code.endsWith(u'\n')) code.chop(1);
  QString word;
  if (element.children && !element.children->empty()) {
    const md::NodePtr& first = element.children->front();
    if (first && first->isElement())
      if (const auto cls = first->attribute(QStringLiteral("class")); cls && cls->startsWith(QStringLiteral("language-")))
        word = cls->mid(9);
  }
  const FenceWord fence = parseFenceWord(word);
  return std::make_shared<CodeBlockView>(env, code, fence.language, fence.title);
}

std::optional<md::Built> CodeBlockBuilder::visitElementAfter(const md::BuildContext&, const md::Node& element,
                                                             const TextStyle*, const TextStyle*) {
  return md::Built::ofBlock(viewOf(_env, element));
}

}  // namespace reply_cards
