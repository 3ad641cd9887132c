// The running reply's row: its work log, the streamed text and the clock.

#include <algorithm>

#include "chat/chat_state.h"
#include "reply/reply_slots.h"
#include "chat/live_clock.h"
#include "core/js_text.h"
#include "feed/message_parts.h"
#include "feed/reply_labels.h"
#include "machines/machine_chips.h"
#include "picker/consilium_live.h"
#include "state/activity.h"
#include "state/live_turn.h"
#include "steps/work_log.h"

namespace {

std::vector<Json> actionsBySeq(const LiveTurn& live) {
  std::vector<Json> out;
  out.reserve(live.actions.size());
  for (const auto& [id, action] : live.actions) out.push_back(action);
  const auto seq = [](const Json& a) { return jsonInteger(a, "seq").value_or(0); };
  std::stable_sort(out.begin(), out.end(), [&](const Json& a, const Json& b) { return seq(a) < seq(b); });
  return out;
}

Json listOf(std::vector<Json> actions) {
  Json out = Json::array();
  for (Json& a : actions) out.push_back(std::move(a));
  return out;
}

feed::BlockPtr indented(feed::BlockPtr child, qreal left, qreal top = 0) {
  feed::BoxBlock::Look look;
  look.padding = QMarginsF(left, top, 0, 0);
  look.stretch = true;
  return std::make_shared<feed::BoxBlock>(std::move(child), look);
}

// The streamed text cut where paragraphs end (outside code fences): the
// finished ones in pieces of about 4,000 characters, then the growing rest.
QStringList liveTextPieces(const QString& text) {
  QStringList pieces;
  qsizetype from = 0, cut = 0;
  bool inFence = false;
  qsizetype line = 0;
  while (line < text.size()) {
    qsizetype end = text.indexOf(u'\n', line);
    if (end < 0) break;
    const QStringView l = QStringView(text).mid(line, end - line);
    if (l.startsWith(QLatin1String("```")) || l.startsWith(QLatin1String("~~~"))) inFence = !inFence;
    // A blank line outside a fence ends a paragraph.
    if (!inFence && l.isEmpty() && end + 1 < text.size()) {
      cut = end + 1;
      if (cut - from >= 4000) {
        pieces << text.mid(from, cut - from);
        from = cut;
      }
    }
    line = end + 1;
  }
  if (cut > from) pieces << text.mid(from, cut - from);
  pieces << text.mid(std::max(from, cut));
  return pieces;
}

}  // namespace

feed::BlockPtr ChatState::_liveMessage() {
  AppState* state = _view.state;
  const QString id = state && state->live ? state->live->id : QString();
  if (!_liveHolder || _liveHolderId != id) {
    _liveHolderId = id;
    _liveItems = std::make_shared<steps::TimelineCache>();
    QPointer<ChatState> self(this);
    _liveHolder = std::make_shared<steps::LiveBlock>();
    _liveHolder->setMake([self]() -> feed::BlockPtr { return self ? self->_liveBody() : nullptr; });
  } else {
    _liveHolder->rebuild();
  }
  _keepLiveClock();
  return _liveHolder;
}

void ChatState::_liveTick() {
  AppState* state = _view.state;
  // A tick rebuilds the live row alone; a reply the feed has no row for yet
  // comes with the next build.
  if (_liveHolder && state && state->live && state->live->id == _liveHolderId) _liveHolder->rebuild();
  else scheduleBuild();
}

feed::BlockPtr ChatState::_liveExtra(const LiveTurn& live) {
  AppState* state = _view.state;
  if (!state || state->live.get() != &live || !live.consilium.is_object()) return nullptr;
  return std::make_shared<ConsiliumLive>(state, state->live, clock);
}

feed::BlockPtr ChatState::_liveBody() {
  AppState* state = _view.state;
  if (!state || !state->live) return nullptr;
  if (_assistantMode()) return _assistantLive();
  const std::shared_ptr<const LiveTurn> live = state->live;
  const QString scope = live->id + QStringLiteral("|live");
  bool note = false;
  // What the log shows: a text delta alone changes none of it, and the log
  // made for it last time serves again.
  QByteArray print = QByteArray::number(quintptr(live.get())) + ':' + QByteArray::number(live->actions.revision()) +
                     ':' + state->activityView.name().toLatin1() + ';';
  for (const auto& [n, step] : live->steps) {
    if (!step.thinking() && !jsTrim(step.text).isEmpty()) note = true;
    print += QByteArray::number(n) + ',' + step.kind.toUtf8() + ',' + QByteArray::number(step.after) + ',' +
             QByteArray::number(step.text.size()) + ',' + QByteArray::number(qHash(step.text)) + ',' +
             QByteArray::number(step.secs.value_or(-1)) + ',' + QByteArray::number(step.textLen.value_or(-1)) + ';';
  }
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 4);
  if (!live->actions.empty() || !live->steps.empty()) {
    col->add(_liveItems->takeWhole(QStringLiteral("timeline"), print, [&] {
      std::vector<ActivityStep> stepList;
      stepList.reserve(live->steps.size());
      for (const auto& [n, step] : live->steps) stepList.push_back(step);
      const StepEnv env = StepEnv::of(*state, this, _stepStates);
      const feed::RowContext& c = _rowCtx;
      const steps::NoteBuilder notes = [c](const QString& text, const QString& key) {
        return feed::parts::markdown(text, key, Json::object(), true, c);
      };
      return steps::activityTimeline(state, env, buildTimeline(stepList, listOf(actionsBySeq(*live))), notes, scope,
                                     true, _liveItems.get());
    }));
  }
  if (live->consilium.is_object())
    if (feed::BlockPtr extra = _liveExtra(*live)) col->add(extra);
  if (!note && !live->text.isEmpty()) {
    // Finished paragraphs keep their laid-out blocks; only the growing end is made anew.
    auto text = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 12);
    const QStringList pieces = liveTextPieces(live->text);
    const feed::RowContext& c = _rowCtx;
    for (int i = 0; i < pieces.size(); ++i) {
      const QString& piece = pieces[i];
      if (piece.isEmpty()) continue;
      const auto make = [&] { return feed::parts::markdown(piece, scope, Json::object(), true, c); };
      if (i + 1 == pieces.size()) text->add(make());
      else text->add(_liveItems->take(QStringLiteral("text-") + QString::number(i),
                                      QByteArray::number(piece.size()) + ':' + QByteArray::number(qHash(piece)), make));
    }
    col->add(text, std::nullopt, feed::Cross::start);
  }
  LiveModelFacts facts;
  facts.chosenModel = state->modelChosen ? state->chosenModel : std::nullopt;
  facts.model = live->model;
  facts.routeFacts = live->routeMeta;
  facts.consilium = live->consilium.is_object();
  auto clockRow = std::make_shared<LiveClock>(live, liveModelLabel(state->modelList(), facts), clock);
  _liveClockRow = clockRow;
  col->add(std::make_shared<feed::NoSelectBlock>(indented(clockRow, 5)));
  if (const auto link = rich::replyExtras().liveSummaryLink)
    if (feed::BlockPtr b = link(feed::parts::replyEnv(Json::object(), scope, true, _rowCtx), qint64(live->actions.size())))
      col->add(std::make_shared<feed::NoSelectBlock>(indented(b, 5)));
  // Where the turn runs, last.
  if (machines::saysWhere(*state)) col->add(indented(std::make_shared<machines::LivePlace>(state), 5));
  _liveItems->sweep();
  feed::BoxBlock::Look look;
  look.padding = QMarginsF(2, 6, 2, 6);
  look.stretch = true;
  return std::make_shared<feed::BoxBlock>(col, look);
}

feed::BlockPtr ChatState::_assistantLive() {
  AppState* state = _view.state;
  if (!state || !state->live) return nullptr;
  const LiveTurn& live = *state->live;
  const QString scope = live.id + QStringLiteral("|live");
  QStringList notes;
  for (const auto& [n, step] : live.steps)
    if (step.kind == u"text" && !jsTrim(step.text).isEmpty()) notes << jsTrim(step.text);
  const QString text = notes.isEmpty() ? live.text : notes.join(QStringLiteral("\n\n"));
  std::vector<Json> cards;
  bool otherWaits = false;
  for (const Json& a : actionsBySeq(live)) {
    if (!AppState::isActionAwaitingDecision(a)) continue;
    const QString tool = jsonString(a, "tool").value_or(QString());
    if (tool == u"ask_user_input" || tool == u"vault_request" || tool == u"browser_handoff") cards.push_back(a);
    else otherWaits = true;
  }
  // Bubbles and blocks as they stream; a reply that may still be a silent one shows nothing yet.
  feed::BlockPtr body = feed::assistantLiveBody(text, scope, _rowCtx);
  const bool hasText = bool(body);
  if (!hasText && cards.empty()) {
    if (otherWaits) return std::make_shared<feed::SpaceBlock>(QSizeF(0, 0));
    return std::make_shared<feed::NoSelectBlock>(feed::noteRow(QStringLiteral("…")));
  }
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  if (!cards.empty()) {
    const StepEnv env = StepEnv::of(*state, this, _stepStates);
    col->add(steps::activityTimeline(state, env, buildTimeline({}, listOf(cards)), {}, scope, true));
  }
  if (hasText) col->add(body, 8);
  return col;
}
