// Thread list page answers: reading a page, one row per chat, the first
// page's signature, the scopes a row shows in, and kept rows seeded into the
// lists with local changes on top. Input: one JSON value, the page answer;
// its "items" also serve as kept rows.

#include <cstdint>
#include <cstdlib>

#include "fuzz_check.h"
#include "core/json.h"
#include "state/thread_lists.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Json v = jsonParseOrDiscarded(reinterpret_cast<const char*>(data),
                                      reinterpret_cast<const char*>(data) + size);
  if (v.is_discarded()) return 0;

  std::vector<Json> rows;
  try {
    ThreadLists::Read read = ThreadLists::_read(v);
    FUZZ_CHECK(!read.cursor || !read.cursor->isEmpty());
    rows = std::move(read.rows);
    const std::vector<Json> unique = ThreadLists::_unique(rows);
    FUZZ_CHECK(unique.size() <= rows.size());
    QSet<QString> ids;
    for (const Json& row : unique) ids.insert(jsonString(row, "id").value_or(QString()));
    FUZZ_CHECK(std::size_t(ids.size()) == unique.size());
    (void)ThreadLists::_signature(read.cursor, unique);
  } catch (const ThreadPageFormatError&) {
    const Json* items = jsonFind(v, "items");
    if (items && items->is_array())
      for (const Json& item : *items) rows.push_back(item);
  }

  QStringList projectIds;
  for (const Json& row : rows) {
    if (auto project = jsonString(row, "project_id")) projectIds.push_back(*project);
    const bool archived = ThreadLists::belongs(QStringLiteral("archive"), row);
    for (const char* scope : {"all", "top", "unfiled"})
      if (ThreadLists::belongs(QString::fromLatin1(scope), row)) FUZZ_CHECK(!archived);
  }

  int changes = 0;
  ThreadLists lists(
      nullptr, [] { return true; }, [&] { ++changes; }, [] { return OwnerKey{}; });
  lists.seed(rows, projectIds);
  for (const QString& scope : lists.scopes())
    for (const Json& row : lists.page(scope).rows) FUZZ_CHECK(ThreadLists::belongs(scope, row));
  if (!rows.empty()) {
    lists.observe(rows.back());
    lists.forget(jsonString(rows.front(), "id").value_or(QString()));
  }
  for (const QString& scope : lists.scopes())
    for (const Json& row : lists.page(scope).rows) FUZZ_CHECK(ThreadLists::belongs(scope, row));
  (void)lists.active();
  return 0;
}
