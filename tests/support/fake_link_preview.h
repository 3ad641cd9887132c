#pragma once

// Link previews and the web-picture proxy on the fake server:
//   GET /v1/rich/link-preview?url=U   the preview set for U (any JSON, as it
//                                      stands), else 404 {"detail": "not_found"};
//   GET /v1/img?thread=C&url=U[&confirm=1]   the picture's bytes; 403 for an
//                                      address not known in chat C unless
//                                      confirmed, 404 for an unknown one.
// Preview requests can be failed with a status, and held (all, or those of
// one address) until the test lets them go in the order it wants; the
// requests in flight and their most seen at once are counted. Needs a
// signed-in user. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_server.h"

namespace vtest {

class FakeLinkPreview {
 public:
  explicit FakeLinkPreview(FakeAuth& auth);
  ~FakeLinkPreview();  // lets every held request go
  FakeLinkPreview(const FakeLinkPreview&) = delete;
  FakeLinkPreview& operator=(const FakeLinkPreview&) = delete;

  // The answer for an address: a JSON value sent as it stands.
  void setPreview(const std::string& url, FakeJson body);
  // A raw body (not JSON, or huge) for an address.
  void setPreviewText(const std::string& url, std::string body);
  // Every preview request answers this status ({"detail": "failed"}); 0 ends it.
  void failPreviews(int status);

  // Preview requests wait before answering: all of them while `on`, or
  // those of one address (its picture's requests too).
  void holdPreviews(bool on);
  void holdPreview(const std::string& url);
  // Lets the held requests of one address go (and holds it no longer).
  void release(const std::string& url);
  void releaseAll();
  int held() const;
  int held(const std::string& url) const;

  int previewsInFlight() const;
  int maxPreviewsInFlight() const;
  int previewRequests() const;
  int previewRequests(const std::string& url) const;

  // The proxy's bytes for an address; `chat` knows it (served without
  // confirmation there); empty: known in no chat.
  void setImage(const std::string& url, std::string bytes, const std::string& chat = {},
                std::string contentType = "image/png");
  int imageRequests(const std::string& url, bool confirmed) const;
  // The proxy answers pictures only after this long.
  void slowImages(std::chrono::milliseconds delay);

 private:
  Reply preview(const RecordedRequest& req);
  Reply image(const RecordedRequest& req);

  mutable std::mutex _mu;
  std::condition_variable _cv;
  std::map<std::string, std::string> _previews;  // url → body
  int _failStatus = 0;
  bool _holdAll = false;
  std::chrono::milliseconds _imageDelay{0};
  std::set<std::string> _holdUrls;
  std::map<std::string, int> _heldNow;
  long long _releaseGen = 0;
  bool _open = true;
  int _inFlight = 0, _maxInFlight = 0, _requests = 0;
  std::map<std::string, int> _requestsOf;
  struct Picture {
    std::string bytes, type;
    std::set<std::string> chats;
  };
  std::map<std::string, Picture> _images;
  std::map<std::string, int> _imageHits;  // url + "|0" or "|1"
};

// A chat of the demo account whose reply holds a link alone on its line,
// with its preview and a small PNG picture known in that chat.
struct DemoLinkChat {
  static constexpr const char* id = "c-links";
  static constexpr const char* title = "Ссылки в ответах";
  static constexpr const char* link = "https://kazan-kremlin.ru/visit";
  static constexpr const char* picture = "https://kazan-kremlin.ru/media/og-kremlin.png";
};
void seedDemoLinkPreviews(FakeChats& chats, FakeLinkPreview& previews,
                          std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// A PNG of w × h pixels: a sky, a wall and a tower.
std::string demoPreviewPng(int w, int h);

}  // namespace vtest
