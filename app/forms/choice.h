#pragma once

// The choice block of a reply: up to five questions with ready answers, read
// from the fence body, and the texts an answer sends into the chat.
//
//   auto block = forms::ChoiceBlock::parse(body);
//   QString text = forms::choiceMessage(*block, answers);

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/json.h"

namespace forms {

struct ChoiceOption {
  QString label;
  std::optional<QString> hint;
};

struct ChoiceQuestion {
  QString q;
  QString mode;  // "single", "multi" or "rank"
  std::vector<ChoiceOption> options;
  bool other = false;
  int min = 1, max = 1;

  bool isMulti() const { return mode == QLatin1String("multi"); }
  bool isRank() const { return mode == QLatin1String("rank"); }
  static std::optional<ChoiceQuestion> parse(const Json& entry);
};

struct ChoiceBlock {
  std::optional<QString> title;
  std::vector<ChoiceQuestion> questions;
  QString submit;
  bool skip = true;

  static constexpr int kMaxQuestions = 5, kMaxOptions = 12;
  static std::optional<ChoiceBlock> parse(const QString& body);
};

// The answer of one question: the ranking in "rank" mode, else the picked
// labels in picking order and the trimmed free text.
QString choiceAnswerText(const ChoiceQuestion& question, const std::vector<int>& ranking, const QString& free,
                         const std::vector<int>& picked);
// One answer alone, or "q — answer" lines.
QString choiceMessage(const ChoiceBlock& block, const QStringList& answers);
// The line the block shows once sent.
QString choiceSummary(const QStringList& answers);

inline QString choiceSkipMessage() { return QStringLiteral("Пропусти вопросы — выбери сам разумные варианты."); }
inline QString choiceSkipSummary() { return QStringLiteral("Пропущено — выберу сам"); }

}  // namespace forms
