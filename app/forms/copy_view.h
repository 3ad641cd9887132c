#pragma once

// The view of a copy block: the kind, the version tabs, the text folded
// when long, the copy button with its short "copied" state, and for a
// letter in an agent chat the request to keep it as a mail draft.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "forms/block_parts.h"
#include "forms/copy_block.h"
#include "reply/reply_body.h"

namespace md {
struct BuildContext;
}

namespace forms {

// The confirmation sheet's content: the notice, the request as it will go,
// "Отмена" and "Попросить агента".
class DraftConfirm : public QWidget {
 public:
  DraftConfirm(QString request, std::function<void(bool)> close, QWidget* parent = nullptr);
  const QString& request() const { return _request; }

 private:
  QString _request;
};

class CopyBlockView : public ActionBlock {
 public:
  static constexpr int kCopiedMs = 1800;

  CopyBlockView(feed::RichBlockContext env, std::shared_ptr<const CopyBlock> block);
  ~CopyBlockView() override;

  // Asks the user to confirm the request; true: send it. Empty: the sheet (tests answer for it).
  std::function<QCoro::Task<bool>(QWidget* context, QString request)> confirm;

  const CopyBlock& block() const { return *_block; }
  int index() const { return _index; }
  const CopyVariant& shown() const;
  bool copied() const { return _copied; }
  bool longText() const;
  bool folded() const;
  bool canDraft() const;
  // The height the folded text is clipped to.
  qreal foldHeight() const;

  void select(int index);
  void toggleFold();
  void copy();
  void draft();

  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;

 protected:
  feed::BlockPtr build() override;

 private:
  feed::RichBlockContext _env;
  std::shared_ptr<const CopyBlock> _block;
  int _index = 0;
  bool _expanded = false, _copied = false;
  int _copyGeneration = 0;
  QPointer<QWidget> _viewport;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

feed::BlockPtr buildCopyBlock(const md::BuildContext& context, const feed::RichBlockContext& env, const QString& body);

}  // namespace forms
