#include "fake_speech.h"

#include "fake_reply.h"

namespace vtest {

FakeSpeech::FakeSpeech(FakeAuth& auth) {
  auth.protectedRoute("POST", "/v1/speech/hear", [this](const RecordedRequest&, const std::string&) {
    enter(kHear);
    if (auto f = failure(kHear)) return finish(kHear, *f);
    return finish(kHear, hear());
  });
  auth.protectedRoute("POST", "/v1/attachments/*/transcribe", [this](const RecordedRequest& req, const std::string&) {
    enter(kTranscribe);
    if (auto f = failure(kTranscribe)) return finish(kTranscribe, *f);
    return finish(kTranscribe, transcribe(req));
  });
}

FakeSpeech::~FakeSpeech() { releaseAll(); }

void FakeSpeech::hearText(std::optional<std::string> text) {
  std::lock_guard lock(_mu);
  _heard = std::move(text);
}

void FakeSpeech::transcript(const std::string& id, std::optional<std::string> text, int pending) {
  std::lock_guard lock(_mu);
  _scripts[id] = Script{std::move(text), pending};
}

void FakeSpeech::anyTranscript(std::optional<std::string> text, int pending) {
  std::lock_guard lock(_mu);
  _any = Script{std::move(text), pending};
}

int FakeSpeech::transcribeHits(const std::string& id) const {
  std::lock_guard lock(_mu);
  auto it = _hits.find(id);
  return it == _hits.end() ? 0 : it->second;
}

Reply FakeSpeech::hear() {
  std::lock_guard lock(_mu);
  if (!_heard) return jsonReply(200, nlohmann::ordered_json::object());
  return jsonReply(200, {{"text", *_heard}});
}

Reply FakeSpeech::transcribe(const RecordedRequest& req) {
  const std::string id = pathSegment(req, 2);
  std::lock_guard lock(_mu);
  ++_hits[id];
  auto it = _scripts.find(id);
  if (it == _scripts.end()) {
    if (!_any) return jsonReply(404, {{"detail", "attachment_not_found"}});
    it = _scripts.emplace(id, *_any).first;
  }
  Script& s = it->second;
  if (s.pending == kForever) return jsonReply(200, {{"pending", true}});
  if (s.pending > 0) {
    --s.pending;
    return jsonReply(200, {{"pending", true}});
  }
  nlohmann::ordered_json body{{"pending", false}};
  body["transcript"] = s.text ? nlohmann::ordered_json(*s.text) : nlohmann::ordered_json(nullptr);
  return jsonReply(200, body);
}

}  // namespace vtest
