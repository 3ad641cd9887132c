#include "model_picker/consilium_live.h"

#include <QPainter>
#include <algorithm>

#include "model_picker/consilium_marks.h"
#include "reply/rich_blocks.h"
#include "reply/rich_elements.h"
#include "state/models_face.h"
#include "state/live_turn.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace {

bool activeStage(const QString& stage) {
  return stage == QLatin1String("answers") || stage == QLatin1String("assess") || stage == QLatin1String("review") ||
         stage == QLatin1String("verdict");
}

}  // namespace

// What the consilium does now; while a stage runs it breathes on the shared pulse.
class ConsiliumStageLine : public feed::TextBlock {
 public:
  ConsiliumStageLine(const QString& s, const QColor& color, bool pulse)
      : feed::TextBlock(s, rich::richCaption(), color, 1) {
    if (pulse) _pulse = std::make_unique<rich::Pulse>(this);
  }
  bool pulsing() const { return bool(_pulse); }
  qreal opacity(const feed::PaintEnv& env) const { return _pulse ? _pulse->opacity(env) : 1; }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    p.save();
    p.setOpacity(p.opacity() * opacity(env));
    feed::TextBlock::paint(p, at, env);
    p.restore();
  }

 private:
  std::unique_ptr<rich::Pulse> _pulse;
};

namespace {

feed::BlockPtr spinBlock() {
  return std::make_shared<feed::PaintedBlock>(
      [](qreal) { return QSizeF(12, 12); },
      [](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
        const AppTokens& t = env.tokens ? *env.tokens : AppTokens::of(nullptr);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        if (env.reducedMotion) {
          p.setPen(Qt::NoPen);
          p.setBrush(t.accent);
          p.drawEllipse(r.center(), 3, 3);
        } else {
          paintSpinner(p, r.adjusted(0.75, 0.75, -0.75, -0.75), 0.3, t.accent, 1.5);
        }
        p.restore();
      });
}

}  // namespace

ConsiliumLive::ConsiliumLive(ModelsFace state, std::shared_ptr<const LiveTurn> turn, Clock clock)
    : _state(std::move(state)), _turn(std::move(turn)), _clock(std::move(clock)) {
  if (!_clock) _clock = [] { return QDateTime::currentDateTime(); };
  _timer = std::make_unique<QTimer>();
  _timer->setInterval(1000);
  QObject::connect(_timer.get(), &QTimer::timeout, _timer.get(), [this] { tick(); });
  _timer->start();
  _rebuild();
}

ConsiliumLive::~ConsiliumLive() { _timer->stop(); }

QString ConsiliumLive::clockText(qint64 seconds) {
  seconds = std::max<qint64>(seconds, 0);
  return QString::number(seconds / 60) + u':' + QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

ConsiliumLive::Shown ConsiliumLive::shownOf(const Json& status, qint64 elapsedSeconds, const Json& models) {
  Shown s;
  if (!status.is_object()) return s;
  s.empty = false;
  const ConsiliumState st = ConsiliumState::fromJson(status);
  s.clock = clockText(elapsedSeconds);
  const bool final = st.stage == QLatin1String("verdict") || st.stage == QLatin1String("done");
  s.title = final ? QStringLiteral("Консилиум · Итог")
                  : QStringLiteral("Консилиум · Раунд ") + QString::number(st.round) + QStringLiteral(" из ") +
                        QString::number(st.roundsMax);
  const bool active = activeStage(st.stage);
  const int total = std::max(st.roundsMax, 1);
  for (int i = 0; i < total; ++i) {
    const qint64 current = qint64(st.round) - 1;
    s.segments.push_back(active && i == current ? Segment::current : i < current ? Segment::done : Segment::ahead);
  }
  s.stage = stageWord(st.stage);
  s.pulse = active && !s.stage.isEmpty();
  const bool review = st.inReview();
  for (const ConsiliumSeat& seat : st.seats) {
    SeatLine l;
    l.letter = seat.letter;
    l.name = consiliumModelIn(models, seat.model);
    l.effort = effortBadgeText(consiliumMaxEffort(models, seat.model, seat.effort));
    l.word = seatWord(seat, review);
    l.failed = seat.status == QLatin1String("failed");
    l.writing = seat.status == QLatin1String("writing");
    if (!l.failed) {
      if (seat.position)
        l.caption = *seat.position;
      else if (l.writing && seat.preview)
        l.caption = *seat.preview;
    }
    s.seats.push_back(std::move(l));
  }
  if (const auto a = st.agreement()) {
    s.agreement = agreementLine(a->groups);
    if (!s.agreement.isEmpty() && a->crux) s.crux = *a->crux;
  }
  return s;
}

qreal ConsiliumLive::stageOpacity(const feed::PaintEnv& env) const {
  return _stage ? _stage->opacity(env) : 1;
}

bool ConsiliumLive::stagePulsing() const { return _stage && _stage->pulsing(); }

void ConsiliumLive::tick() {
  _rebuild();
  markDirty();
}

void ConsiliumLive::_rebuild() {
  const Json status = _turn ? _turn->consilium : Json();
  qint64 elapsed = 0;
  if (_turn && _turn->startedAt.isValid()) elapsed = _turn->startedAt.msecsTo(_clock()) * 1000 / 1000000;
  _shown = shownOf(status, elapsed, _state ? _state.modelList() : Json::array());
  if (_shown.empty) {
    _stage.reset();
    _content = std::make_shared<feed::SpaceBlock>(QSizeF(0, 0));
    adopt(*_content);
    return;
  }
  const AppTokens& t = AppTokens::of(nullptr);
  using consilium::keyed;
  using consilium::line;
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 10);
  auto head = std::make_shared<consilium::RowBlock>(8);
  head->add(consilium::icon(QStringLiteral("users"), 16, t.text2));
  head->add(line(_shown.title, rich::richLabel(), t.text), true);
  head->add(keyed(line(_shown.clock, AppText::tnum(rich::richCaption()), t.text3), QStringLiteral("consilium-clock")));
  column->add(head);

  const std::vector<Segment> segments = _shown.segments;
  column->add(keyed(std::make_shared<feed::PaintedBlock>(
                        [](qreal w) { return QSizeF(w, 4); },
                        [segments](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
                          const AppTokens& tk = env.tokens ? *env.tokens : AppTokens::of(nullptr);
                          const qreal n = qreal(segments.size());
                          const qreal w = (r.width() - 4 * (n - 1)) / n;
                          p.save();
                          p.setRenderHint(QPainter::Antialiasing);
                          for (std::size_t i = 0; i < segments.size(); ++i) {
                            const QColor c = segments[i] == Segment::current ? tk.accent
                                             : segments[i] == Segment::done  ? tk.text3
                                                                             : tk.fill;
                            p.fillPath(roundedRect(QRectF(r.left() + qreal(i) * (w + 4), r.top(), w, 4), 2), c);
                          }
                          p.restore();
                        }),
                    QStringLiteral("consilium-strip")),
              8);
  // The same stage keeps its line, so the pulse goes on (or stays where it
  // stopped under reduced motion) across the ticks.
  if (_shown.stage.isEmpty())
    _stage.reset();
  else if (!_stage || _stage->text() != _shown.stage || _stage->pulsing() != _shown.pulse)
    _stage = std::make_shared<ConsiliumStageLine>(_shown.stage, t.text2, _shown.pulse);
  if (_stage) column->add(keyed(_stage, QStringLiteral("consilium-stage")), 8);
  for (const SeatLine& seat : _shown.seats) {
    auto top = std::make_shared<consilium::RowBlock>(6);
    top->add(line(seat.name + (seat.effort.isEmpty() ? QString() : QStringLiteral(" · ") + seat.effort),
                  rich::richLabel(), seat.failed ? t.text3 : t.text),
             true);
    if (seat.writing) top->add(spinBlock());
    top->add(line(seat.word, rich::richCaption(), seat.failed ? t.text3 : t.text2));
    auto text = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 2);
    text->add(top);
    if (!seat.caption.isEmpty()) text->add(line(seat.caption, rich::richCaption(), t.text3));
    auto row = std::make_shared<consilium::RowBlock>(10);
    row->add(std::make_shared<SeatBadge>(seat.letter, 24, seat.failed));
    row->add(text, true);
    column->add(keyed(row, QStringLiteral("consilium-seat-") + seat.letter), 8);
  }
  if (!_shown.agreement.isEmpty()) {
    auto agree = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 4);
    agree->add(std::make_shared<feed::PaintedBlock>(
        [](qreal w) { return QSizeF(w, 1); },
        [](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
          p.fillRect(r, (env.tokens ? *env.tokens : AppTokens::of(nullptr)).divider);
        }));
    agree->add(line(_shown.agreement, rich::richCaption(), t.text2), 6);
    if (!_shown.crux.isEmpty()) agree->add(consilium::text(_shown.crux, rich::richCaption(), t.text3, 2));
    column->add(keyed(agree, QStringLiteral("consilium-agreement")));
  }
  _content = std::make_shared<ConsiliumFrame>(keyed(column, QStringLiteral("consilium-live")));
  adopt(*_content);
}

QSizeF ConsiliumLive::layout(qreal width) { return _content->size(width); }

void ConsiliumLive::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  feed::WrapperBlock::paint(p, at, env);
}
