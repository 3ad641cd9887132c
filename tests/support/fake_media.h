#pragma once

// The media studio on the fake server:
//   GET  /v1/media/modes                        the catalogue (demoCatalogue unless set);
//   POST /v1/threads/C/media/video-chat, photo-chat, audio-chat
//                                               a dialog message: stored in chat C as the
//                                               user's message with a short assistant reply,
//                                               answered {"message", "reply"};
//   POST /v1/threads/C/media/lyrics             the same for a lyrics request, the reply
//                                               holding the lyrics;
//   POST /v1/threads/C/media/enhance-prompt, /v1/media/enhance-prompt
//                                               an improved prompt ({"text", "summary",
//                                               "changes"}) or, for "improve": "lyrics",
//                                               improved lyrics with an empty "text".
// Every body is kept; each route takes the knobs of RouteGates. A repeat of
// a known message id gets the stored answer. Thread-safe.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_auth.h"
#include "fake_chats.h"
#include "route_gates.h"

namespace vtest {

class FakeMedia : public RouteGates {
 public:
  static constexpr const char* kModes = "GET /v1/media/modes";
  static constexpr const char* kVideoChat = "POST /v1/threads/*/media/video-chat";
  static constexpr const char* kPhotoChat = "POST /v1/threads/*/media/photo-chat";
  static constexpr const char* kAudioChat = "POST /v1/threads/*/media/audio-chat";
  static constexpr const char* kLyrics = "POST /v1/threads/*/media/lyrics";
  static constexpr const char* kEnhance = "POST /v1/threads/*/media/enhance-prompt";
  static constexpr const char* kEnhanceNew = "POST /v1/media/enhance-prompt";

  FakeMedia(FakeAuth& auth, FakeChats& chats);
  ~FakeMedia();

  // Photos, backgrounds, videos from text and their extension, songs and speech.
  static FakeJson demoCatalogue();
  // The catalogue answer as it stands, or a raw body (not JSON, say).
  void setCatalogue(FakeJson answer);
  void setCatalogueText(std::string body);

  // The bodies a route got, oldest first.
  std::vector<FakeJson> bodies(const std::string& route) const;
  // The chat ids of the dialog, lyrics and improvement requests, in order.
  std::vector<std::string> chatsOf(const std::string& route) const;

 private:
  Reply dialog(const std::string& route, const RecordedRequest& req, const std::string& replyText);
  Reply enhance(const std::string& route, const RecordedRequest& req);

  FakeChats& _chats;
  mutable std::mutex _mu;
  std::string _catalogue;
  std::map<std::string, std::vector<FakeJson>> _bodies;
  std::map<std::string, std::vector<std::string>> _chatIds;
  std::map<std::string, FakeJson> _answers;  // message id → the first answer
};

}  // namespace vtest
