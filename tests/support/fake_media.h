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
//                                               an improved prompt ({"prompt", "summary_ru",
//                                               "model", "suggested_options"}) or, for the
//                                               task "audio.song", "suggested_lyrics" and
//                                               "suggested_style" with an empty "prompt".
//   GET/PUT /v1/media/settings                  the user's media spending settings;
//   GET/PATCH /v1/threads/C/media/workspace     chat C's media workspace with its revision: a
//                                               PATCH with a stale "expected_revision" is
//                                               refused 409 "media_workspace_changed", one
//                                               over 1 MiB 413; editWorkspace changes it as
//                                               another device would;
//   POST /v1/threads/C/media/quote              a quote of the body: the price of the task's
//                                               model for the options, a fingerprint of
//                                               the body, 60 s to live, warnings for some;
//                                               the media_* codes for what the task lacks;
//   POST /v1/threads/C/media                    a submission: 409 "media_confirm" with the
//                                               estimate while a priced job lacks "confirm_usd",
//                                               409 "media_day_limit" past the day's limit; else
//                                               a job (queued, then running, done or failed as
//                                               it is polled) and the chat's user message with
//                                               a reply holding its "velmora-media" fence;
//                                               the posts are counted per submission id;
//   POST /v1/media/jobs/J/cancel, /recheck      the job canceled, or its outcome looked up;
//   GET /v1/threads/C/media/submissions/S       the job of submission S (404 until one is set);
//   GET /v1/media/jobs/J                        a seeded job (demo jobs unless set);
//   GET /v1/media/jobs/J/files/N[?preview=1]    its files, ranged; a job marked without
//                                               previews answers their previews 404.
//   POST /v1/media/jobs/J/again/quote           a quote of job J's request again, with the
//                                               body's "model" in place of its own;
//   POST /v1/media/jobs/J/again                 a repeat: a known "request_id" gets its first
//                                               answer; a fingerprint that is not the quote's
//                                               409 "media_quote_changed"; past the day's limit
//                                               409 "media_day_limit"; else a new job in J's
//                                               chat with its reply, answered {"job", "reply"}.
// Every body is kept; each route takes the knobs of RouteGates. A repeat of
// a known message id gets the stored answer. Thread-safe.

#include <functional>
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
  static constexpr const char* kSettings = "GET /v1/media/settings";
  static constexpr const char* kSaveSettings = "PUT /v1/media/settings";
  static constexpr const char* kWorkspace = "GET /v1/threads/*/media/workspace";
  static constexpr const char* kSaveWorkspace = "PATCH /v1/threads/*/media/workspace";
  static constexpr const char* kQuote = "POST /v1/threads/*/media/quote";
  static constexpr const char* kSubmission = "GET /v1/threads/*/media/submissions/*";
  static constexpr const char* kJob = "GET /v1/media/jobs/*";
  static constexpr const char* kJobFile = "GET /v1/media/jobs/*/files/*";
  static constexpr const char* kSubmit = "POST /v1/threads/*/media";
  static constexpr const char* kCancel = "POST /v1/media/jobs/*/cancel";
  static constexpr const char* kRecheck = "POST /v1/media/jobs/*/recheck";
  static constexpr const char* kAgainQuote = "POST /v1/media/jobs/*/again/quote";
  static constexpr const char* kAgain = "POST /v1/media/jobs/*/again";

  FakeMedia(FakeAuth& auth, FakeChats& chats);
  ~FakeMedia();

  // Photos, backgrounds, videos from text and their extension, songs and speech.
  static FakeJson demoCatalogue();
  // The catalogue answer as it stands, or a raw body (not JSON, say).
  void setCatalogue(FakeJson answer);
  void setCatalogueText(std::string body);
  // Changes the catalogue in place (one that is no JSON object is left alone).
  void editCatalogue(const std::function<void(FakeJson&)>& edit);

  // Chat C's workspace document ({"revision": 0, "active": "text", ...} when none).
  FakeJson workspace(const std::string& chat) const;
  void setWorkspace(const std::string& chat, FakeJson document);
  // Applies a partial document ({"active", "profiles"}) as another device's
  // save and bumps the revision; false (with `why`) for a bad one.
  bool editWorkspace(const std::string& chat, const FakeJson& change, std::string* why = nullptr);
  // A job and its files' bytes; `previews` false answers their previews 404.
  struct Job {
    FakeJson record;
    std::vector<std::string> files, previews;
    bool previewsMissing = false;
  };
  void setJob(const std::string& id, Job job);
  // The job a submission id became (chat C's lookup finds it).
  void setSubmission(const std::string& chat, const std::string& id, FakeJson job);
  // The next submissions answer these, oldest first, changing nothing.
  void refuseNextSubmit(int status, FakeJson body);
  // The next repeats answer these, oldest first, changing nothing.
  void refuseNextRepeat(int status, FakeJson body);
  // What the next repeats of job J do, in order: "quote_changed" answers 409
  // "media_quote_changed" and starts nothing; "drop" starts the job and cuts
  // the connection before the answer.
  void setRepeatFaults(const std::string& job, std::vector<std::string> faults);
  // A chat of finished jobs to repeat: one whose repeat is answered
  // "media_quote_changed" once, one whose first answer is lost, and one of a
  // task with 12 ready models.
  void seedDemoRepeats();
  static constexpr const char* kRepeatsChat = "c-media-repeats";
  // How many polls a submitted job takes from queued to its end (4 unless set).
  void setJobSteps(int steps);
  // The next improvement answers this body (JSON text) as it stands.
  void answerNextEnhance(std::string body);
  // Seconds since the epoch the quotes count from; the wall clock unless set.
  void setNow(std::optional<double> seconds);
  // Two done picture jobs (one without previews), a running one and a song.
  void seedDemoJobs();
  // A small PNG of w×h with a gradient of the seed's colours.
  static std::string demoPng(int w, int h, unsigned seed);

  // The bodies a route got, oldest first.
  std::vector<FakeJson> bodies(const std::string& route) const;
  // The chat ids of the dialog, lyrics and improvement requests, in order.
  std::vector<std::string> chatsOf(const std::string& route) const;
  // The job posts per submission id, each post counted (a repeat of a
  // known id too, answered or refused).
  std::map<std::string, int> jobPosts() const;

 private:
  Reply dialog(const std::string& route, const RecordedRequest& req, const std::string& replyText);
  Reply enhance(const std::string& route, const RecordedRequest& req);
  Reply saveWorkspace(const RecordedRequest& req);
  Reply jobFile(const RecordedRequest& req);
  Reply quote(const RecordedRequest& req, bool record = true);
  Reply submit(const RecordedRequest& req);
  // A polled job one step on; its files once done (under _mu).
  void advance(const std::string& id);
  Reply cancelJob(const RecordedRequest& req);
  void serveRepeats(FakeAuth& auth);
  // The body that quotes job J again with `model` (its own when empty); null for no job (under _mu).
  FakeJson repeatBody(const std::string& id, const std::string& model) const;
  Reply quoteAgain(const RecordedRequest& req);
  Reply again(const RecordedRequest& req);
  // Merges a partial document into chat C's workspace (under _mu).
  void mergeWorkspace(const std::string& chat, const FakeJson& change);

  FakeChats& _chats;
  mutable std::mutex _mu;
  std::string _catalogue;
  std::map<std::string, std::vector<FakeJson>> _bodies;
  std::map<std::string, std::vector<std::string>> _chatIds;
  std::map<std::string, FakeJson> _answers;  // message id → the first answer
  FakeJson _settings;
  std::map<std::string, FakeJson> _workspaces;
  std::map<std::string, Job> _jobs;
  std::map<std::string, FakeJson> _submissions;  // chat "/" id → job
  std::optional<double> _now;
  std::vector<std::string> _enhanceNext;
  std::vector<std::pair<int, FakeJson>> _refusals, _repeatRefusals;
  std::map<std::string, std::vector<std::string>> _repeatFaults;
  struct Plan {
    int polls = 0;
    bool fails = false;
  };
  std::map<std::string, Plan> _plans;  // submitted jobs still moving
  int _jobSteps = 4;
  int _submitted = 0;
  std::map<std::string, int> _posts;  // submission id → job posts
};

}  // namespace vtest
