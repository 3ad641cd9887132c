#include "fake_steps.h"

#include "fake_seed.h"

namespace vtest {

namespace {

using J = nlohmann::ordered_json;

Reply detail(int status, const std::string& word) {
  Reply r;
  r.status = status;
  r.body = J{{"detail", word}}.dump();
  return r;
}

}  // namespace

FakeSteps::FakeSteps(FakeAuth& auth) {
  auth.protectedRoute("GET", "/v1/actions/*/output", [this](const RecordedRequest& req, const std::string&) {
    const std::string id = pathSegment(req, 2);
    std::lock_guard lock(_mu);
    ++_calls[id].outputs;
    if (auto s = _outputStatus.find(id); s != _outputStatus.end()) return detail(s->second, "failed");
    auto it = _outputs.find(id);
    if (it == _outputs.end()) return detail(404, "not_found");
    Reply r;
    r.body = it->second;
    return r;
  });
  auth.protectedRoute("POST", "/v1/actions/*/rollback", [this](const RecordedRequest& req, const std::string&) {
    const std::string id = pathSegment(req, 2);
    const J body = req.body.empty() ? J::object() : J::parse(req.body, nullptr, false);
    const bool preview = body.is_object() && body.value("dry_run", false) == true;
    const bool undo = body.is_object() && body.value("to", "") == "undo";
    std::lock_guard lock(_mu);
    Calls& calls = _calls[id];
    if (preview && !_ignoreDryRun) ++calls.previews;
    else if (undo) ++calls.undos;
    else ++calls.rollbacks;
    auto refusal = _refusals.find(id);
    if (refusal == _refusals.end()) refusal = _refusals.find("");
    if (refusal != _refusals.end()) return detail(refusal->second.first, refusal->second.second);
    J answer = J::object();
    if (auto c = _counts.find(id); c != _counts.end()) {
      answer["restored"] = c->second.first;
      answer["removed"] = c->second.second;
    } else {
      answer["restored"] = 2;
      answer["removed"] = 1;
    }
    if (preview && !_ignoreDryRun) answer["dry_run"] = true;
    Reply r;
    r.body = answer.dump();
    return r;
  });
}

void FakeSteps::setOutput(const std::string& id, J answer) {
  std::lock_guard lock(_mu);
  _outputs[id] = answer.dump();
}

void FakeSteps::setRawOutput(const std::string& id, std::string body) {
  std::lock_guard lock(_mu);
  _outputs[id] = std::move(body);
}

void FakeSteps::failOutput(const std::string& id, int status) {
  std::lock_guard lock(_mu);
  _outputStatus[id] = status;
}

void FakeSteps::setCounts(const std::string& id, J restored, J removed) {
  std::lock_guard lock(_mu);
  _counts[id] = {std::move(restored), std::move(removed)};
}

void FakeSteps::ignoreDryRun(bool ignore) {
  std::lock_guard lock(_mu);
  _ignoreDryRun = ignore;
}

void FakeSteps::refuse(const std::string& id, std::string word, int status) {
  std::lock_guard lock(_mu);
  _refusals[id] = {status, std::move(word)};
}

FakeSteps::Calls FakeSteps::calls(const std::string& id) const {
  std::lock_guard lock(_mu);
  auto it = _calls.find(id);
  return it == _calls.end() ? Calls{} : it->second;
}

void seedDemoSteps(FakeChats& chats, FakeSteps& steps, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const std::string id = DemoStepsChat::id, turn = DemoStepsChat::turn;
  const auto at = [&](seconds back) { return isoUtc(now - minutes(40) + back); };
  FakeChat chat = questionChat(
      id, "Собери проект, поправь сборку и добавь модуль отчётов.",
      "Сборка падала на импорте `./report`: добавил модуль `src/report.js` и поправил `src/app.js`. "
      "Теперь `npm run build` проходит.",
      at(seconds(0)), at(seconds(95)));
  const std::string esc = "\x1b";
  auto action = [&](int n, const char* tool, const char* status, const std::string& summary, J extra) {
    J a{{"id", id + "-a" + std::to_string(n)}, {"turn_id", turn},      {"seq", n},
        {"tool", tool},                        {"status", status},     {"summary", summary},
        {"started_at", at(seconds(10 * n))},   {"finished_at", at(seconds(10 * n + 3))}};
    for (auto& [k, v] : extra.items()) a[k] = v;
    chat.actions.push_back(a);
    return a["id"].get<std::string>();
  };
  const std::string listing = esc + "[1;34msrc" + esc + "[0m\n" + esc + "[1;34mtests" + esc + "[0m\n" + esc +
                              "[32mbuild.sh" + esc + "[0m\npackage.json\nREADME.md\n";
  action(1, "run", "done", "# папка: work\nls --color=always", {{"exit_code", 0}, {"output", listing}});
  std::string build;
  for (int i = 1; i <= 58; ++i) build += "[" + std::to_string(i) + "/60] Compiling src/module" + std::to_string(i) + ".js\n";
  build += esc + "[1;31mERROR" + esc + "[0m in src/app.js: Module not found: " + esc + "[33m'./report'" + esc + "[0m\n";
  build += esc + "[31m1 error" + esc + "[0m, 0 warnings\n";
  build += "Build failed after 12.4 s\n";
  const std::string buildId = action(2, "run", "failed", "npm run build",
                                     {{"exit_code", 2}, {"output_len", build.size()}, {"checkpoint_id", "cp-2"}});
  steps.setOutput(buildId, {{"output", build}});
  std::string report = "@@ -0,0 +1,120 @@\n";
  for (int i = 1; i <= 120; ++i) report += "+// report line " + std::to_string(i) + "\n";
  const std::string writeId =
      action(3, "write_file", "done", "пишет src/report.js",
             {{"checkpoint_id", "cp-3"},
              {"diff", {{"path", "src/report.js"}, {"add", 120}, {"del", 0}, {"lines", 120}, {"new", true}}}});
  steps.setOutput(writeId, {{"diff", {{"text", report}}}});
  action(4, "edit_file", "done", "правит src/app.js",
         {{"checkpoint_id", "cp-4"},
          {"diff",
           {{"path", "src/app.js"},
            {"add", 6},
            {"del", 3},
            {"text",
             "@@ -1,6 +1,9 @@ imports\n import { start } from './start';\n-import { report } from './reports';\n"
             "+import { report } from './report';\n+import { log } from './log';\n \n export function main() {\n"
             "-  start();\n-  report();\n+  log('start');\n+  start();\n+  report({ quiet: true });\n+  log('done');\n }"}}}});
  action(5, "edit_file", "done", "правит src/app.js",
         {{"diff", {{"path", "src/app.js"}, {"add", 412}, {"del", 388}, {"big", true}}}});
  action(6, "run", "done", "npm run build", {{"exit_code", 0}, {"output", esc + "[32m✓ built in 3.1 s" + esc + "[0m\n"}});
  addDemoChat(chats, id, DemoStepsChat::title, at(seconds(95)), at(seconds(0)), std::move(chat));
}

}  // namespace vtest
