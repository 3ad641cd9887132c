// Writes a kept chat of 2,000 messages through the file shelf and reads it
// back (JSON encoding and decoding on a worker, ".new" file, fsync, rename),
// against writing the same encoded bytes with plain file calls (same fsync
// and rename) and reading them back; prints the ratio of the two times.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>

#include "bench_report.h"
#include "state/file_shelf.h"
#include "run_task.h"

namespace {

Json keptChat() {
  Json messages = Json::array();
  for (int i = 1; i <= 2000; ++i) {
    messages.push_back({{"id", "msg-" + std::to_string(i)},
                        {"seq", i},
                        {"role", i % 2 ? "user" : "assistant"},
                        {"text", std::string(180, char('a' + i % 26)) + " — ответ №" + std::to_string(i)},
                        {"created_at", "2026-03-04T05:06:07.000Z"},
                        {"attachments", Json::array()}});
  }
  return Json{{"v", 1},          {"id", "chat-bench"}, {"next_seq", 2001}, {"updated_at", "2026-03-04T05:06:07Z"},
              {"window_from", 1}, {"more_older", false}, {"messages", messages}};
}

const Json& chat() {
  static const Json c = keptChat();
  return c;
}

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

void BM_ShelfWriteRead(benchmark::State& state) {
  const QString support = folder().filePath(QStringLiteral("support"));
  FileShelf::supportDir = [support] { return support; };
  auto shelf = FileShelf::of(QStringLiteral("https://bench.test"), QStringLiteral("u1"));
  for (auto _ : state) {
    vtest::runTask(shelf->write(QStringLiteral("chat-bench"), chat()));
    Json back = vtest::runTask(shelf->read(QStringLiteral("chat-bench")));
    if (back["messages"].size() != 2000) state.SkipWithError("lost messages");
  }
}

void BM_PlainFileWriteRead(benchmark::State& state) {
  const std::string bytes = chat().dump();
  const QByteArray target = QFile::encodeName(folder().filePath(QStringLiteral("plain.json")));
  const QByteArray temp = target + ".new";
  for (auto _ : state) {
    int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) &&
              ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    ok = ok && ::rename(temp.constData(), target.constData()) == 0;
    QFile in(QString::fromLocal8Bit(target));
    ok = ok && in.open(QIODevice::ReadOnly) && in.readAll().size() == qsizetype(bytes.size());
    if (!ok) state.SkipWithError("plain file calls failed");
  }
}

BENCHMARK(BM_ShelfWriteRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PlainFileWriteRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double shelf = reporter.of("BM_ShelfWriteRead").realTime;
  const double plain = reporter.of("BM_PlainFileWriteRead").realTime;
  if (shelf > 0 && plain > 0)
    std::printf("2,000-message chat: shelf %.2f ms, plain file calls %.2f ms, ratio %.2f\n", shelf,
                plain, shelf / plain);
  benchmark::Shutdown();
  return 0;
}
