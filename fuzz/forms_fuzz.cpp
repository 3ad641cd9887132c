// The readers of answerable blocks on any text: choice, form, checklist and
// copy bodies, days, numbers and recipients. Input: UTF-8 bytes.

#include <cstdint>

#include "forms/checklist.h"
#include "forms/choice.h"
#include "forms/copy_block.h"
#include "forms/form_state.h"
#include "fuzz_check.h"

namespace {

// A cut never ends in half a surrogate pair.
bool whole(const QString& s) { return s.isEmpty() || !s.back().isHighSurrogate(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

  if (const auto choice = forms::ChoiceBlock::parse(text)) {
    FUZZ_CHECK(!choice->questions.empty() && choice->questions.size() <= 5);
    QStringList answers;
    for (const auto& q : choice->questions) {
      FUZZ_CHECK(q.options.size() <= 12 && q.min >= 1 && q.min <= q.max);
      FUZZ_CHECK(q.max <= int(q.options.size()) + (q.other ? 1 : 0));
      for (const auto& o : q.options) FUZZ_CHECK(o.label.size() <= 80 && whole(o.label));
      std::vector<int> order;
      for (int i = 0; i < int(q.options.size()); ++i) order.push_back(i);
      answers << forms::choiceAnswerText(q, order, text, {0});
    }
    forms::choiceMessage(*choice, answers);
  }

  if (const auto form = forms::FormBlock::parse(text)) {
    FUZZ_CHECK(!form->fields.empty() && form->fields.size() <= 12);
    forms::FormValues values = form->initial();
    for (const auto& f : form->fields) {
      FUZZ_CHECK(f.label.size() <= 80 && whole(f.label));
      if (f.isText()) values[f.id] = jsonValue(text.left(600));
    }
    form->errors(values);
    form->message(values);
    const Json draft = form->draft(values, false);
    form->fromDraft(draft);
  }

  if (const auto list = forms::ChecklistBlock::parse(text)) {
    FUZZ_CHECK(!list->items.empty() && list->items.size() <= 100);
    for (int i : list->preDone) FUZZ_CHECK(i >= 0 && i < int(list->items.size()));
    list->key();
  }

  if (const auto copy = forms::CopyBlock::parse(text)) {
    FUZZ_CHECK(!copy->variants.empty() && copy->variants.size() <= 8);
    const QString request = forms::draftRequest(*copy, copy->variants.front().text);
    FUZZ_CHECK(request.count(QStringLiteral("----- КОНЕЦ ПИСЬМА -----")) == 2);
    forms::copyRoughLines(copy->variants.front().text);
  }

  forms::formParseDay(text);
  if (const auto n = forms::formParseNum(text)) forms::formNum(*n);
  forms::draftAddresses(text);
  return 0;
}
