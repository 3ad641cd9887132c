#include "fake_account.h"
#include "fake_reply.h"

#include <algorithm>

namespace vtest {

namespace {

Reply refusal(int status, const std::string& detail) {
  return jsonReply(status, {{"detail", detail}});
}

// UTF-16 length, as the client counts.
std::size_t utf16Length(const std::string& utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

}  // namespace

FakeAccount::FakeAccount(FakeAuth& auth) {
  auth.protectedRoute("GET", "/v1/me", [this](const RecordedRequest&, const std::string& user) {
    std::lock_guard lock(_mu);
    if (auto it = _failures.find("/v1/me"); it != _failures.end())
      return delayed("/v1/me", refusal(it->second.first, it->second.second));
    auto it = _me.find(user);
    return delayed("/v1/me", jsonReply(200, it == _me.end() ? Json{{"id", user}} : it->second));
  });
  auth.protectedRoute("POST", "/v1/auth/password",
                      [this](const RecordedRequest& req, const std::string& user) {
                        std::lock_guard lock(_mu);
                        return delayed("/v1/auth/password", changePassword(req, user));
                      });
}

Reply FakeAccount::changePassword(const RecordedRequest& req, const std::string& user) {
  if (auto it = _failures.find("/v1/auth/password"); it != _failures.end())
    return refusal(it->second.first, it->second.second);
  const Json body = Json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("current_password") ||
      !body["current_password"].is_string() || !body.contains("new_password") ||
      !body["new_password"].is_string())
    return refusal(400, "bad_input");
  const std::string current = body["current_password"].get<std::string>();
  const std::string next = body["new_password"].get<std::string>();
  auto known = _passwords.find(user);
  if (known == _passwords.end() || known->second != current) return refusal(403, "wrong_password");
  if (next == current) return refusal(400, "invalid_new_password");
  if (utf16Length(next) < 8 || std::find(_weak.begin(), _weak.end(), next) != _weak.end())
    return refusal(400, "password_policy");
  known->second = next;
  if (auto me = _me.find(user); me != _me.end() && me->second.is_object())
    me->second["password_change_required"] = false;
  ++_changes;
  return jsonReply(200, {{"ok", true}});
}

Reply FakeAccount::delayed(const std::string& path, Reply reply) const {
  if (auto it = _delays.find(path); it != _delays.end()) reply.delayBefore = it->second;
  return reply;
}

void FakeAccount::setMe(const std::string& user, Json record) {
  std::lock_guard lock(_mu);
  _me[user] = std::move(record);
}

void FakeAccount::setPassword(const std::string& user, const std::string& password) {
  std::lock_guard lock(_mu);
  _passwords[user] = password;
}

std::string FakeAccount::password(const std::string& user) const {
  std::lock_guard lock(_mu);
  auto it = _passwords.find(user);
  return it == _passwords.end() ? std::string() : it->second;
}

void FakeAccount::setWeak(std::vector<std::string> passwords) {
  std::lock_guard lock(_mu);
  _weak = std::move(passwords);
}

void FakeAccount::failPath(const std::string& path, int status, const std::string& detail) {
  std::lock_guard lock(_mu);
  _failures[path] = {status, detail};
}

void FakeAccount::clearFailure(const std::string& path) {
  std::lock_guard lock(_mu);
  _failures.erase(path);
}

void FakeAccount::delayPath(const std::string& path, std::chrono::milliseconds delay) {
  std::lock_guard lock(_mu);
  _delays[path] = delay;
}

int FakeAccount::changes() const {
  std::lock_guard lock(_mu);
  return _changes;
}

}  // namespace vtest
