#include "fake_browser_pages.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "fake_seed.h"

namespace vtest {

namespace {

Reply html(std::string body) {
  Reply r;
  r.contentType = "text/html; charset=utf-8";
  r.body = std::move(body);
  return r;
}

std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body>" + body +
         "</body></html>";
}

// A port held bound without listening: a connection to it is refused, and no
// other server of a parallel run can take it meanwhile (a port probed free and
// let go could be).
std::string heldClosedPort(int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0)
    throw std::runtime_error("no port to hold closed");
  return "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/";
}

}  // namespace

FakeBrowserPages::FakeBrowserPages()
    : _http(std::make_unique<FakeServer>()), _https(std::make_unique<FakeServer>(TlsOptions{"127.0.0.1"})),
      _closed(heldClosedPort(_closedSocket)) {
  _http->route("GET", "/text", html(page(textTitle, std::string("<p id=\"p\">") + textBody +
                                                       "</p><p>Вторая строка.</p>")));
  _http->route("GET", "/popup", html(page("Всплывающее окно", "<p>Откроется окно.</p><script>window.open('/text', "
                                                               "'_blank');</script>")));
  _http->route("GET", "/mailto", [](const RecordedRequest& r) {
    const std::string link = "mailto:someone@example.org?subject=hi";
    if (r.query.find("go=1") != std::string::npos)
      return html(page("Письмо", "<p>Сейчас откроется почта.</p><script>location.href='" + link + "';</script>"));
    return html(page("Письмо", "<p><a id=\"mail\" href=\"" + link + "\">Написать письмо</a></p>"));
  });
  _http->route("GET", "/ssh", html(page("Вход", "<script>location.href='ssh://evil.example/';</script>")));
  _http->route("GET", "/hostile",
               html(page("Подмена", "<script>String.prototype.slice = function () { return 'patched'; };"
                                      "JSON.stringify = function () { return '{\"url\":\"javascript:x\"}'; };"
                                      "</script><p>Обычный текст.</p>")));
  _http->route("GET", "/loop", [](const RecordedRequest&) {
    Reply r;
    r.status = 302;
    r.headers = {{"Location", "/loop"}};
    r.contentType = "text/plain";
    return r;
  });
  Reply never = html(page("Никогда", "<p>—</p>"));
  never.delayBefore = std::chrono::minutes(2);
  _http->route("GET", "/never", never);
  std::string big;
  big.reserve(210 * 1024);
  for (int i = 0; big.size() < 200 * 1024; ++i)
    big += "<p>Абзац " + std::to_string(i) + ": длинный текст страницы для проверки скорости открытия.</p>\n";
  Reply bigPage = html(page("Большая страница", big));
  _http->route("GET", "/big", bigPage);
  _https->route("GET", "/secure", html(page("Защищённая", "<p>Сертификат не заверен.</p>")));
}

FakeBrowserPages::~FakeBrowserPages() {
  if (_closedSocket >= 0) ::close(_closedSocket);
}

std::string FakeBrowserPages::url(const std::string& path) const { return _http->baseUrl() + path; }

std::string FakeBrowserPages::untrustedUrl() const { return _https->baseUrl() + "/secure"; }

void seedDemoBrowserPages(FakeChats& chats, const FakeBrowserPages& pages) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::string asked = isoUtc(now - minutes(62)), answered = isoUtc(now - minutes(60));
  auto open = [](const std::string& url, const std::string& title) {
    std::string body = "{\"url\":\"" + url + "\"";
    if (!title.empty()) body += ",\"title\":\"" + title + "\"";
    return "\n```velmora-open\n" + body + "}\n```\n";
  };
  const std::string answer =
      "Вот страницы для проверки браузера рядом с чатом:\n\n"
      "- [Тихая страница](" + pages.url("/text") + ")\n"
      "- [Всплывающее окно](" + pages.url("/popup") + ")\n"
      "- [Ссылка на почту](" + pages.url("/mailto") + ")\n"
      "- [Страница, которая сама открывает почту](" + pages.url("/mailto?go=1") + ")\n"
      "- [Вечное перенаправление](" + pages.url("/loop") + ")\n"
      "- [Страница без ответа](" + pages.url("/never") + ")\n"
      "- [Закрытый порт](" + pages.closedPortUrl() + ")\n"
      "- [Незаверенный сертификат](" + pages.untrustedUrl() + ")\n\n"
      "И четыре страницы, которые я предлагаю открыть:\n" +
      open("https://example.org/", "Example Domain") + open("http://192.168.1.5/", "Роутер") +
      open("http://169.254.169.254/latest/meta-data/", "") + open("http://localhost:8080/admin", "Панель");
  addDemoChat(chats, DemoBrowserChat::id, DemoBrowserChat::title, answered, asked,
              questionChat(DemoBrowserChat::id, "Дай ссылки, чтобы проверить встроенный браузер", answer, asked,
                           answered));
}

}  // namespace vtest
