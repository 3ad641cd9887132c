#pragma once

// The code block of a reply: a header (title and language, copy, wrap,
// download, full screen), the highlighted body with line numbers and diff
// colours, and folding of long blocks. `CodeBody` draws the code itself and
// is shared with the full-screen page.
//
//   auto view = std::make_shared<reply_cards::CodeBlockView>(env, code, u"python"_s, u"main.py"_s);

#include <QPointer>
#include <QString>
#include <QTextLayout>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>

#include "reply_cards/code_names.h"
#include "reply_cards/highlight.h"
#include "markdown/md_build.h"
#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"

class QScrollArea;
class AppIconButton;

namespace reply_cards {

using feed::RichBlockContext;

// The code's text style: the app's code style at 1.5 line height, at the text scale in force.
TextStyle codeStyle(const AppTokens& tokens);

class CodeBody : public feed::Block {
 public:
  CodeBody(QString code, QString language, bool wrap, bool numbers, std::optional<int> lineLimit, bool live);

  static constexpr qreal kSide = 14, kBelow = 12, kNumberGap = 10;
  int lineCount() const { return _lineCount; }
  qreal lineHeight() const { return _lineHeight; }
  qreal gutterWidth() const { return _gutter; }
  // The widest line (wrap off), with its side spaces.
  qreal naturalWidth() const { return _natural; }
  qreal scrollOffset() const { return _scroll; }
  // The styled runs of the last layout (empty: plain).
  const StyledCode& styled() const { return _styled; }
  bool clipped() const { return _clipped; }

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  QString plainText() const override { return _code; }

 protected:
  QSizeF layout(qreal width) override;

 private:
  bool _scrollBy(qreal dx);
  QList<QTextLayout::FormatRange> _runFormats(const QString& shown, const QFont& font);
  void _paintInked(QPainter& p, QPointF origin, const QColor& base) const;
  QString _code, _language;
  bool _wrap, _numbers, _live, _diff;
  std::optional<int> _limit;
  int _lineCount = 1;
  qreal _lineHeight = 19.5, _charWidth = 8, _gutter = 0, _natural = 0, _scroll = 0, _textLeft = 0;
  qreal _contentHeight = 0;
  bool _clipped = false;
  StyledCode _styled;
  const AppTokens* _tokens = nullptr;
  std::unique_ptr<QTextLayout> _layout;
  std::vector<qreal> _lineTops;  // each code line's top and, at the end, the bottom
  // The coloured runs painted over the layout's glyphs (when _inked); the
  // layout then holds only the formats that change the font.
  std::vector<CodeRun> _inks;
  bool _inked = false;
};

class CodeBlockView : public feed::Block {
 public:
  CodeBlockView(RichBlockContext env, QString code, QString language, std::optional<QString> title);
  ~CodeBlockView() override;

  static constexpr int kLongLines = 25, kFoldedLines = 15, kNumbersFrom = 5;
  static constexpr int kCopyFeedbackMs = 1600;
  static constexpr qreal kHeader = 34, kButton = 30, kMargin = 6, kRadius = 12, kFade = 40;

  const QString& code() const { return _code; }
  const QString& language() const { return _language; }
  const std::optional<QString>& title() const { return _title; }
  int lineCount() const { return _lineCount; }
  bool longBlock() const { return _lineCount > kLongLines; }
  bool folded() const;
  bool wrap() const;
  bool expanded() const;
  bool copied() const { return _copied; }
  // The header's text and the fold row's label (none when there is no row).
  QString headerText() const;
  std::optional<QString> foldLabel() const;
  CodeBody* body() const { return _body.get(); }

  void copy();
  void toggleWrap();
  void toggleExpanded();
  void save();
  // The full-screen page over the window of `anchor` (the active window when null).
  QWidget* openFullScreen(QWidget* anchor = nullptr);

  // The rectangle of a header button or the fold row by key, in block coordinates.
  std::optional<QRectF> targetRect(const QString& key) const;

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  QString plainText() const override { return _code; }

 protected:
  QSizeF layout(qreal width) override;

 private:
  struct State;
  void _rebody();
  RichBlockContext _env;
  QString _code, _language;
  std::optional<QString> _title;
  int _lineCount = 1;
  std::shared_ptr<State> _state;
  std::shared_ptr<CodeBody> _body;
  bool _copied = false;
  std::unique_ptr<QTimer> _copyReset;
  qreal _foldTop = 0;
  bool _wide = true;
};

// The code on a page of its own, over the whole window.
class CodeFullScreen : public QWidget {
  Q_OBJECT
 public:
  CodeFullScreen(RichBlockContext env, QString code, QString language, std::optional<QString> title,
                 QWidget* parent);
  bool wrap() const { return _wrap; }
  void toggleWrap();
  CodeBody* body() const { return _body.get(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _rebody();
  RichBlockContext _env;
  QString _code, _language;
  std::optional<QString> _title;
  bool _wrap = true;
  std::shared_ptr<CodeBody> _body;
  QWidget* _header = nullptr;
  QWidget* _canvas = nullptr;
  QScrollArea* _scroller = nullptr;
  AppIconButton* _wrapButton = nullptr;
};

// The fallback of the fence dispatcher: every fence no kind takes.
class CodeBlockBuilder : public md::ElementBuilder {
 public:
  explicit CodeBlockBuilder(RichBlockContext env) : _env(std::move(env)) {}
  std::optional<md::Built> visitElementAfter(const md::BuildContext& context, const md::Node& element,
                                             const TextStyle* preferred, const TextStyle* parent) override;
  // The view of a fenced code element ("pre" holding "code").
  static std::shared_ptr<CodeBlockView> viewOf(const RichBlockContext& env, const md::Node& element);

 private:
  RichBlockContext _env;
};

}  // namespace reply_cards
