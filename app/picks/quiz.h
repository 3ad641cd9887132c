#pragma once

// Self-tests of replies ("velmora-quiz"): a multiple-choice quiz or a deck of
// flash cards, and the runs through them (picks and score; passes through
// the deck). Nothing is stored: a run lives as long as its view.
// Model only: core and Qt Core.

#include <QString>
#include <optional>
#include <set>
#include <vector>

namespace picks {

struct QuizQuestion {
  QString question;              // at most 400
  std::vector<QString> options;  // 2..6, each at most 200
  int answer = 0;                // within the options
  std::optional<QString> explanation;  // at most 600
};

struct QuizCard {
  QString front, back;  // at most 300 and 500
};

struct QuizBlock {
  std::optional<QString> title;
  bool cardsMode = false;
  std::vector<QuizQuestion> questions;  // 1..30 in quiz mode
  std::vector<QuizCard> cards;          // 1..30 in cards mode

  static std::optional<QuizBlock> parse(const QString& body);
};

class QuizRun {
 public:
  explicit QuizRun(const QuizBlock& block);
  const QuizQuestion& current() const { return _block->questions[std::size_t(_index)]; }
  int index() const { return _index; }
  int count() const { return int(_block->questions.size()); }
  bool done() const { return _done; }
  std::optional<int> pickOf(int question) const { return _picks[std::size_t(question)]; }
  bool isLastQuestion() const { return _index + 1 == count(); }
  // Records the current question's pick once; a second pick is ignored.
  void pick(int option);
  void next();
  int score() const;
  std::vector<int> wrong() const;
  void restart();
  // "Объясни подробнее: …" over the wrong answers.
  QString reviewText() const;
  // "Отлично, без ошибок!", "Стоит повторить" or "Хороший результат".
  QString verdict() const;

 private:
  const QuizBlock* _block;
  std::vector<std::optional<int>> _picks;
  int _index = 0;
  bool _done = false;
};

class CardsRun {
 public:
  explicit CardsRun(int count);
  void restart();
  int card() const { return _queue[std::size_t(_position)]; }
  bool roundDone() const { return _position >= int(_queue.size()); }
  void mark(bool known);
  void repeatUnknown();
  int count() const { return _count; }
  int position() const { return _position; }
  int queueLength() const { return int(_queue.size()); }
  int pass() const { return _pass; }
  const std::set<int>& known() const { return _known; }
  const std::vector<int>& again() const { return _again; }

 private:
  int _count;
  std::vector<int> _queue;
  int _position = 0;
  std::set<int> _known;
  std::vector<int> _again;
  int _pass = 1;
};

// "карточка", "карточки" or "карточек" for n.
QString cardsWord(qint64 n);

}  // namespace picks
