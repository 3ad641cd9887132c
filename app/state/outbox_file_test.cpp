// The outbox in a folder of its own beside a real preference file: the move
// of an outbox kept in the preferences, records that cannot be read, and
// the removal at sign-out.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "app_state_test_fixture.h"
#include "log_capture.h"
#include "state/outbox_file.h"

namespace apptest {
namespace {

ino_t inode(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

Json item(const char* id, const char* text = "Привет") {
  return {{"id", id}, {"thread", "c1"}, {"text", text}};
}

class OutboxFileTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    prefsPath = dir.filePath(QStringLiteral("prefs.json"));
  }

  // A preference file holding `values`, the store the states made next are given.
  void openPrefs(const Json& values) { openPrefsBytes(QByteArray::fromStdString(values.dump())); }
  void openPrefsBytes(const QByteArray& bytes) {
    // The states made on the last one may still read it.
    if (filePrefs) retired.push_back(std::move(filePrefs));
    write(prefsPath, bytes);
    filePrefs = std::make_shared<platform::FilePrefs>(prefsPath);
    statesPrefs = filePrefs.get();
  }
  static void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }

  AppState& session() {
    AppState& s = makeState();
    s.me = Json{{"id", "anna"}};
    // A hang guard only: reading a 17 MB record under the sanitizers on a
    // busy machine takes a while.
    runTask(AppStatePeer::_loadOutbox(s), std::chrono::minutes(3));
    return s;
  }
  static QStringList ids(AppState& s) {
    QStringList out;
    for (const OutboxItem& i : s.outbox().unsent) out << i.id;
    return out;
  }
  QString key() const {
    return QStringLiteral("kavri.outbox.") + api->server + QStringLiteral(".anna");
  }
  QString folder() const {
    return OutboxFile::folderFor(prefsPath, api->server, QStringLiteral("anna"));
  }
  QStringList files(const QString& pattern) const {
    return QDir(folder()).entryList({pattern}, QDir::Files);
  }
  QByteArray asideBytes() const {
    const QStringList aside = files(QStringLiteral("prefs-outbox.damaged-*"));
    if (aside.size() != 1) return {};
    QFile f(QDir(folder()).filePath(aside.front()));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QString prefsPath;
  std::shared_ptr<platform::FilePrefs> filePrefs;
  std::vector<std::shared_ptr<platform::FilePrefs>> retired;
};

TEST_F(OutboxFileTest, TheOutboxOfThePreferencesMovesIntoItsFolderAndWhatCannotBeReadIsKeptAside) {
  const Json badModel = {{"id", "m2"}, {"thread", "c1"}, {"text", "x"}, {"model", 5}};
  const struct Case {
    const char* name;
    Json stored;  // the preference value
    QStringList kept;
    const char* aside;  // what the kept-aside file holds, or null
    bool logsM2;
  } cases[] = {
      {"a clean list",
       jsonValue(QString::fromStdString(Json::array({item("m1"), item("m3")}).dump())),
       {"m1", "m3"},
       nullptr,
       false},
      {"an entry with a wrongly typed field",
       jsonValue(QString::fromStdString(Json::array({item("m1"), badModel, item("m3")}).dump())),
       {"m1", "m3"},
       "\"m2\"",
       true},
      {"a value that is no list", 7, {}, "7", false},
      {"a text that is no JSON", "[{\"id\":", {}, "[{\\\"id\\\":", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(OutboxFile::rootFor(prefsPath)).removeRecursively();
    openPrefs(Json{{key().toStdString(), c.stored}, {"kavri.theme_mode", "dark"}});
    vtest::LogCapture log("velmora.outbox");
    AppState& s = session();
    EXPECT_EQ(ids(s), c.kept);
    EXPECT_EQ(files(QStringLiteral("*.json")).size(), c.kept.size());
    EXPECT_FALSE(filePrefs->contains(key())) << "moved out of the preferences";
    EXPECT_EQ(filePrefs->getString(QStringLiteral("kavri.theme_mode")), QStringLiteral("dark"));
    const QString said = QStringLiteral("Одно неотправленное сообщение повреждено и отложено: ") + folder();
    if (c.aside) {
      EXPECT_TRUE(asideBytes().contains(c.aside)) << asideBytes().toStdString();
      EXPECT_EQ(s.keptNotices, QStringList{said});
    } else {
      EXPECT_TRUE(asideBytes().isEmpty());
      EXPECT_TRUE(s.keptNotices.isEmpty());
    }
    EXPECT_TRUE(s.notice.isEmpty());
    bool logged = false;
    for (const QString& line : log.lines()) logged |= line.contains(QStringLiteral("m2"));
    EXPECT_EQ(logged, c.logsM2);

    // The next start reads the folder; nothing is moved twice, and the
    // notice stays until it is read.
    s.dispose();
    AppState& again = session();
    EXPECT_EQ(ids(again), c.kept);
    EXPECT_EQ(again.keptNotices, c.aside ? QStringList{said} : QStringList());
    again.readKeptNotice(said);
    EXPECT_TRUE(again.keptNotices.isEmpty());
    again.dispose();
    EXPECT_TRUE(session().keptNotices.isEmpty());
  }
}

TEST_F(OutboxFileTest, ADamagedRecordCostsOnlyItsOwnMessage) {
  openPrefs(Json::object());
  AppState& first = session();
  for (const char* id : {"a", "b", "c", "d"}) first.outbox().add(*OutboxItem::fromJson(item(id)));
  ASSERT_TRUE(runTask(AppStatePeer::_outboxOnDisk(first)));
  const QString b = QDir(folder()).filePath(OutboxFile::fileName(QStringLiteral("b")));
  QFile record(b);
  ASSERT_TRUE(record.open(QIODevice::ReadWrite));
  ASSERT_TRUE(record.resize(record.size() / 2));
  record.close();
  first.dispose();

  {
    vtest::LogCapture log("velmora.outbox");
    AppState& s = session();
    EXPECT_EQ(ids(s), (QStringList{"a", "c", "d"}));
    EXPECT_FALSE(QFile::exists(b));
    const QStringList aside = files(OutboxFile::fileName(QStringLiteral("b")) + QStringLiteral(".damaged-*"));
    ASSERT_EQ(aside.size(), 1);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines().front().contains(QStringLiteral("id: \"b\"")))
        << log.lines().front().toStdString();
    // Where it went, until read: the notice line is long gone when a screen shows.
    s.say(QStringLiteral("другое"));
    EXPECT_EQ(s.keptNotices, QStringList{QStringLiteral("Одно неотправленное сообщение повреждено и отложено: ") +
                                         QDir(folder()).filePath(aside.front())});
    s.readKeptNotice(s.keptNotices.front());
    s.dispose();
  }

  // Folders in two records' places: both set aside, logged and counted.
  for (const char* id : {"c", "d"}) {
    const QString path = QDir(folder()).filePath(OutboxFile::fileName(QString::fromLatin1(id)));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
  }
  {
    vtest::LogCapture log("velmora.outbox");
    AppState& s = session();
    EXPECT_EQ(ids(s), QStringList{"a"});
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(QDir(folder()).entryList({QStringLiteral("*.damaged-*")}, QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
    EXPECT_EQ(s.keptNotices, QStringList{QStringLiteral("2 неотправленных сообщения повреждены и отложены: ") + folder()});
    s.readKeptNotice(s.keptNotices.front());
    s.dispose();
  }
  AppState& s = session();
  EXPECT_TRUE(s.keptNotices.isEmpty()) << "said once";
  s.outbox().add(*OutboxItem::fromJson(item("c")));
  ASSERT_TRUE(runTask(AppStatePeer::_outboxOnDisk(s)));

  // A sent or taken message leaves no file; an unchanged one is not rewritten.
  const QString c = QDir(folder()).filePath(OutboxFile::fileName(QStringLiteral("c")));
  const ino_t written = inode(c);
  ASSERT_TRUE(s.outbox().take(QStringLiteral("a")));
  ASSERT_TRUE(runTask(AppStatePeer::_outboxOnDisk(s)));
  EXPECT_EQ(files(QStringLiteral("*.json")),
            QStringList{OutboxFile::fileName(QStringLiteral("c"))});
  EXPECT_EQ(inode(c), written);

  // Signing out keeps the folder when asked to, and else removes it.
  runTask(AppState::forgetSession(*filePrefs, true));
  EXPECT_TRUE(QFileInfo::exists(folder()));
  runTask(AppState::forgetSession(*filePrefs));
  EXPECT_FALSE(QFileInfo::exists(OutboxFile::rootFor(prefsPath)));
}

// An older version kept a message of 17 MB in the preferences, which then
// were too large to read: the file is set aside, yet its outbox is sent.
TEST_F(OutboxFileTest, AnOversizedPreferenceFileStillGivesUpItsOutbox) {
  const QString text(17 * 1024 * 1024 / 2, QChar(0x044F));
  const Json big =
      Json::array({Json{{"id", "big"}, {"thread", "c1"}, {"text", text.toStdString()}}});
  openPrefs(Json{{key().toStdString(), big.dump()}});
  AppState& s = session();
  ASSERT_EQ(ids(s), QStringList{"big"});
  EXPECT_EQ(s.outbox().unsent.front().text.size(), text.size());
  s.dispose();
  EXPECT_EQ(ids(session()), QStringList{"big"}) << "kept in the folder, once";
}

}  // namespace
}  // namespace apptest
