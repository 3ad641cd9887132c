#include "machines/path_policy.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "machines/root_bindings.h"

namespace machines {
namespace {

QString refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const Refused& r) {
    return r.message();
  } catch (const FileError& e) {
    return QStringLiteral("FileError");
  }
  return QStringLiteral("=");
}

TEST(PathPolicy, WindowsNameRules) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"a/../b", "="},
      {"C:x", "bad file name: C:x"},
      {"C:\\x", "path must be relative to the folder"},
      {"\\x", "path must be relative to the folder"},
      {"/etc/passwd", "path must be relative to the folder"},
      {"\\\\server\\share", "path must be relative to the folder"},
      {"//server/share", "path must be relative to the folder"},
      {"docs/report.", "bad file name: report."},
      {"docs/report ", "bad file name: report "},
      {"LPT1.txt", "reserved device name: LPT1.txt"},
      {"Aux", "reserved device name: Aux"},
      {"x/nul .log", "reserved device name: nul .log"},
      {"com10", "="},
      {"../x", "="},
  };
  for (const auto& [name, want] : cases) {
    const QString path = name;
    EXPECT_EQ(refusal([&] { checkWindowsName(path); }), want) << path.toStdString();
  }
}

class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    home = dir.path() + "/home";
    share = home + "/share";
    outside = dir.path() + "/outside";
    ASSERT_TRUE(QDir().mkpath(share + "/b"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().mkpath(home + "/.ssh"));
    ASSERT_TRUE(QDir().mkpath(home + "/.mozilla/firefox"));
    ASSERT_TRUE(QFile::link(outside, share + "/out"));
    ASSERT_TRUE(QFile::link(share + "/b", share + "/in"));
    ASSERT_TRUE(QFile::link(share + "/nowhere", share + "/dangling"));
  }
  QString run(const QString& folder, const QString& path) {
    try {
      return resolve(folder, path, home);
    } catch (const Refused& r) {
      return "refused: " + r.message();
    } catch (const FileError&) {
      return "FileError";
    }
  }
  QTemporaryDir dir;
  QString home, share, outside;
};

TEST_F(ResolveTest, InsideOutsideAndMissing) {
  const QString real = realPath(share);
  const std::vector<std::pair<QString, QString>> cases = {
      {"a/../b", real + "/b"},
      {"../x", "refused: path outside the folder"},
      {"b/../../share/b", real + "/b"},
      {"new/sub/file.txt", real + "/new/sub/file.txt"},
      {"b/new.txt", real + "/b/new.txt"},
      {"out", "refused: path outside the folder"},
      {"out/x", "refused: path outside the folder"},
      {"in/x", real + "/b/x"},
      {"dangling", "FileError"},
      {"C:x", "refused: bad file name: C:x"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(run(share, path), want) << path.toStdString();
  EXPECT_EQ(resolve(share, nullptr, home), real);
  const Json number = 3;
  EXPECT_EQ(refusal([&] { resolve(share, &number, home); }), "path must be a string");
}

TEST_F(ResolveTest, NeverSharedUnderTheHomeFolder) {
  for (const QString& path : QStringList{".ssh/config", ".SSH/config", QString::fromUtf8(".\u017Fsh/x"),
                             ".mozilla/firefox/x", ".bashrc", ".config/autostart/x.desktop"}) {
    EXPECT_EQ(run(home, path), "refused: this location is never shared") << path.toStdString();
  }
  EXPECT_EQ(run(home, "share/b"), realPath(home) + "/share/b");
  EXPECT_FALSE(isForbidden(home, home));
  EXPECT_TRUE(isForbidden(home + "/.ssh", home));
  EXPECT_FALSE(isForbidden(home + "/.sshx", home));
}

TEST(RootBindingsTest, SyncKeepsIdsPerAliasAndPath) {
  FolderMap folders;
  folders.set("a", "/x/a");
  folders.set("b", "/x/b");
  RootBindings roots;
  roots.sync(folders);
  const auto a = roots.idFor("a", "/x/a");
  ASSERT_TRUE(a);
  EXPECT_TRUE(RootBindings::validId(*a));
  EXPECT_FALSE(roots.idFor("a", "/x/A"));
  folders.set("a", "/x/other");
  roots.sync(folders);
  EXPECT_NE(roots.idFor("a", "/x/other"), a);
  folders.erase("b");
  roots.sync(folders);
  EXPECT_EQ(roots.bindings().size(), 1u);
}

TEST(RootBindingsTest, DecodeDropsDamagedEntries) {
  const QByteArray text = R"({"ok":{"path":"/p","id":"0123456789abcdef0123456789abcdef"},)"
                          R"("short":{"path":"/p","id":"0123456789abcdef0123456789abcde"},)"
                          R"("caps":{"path":"/p","id":"0123456789ABCDEF0123456789abcdef"},)"
                          R"("list":[1],"noid":{"path":"/p"}})";
  const auto roots = RootBindings::decode(text);
  EXPECT_EQ(roots.bindings().size(), 1u);
  EXPECT_TRUE(roots.idFor("ok", "/p"));
  EXPECT_THROW(RootBindings::decode("[1]"), std::runtime_error);
  EXPECT_ANY_THROW(RootBindings::decode("not json"));
}

TEST(RootBindingsTest, AliasesFromFolderNames) {
  FolderMap folders;
  EXPECT_EQ(aliasFor(folders, "/home/u/my project"), "my_project");
  folders.set("my_project", "/a");
  EXPECT_EQ(aliasFor(folders, "/home/v/my project"), "my_project_2");
  folders.set("my_project_2", "/b");
  EXPECT_EQ(aliasFor(folders, "/home/w/my project"), "my_project_3");
  EXPECT_EQ(aliasFor({}, QString::fromUtf8("/home/u/проект")), "______");
  EXPECT_EQ(aliasFor({}, "/"), "_");
  const QString fifty(50, 'n');
  EXPECT_EQ(aliasFor({}, "/" + fifty), QString(40, 'n'));
  FolderMap taken;
  taken.set(QString(40, 'n'), "/x");
  EXPECT_EQ(aliasFor(taken, "/" + fifty), QString(36, 'n') + "_2");
}

}  // namespace
}  // namespace machines
