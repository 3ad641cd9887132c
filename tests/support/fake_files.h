#pragma once

// The file area of chats and projects: per project, chat ("" for none) and
// root ("work", "project", "legacy", "parent") a tree of files, with
// GET /v1/files (a folder's "entries"), GET /v1/files/view and /download
// (the bytes; view tells its form in "x-kavri-view"), POST /v1/files/upload
// (the body becomes the file), DELETE /v1/files (a file or a folder),
// POST /v1/files/reset-box, and GET /v1/attachments/<id>/view. A path with a
// ".." segment, an unknown root or a missing project is 400 "invalid_path".
// Needs a signed-in user. Thread-safe. Each route ("GET /v1/files",
// "DELETE /v1/files", "POST /v1/files/reset-box", ...) takes the RouteGates
// knobs: fail it, or hold its next answer until released.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "fake_auth.h"
#include "fake_server.h"
#include "route_gates.h"

namespace vtest {

class FakeLimits;

class FakeFileArea : public RouteGates {
 public:
  explicit FakeFileArea(FakeAuth& auth);

  // Chats share their project's "work" folder (as chats outside the per-chat
  // mode do); off: each chat has its own.
  bool sharedWork = false;

  struct Place {
    std::string project;
    std::string chat;  // "" without a chat
    std::string root = "work";
    auto operator<=>(const Place&) const = default;
  };

  // A file (its folders come with it); `view` is the "x-kavri-view" value,
  // by default "pdf" for a ".pdf" name and "raw" otherwise; "-" sends none.
  void put(const Place& place, const std::string& path, std::string data, std::string view = "");
  std::optional<std::string> file(const Place& place, const std::string& path) const;
  void putAttachment(const std::string& id, std::string data, std::string view = "");
  // Attachments not put here are looked up with this (the chats' attachments
  // that GET /v1/attachments/<id> serves); a PDF's view is "pdf".
  void findAttachments(std::function<std::optional<std::string>(const std::string& id)> find);
  int resets(const Place& place) const;

  // The next listings answer this status with {"detail": "failed"} (0: as
  // normal), or this body as it stands.
  void failList(int status);
  void answerList(std::optional<std::string> body);
  int listings() const;

 private:
  struct File {
    std::string data;
    std::string view;
  };
  Reply list(const RecordedRequest& req);
  Reply bytes(const RecordedRequest& req, bool view);
  Reply upload(const RecordedRequest& req);
  Reply remove(const RecordedRequest& req);
  Reply reset(const RecordedRequest& req);

  mutable std::mutex _mu;
  std::map<Place, std::map<std::string, File>> _files;
  std::map<std::string, File> _attachments;
  std::function<std::optional<std::string>(const std::string& id)> _find;
  std::map<Place, int> _resets;
  int _listStatus = 0;
  std::optional<std::string> _listBody;
  int _listings = 0;
};

// The attachments `limits` serves (GET /v1/attachments/<id>) open in the
// viewer too, as on the service.
void viewAttachmentsOf(FakeFileArea& files, const FakeLimits& limits);

}  // namespace vtest
