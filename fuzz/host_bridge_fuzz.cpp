// A widget page's messages, one a line, through the bridge of a card whose
// actions the first byte picks. For every message: answers and notes are
// JSON-RPC 2.0 objects handed to the page's receiver, at most one answer
// and only to a message with an id (the handshake and tool calls aside),
// under the message's own id; what reaches the actions is bounded and
// checked. The storage stays within its keys and bytes throughout.

#include <QCoroTask>
#include <QUrl>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "api/api_error.h"
#include "core/js_text.h"
#include "fuzz_check.h"
#include "fuzz_files.h"
#include "html_widgets/host_bridge.h"

using html_widgets::HostBridge;
using html_widgets::WidgetStorage;

namespace {

constexpr int kMaxMessages = 64;
const QString kPrefix = QStringLiteral("window.__velmoraRecv(");

struct Seen {
  int resized = 0, links = 0, copies = 0, sends = 0, calls = 0;
};

// The JSON of one script run by the bridge.
Json received(const QString& script) {
  FUZZ_CHECK(script.startsWith(kPrefix) && script.endsWith(QLatin1Char(')')));
  const Json m = jsonParseOrDiscarded(script.mid(kPrefix.size(), script.size() - kPrefix.size() - 1));
  FUZZ_CHECK(m.is_object());
  FUZZ_CHECK(jsonFind(m, "jsonrpc") && *jsonFind(m, "jsonrpc") == "2.0");
  return m;
}

void checkError(const Json& answer) {
  const Json* e = jsonFind(answer, "error");
  FUZZ_CHECK(e && e->is_object());
  FUZZ_CHECK(jsonFind(*e, "code") && jsonFind(*e, "code")->is_number_integer());
  FUZZ_CHECK(jsonFind(*e, "message") && jsonFind(*e, "message")->is_string());
}

void checkStorage(WidgetStorage& storage) {
  auto listing = storage.keys();
  FUZZ_CHECK(listing.isReady());
  const std::vector<QString> keys = QCoro::waitFor(std::move(listing));
  FUZZ_CHECK(int(keys.size()) <= WidgetStorage::kMaxKeys);
  Json data = Json::object();
  for (const QString& k : keys) {
    FUZZ_CHECK(!k.isEmpty() && k.size() <= WidgetStorage::kMaxKeyChars);
    FUZZ_CHECK(!data.contains(k.toStdString()));
    auto getting = storage.get(Json(k.toStdString()));
    FUZZ_CHECK(getting.isReady());
    data[k.toStdString()] = QCoro::waitFor(std::move(getting));
  }
  FUZZ_CHECK(WidgetStorage::entryBytes(data) <= WidgetStorage::kMaxBytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzfiles::app();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const bool canSend = flags & 1, sendOk = flags & 2, isApp = flags & 4, withStorage = flags & 8,
             canCall = flags & 16;
  const int outcome = (flags >> 5) & 3;

  Seen seen;
  std::vector<QString> scripts;
  static core::ManualClock never;  // no state store: nothing to write
  never.laters.clear();
  auto storage = withStorage ? std::make_shared<WidgetStorage>(QStringLiteral("<p>"), std::nullopt, nullptr,
                                                               std::nullopt, never)
                             : nullptr;
  HostBridge bridge;
  bridge.storage = storage;
  bridge.runScript = [&scripts](const QString& s) { scripts.push_back(s); };
  bridge.resize = [&seen](double h) {
    FUZZ_CHECK(std::isfinite(h) && h >= 120 && h <= 900);
    ++seen.resized;
  };
  bridge.openLink = [&seen](const QString& url) {
    const QUrl u(url);
    FUZZ_CHECK(u.isValid() && !u.host().isEmpty());
    const QString scheme = u.scheme().toLower();
    FUZZ_CHECK(scheme == QLatin1String("https") || scheme == QLatin1String("http"));
    ++seen.links;
  };
  bridge.copy = [&seen](QString text) -> QCoro::Task<> {
    FUZZ_CHECK(!text.isEmpty() && text.size() <= HostBridge::kMaxCopy);
    ++seen.copies;
    co_return;
  };
  if (canSend)
    bridge.send = [&seen, sendOk](QString text) -> QCoro::Task<bool> {
      FUZZ_CHECK(!jsTrim(text).isEmpty() && text.size() <= HostBridge::kMaxSend);
      ++seen.sends;
      co_return sendOk;
    };
  if (canCall)
    bridge.toolCall = [&seen, outcome](QString tool, Json arguments) -> QCoro::Task<Json> {
      FUZZ_CHECK(!tool.isEmpty() && arguments.is_object());
      ++seen.calls;
      if (outcome == 1) throw html_widgets::CallRefused();
      if (outcome == 2) throw ApiError(500, QStringLiteral("boom"));
      if (outcome == 3) throw std::runtime_error("lost");
      co_return Json{{"tool", tool.toStdString()}};
    };
  if (isApp) bridge.app = html_widgets::AppRecord{Json{{"q", 1}}, Json{{"content", Json::array()}}, Json{{"title", "t"}}};

  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t from = 0;
  for (int n = 0; n < kMaxMessages && from <= rest.size(); ++n) {
    std::size_t to = rest.find('\n', from);
    if (to == std::string_view::npos) to = rest.size();
    const QString text = QString::fromUtf8(rest.data() + from, qsizetype(to - from));
    from = to + 1;

    const Seen before = seen;
    const std::size_t firstScript = scripts.size();
    auto handling = bridge.handle(text);
    FUZZ_CHECK(handling.isReady());  // every action here completes at once
    QCoro::waitFor(std::move(handling));

    std::vector<Json> answers, notes;
    for (std::size_t i = firstScript; i < scripts.size(); ++i) {
      Json m = received(scripts[i]);
      (m.contains("id") ? answers : notes).push_back(std::move(m));
    }
    const Json message = text.size() > HostBridge::kMaxMessage ? Json() : jsonParseOrDiscarded(text);
    const Json* method = message.is_object() ? jsonFind(message, "method") : nullptr;
    if (!method || !method->is_string()) {
      FUZZ_CHECK(answers.empty() && notes.empty());
      FUZZ_CHECK(seen.resized == before.resized && seen.links == before.links && seen.copies == before.copies &&
                 seen.sends == before.sends && seen.calls == before.calls);
      continue;
    }
    const std::string name = method->get<std::string>();
    const bool hasId = message.contains("id");
    FUZZ_CHECK(answers.size() <= 1);
    if (!hasId && name != "ui/initialize" && name != "tools/call") FUZZ_CHECK(answers.empty());
    if (name == "ui/resize" || name == "ui/size-change" || name == "ui/notifications/size-changed")
      FUZZ_CHECK(answers.empty());
    FUZZ_CHECK(notes.empty() || (name == "ui/notifications/initialized" && isApp && notes.size() == 2));
    for (const Json& a : answers) {
      FUZZ_CHECK(a["id"] == (hasId ? message["id"] : Json()));
      FUZZ_CHECK(a.contains("result") != a.contains("error"));
      if (a.contains("error")) checkError(a);
    }
    if (name == "ui/initialize") {
      FUZZ_CHECK(answers.size() == 1 && answers[0]["result"]["protocolVersion"] == "2026-01-26");
    }
    if (seen.calls > before.calls && outcome == 1) {
      FUZZ_CHECK(answers.size() == 1 && answers[0]["error"]["code"] == -32000 &&
                 answers[0]["error"]["message"] == "call refused");
    }
    if (storage) checkStorage(*storage);
  }
  return 0;
}
