#include "platform/hand_out.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <filesystem>

#include "core/errors.h"
#include "platform/prefs.h"
#include "run_task.h"

using vtest::runTask;

namespace {

// Records what would have gone to the desktop.
class HandOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop.openExternal = [this](const QUrl& url) {
      opened.push_back(url.toString(QUrl::FullyEncoded));
      return handlerStarts;
    };
  }

  // The dialog answers with this path (none: cancelled) and notes the name.
  void dialogAnswers(std::optional<QString> path) {
    desktop.pickSavePath = [this, path](QString suggested) -> QCoro::Task<std::optional<QString>> {
      suggestedNames.push_back(suggested);
      co_return path;
    };
  }

  static QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }

  platform::Desktop desktop;
  QStringList opened;
  QStringList suggestedNames;
  bool handlerStarts = true;
};

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

}  // namespace

TEST(HandOutNames, SafeFileNames) {
  struct Case {
    const char* name;
    QString in;
    QString out;
  };
  const Case cases[] = {
      {"slash and colon", QStringLiteral("a/b:c.txt"), QStringLiteral("a_b_c.txt")},
      {"backslash and NUL", QStringLiteral("x\\y") + QChar(0) + QStringLiteral("z"),
       QStringLiteral("x_y_z")},
      {"trimmed as JavaScript", QStringLiteral("\u00a0 отчёт.pdf \ufeff"),
       QStringLiteral("отчёт.pdf")},
      {"next line stays", QStringLiteral("\u0085a"), QStringLiteral("\u0085a")},
      {"spaces around two dots", QStringLiteral("  ..  "), QStringLiteral("file")},
      {"one dot", QStringLiteral("."), QStringLiteral("file")},
      {"empty", QString(), QStringLiteral("file")},
      {"only separators", QStringLiteral("/"), QStringLiteral("_")},
      {"three dots", QStringLiteral("..."), QStringLiteral("...")},
      {"what Windows refuses", QStringLiteral("a<b>c*d?e\"f|g.vcf"), QStringLiteral("a_b_c_d_e_f_g.vcf")},
      {"controls inside", QStringLiteral("a\tb\x1f\x7f.txt"), QStringLiteral("a_b__.txt")},
      {"a device name", QStringLiteral("nul.vcf"), QStringLiteral("_nul.vcf")},
      {"a device name alone", QStringLiteral("COM7"), QStringLiteral("_COM7")},
      {"not a device name", QStringLiteral("console.txt"), QStringLiteral("console.txt")},
      {"COM0 is no device", QStringLiteral("com0.txt"), QStringLiteral("com0.txt")},
  };
  for (const Case& c : cases) EXPECT_EQ(safeFileName(c.in), c.out) << c.name;
}

TEST(HandOutNames, PicturesAreShownOthersSaved) {
  struct Case {
    const char* name;
    FileView view;
  };
  const Case cases[] = {
      {"photo.JPG", FileView::picture}, {"a.b.webp", FileView::picture},
      {"x.Bmp", FileView::picture},     {"shot.heic", FileView::save},
      {"png", FileView::save},          {"archive.png.zip", FileView::save},
      {"trailing.", FileView::save},    {"", FileView::save},
  };
  for (const Case& c : cases) EXPECT_EQ(viewOf(QString::fromUtf8(c.name)), c.view) << c.name;
  EXPECT_TRUE(isPictureName(QStringLiteral("dir.v2/pic.gif")));
}

TEST(HandOutNames, DialNumbers) {
  struct Case {
    const char* in;
    std::optional<QString> out;
  };
  const Case cases[] = {
      {"+7 (999) 123-45-67", QStringLiteral("+79991234567")},
      {"8.800.555.35.35", QStringLiteral("88005553535")},
      {"12345", QStringLiteral("12345")},
      {"1234", std::nullopt},
      {"123456789012345678", std::nullopt},
      {"++12345", std::nullopt},
      {"12 34 5a", std::nullopt},
      {"12345\n", std::nullopt},
      {"١٢٣٤٥٦", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(dialNumber(QString::fromUtf8(c.in)), c.out) << c.in;
}

TEST(HandOutNames, ContactLinks) {
  // The pattern allows 64 + 190 characters around "@" and a top-level name
  // of any length: only the length rule stops these.
  const QString mailStart =
      QStringLiteral("mailto:") + QString(64, u'a') + u'@' + QString(190, u'b') + u'.';
  const QString at300 = mailStart + QString(37, u'c');
  const QString over300 = mailStart + QString(38, u'c');
  struct Case {
    const char* name;
    QString link;
    bool ok;
  };
  const Case cases[] = {
      {"phone", QStringLiteral("tel:+79991234567"), true},
      {"phone with letters", QStringLiteral("tel:+7999CALLME"), false},
      {"phone too short", QStringLiteral("tel:1234"), false},
      {"address", QStringLiteral("mailto:anna.k+news@mail.example.ru"), true},
      {"address of 300", at300, true},
      {"address of 301", over300, false},
      {"address without domain", QStringLiteral("mailto:anna@localhost"), false},
      {"address with a query", QStringLiteral("mailto:anna@mail.ru?subject=hi"), false},
      {"web link", QStringLiteral("https://mail.ru"), false},
  };
  ASSERT_EQ(at300.size(), 300);
  for (const Case& c : cases) {
    const auto text = contactUriString(QUrl(c.link));
    EXPECT_EQ(text.has_value(), c.ok) << c.name;
    if (c.ok && text) {
      EXPECT_EQ(*text, c.link) << c.name;
    }
  }
}

TEST_F(HandOutTest, WebLinksGoToTheSystemHandler) {
  struct Case {
    const char* link;
    bool opens;
  };
  const Case cases[] = {
      {"ftp://files.example.com/a", false},
      {"https://", false},
      {"https:///path", false},
      {"mailto:anna@mail.ru", false},
      {"не ссылка", false},
      {"", false},
      {"http://example.com", true},
      {"HTTPS://Example.com/a", true},
  };
  for (const Case& c : cases) {
    opened.clear();
    EXPECT_EQ(openUrl(QString::fromUtf8(c.link), desktop), c.opens) << c.link;
    EXPECT_EQ(opened.size(), c.opens ? 1 : 0) << c.link;
  }

  opened.clear();
  EXPECT_TRUE(openUrl(QStringLiteral("https://example.com/a b?q=1&r=Кот#top"), desktop));
  EXPECT_EQ(opened,
            QStringList{QStringLiteral("https://example.com/a%20b?q=1&r=%D0%9A%D0%BE%D1%82#top")})
      << "the whole link as one argument";

  handlerStarts = false;
  EXPECT_FALSE(openUrl(QStringLiteral("https://example.com"), desktop));

  opened.clear();
  desktop.openGoogleWorkspaceMobile = [](const QUrl& url) {
    return url.host() == QLatin1String("docs.example");
  };
  EXPECT_TRUE(openUrl(QStringLiteral("https://docs.example/d/1"), desktop));
  EXPECT_TRUE(opened.isEmpty()) << "a link the office handler took goes nowhere else";
}

TEST_F(HandOutTest, ContactLinksOpenOnlyWhenAccepted) {
  EXPECT_TRUE(openContactUri(QUrl(QStringLiteral("tel:+79991234567")), desktop));
  EXPECT_FALSE(openContactUri(QUrl(QStringLiteral("tel:+7 999")), desktop));
  EXPECT_FALSE(openContactUri(QUrl(QStringLiteral("https://example.com")), desktop));
  EXPECT_EQ(opened, QStringList{QStringLiteral("tel:+79991234567")});
  handlerStarts = false;
  EXPECT_FALSE(openContactUri(QUrl(QStringLiteral("mailto:anna@mail.ru")), desktop));
}

TEST_F(HandOutTest, SaveWritesWhereTheUserPicks) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("report.txt"));
  writeFile(path, "an older and longer file");

  dialogAnswers(path);
  EXPECT_EQ(runTask(saveBytes(QStringLiteral("отчёт.txt"), QByteArray("new"), desktop)), path);
  EXPECT_EQ(readAll(path), QByteArray("new")) << "the file is replaced whole";
  EXPECT_EQ(suggestedNames, QStringList{QStringLiteral("отчёт.txt")});

  dialogAnswers(std::nullopt);
  EXPECT_EQ(runTask(saveBytes(QStringLiteral("b.txt"), QByteArray("x"), desktop)), std::nullopt);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("report.txt")});

  dialogAnswers(dir.filePath(QStringLiteral("no/such/folder/c.txt")));
  EXPECT_THROW(runTask(saveBytes(QStringLiteral("c.txt"), QByteArray("x"), desktop)), FileError);
}

TEST_F(HandOutTest, SavePlaceProposesABareNameAndWritesNothing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("x.txt"));
  dialogAnswers(path);
  EXPECT_EQ(runTask(pickSavePlace(QStringLiteral("../../etc/passwd"), desktop)), path);
  EXPECT_FALSE(QFile::exists(path));
  dialogAnswers(std::nullopt);
  EXPECT_EQ(runTask(pickSavePlace(QStringLiteral(".."), desktop)), std::nullopt);
  dialogAnswers(QString());
  EXPECT_EQ(runTask(pickSavePlace(QStringLiteral("a.txt"), desktop)), std::nullopt) << "an empty answer";
  EXPECT_EQ(suggestedNames, (QStringList{QStringLiteral(".._.._etc_passwd"), QStringLiteral("file"),
                                         QStringLiteral("a.txt")}));
}

TEST_F(HandOutTest, LeftoversGoAndNothingElse) {
  namespace fs = std::filesystem;
  QTemporaryDir support, outside;
  ASSERT_TRUE(support.isValid() && outside.isValid());
  writeFile(support.filePath(QStringLiteral("ostrel-packs/pack1/data.bin")), "x");
  writeFile(support.filePath(QStringLiteral("ostrel-packs/index.json")), "{}");
  writeFile(support.filePath(QStringLiteral("prefs.json")), "{}");
  writeFile(support.filePath(QStringLiteral("ostrel-packs-old/keep.txt")), "k");
  writeFile(outside.filePath(QStringLiteral("target/precious.txt")), "p");
  fs::create_directory_symlink(outside.filePath(QStringLiteral("target")).toStdString(),
                               support.filePath(QStringLiteral("ostrel-packs/link")).toStdString());

  platform::MemoryPrefs prefs;
  for (const char* key :
       {"ostrel.theme", "kavri.server", "ostrel.packs.v2", "ostrelx", "my.ostrel.a"})
    prefs.setString(QString::fromLatin1(key), QStringLiteral("v"));

  dropOstrelLeftovers(support.path(), prefs);
  EXPECT_FALSE(QFileInfo::exists(support.filePath(QStringLiteral("ostrel-packs"))));
  EXPECT_TRUE(QFileInfo::exists(support.filePath(QStringLiteral("prefs.json"))));
  EXPECT_TRUE(QFileInfo::exists(support.filePath(QStringLiteral("ostrel-packs-old/keep.txt"))));
  EXPECT_TRUE(QFileInfo::exists(outside.filePath(QStringLiteral("target/precious.txt"))))
      << "a link inside is removed, not followed";
  EXPECT_EQ(prefs.keys(), (QStringList{QStringLiteral("kavri.server"), QStringLiteral("ostrelx"),
                                       QStringLiteral("my.ostrel.a")}));

  // Nothing left to remove is no failure.
  dropOstrelLeftovers(support.path(), prefs);
  dropOstrelLeftovers(QString(), prefs);
}

TEST_F(HandOutTest, LeftoversFolderThatIsALinkOrAFile) {
  namespace fs = std::filesystem;
  QTemporaryDir support, other, outside;
  ASSERT_TRUE(support.isValid() && other.isValid() && outside.isValid());
  writeFile(outside.filePath(QStringLiteral("precious.txt")), "p");
  fs::create_directory_symlink(outside.path().toStdString(),
                               support.filePath(QStringLiteral("ostrel-packs")).toStdString());
  writeFile(other.filePath(QStringLiteral("ostrel-packs")), "a file, not the folder");

  platform::MemoryPrefs prefs;
  dropOstrelLeftovers(support.path(), prefs);
  EXPECT_FALSE(fs::is_symlink(support.filePath(QStringLiteral("ostrel-packs")).toStdString()));
  EXPECT_TRUE(QFileInfo::exists(outside.filePath(QStringLiteral("precious.txt"))));

  dropOstrelLeftovers(other.path(), prefs);
  EXPECT_TRUE(QFileInfo::exists(other.filePath(QStringLiteral("ostrel-packs"))));
}

TEST_F(HandOutTest, StartUpCleanUpUsesTheAppsOwnPlaces) {
  QTemporaryDir support;
  ASSERT_TRUE(support.isValid());
  writeFile(support.filePath(QStringLiteral("ostrel-packs/a.bin")), "x");
  desktop.supportFolder = [&] { return support.path(); };
  auto prefs = std::make_shared<platform::MemoryPrefs>();
  prefs->setBool(QStringLiteral("ostrel.seen"), true);
  prefs->setBool(QStringLiteral("kavri.seen"), true);

  dropOstrelLeftovers(desktop, *prefs);
  QThreadPool::globalInstance()->waitForDone(5000);
  EXPECT_FALSE(QFileInfo::exists(support.filePath(QStringLiteral("ostrel-packs"))));
  EXPECT_EQ(prefs->keys(), QStringList{QStringLiteral("kavri.seen")});
}

TEST(HandOutFacades, AnswerNothing) {
  EXPECT_FALSE(openInApp());
  EXPECT_EQ(ComposeIn::take(), std::nullopt);
  EXPECT_FALSE(ShareIn::take().has_value());
  bool called = false;
  ShareIn::onArrival([&](Shared) { called = true; });
  EXPECT_FALSE(ShareIn::take().has_value());
  EXPECT_FALSE(called);
}
