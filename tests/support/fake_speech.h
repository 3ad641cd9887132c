#pragma once

// Speech on the fake server: the quick recognition
// (POST /v1/speech/hear?lang=L with the audio) and the transcription of a
// stored attachment (POST /v1/attachments/ID/transcribe[?lang=L]), which
// answers {"pending": true} a set number of times (or always) before
// {"transcript": ...}. Both routes take the knobs of RouteGates under the
// names below. Needs a signed-in user. Thread-safe.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fake_auth.h"
#include "fake_server.h"
#include "route_gates.h"

namespace vtest {

class FakeSpeech : public RouteGates {
 public:
  static constexpr const char* kHear = "POST /v1/speech/hear";
  static constexpr const char* kTranscribe = "POST /v1/attachments/*/transcribe";
  static constexpr int kForever = -1;

  explicit FakeSpeech(FakeAuth& auth);
  ~FakeSpeech();

  // The quick recognition answers {"text": text}; none: {} (nothing heard).
  void hearText(std::optional<std::string> text);
  // The attachment's transcription is pending for the next `pending`
  // requests (kForever: always), then answers the text (none: null).
  void transcript(const std::string& id, std::optional<std::string> text, int pending = 0);
  // The same for every attachment without a transcript of its own.
  void anyTranscript(std::optional<std::string> text, int pending = 0);
  // Transcription requests of the attachment so far.
  int transcribeHits(const std::string& id) const;

 private:
  struct Script {
    std::optional<std::string> text;
    int pending = 0;
  };
  Reply hear();
  Reply transcribe(const RecordedRequest& req);

  mutable std::mutex _mu;
  std::optional<std::string> _heard;
  std::map<std::string, Script> _scripts;
  std::optional<Script> _any;
  std::map<std::string, int> _hits;
};

}  // namespace vtest
