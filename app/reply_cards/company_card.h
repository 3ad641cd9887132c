#pragma once

// The company dossier card: names, status and risk, requisites to copy,
// facts, finances, courts and debts, risks, and the actions.

#include <functional>
#include <map>
#include <memory>

#include "reply_cards/card_parts.h"
#include "reply_cards/company.h"
#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"

namespace md {
struct BuildContext;
}

namespace reply_cards {

// "7701…" as the requisites text the card copies.
QString companyRequisites(const CompanyBlock& c);
// "2015-03-07" as "07.03.2015"; other texts unchanged.
QString isoDateRu(const QString& text);
QString companyRiskLabel(const std::optional<QString>& level);
QString companyStatusWord(const QString& status);

class CompanyBlockView : public CardBlock {
 public:
  CompanyBlockView(feed::RichBlockContext env, std::shared_ptr<const CompanyBlock> block);
  const CompanyBlock& block() const { return *_block; }
  const QString& summary() const { return _summary; }
  bool risksExpanded() const { return _expanded; }
  // Runs the action of a button or tile by key; false: none shown.
  bool press(const QString& key);
  QString plainText() const override { return _summary; }

 protected:
  QSizeF layout(qreal width) override;

 private:
  void _build(qreal contentWidth);
  feed::BlockPtr _actionsBlock(bool mayAsk);
  std::function<void()> _act(const QString& key, std::function<void()> fn);
  feed::RichBlockContext _env;
  std::shared_ptr<const CompanyBlock> _block;
  QString _summary;
  bool _expanded = false;
  qreal _builtFor = -1;
  std::map<QString, std::function<void()>> _actions;
};

feed::BlockPtr buildCompanyBlock(const md::BuildContext& context, const feed::RichBlockContext& env, const QString& body);

}  // namespace reply_cards
