#pragma once

// The result card of a finished consilium inside its reply: outcome,
// confidence, summary, one row per member, and the actions that open the
// transcript or hand the decision to the agent.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <vector>

#include "model_picker/consilium_model.h"
#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"

namespace rich {
struct ReplyRegistry;
}

namespace md {
struct BuildContext;
}

class ConsiliumCard : public feed::WrapperBlock {
 public:
  ConsiliumCard(feed::RichBlockContext env, ConsiliumBlock block);

  static inline const QString kExecuteText = QStringLiteral("Выполни решение консилиума из предыдущего ответа.");

  const ConsiliumBlock& block() const { return _block; }
  bool busy() const { return *_busy; }
  // A send action, the chat's last reply, no longer live, the agent on.
  bool executeAllowed() const;
  // The keyed parts ("consilium-open", "consilium-member-A", ...); null when not shown.
  feed::Block* element(const QString& key) const;
  // Whether the member row of this letter shows its position whole.
  bool memberExpanded(const QString& letter) const;
  // Runs a button or row by key; false: none shown.
  bool press(const QString& key);
  // Removes the chat's consilium, then sends the decision once.
  QCoro::Task<> execute();

  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;

 protected:
  QSizeF layout(qreal width) override;
  feed::Block* inner() const override { return _frame.get(); }

 private:
  void _build();
  void _runExecute();

  feed::RichBlockContext _env;
  ConsiliumBlock _block;
  std::shared_ptr<bool> _busy = std::make_shared<bool>(false);
  feed::BlockPtr _frame;
  std::vector<feed::BlockPtr> _members;
  std::map<QString, feed::BlockPtr> _keyed;
  std::map<QString, std::function<void()>> _actions;
  QPointer<QWidget> _viewport;
  std::shared_ptr<ConsiliumCard*> _token = std::make_shared<ConsiliumCard*>(this);
};

// The card of a "velmora-consilium" fence body, or null when it cannot be read.
feed::BlockPtr buildConsiliumBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                                   const QString& body);

// Gives the fence kind its builder (at start-up).
void registerConsiliumKind(rich::ReplyRegistry& registry);
