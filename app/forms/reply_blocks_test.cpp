// The demo chat's last reply drawn as the chat draws it: every answerable
// kind comes through the fence registry to its own view.
#include <gtest/gtest.h>

#include "fake_seed_forms.h"
#include "forms/checklist_view.h"
#include "forms/choice_view.h"
#include "forms/copy_view.h"
#include "forms/form_view.h"
#include "forms/forms_test_util.h"
#include "forms/register.h"
#include "reply/markdown_cache.h"
#include "reply/reply_body.h"
#include "reply/rich_blocks.h"

namespace {

void collect(const feed::Block* b, std::vector<const feed::Block*>& out) {
  if (!b) return;
  out.push_back(b);
  if (auto* body = dynamic_cast<const rich::SharedMarkdownBody*>(b))
    for (const feed::BlockPtr& c : body->blocks()) collect(c.get(), out);
  else if (auto* boundary = dynamic_cast<const rich::RepaintBoundary*>(b))
    collect(boundary->child(), out);
  else if (auto* slot = dynamic_cast<const rich::RichBlockSlot*>(b))
    collect(slot->shown(), out);
}

template <class T>
int count(const std::vector<const feed::Block*>& blocks) {
  int n = 0;
  for (const feed::Block* b : blocks) n += dynamic_cast<const T*>(b) != nullptr;
  return n;
}

TEST(ReplyBlocks, TheDemoReplyShowsEachKindsView) {
  forms::registerForms();
  feed::RichBlockContext env;
  env.turnId = QStringLiteral("t-forms");
  env.messageId = QStringLiteral("m-forms");
  env.last = true;
  env.send = [](QString) -> QCoro::Task<bool> { co_return true; };
  auto body = feed::markdownBody(QString::fromStdString(vtest::demoFormsReply()), env,
                                 feed::replyBodyStyle(AppTokens::light(), false));
  body->size(720);
  std::vector<const feed::Block*> blocks;
  collect(body.get(), blocks);
  EXPECT_EQ(count<forms::ChoiceBlockView>(blocks), 1);
  EXPECT_EQ(count<forms::FormBlockView>(blocks), 1);
  EXPECT_EQ(count<forms::ChecklistBlockView>(blocks), 1);
  EXPECT_EQ(count<forms::CopyBlockView>(blocks), 1);
  formstest::Canvas canvas(body, 720);
  canvas.save(QStringLiteral("reply"));
}

TEST(ReplyBlocks, TheOlderReplysFormIsStoredUnderItsKey) {
  const QString reply = QString::fromStdString(vtest::demoFormsOlderReply());
  const qsizetype from = reply.indexOf(QStringLiteral("```velmora-form\n")) + 16;
  const QString body = reply.mid(from, reply.indexOf(QStringLiteral("\n```"), from) - from);
  const auto form = forms::FormBlock::parse(body);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->key().toStdString(), vtest::demoFormsOlderKey());
}

}  // namespace
