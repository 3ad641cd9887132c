// Shelf files as found on disk: a kept value read, written back and read
// again unchanged, a kept blob, and the kept chat record readers over the
// value.

#include <QCoroTask>
#include <cstdint>

#include "fuzz_check.h"
#include "fuzz_files.h"
#include "state/chat_bundles.h"
#include "platform/file_shelf.h"

namespace {

std::shared_ptr<FileShelf>& shelf() {
  static std::shared_ptr<FileShelf> s;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzfiles::app();
  shelf() = FileShelf::of(QStringLiteral("https://s.example"), QStringLiteral("u1"), fuzzfiles::scratch());
  FUZZ_CHECK(!shelf()->folder().isEmpty());
  QDir().mkpath(shelf()->folder());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  FileShelf& s = *shelf();
  const QString name = QStringLiteral("chat-c1");
  fuzzfiles::writeFile(s.folder() + QStringLiteral("/chat-c1.json"), bytes);
  fuzzfiles::writeFile(s.folder() + QStringLiteral("/blob.bin"), bytes);

  const Json kept = QCoro::waitFor(s.read(name));
  const auto blob = QCoro::waitFor(s.bytes(QStringLiteral("blob")));
  if (size > 0 && qsizetype(size) <= FileShelf::kMaxBlobBytes) {
    FUZZ_CHECK(blob && *blob == QByteArray(bytes.data(), qsizetype(size)));
  }

  if (!kept.is_null()) {
    QCoro::waitFor(s.write(name, kept));
    FUZZ_CHECK(QCoro::waitFor(s.read(name)) == kept);
  }

  if (ChatBundles::validRecord(kept, QStringLiteral("c1"))) {
    (void)ChatBundles::_rowsOf(jsonFind(kept, "spent") ? *jsonFind(kept, "spent") : Json());
    (void)ChatBundles::_groupsOf(jsonFind(kept, "sources") ? *jsonFind(kept, "sources") : Json());
    (void)ChatBundles::_deserializeStepsMap(jsonFind(kept, "steps") ? *jsonFind(kept, "steps") : Json());
    try {
      const Json empty = Json::object({{"bundle", 1}, {"delta", true}});
      const Json record = ChatBundles::fromBundle(kept, empty, QStringLiteral("c1"), 0, QStringLiteral("t"));
      FUZZ_CHECK(ChatBundles::validRecord(record, QStringLiteral("c1")));
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
