#include "forms/choice.h"

#include <algorithm>

#include "core/js_text.h"
#include "forms/block_text.h"

namespace forms {

namespace {

std::optional<ChoiceOption> optionOf(const Json& entry) {
  if (entry.is_string()) {
    auto label = cutValue(&entry, 80);
    if (!label) return std::nullopt;
    return ChoiceOption{*label, std::nullopt};
  }
  if (!entry.is_object()) return std::nullopt;
  auto label = cutValue(jsonFind(entry, "label"), 80);
  if (!label) return std::nullopt;
  return ChoiceOption{*label, cutValue(jsonFind(entry, "hint"), 160)};
}

}  // namespace

std::optional<ChoiceQuestion> ChoiceQuestion::parse(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  ChoiceQuestion q;
  auto text = cutValue(jsonFind(entry, "q"), 200);
  if (!text) return std::nullopt;
  q.q = *text;
  const auto mode = jsonString(entry, "mode");
  q.mode = mode && (*mode == QLatin1String("multi") || *mode == QLatin1String("rank")) ? *mode
                                                                                         : QStringLiteral("single");
  if (const Json* options = jsonFind(entry, "options"); options && options->is_array()) {
    for (const Json& o : *options) {
      if (auto option = optionOf(o)) q.options.push_back(std::move(*option));
      if (int(q.options.size()) >= ChoiceBlock::kMaxOptions) break;
    }
  }
  const Json* other = jsonFind(entry, "other");
  q.other = !q.isRank() && !(other && other->is_boolean() && !other->get<bool>());
  const int n = int(q.options.size());
  if (n < 2 && !(n >= 1 && q.other)) return std::nullopt;
  const int bound = n + (q.other ? 1 : 0);
  const auto max = jsonInteger(entry, "max");
  q.max = max ? int(std::clamp<qint64>(*max, 1, bound)) : bound;
  const auto min = jsonInteger(entry, "min");
  q.min = min ? int(std::clamp<qint64>(*min, 1, q.max)) : 1;
  return q;
}

std::optional<ChoiceBlock> ChoiceBlock::parse(const QString& body) {
  const Json json = jsonParseOrDiscarded(body);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const Json* questions = jsonFind(json, "questions");
  if (!questions || !questions->is_array()) return std::nullopt;
  ChoiceBlock block;
  for (const Json& entry : *questions) {
    if (auto q = ChoiceQuestion::parse(entry)) block.questions.push_back(std::move(*q));
    if (int(block.questions.size()) >= kMaxQuestions) break;
  }
  if (block.questions.empty()) return std::nullopt;
  block.title = cutValue(jsonFind(json, "title"), 120);
  block.submit = cutValue(jsonFind(json, "submit"), 30).value_or(QStringLiteral("Отправить"));
  const Json* skip = jsonFind(json, "skip");
  block.skip = !(skip && skip->is_boolean() && !skip->get<bool>());
  return block;
}

QString choiceAnswerText(const ChoiceQuestion& question, const std::vector<int>& ranking, const QString& free,
                         const std::vector<int>& picked) {
  const int n = int(question.options.size());
  QStringList parts;
  if (question.isRank()) {
    int place = 1;
    for (int i : ranking)
      if (i >= 0 && i < n) parts << QStringLiteral("%1) %2").arg(place++).arg(question.options[std::size_t(i)].label);
    return parts.join(QStringLiteral(", "));
  }
  for (int i : picked)
    if (i >= 0 && i < n) parts << question.options[std::size_t(i)].label;
  const QString own = jsTrim(free);
  if (!own.isEmpty()) parts << own;
  return parts.join(QStringLiteral(", "));
}

QString choiceMessage(const ChoiceBlock& block, const QStringList& answers) {
  if (block.questions.size() == 1) return answers.value(0);
  QStringList lines;
  for (std::size_t i = 0; i < block.questions.size(); ++i)
    lines << block.questions[i].q + QStringLiteral(" — ") + answers.value(qsizetype(i));
  return lines.join(QLatin1Char('\n'));
}

QString choiceSummary(const QStringList& answers) {
  return answers.size() == 1 ? answers.front() : answers.join(QStringLiteral(" · "));
}

}  // namespace forms
