// The demo chat's last reply drawn as the chat draws it: every answerable
// kind comes through the fence registry to its own view.
#include <gtest/gtest.h>

#include <QTest>

#include "block_tree.h"
#include "fake_seed_forms.h"
#include "forms/checklist_view.h"
#include "forms/choice_view.h"
#include "forms/copy_view.h"
#include "forms/form_view.h"
#include "forms/forms_test_util.h"
#include "forms/register.h"
#include "reply/markdown_cache.h"
#include "reply/reply_body.h"
#include "reply/reply_registry.h"
#include "reply/rich_blocks.h"
#include "run_task.h"
#include "ui/kit/field.h"

namespace {

std::shared_ptr<core::Wiring> formsWiring() {
  auto wiring = std::make_shared<core::Wiring>();
  forms::registerForms(wiring->fill<rich::ReplyRegistry>());
  return wiring;
}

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
  feed::RichBlockContext env;
  env.wiring = formsWiring();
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

// At a larger app text each text of the forms' cards is its text at 100 % times the scale.
TEST(ReplyBlocks, CardTextsFollowTheAppTextScale) {
  using Build = feed::BlockPtr (*)(const md::BuildContext&, const feed::RichBlockContext&, const QString&);
  const struct {
    const char* kind;
    Build build;
    const char* body;
  } cases[] = {
      {"checklist", &forms::buildChecklistBlock,
       R"({"title": "Сборы", "items": ["Паспорт", {"text": "Билеты", "note": "распечатать", "group": "Документы"}]})"},
      {"choice", &forms::buildChoiceBlock, R"({"title": "Пара вопросов", "questions": [{"q": "Цвет?", "options": ["Красный", "Синий"]}]})"},
      {"copy", &forms::buildCopyBlock, R"({"title": "Письмо", "text": "Здравствуйте!", "kind": "poem"})"},
      {"form", &forms::buildFormBlock,
       R"({"title": "Запись", "intro": "Пара вопросов", "fields": [{"id": "name", "type": "text", "label": "Имя"},)"
       R"( {"id": "city", "type": "select", "label": "Город", "options": ["Москва", "Казань"]}]})"},
  };
  feed::RichBlockContext env;
  env.turnId = QStringLiteral("t-forms");
  env.messageId = QStringLiteral("m-forms");
  env.last = true;
  env.send = [](QString) -> QCoro::Task<bool> { co_return true; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto build = [&] { return c.build({}, env, QString::fromUtf8(c.body)); };
    const QMap<QString, qreal> plain = vtest::textSizesAt(1, build), large = vtest::textSizesAt(1.4, build);
    ASSERT_FALSE(plain.isEmpty());
    ASSERT_EQ(plain.keys(), large.keys());
    for (auto it = plain.begin(); it != plain.end(); ++it)
      EXPECT_NEAR(large[it.key()], it.value() * 1.4, 0.01) << it.key().toStdString();
  }
}

// The demo reply walked in a real feed as a new user would: keys answer the
// questions, a form sent empty shows its message at the wrong field.
TEST(ReplyBlocks, TheDemoReplyWalkedInTheFeed) {
  std::vector<QString> sent;
  formstest::ReadClock clock;
  feed::RichBlockContext env;
  env.clock = &clock;
  env.wiring = formsWiring();
  // A message of its own each run: an answer sent stays recorded for the process.
  static int runs = 0;
  env.turnId = QStringLiteral("t-walk-%1").arg(++runs);
  env.messageId = env.turnId;
  env.last = true;
  env.send = [&sent](QString text) -> QCoro::Task<bool> {
    sent.push_back(text);
    co_return true;
  };
  auto body = feed::markdownBody(QString::fromStdString(vtest::demoFormsReply()), env,
                                 feed::replyBodyStyle(AppTokens::light(), false));
  formstest::FeedHost host(body, QSize(760, 900));
  clock.read = [&host] { return host.now; };
  host.view.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&host.view));
  std::vector<const feed::Block*> blocks;
  collect(body.get(), blocks);
  forms::ChoiceBlockView* choice = nullptr;
  forms::FormBlockView* form = nullptr;
  for (const feed::Block* b : blocks) {
    if (auto* c = dynamic_cast<const forms::ChoiceBlockView*>(b)) choice = const_cast<forms::ChoiceBlockView*>(c);
    if (auto* f = dynamic_cast<const forms::FormBlockView*>(b)) form = const_cast<forms::FormBlockView*>(f);
  }
  ASSERT_TRUE(choice && form);
  const auto save = [&](const char* name) {
    host.now += 1000;
    host.frame();
    uitest::settle();
    host.frame();
    QDir().mkpath(uitest::artifactDir());
    host.view.grab().save(uitest::artifactDir() + QStringLiteral("/forms_walk_%1.png").arg(QLatin1String(name)));
  };
  host.view.jumpTo(host.view.maxOffset());
  save("top");
  host.view.jumpTo(0);
  save("bottom");

  // The newest choice takes the keys.
  host.view.jumpTo(host.view.maxOffset());
  host.frame();
  ASSERT_TRUE(vtest::spinUntil([&] { return choice->focusWidget() && choice->focusWidget()->hasFocus(); }));
  for (int k : {Qt::Key_2, Qt::Key_Return, Qt::Key_1, Qt::Key_3, Qt::Key_Return})
    QTest::keyClick(choice->focusWidget(), Qt::Key(k));
  save("rank");
  QTest::keyClick(choice->focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(vtest::spinUntil([&] { return choice->face() == forms::ChoiceBlockView::Face::done; }));
  ASSERT_EQ(sent.size(), 1u);
  save("choice_done");

  // Sent empty, the form shows its message under the name, brought into view and focused.
  host.view.jumpTo(0);
  host.frame();
  EXPECT_TRUE(form->press(QStringLiteral("form-submit")));
  host.now += 300;
  host.frame();
  ASSERT_TRUE(vtest::spinUntil([&] { return form->field(QStringLiteral("name"))->input()->hasFocus(); }));
  EXPECT_EQ(sent.size(), 1u);
  save("form_errors");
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
