#include "model_picker/consilium_card.h"

#include <QApplication>
#include <QPainter>

#include "api/human_error.h"
#include "core/failures.h"
#include "model_picker/consilium_marks.h"
#include "model_picker/consilium_transcript.h"
#include "platform/async.h"
#include "reply/reply_registry.h"
#include "reply/rich_blocks.h"
#include "reply/rich_elements.h"
#include "state/models_face.h"

VELMORA_LOG_AREA("velmora.picker")

namespace {

using consilium::keyed;
using consilium::line;
using consilium::text;

// One member: badge, name with facts and status, confidence, and the position
// that a tap opens whole.
class MemberRow : public feed::WrapperBlock {
 public:
  MemberRow(const feed::RichBlockContext& env, ConsiliumMember member, bool dissent, bool showEffort)
      : _member(std::move(member)), _dissent(dissent) {
    const ModelsFace face(env.appState);
    const Json models = face.modelList();
    _name = consiliumModel(face, _member.model);
    const std::optional<QString> effort =
        showEffort ? consiliumMaxEffort(models, _member.model, _member.effort) : _member.effort;
    QStringList facts;
    if (const QString badge = effortBadgeText(effort); !badge.isEmpty()) facts << badge;
    if (_member.reads > 0 && !_member.failed) facts << QStringLiteral("изучено: ") + QString::number(_member.reads);
    _facts = facts.join(QStringLiteral(" · "));
    _build();
  }

  bool expandable() const { return _member.position && !_member.failed; }
  bool expanded() const { return _expanded; }
  const QString& facts() const { return _facts; }
  QString status() const {
    if (_member.failed) return QStringLiteral("не ответил");
    if (_dissent) return QStringLiteral("особое мнение");
    return {};
  }
  void toggle() {
    if (!expandable()) return;
    _expanded = !_expanded;
    _build();
    markDirty();
  }
  QString accessibleLabel() const {
    return _expanded ? QStringLiteral("Свернуть позицию") : QStringLiteral("Показать позицию целиком");
  }

 protected:
  QSizeF layout(qreal width) override { return _content->size(width); }
  feed::Block* inner() const override { return _content.get(); }

 private:
  void _build() {
    const AppTokens& t = AppTokens::of(nullptr);
    const bool failed = _member.failed;
    auto first = std::make_shared<feed::WrapBlock>(4, 2, Qt::AlignLeft, false);
    first->add(line(_name, rich::richLabel(), failed ? t.text3 : t.text));
    if (!_facts.isEmpty()) first->add(line(QStringLiteral("· ") + _facts, rich::richCaption(), t.text3));
    if (const QString s = status(); !s.isEmpty()) first->add(line(s, rich::richCaption(), _dissent ? t.amber : t.text3));
    auto head = std::make_shared<consilium::RowBlock>(8);
    head->add(first, true);
    if (_member.confidence && !failed)
      head->add(line(percentText(_member.confidence), AppText::tnum(rich::richCaption()), t.text3));
    auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 2);
    column->add(head);
    if (_member.position && !failed)
      column->add(text(*_member.position, rich::richCaption(), t.text2, _expanded ? 0 : 2));
    feed::BlockPtr area = column;
    if (expandable()) {
      std::weak_ptr<MemberRow*> weak = _token;
      area = std::make_shared<feed::PressBlock>(column, QStringLiteral("consilium-member-") + _member.letter,
                                                accessibleLabel(), [weak](QPoint, QRect) {
                                                  if (auto self = weak.lock()) (*self)->toggle();
                                                });
    } else {
      area = keyed(column, QStringLiteral("consilium-member-") + _member.letter);
    }
    auto row = std::make_shared<consilium::RowBlock>(10);
    row->add(std::make_shared<SeatBadge>(_member.letter, 24, failed));
    row->add(area, true);
    _content = row;
    adopt(*_content);
  }

  ConsiliumMember _member;
  bool _dissent;
  QString _name, _facts;
  bool _expanded = false;
  feed::BlockPtr _content;
  std::shared_ptr<MemberRow*> _token = std::make_shared<MemberRow*>(this);
};

}  // namespace

ConsiliumCard::ConsiliumCard(feed::RichBlockContext env, ConsiliumBlock block)
    : _env(std::move(env)), _block(std::move(block)) {
  // Made once: a row opened stays open while the card rebuilds around it.
  bool showEffort = bool(_block.chairEffort);
  for (const ConsiliumMember& m : _block.members) showEffort = showEffort || m.effort || m.reads >= 1;
  for (const ConsiliumMember& m : _block.members)
    _members.push_back(std::make_shared<MemberRow>(_env, m, _block.dissent.contains(m.letter), showEffort));
  _build();
}

bool ConsiliumCard::executeAllowed() const {
  return bool(_env.send) && _env.last && !_env.live && ModelsFace(_env.appState).agentOn();
}

void ConsiliumCard::_build() {
  const AppTokens& t = AppTokens::of(nullptr);
  _keyed.clear();
  _actions.clear();
  const auto key = [this](feed::BlockPtr b, const QString& k) {
    auto named = keyed(std::move(b), k);
    _keyed[k] = named;
    return named;
  };
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 10);

  auto head = std::make_shared<consilium::RowBlock>(8);
  head->add(consilium::icon(QStringLiteral("users"), 16, t.text2));
  head->add(line(QStringLiteral("Консилиум"), rich::richLabel(), t.text), true);
  head->add(std::make_shared<OutcomePlate>(_block.outcomeText(), _block.outcome));
  column->add(head);

  if (const QString pct = percentText(_block.confidence); !pct.isEmpty()) {
    auto conf = std::make_shared<feed::TextBlock>(QStringLiteral("уверенность ") + pct, rich::richCaption(), t.text3);
    conf->setAlign(Qt::AlignRight);
    column->add(key(conf, QStringLiteral("consilium-confidence")), 2);
  }
  if (_block.summary) column->add(key(text(*_block.summary, rich::richBody(), t.text2, 2), QStringLiteral("consilium-summary")));

  auto members = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 10);
  for (std::size_t i = 0; i < _members.size(); ++i) {
    auto row = std::static_pointer_cast<MemberRow>(_members[i]);
    const QString k = QStringLiteral("consilium-member-") + _block.members[i].letter;
    if (!_keyed.count(k)) {
      _keyed[k] = row;
      std::weak_ptr<MemberRow> weak = row;
      _actions[k] = [weak] {
        if (auto r = weak.lock()) r->toggle();
      };
    }
    members->add(row);
  }
  column->add(members);

  column->add(std::make_shared<feed::PaintedBlock>(
      [](qreal w) { return QSizeF(w, 1); },
      [](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
        p.fillRect(r, (env.tokens ? *env.tokens : AppTokens::of(nullptr)).divider);
      }));

  const QString foot = summaryLine(_block.calls, _block.rounds, _block.secs);
  if (!foot.isEmpty()) column->add(key(text(foot, rich::richCaption(), t.text3), QStringLiteral("consilium-foot")));

  const bool allowed = executeAllowed();
  if (_block.turn || allowed) {
    auto actions = std::make_shared<feed::WrapBlock>(8, 8, Qt::AlignLeft, false);
    std::weak_ptr<ConsiliumCard*> weak = _token;
    if (_block.turn) {
      auto open = [weak] {
        auto self = weak.lock();
        if (!self) return;
        ConsiliumCard& card = **self;
        QWidget* over = card._viewport ? card._viewport.data() : QApplication::activeWindow();
        platform::outliving([&] { return showConsiliumTranscript(over, card._block, card._env, *card._block.turn); });
      };
      _actions[QStringLiteral("consilium-open")] = open;
      auto b = consilium::button(QStringLiteral("Ход обсуждения"), false, QStringLiteral("consilium-open"), false, open);
      _keyed[QStringLiteral("consilium-open")] = b;
      actions->add(b);
    }
    if (allowed) {
      auto run = [weak] {
        if (auto self = weak.lock()) (*self)->_runExecute();
      };
      _actions[QStringLiteral("consilium-execute")] = run;
      auto b = consilium::button(QStringLiteral("Выполнить решение"), true, QStringLiteral("consilium-execute"), *_busy, run);
      _keyed[QStringLiteral("consilium-execute")] = b;
      actions->add(b);
    }
    column->add(actions);
  }
  _frame = std::make_shared<ConsiliumFrame>(key(column, QStringLiteral("consilium-card")));
  adopt(*_frame);
}

feed::Block* ConsiliumCard::element(const QString& key) const {
  const auto it = _keyed.find(key);
  return it == _keyed.end() ? nullptr : it->second.get();
}

bool ConsiliumCard::memberExpanded(const QString& letter) const {
  for (std::size_t i = 0; i < _members.size(); ++i)
    if (_block.members[i].letter == letter) return std::static_pointer_cast<MemberRow>(_members[i])->expanded();
  return false;
}

bool ConsiliumCard::press(const QString& key) {
  const auto it = _actions.find(key);
  if (it == _actions.end()) return false;
  const auto action = it->second;  // a rebuild replaces the map
  action();
  return true;
}

void ConsiliumCard::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  if (viewport) _viewport = viewport;
  feed::WrapperBlock::place(viewport, rect);
}

QSizeF ConsiliumCard::layout(qreal width) { return _frame->size(width); }

// The button's own boundary: nothing thrown leaves it.
void ConsiliumCard::_runExecute() {
  std::weak_ptr<feed::Block> weak = weak_from_this();
  auto say = _env.say;
  [](std::weak_ptr<feed::Block> weak, std::function<void(const QString&, NoticeMark)> say) -> QCoro::Task<> {
    auto self = std::static_pointer_cast<ConsiliumCard>(weak.lock());
    if (!self) co_return;
    try {
      auto run = self->execute();
      self.reset();  // the card may go while it runs
      co_await std::move(run);
    } catch (...) {
      const QString text = humanError(std::current_exception());
      logDropped(lcArea(), "consilium execute");
      if (say) say(QStringLiteral("Не удалось выполнить решение: ") + text, FailureKind::other);
    }
  }(weak, std::move(say));
}

QCoro::Task<> ConsiliumCard::execute() {
  if (*_busy || !_env.send) co_return;
  std::shared_ptr<bool> busy = _busy;
  std::weak_ptr<feed::Block> weak = weak_from_this();
  const auto settle = [busy, weak] {
    *busy = false;
    if (auto self = std::static_pointer_cast<ConsiliumCard>(weak.lock())) {
      self->_build();
      self->markDirty();
    }
  };
  *busy = true;
  _build();
  markDirty();
  const auto send = _env.send;
  const ModelsFace models(_env.appState);
  try {
    auto off = models.setConsilium(Json());
    const bool removed = co_await std::move(off);
    if (!removed) {
      settle();
      co_return;
    }
    auto sending = send(kExecuteText);
    co_await std::move(sending);
  } catch (...) {
    settle();
    throw;
  }
  settle();
}

feed::BlockPtr buildConsiliumBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > 200000) return nullptr;
  auto block = ConsiliumBlock::parse(body);
  if (!block) return nullptr;
  return std::make_shared<ConsiliumCard>(env, std::move(*block));
}

void registerConsiliumKind(rich::ReplyRegistry& registry) { registry.setKind(QStringLiteral("velmora-consilium"), &buildConsiliumBlock); }
