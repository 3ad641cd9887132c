// The secure store's file as found on disk, and the credentials map kept in
// one of its entries: read, changed, saved and read again.

#include <QCoroTask>
#include <cstdint>

#include "fuzz_check.h"
#include "fuzz_files.h"
#include "platform/secrets.h"
#include "platform/secure_store.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzfiles::app();
  platform::Secrets::readOnly = true;  // loading migrates nothing
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const QString path = fuzzfiles::scratch() + QStringLiteral("/secure/store.json");
  QDir().mkpath(fuzzfiles::scratch() + QStringLiteral("/secure"));
  fuzzfiles::writeFile(path, bytes);

  platform::FileSecureStore store(path);
  const auto entries = QCoro::waitFor(store.readAll());
  for (const auto& [key, value] : entries) FUZZ_CHECK(QCoro::waitFor(store.read(key)) == value);
  QCoro::waitFor(store.write(QStringLiteral("fuzz.mark"), QStringLiteral("x")));
  const auto after = QCoro::waitFor(store.readAll());
  FUZZ_CHECK(after.at(QStringLiteral("fuzz.mark")) == QStringLiteral("x"));
  for (const auto& [key, value] : entries)
    if (key != QStringLiteral("fuzz.mark")) FUZZ_CHECK(after.at(key) == value);

  // The same bytes as the credentials entry.
  auto memory = std::make_shared<platform::MemorySecureStore>();
  QCoro::waitFor(memory->write(QString::fromLatin1(platform::Secrets::kEntryKey),
                               QString::fromUtf8(bytes.data(), qsizetype(bytes.size()))));
  platform::Secrets secrets(memory);
  (void)QCoro::waitFor(secrets.read(QStringLiteral("refresh.https://api.velmora.app")));
  for (const auto& [key, value] : entries) (void)QCoro::waitFor(secrets.read(key));
  return 0;
}
