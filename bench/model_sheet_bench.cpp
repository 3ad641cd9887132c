// Opening the assistant's model picker sheet over 2,000 models of 13
// subscription providers and 4 routers (offer filter, grouping, order, the
// first paint of its screen) against a QListWidget filled with the same
// 2,000 labels and painted the same way, in one run.

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QPainter>

#include <cstdio>
#include <memory>

#include "assistant_settings/model_pick_sheet.h"
#include "ui/theme/app_theme.h"

namespace {

constexpr double kTarget = 2.0;
constexpr int kWidth = 640, kHeight = 720, kModels = 2000;

const char* const kProviders[] = {"claude",  "claude2", "chatgpt", "zai",     "gemini",   "gemini2",
                                  "kimi",    "qwen",    "grok",    "mistral", "yandexgpt", "gigachat",
                                  "deepseek", "featherless", "orcarouter", "openrouter", "tollvane"};

Json catalogue() {
  Json list = Json::array();
  for (int i = 0; i < kModels; ++i) {
    const std::string provider = kProviders[i % 17];
    Json m{{"id", provider + "/model-" + std::to_string(i)},
           {"label", provider + " · Model " + std::to_string(i)},
           {"provider", provider}};
    if (i % 3 == 0) m["description"] = "Модель номер " + std::to_string(i) + " для повседневных задач";
    if (i % 50 == 7) m["hidden"] = true;
    if (i % 40 == 3) m["agent"] = false;
    list.push_back(std::move(m));
  }
  return list;
}

QStringList labelsOf(const Json& models) {
  QStringList out;
  for (const Json& m : models) out << QString::fromStdString(m["label"].get<std::string>());
  return out;
}

struct Scene {
  QWidget window;
  QImage frame{kWidth, kHeight, QImage::Format_ARGB32_Premultiplied};
  assistant_settings::ModelSheetArgs args;
  QStringList labels;

  Scene() {
    window.resize(kWidth, kHeight * 100 / 72 + 1);
    window.show();
    args.title = QStringLiteral("Диалог");
    args.current = QStringLiteral("claude/model-0");
    args.autoLabel = QStringLiteral("Авто");
    args.autoNote = QStringLiteral("Рекомендация сервера: Claude Model 17");
    args.recommendedId = QStringLiteral("claude/model-17");
    args.agentOnly = true;
    args.models = catalogue();
    labels = labelsOf(args.models);
  }
  void paint(QWidget* w) {
    QPainter p(&frame);
    w->render(&p, QPoint(), QRegion(0, 0, kWidth, kHeight));
  }
};

std::unique_ptr<Scene>& held() {
  static std::unique_ptr<Scene> s;
  return s;
}

Scene& scene() {
  if (!held()) held() = std::make_unique<Scene>();
  return *held();
}

void settle() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_ModelSheet(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    auto* body = new assistant_settings::ModelPickBody(s.args, {}, &s.window);
    body->resize(kWidth, body->heightForWidth(kWidth));
    body->show();
    s.paint(body);
    st.PauseTiming();
    delete body;
    settle();
    st.ResumeTiming();
  }
}

void BM_ListWidget(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    auto* list = new QListWidget(&s.window);
    list->addItems(s.labels);
    list->resize(kWidth, kHeight);
    list->show();
    s.paint(list);
    st.PauseTiming();
    delete list;
    settle();
    st.ResumeTiming();
  }
}

BENCHMARK(BM_ModelSheet)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ListWidget)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  const int status = runInTurnsAndReport(argc, argv, 5, [](const KeepingReporter& reporter) {
    const auto sheet = medianOf(reporter, "BM_ModelSheet/min_time:1.000/real_time");
    const auto list = medianOf(reporter, "BM_ListWidget/min_time:1.000/real_time");
    std::printf("model sheet over %d models: %.2f ms; QListWidget of the labels: %.2f ms\n", kModels,
                sheet.realTime, list.realTime);
    reportRatio("assistant-settings/model-sheet-vs-list-widget", sheet.realTime, list.realTime, Want::AtMost,
                kTarget);
  });
  held().reset();
  return status;
}
