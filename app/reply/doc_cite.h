#pragma once

// Citations of a document in a reply: "[стр. 3](att:ID?name=…#page=3&q=…)" or a
// project file link with a page, drawn as a small pill in the text; a tap
// opens the document at the page with the passage searched.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "markdown/md_build.h"
#include "markdown/md_parse.h"
#include "platform/async.h"
#include "reply/reply_body.h"
#include "reply/doc_ref.h"
#include "reply/rich_block_scope.h"
#include "ui/blocks/feed_block.h"

class AppState;

namespace rich {

class DocCiteSyntax : public md::InlineSyntax {
 public:
  QString name() const override { return QStringLiteral("doc-cite"); }
  bool tryMatch(md::InlineParser& parser) override;
  char16_t startCharacter() const override { return u'['; }
};

class DocCiteBuilder : public md::ElementBuilder {
 public:
  explicit DocCiteBuilder(feed::RichBlockContext env) : _env(std::move(env)) {}
  std::optional<md::Built> visitElementAfter(const md::BuildContext& context, const md::Node& element,
                                             const TextStyle* preferred, const TextStyle* parent) override;

 private:
  feed::RichBlockContext _env;
};

// The icon and label in a fully rounded box, as one press target. It takes the
// context of the nearest block scope above it when laid out (the one it was
// made with when there is none) and follows that scope's changes.
class DocCitePill : public feed::Block, public feed::RichScopeDependant {
 public:
  static constexpr qreal kMaxWidth = 200;
  static constexpr qreal kMinHeight = 20;
  static constexpr qreal kMargin = 2;  // outside, left and right
  static constexpr qreal kLift = 2;

  DocCitePill(QString label, QString name, std::optional<int> page, std::function<void()> tap,
              feed::RichBlockContext env = {});
  const QString& shown() const { return _shown; }
  // The block context a tap opens the document with.
  const feed::RichBlockContext& context() const { return _scoped ? *_scoped : _env; }
  void scopeChanged(const feed::RichBlockContext& env) override { _scoped = env; }
  // "Документ name, страница 3".
  QString accessibleText() const;
  QString key() const;
  QRectF boxRect() const;

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  QString plainText() const override { return _label; }

 protected:
  QSizeF layout(qreal width) override;

 private:
  QString _label, _name, _shown;
  std::optional<int> _page;
  std::function<void()> _tap;
  feed::RichBlockContext _env;
  std::optional<feed::RichBlockContext> _scoped;
  bool _resolved = false;
  qreal _textWidth = 0;
};

// Opens the document in the file viewer; the reply registry keeps the files feature's.
using DocCiteOpener = std::function<QCoro::Task<>(QWidget* context, QPointer<AppState> state, DocRef ref,
                                                   std::optional<QString> threadId)>;

bool openDocRef(QWidget* context, const feed::RichBlockContext& env, const DocRef& ref);

}  // namespace rich
