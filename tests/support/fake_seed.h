#pragma once

// A believable account for trying the app by hand against the local server:
// the user "anna" (password "secret", TOTP code 123456) with her chats,
// projects, models and machines. Times are set back from now, so the lists
// read as recent.

#include <chrono>
#include <string>
#include <vector>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_federation.h"
#include "fake_limits.h"
#include "fake_sending.h"

namespace vtest {

struct DemoAccount {
  static constexpr const char* login = "anna";
  static constexpr const char* password = "secret";
  static constexpr const char* displayName = "Анна Смирнова";
};

struct DemoOptions {
  int manyChats = 0;     // further chats, for trying long lists
  bool paged = false;    // the account reads its chat lists page by page
  bool longChat = true;  // the chat of DemoLongChat
};

// A chat of 10,000 messages over the last months, for trying long feeds:
// replies of every length (code, links, lists), pictures (one alone, five as
// an album), a PDF, a picture whose download fails, a quoted reply, and the
// per-turn records (models, routing, spent, sources, contexts, times).
struct DemoLongChat {
  static constexpr const char* id = "c-long";
  static constexpr const char* title = "Большая переписка";
  static constexpr int messages = 10000;
  static constexpr const char* brokenPicture = "c-long-img-broken";
  static constexpr const char* brokenAlbumPicture = "c-long-img-album-4";  // the album's fourth of five
};
// Its newest reply comes at `last`.
FakeChat demoLongChat(std::chrono::system_clock::time_point last);
// A time as the server writes it: "2026-12-20T05:57:00Z".
std::string isoUtc(std::chrono::system_clock::time_point t);
// One question and the reply to it (turn "<id>-t1", done).
FakeChat questionChat(const std::string& id, const std::string& question, const std::string& answer,
                      const std::string& askedAt, const std::string& answeredAt);
// Serves `chat` and lists it outside projects.
void addDemoChat(FakeChats& chats, const std::string& id, const std::string& title, const std::string& updatedAt,
                 const std::string& lastUserAt, FakeChat chat);
// The bytes of the seeded attachments; the broken picture answers 500.
void seedDemoAttachments(FakeLimits& limits);

// A model record as GET /v1/models lists it; empty texts stay out.
struct FakeModel {
  std::string id, label, provider;  // the label as "Provider · Model"
  std::vector<std::string> efforts{};
  std::string defaultEffort{};
  bool vision = true;
  bool hidden = false;
  std::string family{};
  std::string description{};
  bool isNew = false;
  FakeJson json() const;
};
// The automatic choice as the server lists it.
FakeJson autoModel();
// The demo account's GET /v1/models answer: the automatic choice, then
// models of several providers with three, four and two ("off", "on")
// efforts, one without efforts, one that does not see pictures and one
// hidden.
FakeJson demoModels();
// GET /v1/limits of the demo account: usage windows by provider (one of
// them for the model family "opus").
FakeJson demoLimits();
// The limits and the provider facts the composer's limit chip reads
// (billing cards, 30-day usage, the router's spending).
void seedDemoLimits(FakeLimits& limits);

// A chat where any message holding "медленно" gets the slow reply.
struct DemoSlowChat {
  static constexpr const char* id = "c-slow";
  static constexpr const char* title = "Медленный ответ";
};
// The federated chats of the demo account, all mirrors of chats hosted on
// paired servers.
struct DemoFederatedChats {
  static constexpr const char* withAi = "c-fed-garden";       // AI open to her, own models too
  static constexpr const char* peopleOnly = "c-fed-choir";    // no AI for her
  static constexpr const char* suspended = "c-fed-reunion";   // read only
  static constexpr const char* sponsored = "c-fed-coffee";    // the host's budget is spent
};
// Adds the slow chat and the federated chats with their rows (seedDemo does).
void seedDemoComposerChats(FakeChats& chats, std::chrono::system_clock::time_point now);
// The sponsorship of the sponsored chat (GET .../sponsor) and its
// refusals: host-model messages there answer 402 "sponsor_budget", and
// writes to the suspended chat 409 "federation_suspended".
void seedDemoFederation(FakeFederation& federation, FakeSending& sending);

void seedDemo(FakeAuth& auth, FakeChats& chats,
              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
void seedDemo(FakeAuth& auth, FakeChats& chats, const DemoOptions& options,
              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vtest
