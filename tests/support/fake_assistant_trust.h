#pragma once

// Who may reach the assistant from outside, on the fake server:
//   GET    /v1/assistant/contacts                     {"contacts": [...]}
//   POST   /v1/assistant/contacts {"name"}            {"contact": {"name","code","link","command"}}
//   DELETE /v1/assistant/contacts/<id>
//   GET    /v1/assistant/contact-requests             {"requests": [...]}
//   POST   /v1/assistant/contact-requests/<id>/decide {"accept"}: the request leaves "pending"
//   GET    /v1/assistant/hooks                        {"hooks": [...]}, never a secret
//   POST   /v1/assistant/hooks {"name","preset","mode"}  {"hook": {..., "url","secret","sig_mode"}}
//   PUT    /v1/assistant/hooks/<id> {"enabled"} or {"rotate_secret": true}
//          {"hook": the whole record, its secret included}
//   DELETE /v1/assistant/hooks/<id>; GET /v1/assistant/hooks/<id>/events {"events": [...]}
// Every route answers through RouteGates (a 404 per feature, held answers).
// Thread-safe.

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_auth.h"
#include "route_gates.h"

namespace vtest {

class FakeAssistantTrust : public RouteGates {
 public:
  using J = nlohmann::ordered_json;
  static constexpr const char* kContacts = "GET /v1/assistant/contacts";
  static constexpr const char* kAddContact = "POST /v1/assistant/contacts";
  static constexpr const char* kDeleteContact = "DELETE /v1/assistant/contacts/*";
  static constexpr const char* kRequests = "GET /v1/assistant/contact-requests";
  static constexpr const char* kDecide = "POST /v1/assistant/contact-requests/*/decide";
  static constexpr const char* kHooks = "GET /v1/assistant/hooks";
  static constexpr const char* kAddHook = "POST /v1/assistant/hooks";
  static constexpr const char* kSetHook = "PUT /v1/assistant/hooks/*";
  static constexpr const char* kDeleteHook = "DELETE /v1/assistant/hooks/*";
  static constexpr const char* kHookEvents = "GET /v1/assistant/hooks/*/events";

  explicit FakeAssistantTrust(FakeAuth& auth);
  ~FakeAssistantTrust();
  FakeAssistantTrust(const FakeAssistantTrust&) = delete;
  FakeAssistantTrust& operator=(const FakeAssistantTrust&) = delete;

  // Contacts {"id","name","state","tg_name","last_at","expired"}; requests
  // {"id","contact","state","kind","title","text","conflict"}; hooks as served
  // (a "secret" is kept here and sent only by creation and changes);
  // events per hook id.
  void setContacts(J contacts);
  void setRequests(J requests);
  void setHooks(J hooks);
  void setEvents(const std::string& hookId, J events);
  J contacts() const;
  J requests() const;
  J hooks() const;

  // The next contact creation answers this "contact" record (and adds the
  // contact as usual).
  void answerNextContact(J contact);

  // The routes of one feature ("contacts" or "hooks") answer 404.
  void switchOff(const std::string& feature);

  // Two linked contacts and one waiting, two pending requests, three
  // webhooks with a week of events.
  void seedDemo();

 private:
  J* hook(const std::string& id);  // under _mu
  std::string secret();            // under _mu

  mutable std::mutex _mu;
  J _contacts = J::array();
  J _requests = J::array();
  J _hooks = J::array();
  J _events = J::object();
  J _nextContact;
  int _made = 0;
};

}  // namespace vtest
