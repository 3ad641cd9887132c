// Writes ever newer entries to one shelf until it is killed: the value
// "chat-crash" and the blob "img-crash", numbered upwards from the second
// argument. Prints "ready" once it starts. The shelf's crash test runs it.
//
//   file_shelf_writer <support dir> <first number>

#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/file_shelf.h"

namespace {

// The crash test checks entries against these shapes.
constexpr size_t kTextChars = 50000;
constexpr qsizetype kBlobBytes = 12000000;

Json crashValue(qint64 n) {
  return Json{{"n", n}, {"text", std::string(kTextChars, char('a' + n % 26))}, {"end", n}};
}

QByteArray crashBlob(qint64 n) { return QByteArray(kBlobBytes, char(n % 251)); }

QCoro::Task<> writeForever(std::shared_ptr<FileShelf> shelf, qint64 n) {
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  const QString valueName = QStringLiteral("chat-crash");
  const QString blobName = QStringLiteral("img-crash");
  for (;; ++n) {
    Json value = crashValue(n);
    co_await shelf->write(valueName, std::move(value));
    QByteArray blob = crashBlob(n);
    co_await shelf->putBytes(blobName, std::move(blob));
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) return 2;
  const QString dir = QString::fromLocal8Bit(argv[1]);
  auto shelf = FileShelf::of(QStringLiteral("https://crash.test"), QStringLiteral("u1"), dir);
  writeForever(shelf, std::stoll(argv[2]));
  return app.exec();
}
