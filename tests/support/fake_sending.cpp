#include "fake_sending.h"

#include <utility>

#include <QDateTime>
#include <algorithm>
#include <optional>

#include "fake_reply.h"

namespace vtest {

namespace {

std::optional<FakeJson> bodyOf(const RecordedRequest& req) {
  FakeJson body = FakeJson::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

std::string nowText() {
  return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

}  // namespace

FakeSending::FakeSending(FakeServer&, FakeAuth& auth, FakeChats& chats) : _chats(chats) {
  struct Route {
    const char* name;
    Reply (FakeSending::*handle)(const RecordedRequest&);
  };
  for (Route r : {Route{kCreate, &FakeSending::create}, Route{kMessages, &FakeSending::message},
                  Route{kQueue, &FakeSending::queue}, Route{kConsilium, &FakeSending::consilium},
                  Route{kConsiliumOff, &FakeSending::consiliumOff},
                  Route{kUnqueue, &FakeSending::unqueue}, Route{kEdit, &FakeSending::editMessage},
                  Route{kRegenerate, &FakeSending::regenerate}, Route{kRetry, &FakeSending::retry}}) {
    serve(auth, r.name, [this, handle = r.handle](const RecordedRequest& req) { return (this->*handle)(req); });
  }
}

FakeSending::~FakeSending() { releaseAll(); }

void FakeSending::setRunning(const std::string& chat, bool running) {
  std::lock_guard lock(_mu);
  if (running)
    _running.insert(chat);
  else
    _running.erase(chat);
}

std::vector<std::string> FakeSending::messagesOf(const std::string& chat) const {
  std::lock_guard lock(_mu);
  auto it = _messages.find(chat);
  return it == _messages.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> FakeSending::queuedOf(const std::string& chat) const {
  std::vector<std::string> out;
  for (const Queued& q : queuedItems(chat)) out.push_back(q.id);
  return out;
}

std::vector<FakeSending::Queued> FakeSending::queuedItems(const std::string& chat) const {
  std::lock_guard lock(_mu);
  auto it = _queue.find(chat);
  return it == _queue.end() ? std::vector<Queued>{} : it->second;
}

FakeJson FakeSending::queueState(const std::string& chat) const {
  auto it = _queue.find(chat);
  if (it == _queue.end() || it->second.empty())
    return {{"queued", nullptr}, {"queued_count", nullptr}, {"queued_kind", nullptr}};
  std::string joined;
  for (const Queued& q : it->second) joined += (joined.empty() ? "" : "\n\n") + q.text;
  // A steered message goes into the running reply; others wait for its end.
  const FakeJson kind = it->second.back().steer.value_or(false) ? FakeJson("fix") : FakeJson();
  return {{"queued", joined}, {"queued_count", it->second.size()}, {"queued_kind", kind}};
}

std::optional<FakeSending::Queued> FakeSending::takeQueued(const std::string& chat, bool steered) {
  std::optional<Queued> taken;
  FakeJson state;
  {
    std::lock_guard lock(_mu);
    auto& list = _queue[chat];
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Queued& q) { return !steered || q.steer.value_or(false); });
    if (it == list.end()) return std::nullopt;
    taken = std::move(*it);
    list.erase(it);
    state = queueState(chat);
  }
  _chats.updateThread(chat, [&](FakeJson& row) {
    for (auto it = state.begin(); it != state.end(); ++it) row[it.key()] = it.value();
  });
  return taken;
}

void FakeSending::refuseChat(const std::string& chat, int status, const std::string& detail) {
  std::lock_guard lock(_mu);
  if (status == 0)
    _refused.erase(chat);
  else
    _refused[chat] = {status, detail};
}

std::optional<Reply> FakeSending::refusal(const std::string& chat) const {
  std::lock_guard lock(_mu);
  auto it = _refused.find(chat);
  if (it == _refused.end()) return std::nullopt;
  return jsonReply(it->second.first, {{"detail", it->second.second}});
}

void FakeSending::onTurn(std::function<void(const std::string&, const FakeJson&, const FakeJson&)> hook) {
  std::lock_guard lock(_mu);
  _onTurn = std::move(hook);
}

void FakeSending::onQueued(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(_mu);
  _onQueued = std::move(hook);
}

void FakeSending::findAttachments(std::function<std::optional<FakeJson>(const std::string&)> hook) {
  std::lock_guard lock(_mu);
  _findAttachment = std::move(hook);
}

std::optional<FakeJson> FakeSending::attachmentRecords(const FakeJson& body) const {
  FakeJson out = FakeJson::array();
  const auto it = body.find("attachments");
  if (it == body.end() || it->is_null()) return out;
  if (!it->is_array()) return std::nullopt;
  std::function<std::optional<FakeJson>(const std::string&)> find;
  {
    std::lock_guard lock(_mu);
    find = _findAttachment;
  }
  for (const FakeJson& id : *it) {
    if (!id.is_string()) return std::nullopt;
    if (!find) {
      out.push_back({{"id", id}});
      continue;
    }
    auto record = find(id.get<std::string>());
    if (!record) return std::nullopt;
    out.push_back(std::move(*record));
  }
  return out;
}

void FakeSending::started(const std::string& chat, const FakeJson& turn, const FakeJson& body) {
  // A chat keeps the model and effort its turns are asked with as its own
  // choice (a host's model is not the chat's).
  const FakeJson model = body.is_object() ? body.value("model", FakeJson()) : FakeJson();
  if (model.is_string() && !model.get<std::string>().empty() &&
      model.get<std::string>().rfind("host:", 0) != 0) {
    const FakeJson effort = body.value("effort", FakeJson());
    _chats.updateThread(chat, [&](FakeJson& row) {
      row["model"] = model;
      row["effort"] = effort;
    });
  }
  std::function<void(const std::string&, const FakeJson&, const FakeJson&)> hook;
  {
    std::lock_guard lock(_mu);
    hook = _onTurn;
  }
  if (hook) hook(chat, turn, body);
}

std::vector<std::string> FakeSending::created() const {
  std::lock_guard lock(_mu);
  return _created;
}

int FakeSending::posts(const std::string& messageId) const {
  std::lock_guard lock(_mu);
  auto it = _posts.find(messageId);
  return it == _posts.end() ? 0 : it->second;
}

Reply FakeSending::create(const RecordedRequest& req) {
  auto body = bodyOf(req);
  if (!body || !(*body)["id"].is_string()) return jsonReply(422, {{"detail", "bad_body"}});
  const std::string id = (*body)["id"];
  if (FakeJson known = _chats.thread(id); !known.is_null()) return jsonReply(200, known);
  const std::string now = nowText();
  FakeJson row{{"id", id},         {"title", "Новый чат"}, {"project_id", body->value("project_id", FakeJson())},
               {"agent", false},   {"access", "limited"},  {"consilium", nullptr},
               {"created_at", now}, {"updated_at", now}};
  for (const char* key : {"model", "executor", "access", "tools", "integrations_off"})
    if (body->contains(key)) row[key] = (*body)[key];
  FakeJson rows = _chats.threads();
  rows.push_back(row);
  _chats.setThreads(rows);
  FakeChat chat;
  chat.updatedAt = now;
  _chats.putChat(id, chat);
  std::lock_guard lock(_mu);
  _created.push_back(id);
  return jsonReply(200, row);
}

Reply FakeSending::message(const RecordedRequest& req) {
  const std::string chat = pathSegment(req, 2);
  auto body = bodyOf(req);
  if (!body || !(*body)["id"].is_string() || !(*body)["text"].is_string())
    return jsonReply(422, {{"detail", "bad_body"}});
  const std::string id = (*body)["id"];
  if (auto refused = refusal(chat)) return *refused;
  {
    std::lock_guard lock(_mu);
    ++_posts[id];
    if (auto it = _answers.find(id); it != _answers.end()) return jsonReply(200, it->second);
    if (_running.count(chat)) return jsonReply(409, {{"detail", "turn_in_progress"}});
  }
  if (_chats.thread(chat).is_null()) return jsonReply(404, {{"detail", "not_found"}});
  const std::optional<FakeJson> attachments = attachmentRecords(*body);
  if (!attachments) return jsonReply(422, {{"detail", "invalid_attachments"}});
  FakeJson stored;
  const std::string now = nowText();
  const FakeJson author = _chats.authorOfNew(chat);
  const bool known = _chats.changeChat(chat, [&](FakeChat& c) {
    const long long seq = c.messages.empty() ? 1 : c.messages.back().value("seq", 0LL) + 1;
    stored = FakeJson{{"id", id},           {"thread_id", chat}, {"role", "user"},
                      {"text", (*body)["text"]}, {"seq", seq},    {"created_at", now}};
    stored.update(author);
    if (!attachments->empty()) stored["attachments"] = *attachments;
    if (body->contains("reply_to_id")) stored["reply_to_id"] = (*body)["reply_to_id"];
    c.messages.push_back(stored);
    c.updatedAt = now;
  });
  if (!known) return jsonReply(404, {{"detail", "not_found"}});
  FakeJson answer{{"message", stored},
                  {"turn", {{"id", "t-" + id}, {"status", "running"}, {"user_message_id", id}}}};
  {
    std::lock_guard lock(_mu);
    _messages[chat].push_back(id);
    _answers[id] = answer;
  }
  started(chat, answer["turn"], *body);
  return jsonReply(200, answer);
}

Reply FakeSending::queue(const RecordedRequest& req) {
  const std::string chat = pathSegment(req, 2);
  auto body = bodyOf(req);
  if (!body || !(*body)["id"].is_string()) return jsonReply(422, {{"detail", "bad_body"}});
  const std::string id = (*body)["id"];
  if (auto refused = refusal(chat)) return *refused;
  const FakeJson* steer = body->contains("steer") ? &(*body)["steer"] : nullptr;
  if (steer && !steer->is_boolean() && !steer->is_null()) return jsonReply(422, {{"detail", "bad_body"}});
  FakeJson state;
  {
    std::lock_guard lock(_mu);
    ++_posts[id];
    auto& list = _queue[chat];
    if (std::none_of(list.begin(), list.end(), [&](const Queued& q) { return q.id == id; })) {
      Queued q{id, (*body)["text"].is_string() ? (*body)["text"].get<std::string>() : std::string(), std::nullopt,
               *body};
      if (steer && steer->is_boolean()) q.steer = steer->get<bool>();
      list.push_back(std::move(q));
    }
    state = queueState(chat);
  }
  if (takeUpQueued)
    _chats.changeChat(chat, [&](FakeChat& c) {
      c.turns.push_back({{"id", "t-" + id}, {"status", "running"}, {"user_message_id", id}});
    });
  // The chat's row tells the queue too.
  _chats.updateThread(chat, [&](FakeJson& row) {
    for (auto it = state.begin(); it != state.end(); ++it) row[it.key()] = it.value();
  });
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(_mu);
    hook = _onQueued;
  }
  if (hook) hook(chat);
  return jsonReply(200, state);
}

void FakeSending::failConsilium(std::string detail) {
  std::lock_guard lock(_mu);
  _consiliumError = std::move(detail);
}

std::optional<Reply> FakeSending::_consiliumRefusal() {
  std::lock_guard lock(_mu);
  if (_consiliumError.empty()) return std::nullopt;
  const std::string detail = std::exchange(_consiliumError, {});
  return jsonReply(400, {{"detail", detail}});
}

Reply FakeSending::consiliumOff(const RecordedRequest& req) {
  const std::string chat = pathSegment(req, 2);
  if (auto refused = refusal(chat)) return *refused;
  if (auto refused = _consiliumRefusal()) return *refused;
  const bool found = _chats.updateThread(chat, [&](FakeJson& row) { row["consilium"] = nullptr; });
  return found ? jsonReply(200, _chats.thread(chat)) : jsonReply(404, {{"detail", "not_found"}});
}

Reply FakeSending::consilium(const RecordedRequest& req) {
  const std::string chat = pathSegment(req, 2);
  if (auto refused = refusal(chat)) return *refused;
  if (auto refused = _consiliumRefusal()) return *refused;
  auto body = bodyOf(req);
  if (!body) return jsonReply(422, {{"detail", "bad_body"}});
  const FakeJson value = *body;
  const bool found = _chats.updateThread(chat, [&](FakeJson& row) { row["consilium"] = value; });
  return found ? jsonReply(200, _chats.thread(chat)) : jsonReply(404, {{"detail", "not_found"}});
}

}  // namespace vtest

namespace vtest {

std::optional<Reply> FakeSending::repeatOrBusy(const std::string& chat, const std::string& id) {
  if (auto refused = refusal(chat)) return refused;
  std::lock_guard lock(_mu);
  if (!id.empty()) {
    ++_posts[id];
    if (auto it = _answers.find(id); it != _answers.end()) return jsonReply(200, it->second);
  }
  if (_running.count(chat)) return jsonReply(409, {{"detail", "turn_in_progress"}});
  return std::nullopt;
}

Reply FakeSending::unqueue(const RecordedRequest& req) {
  const std::string chat = pathSegment(req, 2);
  if (auto refused = refusal(chat)) return *refused;
  if (_chats.thread(chat).is_null()) return jsonReply(404, {{"detail", "not_found"}});
  FakeJson answer = FakeJson::object();
  {
    std::lock_guard lock(_mu);
    auto& list = _queue[chat];
    if (!list.empty()) answer["text"] = queueState(chat)["queued"];
    list.clear();
  }
  _chats.updateThread(chat, [](FakeJson& row) {
    for (const char* key : {"queued", "queued_count", "queued_error", "queued_kind"}) row[key] = nullptr;
  });
  return jsonReply(200, answer);
}

Reply FakeSending::editMessage(const RecordedRequest& req) {
  const std::string chat = pathSegment(req, 2);
  const std::string edited = pathSegment(req, 4);
  auto body = bodyOf(req);
  if (!body || !(*body)["id"].is_string() || !(*body)["text"].is_string())
    return jsonReply(422, {{"detail", "bad_body"}});
  const std::string id = (*body)["id"];
  if (auto r = repeatOrBusy(chat, id)) return *r;
  FakeJson answer;
  bool notUser = false;
  const bool known = _chats.changeChat(chat, [&](FakeChat& c) {
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      if (c.messages[i].value("id", "") != edited) continue;
      FakeJson message = c.messages[i];
      if (message.value("role", "") != "user") {
        notUser = true;
        return;
      }
      message["text"] = (*body)["text"];
      c.messages.erase(c.messages.begin() + std::ptrdiff_t(i), c.messages.end());
      c.messages.push_back(message);
      FakeJson turn{{"id", "t-" + id}, {"status", "running"}, {"user_message_id", edited},
                    {"model", body->value("model", FakeJson())}};
      c.turns.push_back(turn);
      c.updatedAt = nowText();
      answer = {{"message", message}, {"turn", turn}};
      return;
    }
  });
  if (notUser) return jsonReply(409, {{"detail", "conflict"}});
  if (!known || answer.is_null()) return jsonReply(404, {{"detail", "not_found"}});
  {
    std::lock_guard lock(_mu);
    _answers[id] = answer;
  }
  started(chat, answer["turn"], *body);
  return jsonReply(200, answer);
}

Reply FakeSending::regenerate(const RecordedRequest& req) {
  const std::string chat = pathSegment(req, 2);
  auto body = bodyOf(req);
  if (!body || !(*body)["id"].is_string()) return jsonReply(422, {{"detail", "bad_body"}});
  const std::string id = (*body)["id"];
  if (auto r = repeatOrBusy(chat, id)) return *r;
  FakeJson turn{{"id", "t-" + id}, {"status", "running"}, {"model", body->value("model", FakeJson())}};
  std::optional<Earlier> earlier;
  const bool known = _chats.changeChat(chat, [&](FakeChat& c) {
    std::size_t keep = 0;
    for (std::size_t i = 0; i < c.messages.size(); ++i)
      if (c.messages[i].value("role", "") == "user") keep = i + 1;
    for (std::size_t i = keep; i < c.messages.size(); ++i) {
      const FakeJson& m = c.messages[i];
      if (m.value("role", "") != "assistant" || !m["id"].is_string() || !m["text"].is_string()) continue;
      const FakeJson count = m.value("versions_count", FakeJson(1));
      earlier = Earlier{m["id"], m["text"],
                        count.is_number_integer() ? std::clamp(count.get<int>(), 1, 1000) : 1};
    }
    c.messages.erase(c.messages.begin() + std::ptrdiff_t(keep), c.messages.end());
    if (keep > 0) turn["user_message_id"] = c.messages[keep - 1].value("id", "");
    c.turns.push_back(turn);
    c.updatedAt = nowText();
  });
  if (!known) return jsonReply(404, {{"detail", "not_found"}});
  {
    std::lock_guard lock(_mu);
    _answers[id] = turn;
    if (earlier) _earlier[turn["id"]] = *earlier;
  }
  started(chat, turn, *body);
  return jsonReply(200, turn);
}

std::optional<FakeSending::Earlier> FakeSending::earlierReply(const std::string& turn) const {
  std::lock_guard lock(_mu);
  auto it = _earlier.find(turn);
  if (it == _earlier.end()) return std::nullopt;
  return it->second;
}

Reply FakeSending::retry(const RecordedRequest& req) {
  const std::string chat = pathSegment(req, 2);
  auto body = bodyOf(req);
  if (!body) return jsonReply(422, {{"detail", "bad_body"}});
  if (auto r = repeatOrBusy(chat, "")) return *r;
  std::string id;
  {
    std::lock_guard lock(_mu);
    id = "t-retry-" + std::to_string(++_retries);
  }
  FakeJson turn{{"id", id}, {"status", "running"}, {"model", body->value("model", FakeJson())}};
  const bool known = _chats.changeChat(chat, [&](FakeChat& c) {
    c.turns.push_back(turn);
    c.updatedAt = nowText();
  });
  if (!known) return jsonReply(404, {{"detail", "not_found"}});
  started(chat, turn, *body);
  return jsonReply(200, turn);
}

}  // namespace vtest
