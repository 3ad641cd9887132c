// A page of 200 pictures loaded in the agent's private browser with every
// request held and checked by the request guard (its resolver answers at
// once), against the same page in a tab of the same browser without
// interception, in the same run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "internal/cdp/cdp.h"
#include "internal/testutil/chromium.h"
#include "internal/testutil/http_pages.h"

namespace {

using Clock = std::chrono::steady_clock;
using util::Json;

constexpr int kPictures = 200;
constexpr int kRounds = 7;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A 1x1 PNG.
const std::string kPng = std::string(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xff\xff?\0\x05\xfe\x02\xfe\xa7\x35\x81\x84\0\0\0\0IEND\xae\x42\x60\x82",
    67);

// Opens the page in the session and waits until every picture has loaded;
// milliseconds, or -1.
double load(cdp::Client& c, const std::string& session, const std::string& url) {
  const cdp::Context ctx = cdp::Context{}.WithTimeout(std::chrono::seconds(60));
  const auto t = Clock::now();
  if (!c.Call(ctx, session, "Page.navigate", Json{{"url", url}})) return -1;
  const std::string wait =
      "new Promise((done) => { const check = () => { const imgs = Array.from(document.images);"
      " if (document.readyState === 'complete' && imgs.length === " +
      std::to_string(kPictures) +
      " && imgs.every((i) => i.complete)) done(imgs.filter((i) => i.naturalWidth === 1).length);"
      " else setTimeout(check, 5); }; check(); })";
  Json got;
  for (int i = 0; i < 200; ++i) {
    auto r = c.Call(ctx, session, "Runtime.evaluate", Json{{"expression", wait}, {"returnByValue", true}, {"awaitPromise", true}}, &got);
    if (r) break;
    if (!cdp::wentAway(r.error())) return -1;
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  if (!got.is_object() || !got.contains("result") || got["result"].value("value", 0) != kPictures) return -1;
  return ms;
}

}  // namespace

int main() {
  testutil::Chromium browser;
  if (!browser.Setup()) {
    std::fprintf(stderr, "chromium or Xvfb is missing\n");
    return 1;
  }
  std::map<std::string, testutil::Pages::Page> pages;
  std::string page = "<title>Картинки</title>";
  for (int i = 0; i < kPictures; ++i) {
    pages["/r/" + std::to_string(i) + ".png"] = {200, kPng, "", "image/png"};
  }
  // The pictures are asked by name, so the guard looks each one up.
  testutil::Pages pictures(pages);
  for (int i = 0; i < kPictures; ++i) {
    page += "<img src='http://localhost:" + std::to_string(pictures.port()) + "/r/" + std::to_string(i) +
            ".png?k=KEY'>";
  }

  const cdp::Context ctx = cdp::Context{}.WithTimeout(std::chrono::seconds(60));
  auto p = cdp::Start(ctx, browser.program, browser.dir / "state");
  if (!p) {
    std::fprintf(stderr, "start: %s\n", p.error().message().c_str());
    return 1;
  }
  auto c = cdp::Client::Dial(ctx, p->WS);
  if (!c) return 1;
  auto d = cdp::Attach(ctx, *c);
  if (!d) {
    std::fprintf(stderr, "attach: %s\n", d.error().message().c_str());
    return 1;
  }
  (*d)->Resolve = [](std::stop_token, const std::string&) -> util::Result<std::vector<cdp::IP>> {
    return std::vector<cdp::IP>{*cdp::ParseIP("127.0.0.1")};
  };
  // A second tab of the same browser, attached without the guard.
  Json made, plain;
  if (!(*c)->Call(ctx, "", "Target.createTarget", Json{{"url", "about:blank"}}, &made) ||
      !(*c)->Call(ctx, "", "Target.attachToTarget", Json{{"targetId", made["targetId"]}, {"flatten", true}}, &plain)) {
    return 1;
  }
  const std::string bare = plain.value("sessionId", "");

  std::vector<double> guarded, open;
  for (int round = 0; round <= kRounds; ++round) {
    // Each round asks fresh addresses, so no picture comes from the cache.
    std::string body = page;
    for (size_t at; (at = body.find("KEY")) != std::string::npos;) body.replace(at, 3, "g" + std::to_string(round));
    std::string bodyOpen = page;
    for (size_t at; (at = bodyOpen.find("KEY")) != std::string::npos;) bodyOpen.replace(at, 3, "o" + std::to_string(round));
    const std::string a = "data:text/html;charset=utf-8," + body;
    const std::string b = "data:text/html;charset=utf-8," + bodyOpen;
    const double g = load(**c, (*d)->Session, a);
    const double o = load(**c, bare, b);
    if (g < 0 || o < 0) {
      std::fprintf(stderr, "a page did not load\n");
      return 1;
    }
    if (round == 0) continue;  // the first round warms the browser up
    guarded.push_back(g);
    open.push_back(o);
  }
  (void)(*c)->Call(ctx, "", "Browser.close");
  (*c)->Close();
  p->WaitExit(std::chrono::seconds(10));

  const double mg = median(guarded), mo = median(open);
  std::printf("200 pictures through the request guard: %.1f ms (median of %d)\n", mg, kRounds);
  std::printf("the same page without interception: %.1f ms (median of %d)\n", mo, kRounds);
  const double ratio = mo > 0 ? mg / mo : 0;
  std::printf("RATIO browser-guard/no-interception %.2f (target <= 1.50) %s\n", ratio,
              ratio > 0 && ratio <= 1.5 ? "PASS" : "MISS");
  return 0;
}
