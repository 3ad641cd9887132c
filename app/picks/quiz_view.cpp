#include "picks/quiz_view.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <chrono>

#include "picks/parts.h"
#include "platform/async.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_elements.h"
#include "reply_cards/card_parts.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"

namespace picks {

std::optional<bool> QuizBlockView::reduceMotion;

namespace {

using reply_cards::PillLook;
using reply_cards::pillBlock;
using reply_cards::rowBlock;
using reply_cards::spreadRow;

const AppTokens& tokens() { return AppTokens::of(nullptr); }

feed::BlockPtr text(const QString& s, const TextStyle& style, QColor color, int lines = 0,
                    Qt::Alignment align = Qt::AlignLeft) {
  auto t = std::make_shared<feed::TextBlock>(s, style, color, lines);
  t->setAlign(align);
  return t;
}

feed::BlockPtr icon(const QString& name, qreal size, QColor color, qreal stroke = 1.75) {
  return std::make_shared<rich::RichIcon>(name, size, color, stroke);
}

feed::BlockPtr space(qreal h) { return std::make_shared<feed::SpaceBlock>(QSizeF(0, h)); }

// A thin bar of `value` (0..1) in the accent on the faint track.
feed::BlockPtr progressBar(qreal value) {
  const QColor track = tokens().fill, accent = tokens().accent;
  return std::make_shared<feed::PaintedBlock>(
      [](qreal w) { return QSizeF(w, 4); },
      [value, track, accent](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(track);
        p.drawRoundedRect(r, 2, 2);
        p.setBrush(accent);
        p.drawRoundedRect(QRectF(r.topLeft(), QSizeF(r.width() * std::clamp(value, 0.0, 1.0), r.height())), 2, 2);
        p.restore();
      });
}

bool reduced() {
  if (QuizBlockView::reduceMotion) return *QuizBlockView::reduceMotion;
  return AppMotion::reduce(nullptr);
}

qreal easeInOut(qreal t) { return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2; }

}  // namespace

// ---- The flip card -------------------------------------------------------------------

FlipCard::FlipCard(feed::BlockPtr front, feed::BlockPtr back, QString key)
    : _front(std::move(front)), _back(std::move(back)), _key(std::move(key)) {}

void FlipCard::setValue(qreal v) {
  if (_value == v) return;
  _value = v;
  markDirty(false);
}

QSizeF FlipCard::layout(qreal width) {
  _front->size(std::max<qreal>(0, width - 40));
  _back->size(std::max<qreal>(0, width - 40));
  _pictures.clear();
  return QSizeF(width, kHeight);
}

QTransform FlipCard::transformAt(qreal value, QSizeF size, QPointF at) {
  const qreal angle = value * M_PI - (value > 0.5 ? M_PI : 0);
  const qreal c = std::cos(angle), s = std::sin(angle);
  const QPointF centre = at + QPointF(size.width() / 2, size.height() / 2);
  const QTransform turn(c, 0, -kPerspective * s, 0, 1, 0, 0, 0, 1);
  return QTransform::fromTranslate(-centre.x(), -centre.y()) * turn * QTransform::fromTranslate(centre.x(), centre.y());
}

void FlipCard::_paintFace(QPainter& p, QPointF at, bool back, const feed::PaintEnv& env) const {
  const AppTokens& t = env.tokens ? *env.tokens : tokens();
  const QRectF r(at, lastSize());
  QColor border = back ? t.accent : t.border;
  if (back) border.setAlphaF(0.4);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(border, 1));
  p.setBrush(back ? t.accentTint : t.inset());
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  QPainterPath clip;
  clip.addRoundedRect(r, kRadius, kRadius);
  p.setClipPath(clip, Qt::IntersectClip);
  const feed::BlockPtr& face = back ? _back : _front;
  const QSizeF s = face->lastSize();
  const QPointF inner(at.x() + 20, at.y() + std::max<qreal>(16, (r.height() - s.height()) / 2));
  face->paint(p, inner, env.shifted(inner - at));
  p.restore();
}

const QImage& FlipCard::_picture(bool back, const feed::PaintEnv& env) const {
  const quint64 key = quint64(lastSize().width()) << 32 ^ quint64(env.dpr * 100) ^ quint64(quintptr(env.tokens)) << 8;
  if (_pictureFor != key) {
    _pictures.clear();
    _pictureFor = key;
  }
  auto it = _pictures.find(back);
  if (it == _pictures.end()) {
    QImage image((lastSize() * env.dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(env.dpr);
    image.fill(Qt::transparent);
    QPainter ip(&image);
    feed::PaintEnv flat = env;
    flat.accessible = nullptr;
    flat.mouse.reset();
    _paintFace(ip, QPointF(0, 0), back, flat);
    ip.end();
    it = _pictures.emplace(back, std::move(image)).first;
  }
  return it->second;
}

void FlipCard::paintFlat(QPainter& p, QPointF at, const feed::PaintEnv& env) const { _paintFace(p, at, backShown(), env); }

void FlipCard::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const bool back = backShown();
  // Both faces come from their pictures, made at the first paint, so a turn only transforms them.
  const QImage& picture = _picture(back, env);
  if (_value == 0 || _value == 1) {
    p.drawImage(QRectF(at, lastSize()), picture);
  } else {
    p.save();
    // The near edge grows in perspective: kept within the card's column, free above and below.
    const QSizeF s = lastSize();
    p.setClipRect(QRectF(at.x(), at.y() - s.height() / 2, s.width(), s.height() * 2), Qt::IntersectClip);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setTransform(transformAt(_value, lastSize(), at), true);
    p.drawImage(QRectF(at, lastSize()), picture);
    p.restore();
  }
  feed::AccessibleNode node;
  node.key = _key;
  node.name = QStringLiteral("Перевернуть карточку");
  node.description = (back ? _back : _front)->plainText();
  node.press = tap;
  env.noteAccessible(std::move(node), QRectF(QPointF(), lastSize()));
}

std::optional<feed::Hit> FlipCard::hitTest(QPointF point) const {
  if (!QRectF(QPointF(), lastSize()).contains(point)) return std::nullopt;
  feed::Hit h;
  h.key = _key;
  h.tooltip = QStringLiteral("Перевернуть карточку");
  h.rect = QRectF(QPointF(), lastSize());
  const auto fn = tap;
  h.press = [fn](QPoint, QRect) {
    if (fn) fn();
  };
  return h;
}

QString FlipCard::plainText() const { return (backShown() ? _back : _front)->plainText(); }

// ---- The card ------------------------------------------------------------------------------

namespace {

// A painted button: primary on ink, secondary outlined, tonal on the fill.
enum class Kind { primary, secondary };

feed::BlockPtr button(const QString& label, const QString& iconName, Kind kind, const QString& key,
                      std::function<void()> act, std::map<QString, std::function<void()>>& actions) {
  const AppTokens& t = tokens();
  PillLook look;
  look.radius = 10;
  look.padding = QMarginsF(iconName.isEmpty() ? 14 : 12, 8, 14, 8);
  if (kind == Kind::primary) {
    look.fill = t.ink;
    look.text = t.onInk;
  } else {
    look.border = t.border;
    look.text = t.text;
  }
  actions[key] = act;
  auto press = std::make_shared<feed::PressBlock>(pillBlock(iconName, label, AppText::weight(rich::richLabel(), 600), look),
                                                  key, label, [act](QPoint, QRect) { act(); }, 10);
  press->setAccessible(label);
  return press;
}

feed::BlockPtr centred(feed::BlockPtr child) {
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::centre, 0);
  col->add(std::move(child));
  return col;
}

}  // namespace

QuizBlockView::QuizBlockView(feed::RichBlockContext env, std::shared_ptr<const QuizBlock> block)
    : _env(std::move(env)), _block(std::move(block)) {
  if (_block->cardsMode) _cards = std::make_unique<CardsRun>(int(_block->cards.size()));
  else _quiz = std::make_unique<QuizRun>(*_block);
}

QString QuizBlockView::plainText() const {
  QString out = _block->title ? *_block->title + QLatin1Char('\n') : QString();
  if (_quiz && !_quiz->done()) out += _quiz->current().question;
  if (_cards && !_cards->roundDone()) out += _block->cards[std::size_t(_cards->card())].front;
  return out;
}

void QuizBlockView::_build(qreal width) {
  const AppTokens& t = tokens();
  _texts.clear();
  _actions.clear();
  const qreal inner = std::max<qreal>(0, width - 36);
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  if (_block->title) {
    column->add(text(*_block->title, AppText::weight(rich::richTitle(), 600), t.text));
    column->add(space(12));
  }
  if (_quiz) column->add(_quiz->done() ? _resultScreen() : _quizScreen(inner));
  else column->add(_cards->roundDone() ? _endScreen() : _cardScreen(inner));
  feed::BoxBlock::Look box;
  box.fill = t.card;
  box.border = t.border;
  box.radius = 12;
  box.padding = QMarginsF(18, 18, 18, 18);
  box.stretch = true;
  feed::BoxBlock::Look outer;
  outer.padding = QMarginsF(0, 8, 0, 8);
  outer.stretch = true;
  _content = std::make_shared<feed::BoxBlock>(std::make_shared<feed::BoxBlock>(column, box), outer);
  adopt(*_content);
}

feed::BlockPtr QuizBlockView::_quizScreen(qreal) {
  const AppTokens& t = tokens();
  const QuizRun& run = *_quiz;
  const QuizQuestion& q = run.current();
  const std::optional<int> picked = run.pickOf(run.index());
  std::weak_ptr<feed::Block> weak = weak_from_this();
  const auto self = [weak] { return std::static_pointer_cast<QuizBlockView>(weak.lock()); };
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  const QString count = QStringLiteral("Вопрос %1 из %2").arg(run.index() + 1).arg(run.count());
  _texts[QStringLiteral("quiz-count")] = count;
  const qreal progress = (run.index() + (picked ? 1 : 0)) / qreal(run.count());
  _texts[QStringLiteral("quiz-progress")] = QString::number(progress);
  col->add(spreadRow(text(count, rich::richCaption(), t.text3, 1), progressBar(progress), nullptr, 12, true));
  TextStyle question = AppText::weight(rich::richBody(), 600);
  question.height = 1.4;
  col->add(text(q.question, question, t.text), 12);
  _texts[QStringLiteral("quiz-q")] = q.question;
  for (int i = 0; i < int(q.options.size()); ++i) {
    const bool right = picked && i == q.answer, wrongPick = picked && i == *picked && i != q.answer;
    feed::BoxBlock::Look look;
    look.radius = 14;
    look.padding = QMarginsF(14, 11, 14, 11);
    look.stretch = true;
    look.fill = right ? t.greenTint : wrongPick ? t.redTint : t.card;
    look.border = right ? t.green : wrongPick ? t.red : t.border;
    look.borderWidth = right || wrongPick ? 1.5 : 1;
    const QColor ink = picked && !right && !wrongPick ? t.text3 : t.text;
    feed::BlockPtr mark;
    if (right) mark = icon(QStringLiteral("circle-check"), 20, t.green);
    if (wrongPick) mark = icon(QStringLiteral("circle-x"), 20, t.red);
    if (right) _texts[QStringLiteral("quiz-ok-%1").arg(i)] = q.options[std::size_t(i)];
    if (wrongPick) _texts[QStringLiteral("quiz-bad-%1").arg(i)] = q.options[std::size_t(i)];
    auto row = trailingRow(text(q.options[std::size_t(i)], rich::richBody(), ink), mark, 8);
    auto plate = std::make_shared<feed::BoxBlock>(row, look);
    const QString key = QStringLiteral("quiz-opt-%1").arg(i);
    _texts[key] = q.options[std::size_t(i)] + (right ? QStringLiteral(", верно") : wrongPick ? QStringLiteral(", неверно") : QString());
    if (picked) {
      col->add(plate, 8);
      continue;
    }
    const auto act = [self, i] {
      if (auto v = self()) {
        v->_quiz->pick(i);
        v->_changed();
      }
    };
    _actions[key] = act;
    col->add(std::make_shared<feed::PressBlock>(plate, key, q.options[std::size_t(i)], [act](QPoint, QRect) { act(); }, 14), 8);
  }
  if (picked) {
    if (q.explanation) {
      feed::BoxBlock::Look box;
      box.fill = t.inset();
      box.radius = 12;
      box.padding = QMarginsF(12, 10, 12, 10);
      box.stretch = true;
      col->add(std::make_shared<feed::BoxBlock>(text(*q.explanation, rich::richBody(), t.text2), box), 12);
      _texts[QStringLiteral("quiz-explain")] = *q.explanation;
    }
    const QString label = run.isLastQuestion() ? QStringLiteral("Итог") : QStringLiteral("Далее");
    _texts[QStringLiteral("quiz-next")] = label;
    auto right = std::make_shared<feed::ColumnBlock>(feed::Cross::end, 0);
    right->add(button(label, QStringLiteral("chevron-right"), Kind::primary, QStringLiteral("quiz-next"),
                      [self] {
                        if (auto v = self()) {
                          v->_quiz->next();
                          v->_changed();
                        }
                      },
                      _actions));
    col->add(right, 12);
  }
  return col;
}

feed::BlockPtr QuizBlockView::_resultScreen() {
  const AppTokens& t = tokens();
  const QuizRun& run = *_quiz;
  std::weak_ptr<feed::Block> weak = weak_from_this();
  const auto self = [weak] { return std::static_pointer_cast<QuizBlockView>(weak.lock()); };
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::centre, 6);
  const QString score = QStringLiteral("%1 из %2").arg(run.score()).arg(run.count());
  _texts[QStringLiteral("quiz-score")] = score;
  col->add(text(score, AppText::tnum(AppText::display()), t.text, 1));
  _texts[QStringLiteral("quiz-verdict")] = run.verdict();
  col->add(text(run.verdict(), rich::richBody(), t.text2, 0, Qt::AlignHCenter));
  auto buttons = std::make_shared<feed::WrapBlock>(10, 10, Qt::AlignHCenter);
  buttons->add(button(QStringLiteral("Ещё раз"), QStringLiteral("rotate-ccw"), Kind::secondary, QStringLiteral("quiz-again"),
                      [self] {
                        if (auto v = self()) {
                          v->_quiz->restart();
                          v->_sent = false;
                          v->_changed();
                        }
                      },
                      _actions));
  if (!run.wrong().empty() && _env.send && _env.last && !_env.live) {
    if (!_sent) {
      buttons->add(button(QStringLiteral("Разобрать ошибки"), QStringLiteral("send"), Kind::primary,
                          QStringLiteral("quiz-review"),
                          [self] {
                            if (auto v = self()) platform::quietly(v->_review());
                          },
                          _actions));
    } else {
      _texts[QStringLiteral("quiz-sent")] = QStringLiteral("Отправлено");
      buttons->add(rowBlock({icon(QStringLiteral("check"), 16, t.green),
                             text(QStringLiteral("Отправлено"), rich::richLabel(), t.text2, 1)},
                            6));
    }
  }
  col->add(buttons, 12);
  return col;
}

QCoro::Task<> QuizBlockView::_review() {
  _sent = true;
  _changed();
  const auto send = _env.send;
  const QString request = _quiz->reviewText();
  std::weak_ptr<feed::Block> weak = weak_from_this();
  auto sending = send(request);
  const bool ok = co_await std::move(sending);
  auto self = std::static_pointer_cast<QuizBlockView>(weak.lock());
  if (!ok && self) {
    self->_sent = false;
    self->_changed();
  }
}

feed::BlockPtr QuizBlockView::_cardScreen(qreal) {
  const AppTokens& t = tokens();
  const CardsRun& run = *_cards;
  std::weak_ptr<feed::Block> weak = weak_from_this();
  const auto self = [weak] { return std::static_pointer_cast<QuizBlockView>(weak.lock()); };
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  QString count = QStringLiteral("Карточка %1 из %2").arg(run.position() + 1).arg(run.queueLength());
  if (run.pass() > 1) count += QStringLiteral(" · круг %1").arg(run.pass());
  const QString known = QStringLiteral("Знаю: %1 из %2").arg(run.known().size()).arg(run.count());
  _texts[QStringLiteral("cards-count")] = count;
  _texts[QStringLiteral("cards-known")] = known;
  auto countLine = std::make_shared<feed::TextBlock>(count, rich::richCaption(), t.text3, 1);
  countLine->setSingleLine(true);
  col->add(trailingRow(countLine, text(known, rich::richCaption(), t.text3, 1), 12));

  const QuizCard& c = _block->cards[std::size_t(run.card())];
  const auto face = [&](const QString& label, QColor labelColor, const QString& body, const QString& key) {
    auto f = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 8);
    TextStyle small = AppText::weight(rich::richCaption(), 600);
    small.letterSpacing = 0.8;
    f->add(text(label, small, labelColor, 1, Qt::AlignHCenter));
    f->add(text(body, AppText::title(), t.text, 0, Qt::AlignHCenter));
    _texts[key] = body;
    return f;
  };
  // The same card keeps its block across redraws, so a turn finds its faces' pictures made.
  if (!_card || _cardIndex != run.card() || _cardPass != run.pass()) {
    _card = std::make_shared<FlipCard>(face(QStringLiteral("ВОПРОС"), t.text3, c.front, QStringLiteral("card-front")),
                                       face(QStringLiteral("ОТВЕТ"), t.accentText, c.back, QStringLiteral("card-back")),
                                       QStringLiteral("card-flip"));
    _cardIndex = run.card();
    _cardPass = run.pass();
  }
  _texts[QStringLiteral("card-front")] = c.front;
  _texts[QStringLiteral("card-back")] = c.back;
  _card->setValue(_flip);
  const auto turn = [self] {
    if (auto v = self()) v->_turn();
  };
  _card->tap = turn;
  _actions[QStringLiteral("card-flip")] = turn;
  col->add(_card, 12);

  if (turned()) {
    const auto markAs = [self](bool isKnown) {
      if (auto v = self()) {
        if (v->_flipTimer) v->_flipTimer->stop();
        v->_flip = 0;
        v->_cards->mark(isKnown);
        v->_changed();
      }
    };
    auto again = button(QStringLiteral("Ещё раз"), QStringLiteral("rotate-ccw"), Kind::secondary, QStringLiteral("card-again"),
                        [markAs] { markAs(false); }, _actions);
    auto know = button(QStringLiteral("Знаю"), QStringLiteral("check"), Kind::primary, QStringLiteral("card-know"),
                       [markAs] { markAs(true); }, _actions);
    auto pair = std::make_shared<reply_cards::TilesBlock>(true, 10);
    feed::BoxBlock::Look none;
    pair->add(std::make_shared<feed::BoxBlock>(centred(again), none), QStringLiteral("card-again-cell"));
    pair->add(std::make_shared<feed::BoxBlock>(centred(know), none), QStringLiteral("card-know-cell"));
    col->add(pair, 12);
  } else {
    const QString hint = QStringLiteral("Нажмите на карточку, чтобы перевернуть");
    _texts[QStringLiteral("cards-hint")] = hint;
    col->add(text(hint, rich::richCaption(), t.text3, 2, Qt::AlignHCenter), 12);
  }
  return col;
}

feed::BlockPtr QuizBlockView::_endScreen() {
  const AppTokens& t = tokens();
  const CardsRun& run = *_cards;
  std::weak_ptr<feed::Block> weak = weak_from_this();
  const auto self = [weak] { return std::static_pointer_cast<QuizBlockView>(weak.lock()); };
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::centre, 6);
  const bool left = !run.again().empty();
  const QString heading = left ? QStringLiteral("Знаю %1 из %2").arg(run.known().size()).arg(run.count())
                               : QStringLiteral("Всё выучено!");
  const QString line = left ? QStringLiteral("Осталось повторить: %1").arg(run.again().size())
                            : QStringLiteral("Все %1 %2 позади.").arg(run.count()).arg(cardsWord(run.count()));
  _texts[QStringLiteral("cards-end")] = heading;
  _texts[QStringLiteral("cards-left")] = line;
  col->add(text(heading, AppText::tnum(AppText::title()), t.text, 0, Qt::AlignHCenter));
  col->add(text(line, rich::richBody(), t.text2, 0, Qt::AlignHCenter));
  auto buttons = std::make_shared<feed::WrapBlock>(10, 10, Qt::AlignHCenter);
  if (left)
    buttons->add(button(QStringLiteral("Повторить незнакомые (%1)").arg(run.again().size()), QStringLiteral("rotate-ccw"),
                        Kind::primary, QStringLiteral("cards-repeat"),
                        [self] {
                          if (auto v = self()) {
                            v->_flip = 0;
                            v->_cards->repeatUnknown();
                            v->_changed();
                          }
                        },
                        _actions));
  buttons->add(button(QStringLiteral("Сначала"), QString(), Kind::secondary, QStringLiteral("cards-restart"),
                      [self] {
                        if (auto v = self()) {
                          v->_flip = 0;
                          v->_cards->restart();
                          v->_changed();
                        }
                      },
                      _actions));
  col->add(buttons, 12);
  return col;
}

void QuizBlockView::_turn() {
  const qreal target = flipRunning() || _flip == 1 ? 0 : 1;
  if (reduced()) {
    if (_flipTimer) _flipTimer->stop();
    _flip = target;
    _changed();
    return;
  }
  if (!_flipTimer) {
    _flipTimer = std::make_unique<QTimer>();
    _flipTimer->setInterval(16);
    // The timer dies with the card: no tick reaches a card that went.
    QObject::connect(_flipTimer.get(), &QTimer::timeout, _flipTimer.get(), [this] { _tick(); });
  }
  _flipFrom = _flip;
  _flipTo = target;
  _flipStart = _env.clock->monotonicMs();
  _flipTimer->start();
  _changed();
}

void QuizBlockView::_tick() {
  const qreal t = std::clamp((_env.clock->monotonicMs() - _flipStart) / qreal(kFlipMs), 0.0, 1.0);
  _flip = _flipFrom + (_flipTo - _flipFrom) * easeInOut(t);
  if (t >= 1) {
    _flip = _flipTo;
    _flipTimer->stop();
    _changed();
    return;
  }
  if (_card) _card->setValue(_flip);
}

feed::BlockPtr buildQuizBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > rich::parse_cache::kMaxBody) return nullptr;
  auto model = rich::cachedBlockParse<QuizBlock>(QStringLiteral("quiz"), body, &QuizBlock::parse);
  if (!model) return nullptr;
  return std::make_shared<QuizBlockView>(env, model);
}

}  // namespace picks
