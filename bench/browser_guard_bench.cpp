// A page of 200 pictures loaded in the agent's private browser with every
// request held and checked by the request guard (its resolver answers at
// once), against the same page in the same tab with the interception
// switched off, in the same run.

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "internal/cdp/cdp.h"
#include "internal/testutil/chromium.h"
#include "internal/testutil/http_pages.h"
#include "internal/util/base64.h"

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
std::string Png() {
  return *util::Base64Decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==",
      util::B64::kStd);
}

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
  // The pictures are asked by name, so the guard looks each one up; each
  // round's pages ask fresh addresses, so no picture comes from the cache.
  std::map<std::string, testutil::Pages::Page> pictureFiles;
  for (int i = 0; i < kPictures; ++i) pictureFiles["/r/" + std::to_string(i) + ".png"] = {200, Png(), "", "image/png"};
  testutil::Pages pictures(pictureFiles);
  std::map<std::string, testutil::Pages::Page> pageFiles;
  for (int round = 0; round <= kRounds; ++round) {
    for (const char* side : {"g", "o"}) {
      std::string page = "<title>Картинки</title>";
      for (int i = 0; i < kPictures; ++i) {
        page += "<img src='http://localhost:" + std::to_string(pictures.port()) + "/r/" + std::to_string(i) +
                ".png?k=" + side + std::to_string(round) + "'>";
      }
      pageFiles["/" + std::string(side) + std::to_string(round) + ".html"] = {200, page};
    }
  }
  testutil::Pages pages(pageFiles);

  const cdp::Context ctx = cdp::Context{}.WithTimeout(std::chrono::seconds(60));
  auto p = cdp::Start(ctx, browser.program, browser.dir / "state");
  if (!p) {
    std::fprintf(stderr, "start: %s\n", p.error().message().c_str());
    return 1;
  }
  const std::shared_ptr<cdp::Client> c = p->C;
  auto d = cdp::Attach(ctx, c);
  if (!d) {
    std::fprintf(stderr, "attach: %s\n", d.error().message().c_str());
    return 1;
  }
  (*d)->Resolve = [](std::stop_token, const std::string&) -> util::Result<std::vector<cdp::IP>> {
    return std::vector<cdp::IP>{*cdp::ParseIP("127.0.0.1")};
  };
  std::vector<double> guarded, open;
  for (int round = 0; round <= kRounds; ++round) {
    const std::string a = pages.url("/g" + std::to_string(round) + ".html");
    const std::string b = pages.url("/o" + std::to_string(round) + ".html");
    const double g = load(*c, (*d)->Session, a);
    // The same tab without interception, then guarded again.
    (void)c->Call(ctx, (*d)->Session, "Fetch.disable");
    const double o = load(*c, (*d)->Session, b);
    if (!(*d)->guard(ctx, (*d)->Session)) return 1;
    if (g < 0 || o < 0) {
      std::fprintf(stderr, "a page did not load\n");
      return 1;
    }
    if (round == 0) continue;  // the first round warms the browser up
    guarded.push_back(g);
    open.push_back(o);
  }
  (void)c->Call(ctx, "", "Browser.close");
  c->Close();
  p->WaitExit(std::chrono::seconds(10));

  const double mg = median(guarded), mo = median(open);
  std::printf("200 pictures through the request guard: %.1f ms (median of %d)\n", mg, kRounds);
  std::printf("the same page without interception: %.1f ms (median of %d)\n", mo, kRounds);
  const double ratio = mo > 0 ? mg / mo : 0;
  std::printf("RATIO browser-guard/no-interception %.2f (target <= 1.50) %s\n", ratio,
              ratio > 0 && ratio <= 1.5 ? "PASS" : "MISS");
  return 0;
}
