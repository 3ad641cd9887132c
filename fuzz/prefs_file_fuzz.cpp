// The preference file as found on disk: every key read with every getter,
// then one change saved and the file read again, which must give the same
// answers for every key that was there.

#include <QCoroTask>
#include <cstdint>

#include "fuzz_check.h"
#include "fuzz_files.h"
#include "platform/prefs.h"

namespace {

struct Answers {
  std::optional<bool> b;
  std::optional<qint64> i;
  std::optional<double> n;
  std::optional<QString> s;
  std::optional<QStringList> l;
  bool operator==(const Answers&) const = default;
};

Answers answers(const platform::Prefs& prefs, const QString& key) {
  return {prefs.getBool(key), prefs.getInt(key), prefs.getNumber(key), prefs.getString(key),
          prefs.getStringList(key)};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzfiles::app();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A file that does not parse is moved aside; each run starts clean.
  const QString dir = fuzzfiles::scratch() + QStringLiteral("/prefs");
  QDir(dir).removeRecursively();
  QDir().mkpath(dir);
  const QString path = dir + QStringLiteral("/prefs.json");
  fuzzfiles::writeFile(path, std::string_view(reinterpret_cast<const char*>(data), size));

  QStringList keys;
  std::vector<Answers> before;
  const QString mark = QStringLiteral("fuzz.mark");
  {
    platform::FilePrefs prefs(path);
    keys = prefs.keys();
    for (const QString& key : keys) {
      FUZZ_CHECK(prefs.contains(key));
      const Answers a = answers(prefs, key);
      FUZZ_CHECK(a.b.has_value() + a.n.has_value() + a.s.has_value() + a.l.has_value() <= 1);
      FUZZ_CHECK(!a.i || (a.n && *a.n == double(*a.i)));
      before.push_back(a);
    }
    if (!keys.isEmpty()) (void)prefs.keys(keys.front().left(3));
    FUZZ_CHECK(prefs.setString(mark, QStringLiteral("x")));
    FUZZ_CHECK(prefs.getString(mark) == QStringLiteral("x"));
    FUZZ_CHECK(QCoro::waitFor(prefs.flush()));
  }

  const platform::FilePrefs again(path);
  FUZZ_CHECK(again.getString(mark) == QStringLiteral("x"));
  for (qsizetype k = 0; k < keys.size(); ++k)
    if (keys[k] != mark) FUZZ_CHECK(answers(again, keys[k]) == before[std::size_t(k)]);
  return 0;
}
