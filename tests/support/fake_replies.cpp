#include "fake_replies.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <algorithm>

#include "fake_consilium.h"
#include "fake_maps.h"
#include "fake_seed_blocks.h"
#include "fake_seed_charts.h"
#include "fake_seed_markdown.h"

namespace vtest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kWordPause = 120ms;
constexpr auto kMarkdownPause = 15ms;
constexpr auto kBlocksPause = 60ms;
// How often a waiting stream looks whether its reader is still there.
constexpr auto kStreamCheck = 200ms;
// The model a reply names when the message left the choice to the server.
const char* const kRoutedModel = "claude/sonnet";

Clock::duration scaled(std::chrono::milliseconds pause, double pace) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::milli>(double(pause.count()) * pace));
}

std::string nowText() {
  return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
}

std::string textOf(const FakeJson& map, const char* key) {
  if (!map.is_object()) return {};
  auto it = map.find(key);
  return it != map.end() && it->is_string() ? it->get<std::string>() : std::string();
}

long long nextSeq(const FakeChat& c) {
  if (c.messages.empty()) return 1;
  const FakeJson& seq =
      c.messages.back().is_object() ? c.messages.back().value("seq", FakeJson()) : FakeJson();
  return seq.is_number_integer() ? seq.get<long long>() + 1
                                 : static_cast<long long>(c.messages.size()) + 1;
}

bool mirrorChat(const FakeJson& row) {
  const FakeJson* fed = row.is_object() && row.contains("federated") ? &row["federated"] : nullptr;
  return fed && fed->is_object() && textOf(*fed, "side") == "mirror";
}

// At most `limit` characters of a text, on one line.
std::string excerpt(const std::string& text, qsizetype limit) {
  QString s = QString::fromStdString(text).simplified();
  if (s.size() > limit) s = s.left(limit - 1) + u'…';
  return s.toStdString();
}

std::string shownStatus(const std::string& status) {
  return status == "ending" || status == "ended" ? "running" : status;
}

std::string titleOf(const std::string& text) {
  const QStringList words = QString::fromStdString(text).simplified().split(u' ');
  QString title = words.mid(0, 6).join(u' ');
  if (title.size() > 60) title = title.left(59) + u'…';
  return title.toStdString();
}

}  // namespace

struct FakeReplies::Run {
  std::string chat, turn, asked, model;
  std::vector<std::string> pieces;
  std::vector<std::chrono::milliseconds> pauses;  // before each piece
  std::size_t written = 0;
  std::string text;
  // "ending" while its answer is stored, "ended" until its end goes out.
  std::string status = "running";
  std::size_t allowed = 0;  // pieces advance() let through
  Clock::time_point due;
  std::vector<FakeJson> actions;  // the last of each action id the reply sent, in first-sent order
  // The action after which the reply waits for the user's decision, the
  // piece that sends it, and what follows when it is declined.
  std::string gate;
  std::size_t gateAt = 0;
  bool waiting = false;
  std::vector<std::string> declined;
  std::vector<std::chrono::milliseconds> declinedPauses;
};

namespace {

// A piece that is an event of its own, not text: "\x01" + name + "\n" + JSON data.
constexpr char kEventMark = '\x01';

std::string eventPiece(const std::string& name, const FakeJson& data) {
  return std::string(1, kEventMark) + name + "\n" + data.dump();
}

bool isEventPiece(const std::string& piece) { return !piece.empty() && piece.front() == kEventMark; }

std::pair<std::string, FakeJson> eventOf(const std::string& piece) {
  const auto lf = piece.find('\n');
  return {piece.substr(1, lf - 1), FakeJson::parse(piece.substr(lf + 1), nullptr, false)};
}

// A chat whose consilium was switched off is answered by its one model.
bool consiliumOn(const FakeJson& row) {
  return row.is_object() && row.contains("consilium") && row["consilium"].is_object();
}

}  // namespace

// Whether a chat's commands run on one of the user's computers, and whether
// they wait for the user's «да» there (any access but full).
bool onComputer(const FakeJson& row) {
  const std::string executor = !textOf(row, "executor_id").empty() ? textOf(row, "executor_id") : textOf(row, "executor");
  return !executor.empty() && executor != "server";
}
bool asksFirst(const FakeJson& row) { return onComputer(row) && textOf(row, "access") != "full"; }

// The agent's reply: it waits for a free slot, starts, retries once, runs the
// tests (output coming in as it runs) and then writes its answer. Asked
// first, the command waits for the user's decision before it runs.
void FakeReplies::agentPieces(Run& run, const std::string& turn, bool askFirst) {
  using namespace std::chrono_literals;
  const std::string started = nowText();
  const auto add = [&](std::string piece, std::chrono::milliseconds before) {
    run.pieces.push_back(std::move(piece));
    run.pauses.push_back(before);
  };
  const FakeJson claude{{"provider", "claude"}};
  add(eventPiece("phase", {{"phase", "slot"}, {"info", {{"provider", "claude"}, {"limit", 4}}}}), 0ms);
  add(eventPiece("phase", {{"phase", "start"}, {"for_s", 0}, {"info", claude}}), 2500ms);
  add(eventPiece("phase", {{"phase", "retry"}, {"info", {{"provider", "claude"}, {"error_status", 529}, {"attempt", 2}}}}),
      2000ms);
  add(eventPiece("phase", {{"phase", "start"}, {"for_s", 0}, {"info", claude}}), 2000ms);
  FakeJson test{{"id", turn + "-a1"}, {"turn_id", turn},      {"seq", 1},
                {"tool", "run"},      {"status", "running"},  {"summary", "npm test"},
                {"started_at", started}, {"output_len", 0}};
  add(eventPiece("phase", {{"phase", "model"}, {"info", claude}}), 1500ms);
  if (askFirst) {
    test["tool"] = "device_run";
    FakeJson ask = test;
    ask["status"] = "waiting";
    ask.erase("output_len");
    add(eventPiece("action", ask), 0ms);
    run.gate = textOf(ask, "id");
    run.gateAt = run.pieces.size() - 1;
    ask["status"] = "declined";
    ask["decision"] = "declined";
    run.declined.push_back(eventPiece("action", ask));
    run.declinedPauses.push_back(0ms);
    for (auto& word : words("Не запускаю: «npm test» на этом компьютере ждала вашего «да», а вы отказали. "
                            "Скажите, если передумаете."))
      run.declined.push_back(std::move(word)), run.declinedPauses.push_back(kWordPause);
    test["decision"] = "allowed";
  }
  add(eventPiece("action", test), 0ms);
  test["output"] = "\x1b[32m✓\x1b[0m report: 12 tests\n";
  add(eventPiece("action", test), 2000ms);
  test["output"] = "\x1b[32m✓\x1b[0m report: 12 tests\n\x1b[32m✓\x1b[0m app: 7 tests\n\x1b[1mTests: 19 passed\x1b[0m\n";
  test["status"] = "done";
  test["exit_code"] = 0;
  test["finished_at"] = nowText();
  add(eventPiece("action", test), 2000ms);
  for (auto& word : words("Тесты прошли: 19 из 19. Модуль отчётов и приложение в порядке."))
    add(std::move(word), kWordPause);
}

FakeReplies::FakeReplies(FakeChats& chats, FakeTurns& turns, FakeSending& sending)
    : _chats(chats), _turns(turns), _sending(sending) {
  _worker = std::thread([this] { work(); });
  _sending.onTurn([this](const std::string& chat, const FakeJson& turn, const FakeJson& body) {
    started(chat, turn, body);
  });
  _turns.onStop([this](const std::string& turn) { stop(turn); });
  _sending.onQueued([this](const std::string& chat) { takeNext(chat); });
}

FakeReplies::~FakeReplies() {
  _sending.onTurn(nullptr);
  _sending.onQueued(nullptr);
  _turns.onStop(nullptr);
  {
    std::lock_guard lock(_mu);
    _closing = true;
  }
  _cv.notify_all();
  _worker.join();
}

void FakeReplies::setPace(double scale) {
  {
    std::lock_guard lock(_mu);
    _pace = std::clamp(scale, 0.0, 100.0);
  }
  _cv.notify_all();
}

void FakeReplies::hold(bool held) {
  {
    std::lock_guard lock(_mu);
    _held = held;
  }
  _cv.notify_all();
}

void FakeReplies::advance(const std::string& turn, std::size_t pieces) {
  {
    std::lock_guard lock(_mu);
    auto it = _runs.find(turn);
    if (it == _runs.end()) return;
    it->second->allowed = std::min(it->second->allowed + std::min(pieces, std::size_t(1) << 30),
                                   std::size_t(1) << 30);
  }
  _cv.notify_all();
}

std::optional<FakeReplies::Progress> FakeReplies::progress(const std::string& turn) const {
  std::lock_guard lock(_mu);
  auto it = _runs.find(turn);
  if (it == _runs.end()) return std::nullopt;
  const Run& r = *it->second;
  return Progress{r.written, r.pieces.size(), shownStatus(r.status), r.text};
}

bool FakeReplies::waitFor(const std::string& turn, const std::function<bool(const Progress&)>& done,
                          std::chrono::milliseconds limit) const {
  std::unique_lock lock(_mu);
  return _cv.wait_for(lock, limit, [&] {
    auto it = _runs.find(turn);
    if (it == _runs.end()) return false;
    const Run& r = *it->second;
    return done(Progress{r.written, r.pieces.size(), shownStatus(r.status), r.text});
  });
}

void FakeReplies::onNewVersion(NewVersion hook) {
  std::lock_guard lock(_mu);
  _onNewVersion = std::move(hook);
}

std::vector<std::string> FakeReplies::turns() const {
  std::lock_guard lock(_mu);
  return _order;
}

std::string FakeReplies::slowText() {
  return "Хорошо, отвечаю медленно — по одному слову, секунд двадцать, чтобы было время остановить "
         "ответ "
         "или отправить уточнение.\n\n"
         "Представьте, что мы варим настоящий кофе по-турецки. Сначала нужна джезва с узким "
         "горлышком: в ней "
         "пенка держится дольше. Кофе мелем почти в пыль, на одну чашку уходит полная чайная ложка "
         "с горкой. "
         "Сахар, если он нужен, кладём сразу, до воды.\n\n"
         "1. Насыпьте кофе и сахар в джезву и перемешайте всухую.\n"
         "2. Залейте холодной водой — ровно до горлышка.\n"
         "3. Поставьте на самый слабый огонь и не отходите от плиты.\n"
         "4. Когда пенка начнёт подниматься, снимите джезву, не дав ей закипеть.\n"
         "5. Повторите подъём ещё два раза, так вкус станет глубже.\n\n"
         "Пока кофе греется, можно спокойно подумать о главном: спешка здесь только вредит. Если "
         "прибавить "
         "огонь, пенка осядет, а напиток станет горьким и плоским. Поэтому мастера варят кофе в "
         "горячем песке — "
         "жар там ровный и мягкий.\n\n"
         "Разлейте кофе по маленьким чашкам, разделив пенку поровну, и подождите минуту, чтобы "
         "гуща осела. "
         "Подайте к нему стакан холодной воды: глоток перед кофе освежает вкус.\n\n"
         "Вот и всё. Если вы дочитали до этого места, ответ дописался целиком; в следующий раз "
         "попробуйте "
         "остановить его на середине или отправить уточнение, пока он пишется.";
}

std::vector<std::string> FakeReplies::words(const std::string& text) {
  std::vector<std::string> out;
  const QStringList parts = QString::fromStdString(text).split(u' ');
  for (qsizetype i = 0; i < parts.size(); ++i)
    out.push_back((i ? " " : "") + parts[i].toStdString());
  return out;
}

// ---- Starting ---------------------------------------------------------------

void FakeReplies::started(const std::string& chat, const FakeJson& turn, const FakeJson& body) {
  const std::string id = textOf(turn, "id");
  if (id.empty()) return;
  const FakeJson row = _chats.thread(chat);
  const FakeJson model = body.is_object() ? body.value("model", FakeJson()) : FakeJson();
  if (row.is_null() || (mirrorChat(row) && !model.is_string())) return;
  std::string asked = textOf(turn, "user_message_id");
  std::string text = textOf(body, "text");
  if (text.empty() || asked.empty()) {
    // A regeneration or a retry answers the chat's last question again.
    _chats.changeChat(chat, [&](FakeChat& c) {
      for (auto m = c.messages.rbegin(); m != c.messages.rend(); ++m)
        if (textOf(*m, "role") == "user") {
          if (asked.empty()) asked = textOf(*m, "id");
          if (text.empty()) text = textOf(*m, "text");
          break;
        }
    });
  }
  start(chat, id, asked, text, model);
}

void FakeReplies::start(const std::string& chat, const std::string& turn, const std::string& asked,
                        const std::string& text, const FakeJson& chosen) {
  auto run = std::make_shared<Run>();
  run->chat = chat;
  run->turn = turn;
  run->asked = asked;
  run->model = chosen.is_string() && chosen.get<std::string>() != "auto" &&
                       !chosen.get<std::string>().empty()
                   ? chosen.get<std::string>()
                   : kRoutedModel;
  if (QString::fromStdString(text).toLower().contains(QString::fromUtf8(kSlowTrigger))) {
    run->pieces = words(slowText());
    run->pauses.assign(run->pieces.size(),
                       kSlowLasts / std::max<std::size_t>(run->pieces.size(), 1));
  } else if (auto pieces = consiliumOn(_chats.thread(chat)) ? consiliumReplyPieces(chat, turn)
                                                            : std::vector<ConsiliumPiece>{};
             !pieces.empty()) {
    for (auto& p : pieces) {
      run->pieces.push_back(p.event.empty() ? p.text : eventPiece(p.event, p.data));
      run->pauses.push_back(p.pause);
    }
  } else if (const FakeJson row = _chats.thread(chat);
             QString::fromStdString(text).toLower().contains(QString::fromUtf8(kAgentTrigger)) ||
             (onComputer(row) && row.value("agent", false) == true)) {
    agentPieces(*run, turn, asksFirst(row));
  } else if (asksForRoute(text)) {
    // Slow enough to watch the route's placeholder.
    run->pieces = markdownPieces(demoRouteReply());
    run->pauses.assign(run->pieces.size(), kBlocksPause * 6);
  } else if (asksForBlocks(text)) {
    // Slow enough to watch the block placeholders breathe.
    run->pieces = markdownPieces(demoBlocksReply());
    run->pauses.assign(run->pieces.size(), kBlocksPause);
  } else if (auto markdown = [&] {
               auto m = demoMarkdownStream(chat, text);
               return m ? m : demoChartsStream(chat);
             }()) {
    run->pieces = markdownPieces(markdown->text);
    run->pauses.assign(run->pieces.size(), chat == DemoChartsChat::id ? kBlocksPause * 3 : kMarkdownPause);
  } else {
    run->pieces = words(
        "Получил: «" + excerpt(text, 200) +
        "». Это локальный сервер: он отвечает коротко и всегда одинаково. Напишите «медленно» — "
        "и ответ будет писаться секунд двадцать.");
    run->pauses.assign(run->pieces.size(), kWordPause);
  }

  const std::string now = nowText();
  FakeJson record{{"id", turn},          {"user_message_id", asked}, {"status", "running"},
                  {"model", run->model}, {"started_at", now},        {"created_at", now}};
  _chats.changeChat(chat, [&](FakeChat& c) {
    for (auto& t : c.turns)
      if (textOf(t, "id") == turn) {
        for (auto it = record.begin(); it != record.end(); ++it)
          if (it.key() != "created_at" || !t.contains("created_at")) t[it.key()] = it.value();
        return;
      }
    c.turns.push_back(record);
  });
  _chats.updateThread(chat, [&](FakeJson& row) {
    row["running"] = true;
    row["updated_at"] = now;
  });
  _sending.setRunning(chat, true);
  _turns.setRecord(turn, record);
  _turns.script(
      turn, {FakeTurns::fed({FakeTurns::event("started", {{"model", run->model}})}, feed(turn))});
  {
    std::lock_guard lock(_mu);
    run->due = Clock::now() + scaled(run->pauses.empty() ? 0ms : run->pauses[0], _pace);
    if (!_runs.count(turn)) _order.push_back(turn);
    _runs[turn] = run;
  }
  _cv.notify_all();
  if (run->pieces.empty()) finish(run, "completed");
}

// ---- Writing ----------------------------------------------------------------

void FakeReplies::work() {
  std::unique_lock lock(_mu);
  while (!_closing) {
    std::shared_ptr<Run> next;
    for (const auto& [id, run] : _runs) {
      if (run->status != "running" || run->written >= run->pieces.size() || run->waiting) continue;
      if (_held && run->allowed == 0) continue;
      if (!next || run->due < next->due) next = run;
    }
    if (!next) {
      _cv.wait(lock);
      continue;
    }
    // Held replies wait for advance(), not for the clock.
    if (!_held && next->due > Clock::now()) {
      _cv.wait_until(lock, next->due);
      continue;
    }
    lock.unlock();
    step(next);
    lock.lock();
  }
}

void FakeReplies::step(const std::shared_ptr<Run>& run) {
  // A steered message joins the reply where it is.
  if (auto steer = _sending.takeQueued(run->chat, true)) {
    storeQueued(run->chat, *steer);
    std::lock_guard lock(_mu);
    if (run->status == "running" && run->written < run->pieces.size()) {
      const auto at = std::ptrdiff_t(run->written);
      run->pieces.insert(run->pieces.begin() + at,
                         "\n\n*Учёл уточнение: «" + excerpt(steer->text, 120) + "».*\n\n");
      run->pauses.insert(run->pauses.begin() + at, 0ms);
    }
  }
  bool done = false;
  FakeJson asked;
  std::function<void(const FakeJson&)> onWaiting;
  {
    std::lock_guard lock(_mu);
    if (run->status != "running" || run->written >= run->pieces.size() || run->waiting) return;
    if (!run->gate.empty() && run->written == run->gateAt) {
      // The reply stops here until the user decides.
      run->waiting = true;
      asked = eventOf(run->pieces[run->gateAt]).second;
      asked["thread_id"] = run->chat;
      onWaiting = _onWaiting;
    }
    const std::string& piece = run->pieces[run->written++];
    if (!isEventPiece(piece)) {
      run->text += piece;
    } else if (auto [name, event] = eventOf(piece); name == "action" && event.is_object()) {
      const FakeJson& data = event;
      auto same = std::find_if(run->actions.begin(), run->actions.end(),
                               [&](const FakeJson& a) { return a.value("id", "") == data.value("id", ""); });
      if (same == run->actions.end()) run->actions.push_back(data);
      else *same = data;
    }
    if (run->allowed > 0) --run->allowed;
    done = run->written == run->pieces.size();
    if (!done) run->due = Clock::now() + scaled(run->pauses[run->written], _pace);
  }
  _cv.notify_all();
  if (onWaiting && asked.is_object()) {
    asked["thread_title"] = textOf(_chats.thread(run->chat), "title");
    onWaiting(asked);
  }
  if (done) finish(run, "completed");
}

void FakeReplies::onWaiting(std::function<void(const FakeJson& action)> hook) {
  std::lock_guard lock(_mu);
  _onWaiting = std::move(hook);
}

void FakeReplies::decided(const std::string& action, bool allow) {
  {
    std::lock_guard lock(_mu);
    for (auto& [id, run] : _runs) {
      if (run->gate != action || !run->waiting || run->status != "running") continue;
      run->waiting = false;
      run->gate.clear();
      if (!allow) {
        run->pieces.resize(run->written);
        run->pauses.resize(run->written);
        run->pieces.insert(run->pieces.end(), run->declined.begin(), run->declined.end());
        run->pauses.insert(run->pauses.end(), run->declinedPauses.begin(), run->declinedPauses.end());
      }
      run->due = Clock::now() + scaled(run->written < run->pauses.size() ? run->pauses[run->written] : 0ms, _pace);
    }
  }
  _cv.notify_all();
}

void FakeReplies::stop(const std::string& turn) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(_mu);
    auto it = _runs.find(turn);
    if (it == _runs.end()) return;
    run = it->second;
  }
  finish(run, "stopped");
}

void FakeReplies::storeQueued(const std::string& chat, const FakeSending::Queued& q) {
  const std::string now = nowText();
  const FakeJson author = _chats.authorOfNew(chat);
  _chats.changeChat(chat, [&](FakeChat& c) {
    FakeJson m{{"id", q.id},     {"thread_id", chat}, {"role", "user"},
               {"text", q.text}, {"seq", nextSeq(c)}, {"created_at", now}};
    m.update(author);
    if (q.body.is_object() && q.body.contains("reply_to_id"))
      m["reply_to_id"] = q.body["reply_to_id"];
    if (q.body.is_object())
      if (auto records = _sending.attachmentRecords(q.body); records && !records->empty())
        m["attachments"] = std::move(*records);
    c.messages.push_back(std::move(m));
    c.updatedAt = now;
  });
}

void FakeReplies::finish(const std::shared_ptr<Run>& run, const std::string& status) {
  std::string text;
  std::vector<FakeJson> actions;
  {
    std::lock_guard lock(_mu);
    if (run->status != "running") return;
    run->status = "ending";
    text = run->text;
    actions = run->actions;
  }
  const std::string now = nowText(), answerId = run->turn + "-a";
  const std::optional<FakeSending::Earlier> earlier = text.empty() ? std::nullopt : _sending.earlierReply(run->turn);
  std::string first;
  FakeJson record;
  _chats.changeChat(run->chat, [&](FakeChat& c) {
    if (!text.empty()) {
      c.messages.push_back({{"id", answerId},
                            {"thread_id", run->chat},
                            {"role", "assistant"},
                            {"text", text},
                            {"turn_id", run->turn},
                            {"model", run->model},
                            {"seq", nextSeq(c)},
                            {"created_at", now}});
      if (earlier) c.messages.back()["versions_count"] = earlier->versions + 1;
    }
    c.updatedAt = now;
    for (const FakeJson& a : actions) c.actions.push_back(a);
    for (auto& t : c.turns)
      if (textOf(t, "id") == run->turn) {
        t["status"] = status;
        if (!text.empty()) t["assistant_message_id"] = answerId;
        t["finished_at"] = now;
        record = t;
      }
    for (const auto& m : c.messages)
      if (textOf(m, "role") == "user" && !textOf(m, "text").empty()) {
        first = textOf(m, "text");
        break;
      }
  });
  if (!record.is_null()) _turns.setRecord(run->turn, record);
  if (earlier) {
    NewVersion hook;
    {
      std::lock_guard lock(_mu);
      hook = _onNewVersion;
    }
    if (hook) hook(run->chat, *earlier, answerId, text);
  }
  // A chat still untitled takes the first words of its first message, as the
  // service's own titles do.
  _chats.updateThread(run->chat, [&](FakeJson& row) {
    row["running"] = false;
    row["updated_at"] = now;
    if (textOf(row, "title") == "Новый чат" && !first.empty()) row["title"] = titleOf(first);
  });
  _sending.setRunning(run->chat, false);
  {
    std::lock_guard lock(_mu);
    run->status = "ended";
  }
  // The next waiting message starts before the end goes out, so the reload
  // after it finds the new turn running.
  takeNext(run->chat);
  {
    std::lock_guard lock(_mu);
    run->status = status;
  }
  _cv.notify_all();
}

bool FakeReplies::takeNext(const std::string& chat) {
  std::lock_guard one(_nextMu);
  {
    std::lock_guard lock(_mu);
    for (const auto& [id, run] : _runs)
      if (run->chat == chat && (run->status == "running" || run->status == "ending")) return false;
  }
  auto next = _sending.takeQueued(chat, false);
  if (!next) return false;
  storeQueued(chat, *next);
  start(chat, "t-" + next->id, next->id, next->text, next->body.value("model", FakeJson()));
  return true;
}

// ---- Streams ----------------------------------------------------------------

std::function<std::optional<std::string>(const std::function<bool()>&)> FakeReplies::feed(
    const std::string& turn) {
  // Each connection gets its own copy: it replays from the first piece.
  return [this, turn, sent = std::size_t(0),
          ended = false](const std::function<bool()>& alive) mutable -> std::optional<std::string> {
    if (ended) return std::nullopt;
    for (;;) {
      if (!alive()) return std::nullopt;
      std::unique_lock lock(_mu);
      auto it = _runs.find(turn);
      if (_closing || it == _runs.end()) return std::nullopt;
      const Run& run = *it->second;
      if (run.written > sent) {
        std::string out;
        for (; sent < run.written; ++sent)
          out += isEventPiece(run.pieces[sent])
                     ? FakeTurns::frame(FakeTurns::event(eventOf(run.pieces[sent]).first, eventOf(run.pieces[sent]).second))
                     : FakeTurns::frame(FakeTurns::event("delta", {{"text", run.pieces[sent]}}));
        return out;
      }
      if (run.status == "completed" || run.status == "stopped") {
        ended = true;
        return FakeTurns::frame(FakeTurns::event("end", {{"status", run.status}}));
      }
      _cv.wait_for(lock, kStreamCheck);
    }
  };
}

}  // namespace vtest
