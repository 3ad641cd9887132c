#pragma once

// The card of "velmora-quiz" blocks: the title, then the quiz (one question
// at a time, the outcome at once, the score and a request to explain the
// mistakes) or the flash cards (turned over with a perspective flip, marked
// known or to see again, pass after pass).

#include <QImage>
#include <QTimer>
#include <map>
#include <memory>
#include <optional>

#include "picks/quiz.h"
#include "reply/reply_body.h"
#include "ui/blocks/keyed_card.h"

namespace md {
struct BuildContext;
}

namespace picks {

// A card of fixed height turned about its vertical centre line by value × π,
// seen in perspective; each face is painted once into a picture and drawn
// from it under the transform.
class FlipCard : public feed::Block {
 public:
  static constexpr qreal kHeight = 230, kRadius = 18, kPerspective = 0.0012;
  FlipCard(feed::BlockPtr front, feed::BlockPtr back, QString key);
  void setValue(qreal v);
  qreal value() const { return _value; }
  // The face that shows at the value: the back above 0.5.
  bool backShown() const { return _value > 0.5; }
  // The transform of a face at the value for a card of `size` at `at`.
  static QTransform transformAt(qreal value, QSizeF size, QPointF at);
  // Paints the face flat, without the picture or the transform (the benchmark's baseline).
  void paintFlat(QPainter& p, QPointF at, const feed::PaintEnv& env) const;
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  QString plainText() const override;
  std::function<void()> tap;

 protected:
  QSizeF layout(qreal width) override;

 private:
  void _paintFace(QPainter& p, QPointF at, bool back, const feed::PaintEnv& env) const;
  const QImage& _picture(bool back, const feed::PaintEnv& env) const;
  feed::BlockPtr _front, _back;
  QString _key;
  qreal _value = 0;
  mutable std::map<bool, QImage> _pictures;
  mutable quint64 _pictureFor = 0;
};

class QuizBlockView : public feed::KeyedCard {
 public:
  static constexpr int kFlipMs = 250;
  // Tests set it; none: the platform's setting.
  static std::optional<bool> reduceMotion;

  QuizBlockView(feed::RichBlockContext env, std::shared_ptr<const QuizBlock> block);
  const QuizBlock& block() const { return *_block; }
  const QuizRun* quiz() const { return _quiz.get(); }
  const CardsRun* cards() const { return _cards.get(); }
  bool reviewSent() const { return _sent; }
  qreal flip() const { return _flip; }
  bool flipRunning() const { return _flipTimer && _flipTimer->isActive(); }
  // Whether the shown card counts as turned (past half way, or turning).
  bool turned() const { return _flip > 0.5 || flipRunning(); }
  // Texts shown at the last layout, by key ("quiz-count", "cards-end", ...).
  const std::map<QString, QString>& texts() const { return _texts; }
  bool shows(const QString& key) const { return _actions.count(key) || _texts.count(key); }
  // Runs the action behind a key; false when none is shown.
  using feed::KeyedCard::press;
  QString plainText() const override;

 private:
  void _build(qreal width) override;
  feed::BlockPtr _quizScreen(qreal width);
  feed::BlockPtr _resultScreen();
  feed::BlockPtr _cardScreen(qreal width);
  feed::BlockPtr _endScreen();
  void _turn();
  void _tick();
  QCoro::Task<> _review();

  feed::RichBlockContext _env;
  std::shared_ptr<const QuizBlock> _block;
  std::unique_ptr<QuizRun> _quiz;
  std::unique_ptr<CardsRun> _cards;
  bool _sent = false;
  qreal _flip = 0, _flipFrom = 0, _flipTo = 0;
  qint64 _flipStart = 0;
  std::unique_ptr<QTimer> _flipTimer;
  std::shared_ptr<FlipCard> _card;
  int _cardIndex = -1, _cardPass = 0;
  std::map<QString, QString> _texts;
};

feed::BlockPtr buildQuizBlock(const md::BuildContext& context, const feed::RichBlockContext& env, const QString& body);

}  // namespace picks
