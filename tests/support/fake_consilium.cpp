#include "fake_consilium.h"

#include <atomic>

#include "fake_reply.h"
#include "fake_seed.h"

namespace vtest {

namespace {

std::atomic<FakeConsilium*> g_current{nullptr};

FakeJson seat(const char* letter, const char* model, const char* status, FakeJson extra = FakeJson::object()) {
  FakeJson s{{"letter", letter}, {"model", model}, {"status", status}};
  for (auto& [k, v] : extra.items()) s[k] = v;
  return s;
}

const char* const kModels[] = {"claude/opus", "chatgpt/gpt-5", "gemini2/flash"};
const char* const kLetters[] = {"A", "B", "C"};

FakeJson answersRound() {
  return {{"n", 1},
          {"kind", "answers"},
          {"agreement", {{"level", "majority"}, {"groups", {{"A", "B"}, {"C"}}}, {"crux", "Нужен ли кэш на чтение"}}},
          {"answers",
           {{{"letter", "A"}, {"model", kModels[0]}, {"text", "Хранить сессии в **Redis**: быстро и просто."},
             {"position", "Redis для сессий"}, {"confidence", 0.82}, {"effort", "xhigh"}, {"reads", 2}},
            {{"letter", "B"}, {"model", kModels[1]}, {"text", "Redis, но с TTL и репликой."},
             {"position", "Redis с репликой"}, {"confidence", 0.74}},
            {{"letter", "C"}, {"model", kModels[2]}, {"text", "Достаточно PostgreSQL."},
             {"position", "Только PostgreSQL"}, {"confidence", 0.6}, {"disputes", "Нагрузка на запись"}}}}};
}

FakeJson reviewRound() {
  return {{"n", 2},
          {"kind", "review"},
          {"agreement", {{"level", "majority"}, {"groups", {{"A", "B"}, {"C"}}}}},
          {"answers",
           {{{"letter", "A"}, {"model", kModels[0]}, {"critique", "C недооценивает нагрузку."}, {"changed", false},
             {"text", "Остаюсь при Redis."}, {"confidence", 0.85}},
            {{"letter", "B"}, {"model", kModels[1]}, {"critique", "Согласен с A."}, {"changed", true},
             {"because", "реплика не нужна на старте"}, {"text", "Redis без реплики."}, {"confidence", 0.8}},
            {{"letter", "C"}, {"model", kModels[2]}, {"critique", "Redis — лишний сервис при нашей нагрузке."},
             {"changed", false}, {"text", "Остаюсь при PostgreSQL."}, {"confidence", 0.6}}}}};
}

}  // namespace

FakeConsilium::FakeConsilium(FakeAuth& auth) {
  serve(auth, kTranscript, [this](const RecordedRequest& req) { return transcript(req); });
  g_current = this;
}

FakeConsilium::~FakeConsilium() {
  FakeConsilium* self = this;
  g_current.compare_exchange_strong(self, nullptr);
  releaseAll();
}

FakeConsilium* FakeConsilium::current() { return g_current; }

void FakeConsilium::setTranscript(const std::string& turn, FakeJson status) {
  std::lock_guard lock(_mu);
  _stored[turn] = std::move(status);
}

Reply FakeConsilium::transcript(const RecordedRequest& req) {
  const std::string turn = pathSegment(req, 2);
  std::lock_guard lock(_mu);
  const auto it = _stored.find(turn);
  if (it == _stored.end()) return jsonReply(404, {{"detail", "not_found"}});
  return jsonReply(200, it->second);
}

FakeJson demoConsiliumStatus() {
  return {{"stage", "done"},
          {"round", 2},
          {"rounds_max", 2},
          {"calls", 9},
          {"elapsed_s", 19.6},
          {"stop_reason", "stable"},
          {"seats",
           {seat("A", kModels[0], "done"), seat("B", kModels[1], "done"), seat("C", kModels[2], "done")}},
          {"rounds", {answersRound(), reviewRound()}},
          {"verdict",
           {{"outcome", "majority"},
            {"confidence", 0.81},
            {"dissent", {"C"}},
            {"summary", "Сессии — в Redis с TTL; PostgreSQL остаётся для данных."}}}};
}

FakeJson demoConsiliumBody(const std::string& turn) {
  return FakeJson{{"turn", turn},
                      {"chair", kModels[0]},
                      {"chair_effort", "xhigh"},
                      {"summary", "Сессии — в Redis с TTL; PostgreSQL остаётся для данных."},
                      {"members",
                       {{{"letter", "A"}, {"model", kModels[0]}, {"position", "Redis для сессий, с TTL"},
                         {"confidence", 0.85}, {"effort", "xhigh"}, {"reads", 2}},
                        {{"letter", "B"}, {"model", kModels[1]}, {"position", "Redis без реплики на старте"},
                         {"confidence", 0.8}},
                        {{"letter", "C"}, {"model", kModels[2]}, {"position", "Только PostgreSQL"},
                         {"confidence", 0.6}}}},
                      {"outcome", "majority"},
                      {"confidence", 0.81},
                      {"secs", 19.6},
                      {"dissent", {"C"}},
                      {"rounds", 2},
                      {"calls", 9}};
}

std::string demoConsiliumFence(const std::string& turn) {
  return "```velmora-consilium\n" + demoConsiliumBody(turn).dump() + "\n```\n";
}

std::vector<ConsiliumPiece> consiliumReplyPieces(const std::string& chat, const std::string& turn) {
  using namespace std::chrono_literals;
  if (chat != DemoConsiliumChat::id) return {};
  std::vector<ConsiliumPiece> out;
  const auto status = [&](const char* stage, int round, FakeJson seats, FakeJson rounds, std::chrono::milliseconds pause) {
    out.push_back({"consilium",
                   {{"stage", stage}, {"round", round}, {"rounds_max", 2}, {"seats", std::move(seats)},
                    {"rounds", std::move(rounds)}},
                   {},
                   pause});
  };
  FakeJson seats = FakeJson::array();
  for (int i = 0; i < 3; ++i) seats.push_back(seat(kLetters[i], kModels[i], "waiting"));
  status("answers", 1, seats, FakeJson::array(), 0ms);
  seats[0] = seat("A", kModels[0], "writing", {{"phase", "reading"}, {"reads", 2}});
  seats[1] = seat("B", kModels[1], "writing", {{"phase", "thinking"}, {"thinking_chars", 800}});
  status("answers", 1, seats, FakeJson::array(), 2000ms);
  seats[0] = seat("A", kModels[0], "writing", {{"chars", 1234}, {"preview", "Хранить сессии в Redis…"}});
  seats[2] = seat("C", kModels[2], "writing", {{"chars", 420}, {"preview", "Достаточно PostgreSQL…"}});
  status("answers", 1, seats, FakeJson::array(), 3000ms);
  for (int i = 0; i < 3; ++i) seats[std::size_t(i)] = seat(kLetters[i], kModels[i], "done");
  seats[0]["position"] = "Redis для сессий";
  seats[1]["position"] = "Redis с репликой";
  seats[2]["position"] = "Только PostgreSQL";
  status("assess", 1, seats, FakeJson::array({answersRound()}), 3000ms);
  for (int i = 0; i < 3; ++i) seats[std::size_t(i)]["status"] = "writing";
  status("review", 2, seats, FakeJson::array({answersRound()}), 3000ms);
  seats[0]["status"] = "done";
  seats[0]["changed"] = false;
  seats[1]["status"] = "done";
  seats[1]["changed"] = true;
  seats[2]["status"] = "done";
  seats[2]["changed"] = false;
  status("verdict", 2, seats, FakeJson::array({answersRound(), reviewRound()}), 4000ms);
  status("done", 2, seats, FakeJson::array({answersRound(), reviewRound()}), 4000ms);
  out.push_back({{}, {}, "Консилиум договорился: сессии храним в Redis.\n\n", 500ms});
  out.push_back({{}, {}, demoConsiliumFence(turn), 200ms});
  if (FakeConsilium* c = FakeConsilium::current()) c->setTranscript(turn, demoConsiliumStatus());
  return out;
}

void seedDemoConsilium(FakeChats& chats, FakeConsilium& consilium) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::string id = DemoConsiliumChat::id;
  FakeChat chat = questionChat(id, "Где хранить сессии: в Redis или в PostgreSQL?",
                               "Консилиум договорился: сессии храним в Redis.\n\n" + demoConsiliumFence(DemoConsiliumChat::turn),
                               isoUtc(now - minutes(30)), isoUtc(now - minutes(29)));
  addDemoChat(chats, id, DemoConsiliumChat::title, isoUtc(now - minutes(29)), isoUtc(now - minutes(30)), std::move(chat));
  chats.updateThread(id, [](FakeJson& row) {
    row["agent"] = true;
    row["model"] = kModels[0];
    row["consilium"] = {{"members", {kModels[0], kModels[1], kModels[2]}}, {"chair", kModels[0]}, {"rounds", 2}};
  });
  consilium.setTranscript(DemoConsiliumChat::turn, demoConsiliumStatus());
}

}  // namespace vtest
