#include "steps/actions_block.h"

#include <QPointer>
#include <algorithm>

#include "core/failures.h"
#include "core/server_words.h"
#include "core/wiring.h"
#include "core/text_cut.h"
#include "platform/async.h"
#include "state/app_state.h"
#include "state/live_phase.h"
#include "steps/live_status.h"
#include "steps/steps.h"

VELMORA_LOG_AREA("velmora.steps")

namespace steps {

namespace {

QString textOf(const Json& action, const char* key) { return jsonString(action, key).value_or(QString()); }

constexpr qsizetype kSummaryShown = 20000;

bool isFailed(const Json& action) {
  const QString status = textOf(action, "status");
  if (status == u"failed" || status == u"declined") return true;
  const Json* code = jsonFind(action, "exit_code");
  return code && code->is_number() && code->get<double>() != 0;
}

QStringList keysOf(const Json& action) {
  QStringList out;
  const Json* keys = jsonFind(action, "secrets_used");
  if (!keys || !keys->is_array()) return out;
  for (const Json& k : *keys)
    if (k.is_string()) out << QString::fromStdString(k.get<std::string>());
  return out;
}

bool live(const Json& action) {
  return textOf(action, "status") == u"running" && !jsonString(action, "output").value_or(QString()).isEmpty();
}

bool hasOutput(const Json& action) {
  if (const Json* out = jsonFind(action, "output"); out && !out->is_null())
    return out->is_string() && !out->get<std::string>().empty();
  return jsonWhole(action, "output_len").value_or(0) > 0;
}

QString exitCodeText(const Json& action) {
  const Json* code = jsonFind(action, "exit_code");
  if (!code || !code->is_number() || code->get<double>() == 0) return {};
  if (auto whole = jsonWhole(*code); whole && double(*whole) == code->get<double>()) return QString::number(*whole);
  return QString::number(code->get<double>());
}

BlockPtr statusIcon(const Json& action, const AppTokens& t) {
  const QString status = textOf(action, "status");
  const bool failed = isFailed(action);
  const QColor color = failed ? t.red : (status == u"waiting" ? t.text : t.text3);
  if (status == u"running" && !failed) return spinner(10, color, 1.5);
  QString name = QStringLiteral("ellipsis");
  if (status == u"waiting") name = QStringLiteral("circle-pause");
  else if (status == u"declined") name = QStringLiteral("circle-x");
  else if (failed) name = QStringLiteral("circle-alert");
  else if (status == u"done") name = QStringLiteral("check");
  else if (status == u"running") return spinner(10, color, 1.5);
  return icon(name, 14, color, 1.75);
}

// The icon centred in a 20 px slot.
BlockPtr slot(BlockPtr inner, qreal size) {
  auto row = std::make_shared<LineRow>(0);
  row->add(gap((20 - size) / 2));
  row->add(std::move(inner));
  row->add(gap((20 - size) / 2));
  return row;
}

}  // namespace

QString actionIcon(const QString& tool) {
  static const QHash<QString, QString> icons = [] {
    QHash<QString, QString> m;
    const auto put = [&m](const char* icon, std::initializer_list<const char*> tools) {
      for (const char* t : tools) m.insert(QString::fromLatin1(t), QString::fromLatin1(icon));
    };
    put("terminal", {"run", "device_run", "job_start", "job_wait", "job_status", "job_stop", "job_list"});
    put("file-text", {"read_file", "device_read", "device_fetch", "google_read", "google_cells"});
    put("folder", {"list_files", "device_files", "device_list"});
    put("search", {"search_files", "device_search"});
    put("pencil", {"write_file", "edit_file", "device_write", "device_edit", "device_put", "google_update"});
    put("globe", {"web_fetch", "weather", "youtube_transcript", "WebSearch", "web_search"});
    put("history", {"search_memory", "read_chat", "search_chat"});
    put("users", {"helper"});
    put("send", {"send_file", "telegram_file"});
    put("bell", {"remind", "watch", "reminders"});
    put("git-branch", {"ci_submit", "ci_status", "ci_restart"});
    put("mic", {"transcribe_audio"});
    put("cloud", {"google_files", "google_create", "google_folder", "google_delete"});
    put("calendar", {"calendar_calendars", "calendar_list", "calendar_create", "calendar_update", "calendar_delete"});
    return m;
  }();
  return icons.value(tool, QStringLiteral("wrench"));
}

QString groupIcon(const std::vector<Json>& actions) {
  std::vector<std::pair<QString, int>> counts;  // first seen first
  for (const Json& a : actions) {
    const QString name = actionIcon(textOf(a, "tool"));
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == name; });
    if (it == counts.end()) counts.emplace_back(name, 1);
    else ++it->second;
  }
  QString best = QStringLiteral("wrench");
  int most = 0;
  for (const auto& [name, n] : counts)
    if (n > most) {
      best = name;
      most = n;
    }
  return best;
}

QString keysCaption(const Json& keysJson, const Json& decision) {
  QStringList keys;
  if (keysJson.is_array())
    for (const Json& k : keysJson)
      if (k.is_string()) keys << QString::fromStdString(k.get<std::string>());
  if (keys.isEmpty()) return {};
  const auto any = [&](auto pred) { return std::any_of(keys.begin(), keys.end(), pred); };
  const auto dropFour = [&] {
    QStringList out;
    for (const QString& k : keys) out << k.mid(4);
    return out.join(QStringLiteral(", "));
  };
  QString caption;
  if (any([](const QString& k) { return k.startsWith(u"remind:"); })) {
    caption = QStringLiteral("задание на потом");
  } else if (any([](const QString& k) { return k.startsWith(u"mem:"); })) {
    caption = QStringLiteral("доступ: ") + dropFour();
  } else if (any([](const QString& k) { return !k.startsWith(u"dev:"); })) {
    QStringList named;
    for (const QString& k : keys)
      if (!k.startsWith(u"dev:")) named << k;
    caption = QStringLiteral("ключи: ") + named.join(QStringLiteral(", "));
  } else if (auto machine = machineOfKeys(keysJson)) {
    caption = QStringLiteral("на машине: ") + *machine;
  } else {
    caption = QStringLiteral("на компьютере: ") + dropFour();
  }
  const QString d = decision.is_string() ? QString::fromStdString(decision.get<std::string>()) : QString();
  if (d == u"auto") caption += QStringLiteral(" (без подтверждения)");
  else if (d == u"full") caption += QStringLiteral(" (полный доступ)");
  else if (d == u"allowed") caption += QStringLiteral(" — разрешено");
  else if (d == u"expired") caption += QStringLiteral(" — время вышло");
  else if (d == u"declined") caption += QStringLiteral(" — отклонено");
  return caption;
}

ActionsBlock::ActionsBlock(AppState* state, StepEnv env, std::vector<Json> actions, const QString& key)
    : _app(state), _env(std::move(env)), _actions(std::move(actions)) {
  _state = _env.states->get<State>(QStringLiteral("actions-") + key);
  _state->redraw = redrawer();
  setMake([this] { return _make(); });
}

const Json* ActionsBlock::_find(const QString& id) const {
  for (const Json& a : _actions)
    if (textOf(a, "id") == id) return &a;
  return nullptr;
}

bool ActionsBlock::open(const Json& action) const {
  const QString id = textOf(action, "id");
  return _state->expanded.contains(id) || (live(action) && !_state->collapsed.contains(id));
}

void ActionsBlock::toggle(const QString& id) {
  const Json* action = _find(id);
  if (!action) return;
  if (open(*action)) {
    _state->expanded.remove(id);
    _state->collapsed.insert(id);
  } else {
    _state->expanded.insert(id);
    _state->collapsed.remove(id);
  }
  rebuild();
  if (_state->expanded.contains(id)) _ensureOutput(*action);
}

void ActionsBlock::_ensureOutput(const Json& action) {
  const QString id = textOf(action, "id");
  if (const Json* out = jsonFind(action, "output"); out && out->is_string()) return;
  if (_state->fetched.contains(id) || !_env.loadOutput) return;
  std::weak_ptr<State> weak = _state;
  platform::quietly([](std::weak_ptr<State> weak, QCoro::Task<Json> load, QString id) -> QCoro::Task<> {
    try {
      const Json answer = co_await std::move(load);
      if (auto s = weak.lock()) {
        s->fetched.insert(id, jsonString(answer, "output").value_or(QString()));
        s->redraw();
      }
    } catch (...) {
      logDropped(lcArea(), "action output");
      if (auto s = weak.lock()) {
        s->expanded.remove(id);
        s->redraw();
      }
    }
  }(weak, _env.loadOutput(id), id));
}

void ActionsBlock::showWhole(const QString& id) {
  if (!_env.loadRequest) return;
  std::weak_ptr<State> weak = _state;
  platform::quietly([](std::weak_ptr<State> weak, QCoro::Task<Json> load,
                       std::function<void(QString, QString)> show) -> QCoro::Task<> {
    Json answer;
    try {
      answer = co_await std::move(load);
    } catch (...) {
      logDropped(lcArea(), "action request");
      co_return;
    }
    if (!weak.lock() || !show) co_return;
    const Json* content = jsonFind(answer, "content");
    const QString text = content && content->is_string() ? QString::fromStdString(content->get<std::string>())
                                                          : jsonTextForm(answer);
    show(QStringLiteral("Действие целиком"), text);
  }(weak, _env.loadRequest(id), _env.showText));
}

BlockPtr ActionsBlock::_make() const {
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 2);
  for (const Json& a : _actions)
    if (BlockPtr row = _row(a)) col->add(row);
  return col;
}

// The card of the feature wired to make it; none wired: none.
BlockPtr wiredCard(const QString& kind, const Json& action, const QStringList& keys, AppState* app,
                   const StepEnv& env) {
  const ActionCardHooks* cards = app ? core::findFace<ActionCardHooks>(app->wiring().get()) : nullptr;
  return cards && cards->make ? cards->make(kind, action, keys, app, env) : nullptr;
}

BlockPtr ActionsBlock::_card(const Json& action, const QStringList& keys) const {
  return wiredCard(QStringLiteral("permission"), action, keys, _app, _env);
}

BlockPtr ActionsBlock::_panel(const Json& action) const {
  const AppTokens& t = stepTokens();
  const QString id = textOf(action, "id");
  const bool running = textOf(action, "status") == u"running";
  std::optional<QString> out = jsonString(action, "output");
  if (!out && _state->fetched.contains(id)) out = _state->fetched.value(id);
  QString shown = out ? *out : QStringLiteral("Загрузка…");
  if (out && running) shown = outputTail(shown);
  feed::BoxBlock::Look pad;
  pad.padding = QMarginsF(10, 8, 10, 8);
  pad.stretch = true;
  auto body = std::make_shared<feed::BoxBlock>(text(shown, code12(), t.text2), pad);
  feed::BoxBlock::Look frame;
  frame.fill = t.card;
  frame.border = t.divider;
  frame.radius = 8;
  frame.stretch = true;
  // A live panel is a view of its own: it is built afresh once opened by hand.
  auto clip = std::make_shared<ClipBox>(body, 320, running);
  return std::make_shared<feed::BoxBlock>(clip, frame);
}

BlockPtr ActionsBlock::_row(const Json& action) const {
  const AppTokens& t = stepTokens();
  const QString id = textOf(action, "id");
  const QString tool = textOf(action, "tool");
  const QString status = textOf(action, "status");
  const QString label = toolNoun(tool).value_or(tool);
  if (AppState::isActionQueued(action)) {
    auto row = std::make_shared<LineRow>(6);
    row->add(slot(spinner(10, t.text3, 1.5), 10));
    row->add(text(label, body13(), t.text2, 1));
    row->add(text(QStringLiteral("разрешено · выполняется…"), caption(), t.text3, 1), true);
    return row;
  }
  const QStringList keys = keysOf(action);
  const bool waiting = status == u"waiting";
  const bool framed = waiting || !keys.isEmpty();
  if (!framed) {
    if (BlockPtr view = stepRow(_env, action)) return view;
  }
  const bool failed = isFailed(action);
  const bool tappable = hasOutput(action);
  const bool isOpen = open(action);
  auto header = std::make_shared<LineRow>(6);
  header->add(slot(statusIcon(action, t), status == u"running" && !failed ? 10 : 14));
  header->add(text(label, waiting ? AppText::label() : body13(), waiting ? t.text : t.text2, 1));
  if (!framed) {
    const QString line = toolLine(tool, textOf(action, "summary"));
    header->add(text(line, code12(), t.text3, 1), true);
  }
  if (const QString code = exitCodeText(action); !code.isEmpty())
    header->add(text(QStringLiteral("  код ") + code, caption(), t.red, 1));
  if (tappable && !framed)
    header->add(icon(isOpen ? QStringLiteral("chevron-up") : QStringLiteral("chevron-right"), 14, t.text3));
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  if (tappable) {
    auto self = whileAlive<ActionsBlock>([id](ActionsBlock& b) { b.toggle(id); });
    col->add(std::make_shared<feed::PressBlock>(header, QStringLiteral("action-") + id, QString(),
                                                [self](QPoint, QRect) { self(); }, 8));
  } else {
    col->add(header);
  }
  if (framed) {
    feed::BoxBlock::Look box;
    box.padding = QMarginsF(10, 6, 10, 6);
    box.fill = t.bg;
    box.radius = 8;
    box.stretch = true;
    // A hostile summary of megabytes would stall the layout: its start shows, the
    // whole is behind "Показать полностью" where the server offers it.
    QString summary = textOf(action, "summary");
    if (summary.size() > kSummaryShown) summary = cutPrefix(summary, kSummaryShown) + u'…';
    col->add(std::make_shared<feed::BoxBlock>(text(summary, code12(), t.text), box), 4);
  }
  if (!keys.isEmpty()) {
    const Json* used = jsonFind(action, "secrets_used");
    const Json* decision = jsonFind(action, "decision");
    col->add(text(keysCaption(*used, decision ? *decision : Json()), caption(), t.text3), 4);
  }
  if (waiting && textOf(action, "summary").contains(serverwords::kShowWhole)) {
    auto self = whileAlive<ActionsBlock>([id](ActionsBlock& b) { b.showWhole(id); });
    col->add(std::make_shared<feed::NoSelectBlock>(pressable(
                 text(QStringLiteral("Показать полностью"), AppText::label(), t.accentText, 1),
                 QStringLiteral("show-whole-") + id, self)),
             4, feed::Cross::start);
  }
  const auto card = [&](const char* kind) -> BlockPtr {
    return wiredCard(QString::fromLatin1(kind), action, keys, _app, _env);
  };
  BlockPtr under;
  if (waiting && tool == u"vault_request") under = card("key");
  else if (waiting && tool == u"ask_user_input") under = card("input");
  else if (waiting && tool == u"browser_handoff") under = card("handoff");
  else if (tool == u"tool_request") under = card("tool");
  else if (waiting) under = _card(action, keys);
  if (under) col->add(under, 6);
  if (isOpen) col->add(_panel(action), 6);
  if (!framed) return col;
  feed::BoxBlock::Look frame;
  frame.padding = QMarginsF(10, 8, 10, 10);
  frame.radius = 14;
  frame.stretch = true;
  frame.border = waiting ? t.border : t.divider;
  if (waiting) frame.fill = t.card;
  return std::make_shared<feed::BoxBlock>(col, frame);
}

}  // namespace steps
