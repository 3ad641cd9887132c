#include "platform/secrets.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QTimer>
#include <deque>
#include <vector>

#include "core/json.h"
#include "platform/deployment.h"
#include "platform/state_error.h"
#include "run_task.h"

using namespace std::chrono_literals;
using platform::canonicalServerUrl;
using platform::MemorySecureStore;
using platform::Secrets;
using platform::SecureStoreError;
using platform::StateError;
using vtest::runTask;

namespace {

using Map = std::map<QString, QString>;
const QString kEntry = QString::fromLatin1(Secrets::kEntryKey);

QString defaultServer() { return platform::kDefaultServerUrl.toString(); }

// A memory store that can be slowed down, made to fail, and counts calls.
class FakeStore : public MemorySecureStore {
 public:
  bool failRead = false;
  bool failReadAll = false;
  bool failWrite = false;
  bool failRemove = false;
  std::chrono::milliseconds delay{0};
  std::deque<std::chrono::milliseconds> writeDelays;  // taken one per write, before delay
  int entryReads = 0;
  int readAlls = 0;
  int removes = 0;
  std::vector<QString> entryWrites;  // every value written to the map entry

  QCoro::Task<std::optional<QString>> read(QString key) override {
    if (key == kEntry) ++entryReads;
    co_await pause();
    if (failRead) throw SecureStoreError(SecureStoreError::Kind::Unavailable, "locked");
    co_return co_await MemorySecureStore::read(std::move(key));
  }
  QCoro::Task<> write(QString key, QString value) override {
    if (writeDelays.empty()) {
      co_await pause();
    } else {
      auto d = writeDelays.front();
      writeDelays.pop_front();
      co_await pause(d);
    }
    if (failWrite) throw SecureStoreError(SecureStoreError::Kind::Failed, "write");
    if (key == kEntry) entryWrites.push_back(value);
    co_await MemorySecureStore::write(std::move(key), std::move(value));
  }
  QCoro::Task<> remove(QString key) override {
    co_await pause();
    if (failRemove) throw SecureStoreError(SecureStoreError::Kind::Failed, "remove");
    ++removes;
    co_await MemorySecureStore::remove(std::move(key));
  }
  QCoro::Task<Map> readAll() override {
    ++readAlls;
    co_await pause();
    if (failReadAll) throw SecureStoreError(SecureStoreError::Kind::Failed, "list");
    co_return co_await MemorySecureStore::readAll();
  }

  void put(const QString& key, const QString& value) {
    runTask(MemorySecureStore::write(key, value));
  }
  void putMap(const Map& map) {
    Json obj = Json::object();
    for (const auto& [k, v] : map) obj[k.toStdString()] = v.toStdString();
    put(kEntry, QString::fromStdString(obj.dump()));
  }
  // The map as stored; none when there is no entry.
  std::optional<Map> storedMap() const {
    auto it = entries().find(kEntry);
    if (it == entries().end()) return std::nullopt;
    Map out;
    const Json parsed = Json::parse(it->second.toStdString());
    for (const auto& [k, v] : parsed.items()) {
      out[QString::fromStdString(k)] = QString::fromStdString(v.get<std::string>());
    }
    return out;
  }

 private:
  QCoro::Task<> pause() { co_await pause(delay); }
  static QCoro::Task<> pause(std::chrono::milliseconds d) {
    if (d.count() <= 0) co_return;
    QTimer t;
    t.setSingleShot(true);
    t.start(d);
    co_await t;
  }
};

class SecretsTest : public ::testing::Test {
 protected:
  std::optional<QString> read(Secrets& s, const QString& key) { return runTask(s.read(key)); }
  void write(Secrets& s, const QString& key, std::optional<QString> value) {
    runTask(s.write(key, std::move(value)));
  }

  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
};

}  // namespace

TEST_F(SecretsTest, NoEntryReadsEmptyAndFirstWriteCreatesIt) {
  Secrets s(store);
  EXPECT_EQ(read(s, "refresh.https://a.example"), std::nullopt);
  EXPECT_EQ(store->storedMap(), std::nullopt);

  write(s, "refresh.https://a.example", "__httponly_cookie__");
  write(s, "reveal.https://a.example", "key");
  EXPECT_EQ(store->storedMap(), (Map{{"refresh.https://a.example", "__httponly_cookie__"},
                                     {"reveal.https://a.example", "key"}}));
  EXPECT_EQ(read(s, "reveal.https://a.example"), QStringLiteral("key"));
}

TEST_F(SecretsTest, SameValueIsWrittenAgainOnlyAfterAFailedWrite) {
  Secrets s(store);
  write(s, "k", "v");
  write(s, "k", "v");
  EXPECT_EQ(store->entryWrites.size(), 1u);

  store->failWrite = true;
  write(s, "k", "w");  // not reported; kept in memory
  EXPECT_EQ(read(s, "k"), QStringLiteral("w"));
  EXPECT_EQ(store->storedMap(), (Map{{"k", "v"}}));

  store->failWrite = false;
  write(s, "k", "w");
  EXPECT_EQ(store->storedMap(), (Map{{"k", "w"}}));
  write(s, "k", "w");
  EXPECT_EQ(store->entryWrites.size(), 2u);
}

TEST_F(SecretsTest, DeletingAbsentKeyRewritesOnlyAfterAFailedWrite) {
  Secrets s(store);
  write(s, "a", "1");
  write(s, "absent", std::nullopt);
  EXPECT_EQ(store->entryWrites.size(), 1u);

  store->failWrite = true;
  write(s, "b", "2");
  store->failWrite = false;
  write(s, "absent", std::nullopt);
  EXPECT_EQ(store->entryWrites.size(), 2u);
  EXPECT_EQ(store->storedMap(), (Map{{"a", "1"}, {"b", "2"}}));
}

TEST_F(SecretsTest, FailedDeletionIsReportedAndLaterWritesGoOn) {
  Secrets s(store);
  write(s, "a", "1");
  store->failWrite = true;
  EXPECT_THROW(write(s, "a", std::nullopt), SecureStoreError);
  EXPECT_EQ(read(s, "a"), QStringLiteral("1"));

  store->failWrite = false;
  write(s, "b", "2");
  write(s, "a", std::nullopt);
  EXPECT_EQ(store->storedMap(), (Map{{"b", "2"}}));
}

TEST_F(SecretsTest, FlushRewritesOnlyAfterAFailedWrite) {
  Secrets s(store);
  runTask(s.flush());  // nothing loaded, nothing to do
  write(s, "a", "1");
  runTask(s.flush());
  EXPECT_EQ(store->entryWrites.size(), 1u);

  store->failWrite = true;
  write(s, "b", "2");
  store->failWrite = false;
  runTask(s.flush());
  EXPECT_EQ(store->storedMap(), (Map{{"a", "1"}, {"b", "2"}}));
  runTask(s.flush());
  EXPECT_EQ(store->entryWrites.size(), 2u);
}

TEST_F(SecretsTest, WritesRunInTheOrderAsked) {
  store->delay = 5ms;
  store->writeDelays = {40ms, 0ms, 0ms, 0ms};  // the first save is the slowest
  Secrets s(store);
  auto first = s.write("k", "1");
  auto second = s.write("k", "2");
  auto third = s.write("j", "3");
  auto fourth = s.write("k", std::nullopt);
  runTask(std::move(first));
  runTask(std::move(second));
  runTask(std::move(third));
  runTask(std::move(fourth));
  EXPECT_EQ(store->entryWrites, (std::vector<QString>{R"({"k":"1"})", R"({"k":"2"})",
                                                      R"({"j":"3","k":"2"})", R"({"j":"3"})"}));
  EXPECT_EQ(store->storedMap(), (Map{{"j", "3"}}));
}

TEST_F(SecretsTest, ConcurrentCallersShareOneLoad) {
  store->delay = 10ms;
  store->putMap({{"k", "v"}});
  Secrets s(store);
  auto r1 = s.read("k");
  auto r2 = s.read("k");
  auto w = s.write("j", "x");
  EXPECT_EQ(runTask(std::move(r1)), QStringLiteral("v"));
  EXPECT_EQ(runTask(std::move(r2)), QStringLiteral("v"));
  runTask(std::move(w));
  // The one load, and the write's own read of the map as it stands.
  EXPECT_EQ(store->entryReads, 2);
  EXPECT_EQ(store->readAlls, 1);

  // A failed load is shared too, and the next call tries again.
  store->failRead = true;
  Secrets fresh(store);
  auto f1 = fresh.read("k");
  auto f2 = fresh.read("k");
  EXPECT_EQ(runTask(std::move(f1)), std::nullopt);
  EXPECT_EQ(runTask(std::move(f2)), std::nullopt);
  EXPECT_EQ(store->entryReads, 3);
  store->failRead = false;
  EXPECT_EQ(read(fresh, "j"), QStringLiteral("x"));
  EXPECT_EQ(store->entryReads, 4);
}

// Two processes on one store, each with the map read into memory: a write
// keeps what the other wrote meanwhile, and a read again sees it.
TEST_F(SecretsTest, AWriteKeepsWhatAnotherProcessWrote) {
  store->putMap({{"refresh.s", "r1"}, {"reveal.s", "k"}});
  Secrets mine(store);
  Secrets other(store);
  EXPECT_EQ(read(mine, "refresh.s"), QStringLiteral("r1"));
  write(other, "refresh.s", QStringLiteral("r2"));
  write(other, "reveal.s", std::nullopt);
  EXPECT_EQ(read(mine, "refresh.s"), QStringLiteral("r1")) << "a plain read keeps what was read";
  write(mine, "cookie.s", QStringLiteral("c"));
  EXPECT_EQ(store->storedMap(), (Map{{"refresh.s", "r2"}, {"cookie.s", "c"}}));
  EXPECT_EQ(read(mine, "reveal.s"), std::nullopt);
  write(other, "refresh.s", QStringLiteral("r3"));
  EXPECT_EQ(runTask(mine.reread("refresh.s")), QStringLiteral("r3"));
  EXPECT_EQ(read(mine, "refresh.s"), QStringLiteral("r3"));
  write(other, "refresh.s", std::nullopt);
  EXPECT_EQ(runTask(mine.reread("refresh.s")), std::nullopt);
  EXPECT_EQ(read(mine, "refresh.s"), std::nullopt);
}

// The start-up's preload is the one load: the store is read at once, and the first read
// joins it.
TEST_F(SecretsTest, APreloadIsTheLoadTheFirstReadJoins) {
  store->delay = 10ms;
  store->putMap({{"k", "v"}});
  Secrets s(store);
  s.preload();
  EXPECT_EQ(store->entryReads, 1);
  EXPECT_EQ(read(s, "k"), QStringLiteral("v"));
  EXPECT_EQ(store->entryReads, 1);
  EXPECT_EQ(store->readAlls, 1);
}

TEST_F(SecretsTest, StoreThatCannotBeOpenedLooksSignedOut) {
  store->failRead = true;
  const auto before = store->entries();
  Secrets s(store);
  EXPECT_EQ(read(s, "k"), std::nullopt);
  try {
    write(s, "k", "v");
    ADD_FAILURE() << "write did not fail";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Не удалось открыть защищённое хранилище"));
    EXPECT_STREQ(e.what(), "Не удалось открыть защищённое хранилище");
  }
  runTask(s.flush());
  EXPECT_EQ(store->entries(), before);
}

// A stored map of the wrong shape loses only what cannot be read; the next
// write replaces it, so a sign-in can still keep its token.
TEST_F(SecretsTest, WronglyTypedStoredMapIsReplacedNotFatal) {
  struct Case {
    const char* name;
    const char* stored;
    Map readable;
  };
  const std::vector<Case> cases = {
      {"not JSON", R"({"k":)", {}},
      {"not an object", R"(["k"])", {}},
      {"a number", "42", {}},
      {"non-text values", R"({"k":"v","n":1,"o":{"x":"y"},"l":["a"]})", {{"k", "v"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = std::make_shared<FakeStore>();
    st->put(kEntry, QString::fromUtf8(c.stored));
    Secrets s(st);
    for (const char* key : {"k", "n", "o", "l"}) {
      auto it = c.readable.find(QString::fromLatin1(key));
      EXPECT_EQ(read(s, key), it == c.readable.end() ? std::nullopt : std::optional(it->second))
          << key;
    }
    write(s, "refresh.https://a.example", "token");
    Map expected = c.readable;
    expected["refresh.https://a.example"] = "token";
    EXPECT_EQ(st->storedMap(), expected);
    Secrets again(st);
    EXPECT_EQ(read(again, "refresh.https://a.example"), QStringLiteral("token"));
  }
}

TEST_F(SecretsTest, ChildWindowNeitherWritesNorMigrates) {
  store->putMap({{"refresh.https://a.example", "t"}, {"refresh.https://velmora.app/", "s"}});
  store->put("kavri.refresh.https://b.example", "old");
  const auto before = store->entries();
  bool seedMoved = false;
  Secrets s(
      store,
      [&seedMoved](QString, QString) -> QCoro::Task<bool> {
        seedMoved = true;
        co_return true;
      },
      Secrets::Access::readOnly);
  EXPECT_EQ(read(s, "refresh.https://a.example"), QStringLiteral("t"));
  EXPECT_EQ(read(s, "refresh.https://b.example"), std::nullopt);
  write(s, "refresh.https://a.example", std::nullopt);
  write(s, "new", "x");
  runTask(s.flush());
  EXPECT_EQ(read(s, "refresh.https://a.example"), QStringLiteral("t"));
  EXPECT_EQ(store->entries(), before);
  EXPECT_EQ(store->readAlls, 0);
  EXPECT_FALSE(seedMoved);
}

TEST_F(SecretsTest, OldEntriesMoveIntoTheMap) {
  store->putMap(
      {{"refresh.https://a.example", "kept"}, {"kavri.device.https://d.example.u4.id", "mine"}});
  store->put("kavri.refresh.https://a.example", "older");
  store->put("kavri.refresh.https://b.example", "tb");
  store->put("kavri.device.https://a.example.u1.token", "dt");
  store->put("kavri.device.https://a.example.u1.id", "di");
  store->put("kavri.device.https://c.example.u3.token", "lone");
  store->put("kavri.device.https://d.example.u4.token", "theirs");
  store->put("kavri.device.https://d.example.u4.id", "theirs-id");
  store->put("velmora_device_key_0123", "seed");
  Secrets s(store);
  EXPECT_EQ(read(s, "refresh.https://a.example"), QStringLiteral("kept"));

  const Map expected = {{"refresh.https://a.example", "kept"},
                        {"refresh.https://b.example", "tb"},
                        {"kavri.device.https://a.example.u1.token", "dt"},
                        {"kavri.device.https://a.example.u1.id", "di"},
                        {"kavri.device.https://d.example.u4.id", "mine"}};
  EXPECT_EQ(store->storedMap(), expected);
  Map left = store->entries();
  left.erase(kEntry);
  EXPECT_EQ(left, (Map{{"velmora_device_key_0123", "seed"}}));
}

TEST_F(SecretsTest, FailedRewriteLeavesOldEntriesForTheNextLoad) {
  store->put("kavri.refresh.https://b.example", "tb");
  store->failWrite = true;
  {
    Secrets s(store);
    EXPECT_EQ(read(s, "refresh.https://b.example"), QStringLiteral("tb"));
  }
  EXPECT_EQ(store->storedMap(), std::nullopt);
  EXPECT_EQ(store->removes, 0);
  EXPECT_TRUE(store->entries().contains("kavri.refresh.https://b.example"));

  store->failWrite = false;
  Secrets next(store);
  EXPECT_EQ(read(next, "refresh.https://b.example"), QStringLiteral("tb"));
  EXPECT_EQ(store->storedMap(), (Map{{"refresh.https://b.example", "tb"}}));
  EXPECT_FALSE(store->entries().contains("kavri.refresh.https://b.example"));
}

TEST_F(SecretsTest, FailedListingOrRemovalNeverFailsTheLoad) {
  store->putMap({{"k", "v"}});
  store->failReadAll = true;
  Secrets s(store);
  EXPECT_EQ(read(s, "k"), QStringLiteral("v"));

  auto other = std::make_shared<FakeStore>();
  other->put("kavri.refresh.https://b.example", "tb");
  other->failRemove = true;
  Secrets t(other);
  EXPECT_EQ(read(t, "refresh.https://b.example"), QStringLiteral("tb"));
  EXPECT_EQ(other->storedMap(), (Map{{"refresh.https://b.example", "tb"}}));
}

TEST_F(SecretsTest, TokensUnderOtherFormsOfAnAddressMoveOrAreDropped) {
  const QString def = defaultServer();
  store->putMap({{"refresh." + def, "current"},
                 {"refresh.https://velmora.app/", "stale"},  // its canonical form has a token
                 {"refresh.https://x.example/", "tx"},       // seed moved: token follows
                 {"refresh.https://y.example//", "ty"},      // seed not moved: dropped
                 {"refresh.https://z.example/", "tz"},       // move threw: dropped
                 {"reveal.https://x.example/", "r"}});       // only refresh keys move
  std::vector<std::pair<QString, QString>> moves;
  Secrets s(store, [&moves](QString from, QString to) -> QCoro::Task<bool> {
    moves.emplace_back(from, to);
    if (to.startsWith("https://z")) throw std::runtime_error("seed store broken");
    co_return to.startsWith("https://x");
  });
  EXPECT_EQ(read(s, "refresh." + def), QStringLiteral("current"));

  const Map expected = {{"refresh." + def, "current"},
                        {"refresh.https://x.example", "tx"},
                        {"reveal.https://x.example/", "r"}};
  EXPECT_EQ(store->storedMap(), expected);
  EXPECT_EQ(moves, (std::vector<std::pair<QString, QString>>{
                       {"https://x.example/", "https://x.example"},
                       {"https://y.example//", "https://y.example"},
                       {"https://z.example/", "https://z.example"}}));
}

TEST_F(SecretsTest, WithoutASeedMoveOldAddressFormsAreDropped) {
  store->putMap({{"refresh.https://velmora.app", "t"}});
  Secrets s(store);
  EXPECT_EQ(read(s, "refresh." + defaultServer()), std::nullopt);
  EXPECT_EQ(store->storedMap(), Map{});
}

TEST(CanonicalServerUrlTest, Table) {
  const QString def = platform::kDefaultServerUrl.toString();
  const std::vector<std::pair<QString, QString>> cases = {
      {"https://velmora.app/", def},
      {"https://velmora.app", def},
      {"  https://velmora.app///\n", def},
      {"HTTPS://Velmora.APP/", def},
      {"http://velmora.app", def},
      {"https://velmora.app:443/", def},
      {"http://velmora.app:80", def},
      {def + "/", def},
      {"https://velmora.app:8443/", "https://velmora.app:8443"},
      {"http://velmora.app:443", "http://velmora.app:443"},
      {"https://velmora.app:80", "https://velmora.app:80"},
      {"https://velmora.app/api/", "https://velmora.app/api"},
      {"https://velmora.app/?x=1", "https://velmora.app/?x=1"},
      {"https://velmora.app/?", "https://velmora.app/?"},
      {"https://velmora.app#top", "https://velmora.app#top"},
      {"https://user@velmora.app/", "https://user@velmora.app"},
      {"https://user:pw@velmora.app", "https://user:pw@velmora.app"},
      {"ftp://velmora.app/", "ftp://velmora.app"},
      {"wss://velmora.app", "wss://velmora.app"},
      {"https://velmora.app.example.com/", "https://velmora.app.example.com"},
      {"https://My.Server.example:9000///", "https://My.Server.example:9000"},
      {"https://velmora.app:bad/", "https://velmora.app:bad"},
      {"not a url/", "not a url"},
      {"velmora.app", "velmora.app"},
      {"", ""},
      {"  ", ""},
      {"///", ""},
      {"https://h.example /", "https://h.example"},
      {"https://h.example/ /\t/", "https://h.example"},
      {QStringLiteral("\uFEFFhttps://h.example\u00A0/\u2003"), "https://h.example"},
      {" / ", ""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(canonicalServerUrl(in), out) << in.toStdString();
    EXPECT_EQ(canonicalServerUrl(out), out) << "stable: " << in.toStdString();
  }
}
