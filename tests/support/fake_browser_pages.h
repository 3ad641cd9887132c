#pragma once

// Web pages for the in-app browser, on their own servers on 127.0.0.1:
//   /text     a titled page with a paragraph of text
//   /popup    a page whose script opens /text in a new window at once
//   /mailto   a page with a mail link, and one that goes to it by itself
//             (/mailto?go=1)
//   /ssh      a page that sends itself to an ssh: address
//   /hostile  a page whose script replaces String.prototype.slice and JSON.stringify
//   /loop     a redirect to itself
//   /never    a page that does not answer (for two minutes)
//   /big      a page of about 200 KB of text
// plus a closed port and an https page under a certificate no browser
// trusts. seedDemoBrowserPages adds the chat "Ссылки рядом с чатом" that
// links them and proposes four "velmora-open" pages.

#include <memory>
#include <string>

#include "fake_chats.h"
#include "fake_server.h"

namespace vtest {

class FakeBrowserPages {
 public:
  FakeBrowserPages();
  ~FakeBrowserPages();

  // "http://127.0.0.1:PORT" + path.
  std::string url(const std::string& path) const;
  // The https page under the untrusted certificate.
  std::string untrustedUrl() const;
  // An address on 127.0.0.1 where nothing listens.
  std::string closedPortUrl() const { return _closed; }
  FakeServer& server() { return *_http; }

  static constexpr const char* textTitle = "Тихая страница";
  static constexpr const char* textBody = "Первая строка страницы.";

 private:
  std::unique_ptr<FakeServer> _http, _https;
  int _closedSocket = -1;  // holds the closed port, bound but not listening
  std::string _closed;
};

struct DemoBrowserChat {
  static constexpr const char* id = "c-browser-pages";
  static constexpr const char* title = "Ссылки рядом с чатом";
};

void seedDemoBrowserPages(FakeChats& chats, const FakeBrowserPages& pages);

}  // namespace vtest
