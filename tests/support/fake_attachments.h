#pragma once

// The attachment side of the fake server: uploads in one request
// (POST /v1/attachments?name=N with the raw bytes), deletes
// (DELETE /v1/attachments/ID) and the resumable uploads of FakeUploads; every
// upload answers an attachment record. Each route takes the knobs of
// RouteGates (the resumable ones under the names below). Thread-safe.

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_server.h"
#include "fake_uploads.h"
#include "route_gates.h"

namespace vtest {

class FakeAttachments : public RouteGates {
 public:
  static constexpr const char* kPost = "POST /v1/attachments";
  static constexpr const char* kDelete = "DELETE /v1/attachments/*";
  static constexpr const char* kOpen = "POST /v1/uploads";
  static constexpr const char* kPiece = "PUT /v1/uploads/*";
  static constexpr const char* kFinish = "POST /v1/uploads/*/finish";

  FakeAttachments(FakeServer& server, FakeAuth& auth);
  ~FakeAttachments();

  struct Stored {
    std::string id, name;
    std::string bytes;
  };
  // Files stored by single requests, in the order they were stored.
  std::vector<Stored> posted() const;
  // Ids deleted, in order.
  std::vector<std::string> deleted() const;
  // The bytes of a stored file, by its record's id: a single request's or a
  // finished resumable upload's; none for an unknown or deleted one.
  std::optional<std::string> bytesOf(const std::string& id) const;
  // The record an upload answered for `id` (without "created_at"); none for an
  // unknown or deleted one.
  std::optional<FakeJson> recordOf(const std::string& id) const;
  FakeUploads& uploads() { return _uploads; }
  // Records carry "created_at".
  std::atomic<bool> stampCreated{true};
  // Every upload (single or piece) is answered after `pause`.
  void crawl(std::chrono::milliseconds pause);

 private:
  Reply post(const RecordedRequest& req);
  Reply remove(const RecordedRequest& req);

  mutable std::mutex _mu;
  std::vector<Stored> _posted;
  std::vector<std::string> _deleted;
  int _next = 1;
  std::chrono::milliseconds _crawl{0};
  FakeUploads _uploads;
};

}  // namespace vtest
