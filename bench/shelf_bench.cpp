// Writes a kept chat of 2,000 messages through the file shelf and reads it
// back (JSON encoding and decoding on a worker, ".new" file, fsync, rename,
// folder fsync), against the same JSON encoding and decoding on this thread
// with plain file calls (the same fsyncs and rename); prints the ratio of
// the two times, which is what the shelf adds to the work itself.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>

#include "bench_report.h"
#include "core/json.h"
#include "platform/file_shelf.h"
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
  auto shelf = FileShelf::of(QStringLiteral("https://bench.test"), QStringLiteral("u1"), support);
  for (auto _ : state) {
    vtest::runTask(shelf->write(QStringLiteral("chat-bench"), chat()));
    Json back = vtest::runTask(shelf->read(QStringLiteral("chat-bench")));
    if (back["messages"].size() != 2000) state.SkipWithError("lost messages");
  }
}

std::string readWhole(const char* path) {
  std::string all;
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) return all;
  struct stat st {};
  if (::fstat(fd, &st) == 0) all.resize(size_t(st.st_size));
  size_t at = 0;
  while (at < all.size()) {
    const ssize_t n = ::read(fd, all.data() + at, all.size() - at);
    if (n <= 0) break;
    at += size_t(n);
  }
  all.resize(at);
  ::close(fd);
  return all;
}

void BM_PlainFileWriteRead(benchmark::State& state) {
  const QString dir = folder().filePath(QStringLiteral("plain"));
  QDir().mkpath(dir);
  const QByteArray folderName = QFile::encodeName(dir);
  const QByteArray target = folderName + "/chat-bench.json";
  const QByteArray temp = target + ".new";
  for (auto _ : state) {
    const Json value = chat();  // the copy the shelf's write takes, too
    const std::string bytes = value.dump();
    int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) &&
              ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    ok = ok && ::rename(temp.constData(), target.constData()) == 0;
    const int dirFd = ::open(folderName.constData(), O_RDONLY | O_DIRECTORY);
    ok = ok && dirFd >= 0 && ::fsync(dirFd) == 0;
    if (dirFd >= 0) ::close(dirFd);
    const Json back = jsonParseOrDiscarded(readWhole(target.constData()));
    ok = ok && back.is_object() && back["messages"].size() == 2000;
    if (!ok) state.SkipWithError("plain file calls failed");
  }
}

BENCHMARK(BM_ShelfWriteRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_PlainFileWriteRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The disk's pace drifts: both run in turns, five times, medians compared.
  return runInTurnsAndReport(argc, argv, 5, [](const KeepingReporter& reporter) {
    const double shelf = medianOf(reporter, "BM_ShelfWriteRead/min_time:0.500/real_time").realTime;
    const double plain = medianOf(reporter, "BM_PlainFileWriteRead/min_time:0.500/real_time").realTime;
    std::printf("2,000-message chat: shelf %.2f ms, the same JSON with plain file calls %.2f ms\n",
                shelf, plain);
    reportRatio("shelf/plain-json-and-file-calls", shelf, plain, Want::AtMost, 1.5);
  });
}
