// The assistant's activity page for a month: 30 days, 3,000 entries and
// 20,000 actions, from the journal's text to the page laid out at 720 px with
// its first screen drawn, against decoding the same text with nlohmann::json
// alone, in one run.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDate>
#include <QLayout>
#include <QPixmap>
#include <memory>
#include <string>

#include "assistant/activity_journal.h"
#include "assistant/activity_model.h"
#include "assistant/assistant_pages.h"
#include "bench_report.h"
#include "core/json.h"
#include "ui/theme/app_theme.h"

namespace {

constexpr int kDays = 30, kEntries = 3000, kActions = 20000;

std::string journalText() {
  const QDate end(2026, 3, 30);
  const char* tools[] = {"run", "mail.send", "calendar.add", "web.search", "files.write", "telegram.send"};
  const char* statuses[] = {"done", "done", "done", "failed", "declined", "running"};
  Json feed = Json::array();
  int entry = 0, action = 0;
  for (int d = 0; d < kDays; ++d) {
    Json entries = Json::array();
    for (int i = 0; i < kEntries / kDays; ++i, ++entry) {
      const int count = 6 + (entry % 3 != 0 ? 1 : 0);  // 2,000 entries with 7, 1,000 with 6
      Json actions = Json::array();
      for (int a = 0; a < count; ++a, ++action) {
        Json one = {{"tool", tools[action % 6]},
                    {"arg", "python3 report.py --day " + std::to_string(d) + " --part " + std::to_string(a)},
                    {"status", statuses[action % 6]}};
        if (action % 4 == 0) {
          one["asked"] = true;
          one["decided_by"] = action % 8 == 0 ? "owner" : "guardian";
          one["verdict"] = action % 8 == 0 ? "allowed" : "declined";
          one["why"] = "похоже на рассылку";
        }
        if (action % 6 == 3) one["error"] = "нет связи с сервером";
        actions.push_back(std::move(one));
      }
      const std::string day = end.addDays(-d).toString(Qt::ISODate).toStdString();
      entries.push_back({{"kind", entry % 2 ? "task" : "chat"},
                         {"at", day + "T" + (i < 10 ? "0" : "") + std::to_string(i % 24) + ":15:00"},
                         {"title", "Собрать отчёт и разослать его команде, номер " + std::to_string(entry)},
                         {"status", entry % 5 ? "done" : "failed"},
                         {"cost_usd", 0.0042 * (entry % 7)},
                         {"input_tokens", 1200 + entry},
                         {"output_tokens", 300},
                         {"actions", std::move(actions)}});
    }
    feed.push_back({{"day", end.addDays(-d).toString(Qt::ISODate).toStdString()}, {"entries", std::move(entries)}});
  }
  if (action != kActions || entry != kEntries) std::abort();
  return Json{{"days", kDays},
              {"summary",
               {{"usage", {{"input_tokens", 4800000}, {"output_tokens", 900000}, {"cost_usd", 12.5}}},
                {"actions", {{"total", kActions}}},
                {"approvals", {{"asked", 5000}, {"allowed", 2500}, {"declined", 2500}}},
                {"tasks", {{"total", 1500}, {"done", 1200}, {"failed", 300}, {"waited_owner", 40}}}}},
              {"feed", std::move(feed)}}
      .dump();
}

const std::string& text() {
  static const std::string t = journalText();
  return t;
}

void BM_DecodeJournal(benchmark::State& state) {
  for (auto _ : state) {
    nlohmann::json v = nlohmann::json::parse(text());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(text().size()));
}
BENCHMARK(BM_DecodeJournal)->Unit(benchmark::kMillisecond);

void BM_BuildActivityPage(benchmark::State& state) {
  for (auto _ : state) {
    auto body = std::make_unique<assistant::ActivityBody>(nullptr);
    body->resize(720, 900);
    body->model()->show(kDays, assistant::Activity::fromJson(jsonParse(text())));
    body->show();
    QCoreApplication::sendPostedEvents();
    if (body->layout()) body->layout()->activate();
    const QPixmap firstScreen = body->grab();  // the page as first seen
    benchmark::DoNotOptimize(firstScreen.cacheKey());
    state.PauseTiming();
    body.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BuildActivityPage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  std::printf("journal of %d days, %d entries, %d actions: %zu bytes\n", kDays, kEntries, kActions, text().size());
  return runAndReport(argc, argv, [](const KeepingReporter& r) {
    reportRatio("assistant/activity-page-vs-json-decode", r.of("BM_BuildActivityPage").realTime,
                r.of("BM_DecodeJournal").realTime, Want::AtMost, 5.0);
  });
}
