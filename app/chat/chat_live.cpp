// The running reply's row: its work log, the streamed text and the clock.

#include <algorithm>

#include "chat/chat_state.h"
#include "reply/markdown_cache.h"
#include "reply/reply_registry.h"
#include "reply/reply_slots.h"
#include "chat/live_clock.h"
#include "chat/live_text_cuts.h"
#include "core/js_text.h"
#include "feed/message_parts.h"
#include "feed/reply_labels.h"
#include "machines/machine_chips.h"
#include "markdown/md_view.h"
#include "model_picker/consilium_live.h"
#include "state/activity.h"
#include "state/live_turn.h"
#include "steps/work_log.h"
#include "ui/blocks/feed_list.h"
#include "ui/tokens/app_text_scale.h"

namespace {

// Whether the steps the log was made from are still the reply's.
bool sameSteps(const std::vector<LiveRowParts::Step>& kept, const std::map<qint64, ActivityStep>& steps) {
  if (kept.size() != steps.size()) return false;
  auto k = kept.begin();
  for (const auto& [n, step] : steps) {
    if (k->n != n || k->after != step.after || k->textLen != step.textLen.value_or(-1) ||
        k->secs != step.secs.value_or(-1) || !sameUnits(k->kind, step.kind) || !sameUnits(k->text, step.text))
      return false;
    ++k;
  }
  return true;
}

Json listOf(const std::vector<Json>& actions) {
  Json out = Json::array();
  for (const Json& a : actions) out.push_back(a);
  return out;
}

feed::BlockPtr indented(feed::BlockPtr child, qreal left, qreal top = 0) {
  feed::BoxBlock::Look look;
  look.padding = QMarginsF(left, top, 0, 0);
  look.stretch = true;
  return std::make_shared<feed::BoxBlock>(std::move(child), look);
}

using Span = LiveTextSpan;

// Whether a piece starts with a heading ("#" to "######" and a space).
bool startsWithHeading(QStringView text) {
  qsizetype i = 0;
  while (i < 3 && i < text.size() && text[i] == u' ') ++i;
  qsizetype hashes = 0;
  while (i + hashes < text.size() && text[i + hashes] == u'#') ++hashes;
  if (hashes < 1 || hashes > 6) return false;
  const qsizetype after = i + hashes;
  return after == text.size() || text[after] == u' ' || text[after] == u'\t' || text[after] == u'\n';
}

// Characters that start or end no markup, link, entity or glued sentence,
// alone or next to a word.
bool inert(QStringView text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c == u' ' || c == u',' || c.isLetter(); });
}

QStringView withoutTrailingSpaces(QStringView text) {
  qsizetype n = text.size();
  while (n > 0 && text[n - 1] == u' ') --n;
  return text.first(n);
}

// The growing end's body when it is one block that shows its text as
// written (no markup took any of it); else null.
rich::SharedMarkdownBody* writtenBody(const LiveRowParts::Growing& kept) {
  auto* body = dynamic_cast<rich::SharedMarkdownBody*>(kept.block.get());
  if (!body || body->blocks().size() != 1 || body->params().text != kept.text) return nullptr;
  return body->blocks()[0]->plainText() == withoutTrailingSpaces(kept.text) ? body : nullptr;
}

// Whether the growing end is one plain paragraph: a body as written, with no
// line break, link reference or raw HTML that text after it could change.
bool plainParagraph(const LiveRowParts::Growing& kept) {
  return std::none_of(kept.text.begin(), kept.text.end(),
                      [](QChar c) { return c == u'\n' || c == u'\r' || c == u'[' || c == u'<'; }) &&
         writtenBody(kept);
}

// The growing end of the streamed text: while it stays one line of plain
// words, appended words grow its laid-out paragraph instead of a new parse.
// The body's text is the piece itself (the reply transforms left it as it
// was) and its last word is plain too, so the appended words cannot join
// earlier text into markup; the look it was made in must not have changed.
feed::BlockPtr growingEnd(LiveRowParts::Growing& kept, QStringView piece, bool narrow,
                          const std::function<feed::BlockPtr()>& make) {
  const void* tokens = &AppTokens::of(nullptr);
  const double scale = AppTextScale::instance().effective();
  const bool sameLook = kept.block && kept.tokens == tokens && kept.scale == scale && kept.narrow == narrow;
  if (sameLook && sameUnits(kept.text, piece)) return kept.block;
  // The line breaks that end a plain paragraph show nothing: the paragraph
  // before them grows, or stays, when it is still plain.
  QStringView words = piece;
  while (words.endsWith(u'\n')) words.chop(1);
  const bool ended = words.size() < piece.size();
  if (sameLook && ended && sameUnits(kept.text, words) && plainParagraph(kept)) return kept.block;
  if (sameLook && words.size() > kept.text.size() && words.startsWith(kept.text) && !kept.text.isEmpty() &&
      !words.contains(u'\n') && !words.contains(u'\r')) {
    const QStringView old(kept.text);
    const qsizetype word = old.lastIndexOf(u' ') + 1;
    rich::SharedMarkdownBody* body = nullptr;
    if (inert(words.mid(old.size())) && inert(old.mid(word)) && (body = writtenBody(kept))) {
      const QStringView shown = withoutTrailingSpaces(old);
      const QStringView longer = withoutTrailingSpaces(words);
      const QString text = words.toString();
      if (body->grow(text, longer.mid(shown.size()).toString(), isSlicedAssistantReply(text))) {
        kept.text = text;
        if (!ended || plainParagraph(kept)) return kept.block;
      }
    }
  }
  kept = {piece.toString(), make(), tokens, scale, narrow};
  return kept.block;
}

bool hasNote(const std::map<qint64, ActivityStep>& steps) {
  for (const auto& [n, step] : steps)
    if (!step.thinking() && !jsTrim(step.text).isEmpty()) return true;
  return false;
}

}  // namespace

feed::BlockPtr ChatState::_liveMessage() {
  AppState* state = _view.state;
  const QString id = state && state->live ? state->live->id : QString();
  if (!_liveHolder || _liveHolderId != id) {
    _liveHolderId = id;
    _liveItems = std::make_shared<steps::TimelineCache>();
    _liveParts.reset();
    QPointer<ChatState> self(this);
    _liveHolder = std::make_shared<steps::LiveBlock>();
    _liveHolder->setMake([self]() -> feed::BlockPtr { return self ? self->_liveBody() : nullptr; });
  } else {
    if (_liveParts) _liveParts->link = nullptr;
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

// The clock the live row measures spans by: the screen's own, but the
// system time in UTC while that is the local time (spans need no zone).
std::function<QDateTime()> ChatState::_spanClock() const {
  const auto* plain = clock.target<QDateTime (*)()>();
  if (plain && *plain == &QDateTime::currentDateTime) return &QDateTime::currentDateTimeUtc;
  return clock;
}

namespace {

// A new log generation when the actions, the steps or the view changed.
void noteLogState(LiveRowParts& kept, const LiveTurn& live, const QString& view) {
  if (kept.logOf != &live || kept.logRevision != live.actions.revision() || kept.logView != view ||
      !sameSteps(kept.logSteps, live.steps)) {
    kept.logOf = &live;
    kept.logRevision = live.actions.revision();
    kept.logView = view;
    kept.logSteps.clear();
    for (const auto& [n, step] : live.steps)
      kept.logSteps.push_back({n, step.after, step.textLen.value_or(-1), step.kind, step.text, step.secs.value_or(-1)});
    ++kept.logGeneration;
  }
}

// The row around the parts, kept while the parts are the same.
feed::BlockPtr liveRow(LiveRowParts& kept, std::vector<feed::BlockPtr> kids, const feed::BlockPtr& textBlock) {
  if (kept.row && kept.rowKids == kids) return kept.row;
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 4);
  for (const feed::BlockPtr& b : kids) {
    if (b == textBlock) col->add(b, std::nullopt, feed::Cross::start);
    else col->add(b);
  }
  feed::BoxBlock::Look look;
  look.padding = QMarginsF(2, 6, 2, 6);
  look.stretch = true;
  kept.row = std::make_shared<feed::BoxBlock>(col, look);
  kept.rowKids = std::move(kids);
  return kept.row;
}

}  // namespace

feed::BlockPtr ChatState::_liveBody() {
  AppState* state = _view.state;
  if (!state || !state->live) return nullptr;
  if (_assistantMode()) return _assistantLive();
  const std::shared_ptr<const LiveTurn> live = state->live;
  if (!_liveParts) _liveParts = std::make_shared<LiveRowParts>();
  LiveRowParts& kept = *_liveParts;
  const QString scope = live->id + QStringLiteral("|live");
  const bool note = hasNote(live->steps);
  std::vector<feed::BlockPtr> kids;
  feed::BlockPtr textBlock;  // the streamed text, at the start across
  if (!live->actions.empty() || !live->steps.empty()) {
    // What the log shows: a text delta alone changes none of it, and the log
    // made for it last time serves again.
    const QString view = state->activityView.name();
    noteLogState(kept, *live, view);
    kids.push_back(_liveItems->takeWhole(QStringLiteral("timeline"), QByteArray::number(kept.logGeneration), [&] {
      std::vector<ActivityStep> stepList;
      stepList.reserve(live->steps.size());
      for (const auto& [n, step] : live->steps) stepList.push_back(step);
      const StepEnv env = StepEnv::of(*state, this, _stepStates);
      const feed::RowContext& c = _rowCtx;
      const steps::NoteBuilder notes = [c](const QString& text, const QString& key) {
        return feed::parts::markdown(text, key, Json::object(), true, c);
      };
      return steps::activityTimeline(state, env, buildTimeline(stepList, listOf(kept.actions->sorted(*live))), notes,
                                     scope, true, _liveItems.get());
    }));
  }
  if (live->consilium.is_object())
    if (feed::BlockPtr extra = _liveExtra(*live)) kids.push_back(extra);
  if (!note && !live->text.isEmpty()) {
    // Finished paragraphs keep their laid-out blocks; only the growing end is made anew.
    const QString& text = live->text;
    // A growing end that ended as a plain paragraph stays the piece it was, as laid out.
    feed::BlockPtr sealing;
    while (!kept.sealed.empty() && kept.sealed.back().first + kept.sealed.back().second > text.size())
      kept.sealed.pop_back();
    if (const LiveRowParts::Growing& g = kept.growing; g.block && g.from >= 0) {
      const qsizetype end = g.from + g.text.size();
      if (end + 2 < text.size() && text[end] == u'\n' && text[end + 1] == u'\n' &&
          (kept.sealed.empty() || kept.sealed.back().first + kept.sealed.back().second <= g.from) &&
          QStringView(text).mid(g.from, g.text.size()) == g.text && plainParagraph(g)) {
        kept.sealed.emplace_back(g.from, end + 2 - g.from);
        sealing = g.block;
        kept.growing = {};
      }
    }
    std::vector<feed::BlockPtr> pieceKids;
    std::vector<bool> headings;
    const feed::RowContext& c = _rowCtx;
    for (int attempt = 0; attempt < 2; ++attempt) {
      pieceKids.clear();
      headings.clear();
      const std::vector<Span> pieces = cutLiveText(text, kept.sealed, kept.cutting);
      kept.pieces.resize(pieces.size() - 1);
      bool moved = false;
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        const QStringView piece = QStringView(text).mid(pieces[i].from, pieces[i].size);
        if (piece.isEmpty()) continue;
        headings.push_back(startsWithHeading(piece));
        const auto make = [&] { return feed::parts::markdown(piece.toString(), scope, Json::object(), true, c); };
        if (i + 1 == pieces.size()) {
          pieceKids.push_back(growingEnd(kept.growing, piece, c.narrow, make));
          kept.growing.from = pieces[i].from;
          continue;
        }
        LiveRowParts::Piece& k = kept.pieces[i];
        if (!k.block || !sameUnits(k.text, piece)) {
          if (sealing && pieces[i].sealed && pieces[i].from == kept.sealed.back().first) {
            k = {piece.toString(), std::exchange(sealing, nullptr)};
          } else if (pieces[i].sealed) {
            // The text changed under a kept paragraph: cut it anew.
            moved = true;
            break;
          } else {
            k = {piece.toString(), make()};
          }
        }
        pieceKids.push_back(k.block);
      }
      if (!moved) break;
      kept.sealed.clear();
      sealing = nullptr;
    }
    if (!kept.textColumn || kept.textKids != pieceKids) {
      // Spaced as one body of the whole text would be.
      const double scale = AppTextScale::instance().effective();
      auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::start, md::StyleSheet::fallbackBlockSpacing(scale));
      for (std::size_t i = 0; i < pieceKids.size(); ++i)
        column->add(pieceKids[i], headings[i] ? std::optional<qreal>(md::StyleSheet::fallbackHeadingSpacing(scale))
                                              : std::nullopt);
      kept.textColumn = std::move(column);
      kept.textKids = std::move(pieceKids);
    }
    textBlock = kept.textColumn;
    kids.push_back(textBlock);
  } else {
    kept.pieces.clear();
    kept.sealed.clear();
    kept.growing = {};
    kept.textColumn = nullptr;
    kept.textKids.clear();
  }
  LiveModelFacts facts;
  facts.chosenModel = state->modelChosen ? state->chosenModel : std::nullopt;
  facts.model = live->model;
  facts.routeFacts = live->routeMeta;
  facts.consilium = live->consilium.is_object();
  QString label = liveModelLabel(state->modelList(), facts);
  if (kept.clock) {
    kept.clock->refresh(live, std::move(label));
  } else {
    kept.clock = std::make_shared<LiveClock>(live, std::move(label), _spanClock(), kept.actions);
    kept.clockRow = std::make_shared<feed::NoSelectBlock>(indented(kept.clock, 5));
  }
  _liveClockRow = kept.clock;
  kids.push_back(kept.clockRow);
  // The summary link follows the number of actions; a screen build makes it anew.
  if (const auto link = rich::registryOf(state->wiring().get()).extras.liveSummaryLink) {
    const qint64 count = qint64(live->actions.size());
    if (!kept.link || kept.linkCount != count) {
      kept.link = link(feed::parts::replyEnv(Json::object(), scope, true, _rowCtx), count);
      kept.linkCount = count;
      if (kept.link) kept.link = std::make_shared<feed::NoSelectBlock>(indented(kept.link, 5));
    }
    if (kept.link) kids.push_back(kept.link);
  }
  // Where the turn runs, last.
  if (machines::saysWhere(*state)) kids.push_back(indented(std::make_shared<machines::LivePlace>(state), 5));
  _liveItems->sweep();
  return liveRow(kept, std::move(kids), textBlock);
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
  if (!_liveParts) _liveParts = std::make_shared<LiveRowParts>();
  for (const Json& a : _liveParts->actions->sorted(live)) {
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
