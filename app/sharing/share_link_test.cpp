// The public link panel and the export of a chat against the fake server.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "api/api_error.h"
#include "fake_fed_sharing.h"
#include "fake_rich.h"
#include "platform/hand_out.h"
#include "sharing/share_link.h"
#include "sharing/shared_copy.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/ui_test_util.h"

namespace {

using vtest::runTask;

TEST(ExportName, CleansAndCutsTitles) {
  struct Case {
    std::optional<QString> title;
    QString format, name;
  } cases[] = {
      {std::nullopt, "pdf", "Чат.pdf"},
      {QStringLiteral("\\/:*?\"<>|\n\r\t"), "pdf", "Чат.pdf"},
      {QStringLiteral("  a/b: c  "), "md", "a b  c.md"},
      {QString(100, u'я'), "pdf", QString(80, u'я') + ".pdf"},
      {QStringLiteral("Большая переписка"), "pdf", "Большая переписка.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(sharing::exportFileName(c.title, c.format), c.name) << c.name.toStdString();
  // RTL marks and NUL are no forbidden characters; they stay, within the cut.
  const QString odd = QString(100000, QChar(0x200F)) + QChar(0);
  EXPECT_EQ(sharing::exportFileName(odd, "md").size(), 83);
}

TEST(SharedLink, TheTokenIsReadOnlyFromALinkOfTheServer) {
  using sharing::LinkProblem;
  const QString server = QStringLiteral("https://chat.example:8443");
  const QString token(128, u'x');
  struct Case {
    QString link;
    std::variant<QString, LinkProblem> read;
  } cases[] = {
      {server + "/s/Ab9_-z", QStringLiteral("Ab9_-z")},
      {" " + server + "/s/Ab9/ ", QStringLiteral("Ab9")},
      {"https://CHAT.example:8443/s/Ab9#top", QStringLiteral("Ab9")},
      {server + "/s/" + token, token},
      {server + "/s/" + token + "x", LinkProblem::malformed},
      {"https://chat.example/s/Ab9", LinkProblem::otherServer},
      {"http://chat.example:8443/s/Ab9", LinkProblem::otherServer},
      {"https://other.example:8443/s/Ab9", LinkProblem::otherServer},
      // Only the token's alphabet: no escapes, dots, further segments or queries.
      {server + "/s/a%2Fb", LinkProblem::malformed},
      {server + "/s/..", LinkProblem::malformed},
      {server + "/s/a/b", LinkProblem::malformed},
      {server + "/s/Ab9?x=1", LinkProblem::malformed},
      {server + "/s/", LinkProblem::malformed},
      {server + "/share/Ab9", LinkProblem::malformed},
      {"https://anna@chat.example:8443/s/Ab9", LinkProblem::malformed},
      {"ftp://chat.example:8443/s/Ab9", LinkProblem::malformed},
      {server + "/s/" + QString(5000, u'a'), LinkProblem::malformed},
  };
  for (const auto& c : cases) EXPECT_EQ(sharing::sharedLinkToken(c.link, server), c.read) << c.link.toStdString();
  // A server under a path keeps its links under it.
  EXPECT_EQ(sharing::sharedLinkToken("https://h.example/api/s/t1", "https://h.example/api/"), (std::variant<QString, LinkProblem>(QStringLiteral("t1"))));
  EXPECT_EQ(sharing::sharedLinkToken("https://h.example/s/t1", "https://h.example/api"), (std::variant<QString, LinkProblem>(LinkProblem::malformed)));
  // The notice names both servers, ports and all where they differ.
  EXPECT_EQ(sharing::linkProblemText(LinkProblem::otherServer, "https://chat.example:9443/s/Ab9", server),
            "Ссылка ведёт на другой сервер (chat.example:9443), а Velmora работает с chat.example:8443. "
            "Откройте её в браузере.");
  EXPECT_EQ(sharing::linkProblemText(LinkProblem::otherServer, "https://other.example/s/Ab9", "https://chat.example"),
            "Ссылка ведёт на другой сервер (other.example), а Velmora работает с chat.example. Откройте её в браузере.");
}

TEST(SharedLink, TheCopyIsCutToWhatADialogShows) {
  Json messages = Json::array();
  for (int i = 0; i < sharing::SharedCopy::kMaxMessages + 5; ++i)
    messages.push_back(Json{{"role", i % 2 ? "assistant" : "user"}, {"text", std::string(i == 1 ? 30000 : 3, 'a')}});
  messages.insert(messages.begin(), Json{{"role", "user"}, {"text", 7}});
  messages.insert(messages.begin(), Json("not a message"));
  const auto copy = sharing::SharedCopy::parse(Json{{"title", std::string(500, 'T')}, {"messages", messages}});
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->title.size(), sharing::SharedCopy::kMaxTitle);
  ASSERT_EQ(int(copy->messages.size()), sharing::SharedCopy::kMaxMessages);
  EXPECT_TRUE(copy->messages[0].mine);
  EXPECT_EQ(copy->messages[1].text.size(), sharing::SharedCopy::kMaxText);
  EXPECT_FALSE(sharing::SharedCopy::parse(Json::array()));
}

// A question names who asked: the name, else the user name, on one line and cut.
TEST(SharedLink, AQuestionNamesItsAuthor) {
  const auto copy = sharing::SharedCopy::parse(Json{
      {"messages",
       Json::array({Json{{"role", "user"}, {"text", "a"}, {"author_name", " Игорь\n Смирнов "}},
                    Json{{"role", "user"}, {"text", "b"}, {"author_name", " "}, {"author_username", "igor"}},
                    Json{{"role", "user"}, {"text", "c"}, {"author_name", 7}},
                    Json{{"role", "user"}, {"text", "d"}, {"author_name", std::string(300, 'x')}},
                    Json{{"role", "assistant"}, {"text", "e"}, {"author_name", "Бот"}}})}});
  ASSERT_TRUE(copy);
  ASSERT_EQ(copy->messages.size(), 5u);
  EXPECT_EQ(copy->messages[0].author, QStringLiteral("Игорь Смирнов"));
  EXPECT_EQ(copy->messages[1].author, QStringLiteral("igor"));
  EXPECT_EQ(copy->messages[2].author, QString());
  EXPECT_EQ(copy->messages[3].author.size(), sharing::SharedCopy::kMaxAuthor);
  EXPECT_EQ(copy->messages[4].author, QString());  // a reply is the model's
}

class ShareLinkTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    rich = std::make_unique<vtest::FakeRich>(*auth);
  }
  void TearDown() override {
    rich->releaseAll();
    AppStateTest::TearDown();
    rich.reset();
  }
  template <class T>
  static T* named(QWidget* w, const char* name) {
    return w->findChild<T*>(QString::fromLatin1(name));
  }
  static bool shown(QWidget* w) { return w && w->isVisibleTo(w->window()); }
  std::unique_ptr<vtest::FakeRich> rich;
};

TEST_F(ShareLinkTest, CreatesCopiesAndRevokesALink) {
  AppState& s = makeState();
  QStringList notices;
  QWidget window;
  auto* panel = new sharing::ShareLinkPanel(RichApi::of(s.api), "c1", [&](const QString& t) { notices << t; }, &window);
  window.show();
  ASSERT_TRUE(eventually([&] { return !panel->loading(); }));
  EXPECT_TRUE(shown(named<AppSegmented>(panel, "share-days")));
  EXPECT_EQ(named<AppButton>(panel, "share-create")->label(), "Создать ссылку");
  EXPECT_FALSE(shown(named<AppButton>(panel, "share-revoke")));

  panel->setDays(std::nullopt);
  runTask(panel->create());
  EXPECT_EQ(jsonParse(server.requests().back().body), (Json{{"expires_days", nullptr}}));
  const QString address = named<AppTextField>(panel, "share-address")->text();
  // The address is on the server the app talks to, and opens the copy's page.
  const QString base = QString::fromStdString(server.baseUrl());
  EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(base) + "/s/[A-Za-z0-9]{22}$").match(address).hasMatch())
      << address.toStdString();
  const QString page = address.mid(base.size());
  const Api::Answer opened = runTask(s.api->raw(QStringLiteral("GET"), page));
  EXPECT_EQ(opened.status, 200);
  EXPECT_TRUE(QString::fromUtf8(opened.body).contains(QStringLiteral("Копия чата"))) << opened.body.toStdString();
  EXPECT_EQ(named<KitLabel>(panel, "share-lifetime")->text(), "Без срока. Кто знает адрес — тот видит копию.");
  EXPECT_FALSE(shown(named<AppSegmented>(panel, "share-days")));
  EXPECT_FALSE(shown(named<AppButton>(panel, "share-create")));
  EXPECT_TRUE(shown(named<AppButton>(panel, "share-revoke")));

  // The address as the server gave it, not as edited.
  named<AppTextField>(panel, "share-address")->setText("https://elsewhere");
  panel->copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), address);

  runTask(panel->revoke());
  EXPECT_FALSE(panel->share());
  EXPECT_THROW(runTask(s.api->raw(QStringLiteral("GET"), page)), ApiError) << "a revoked link opens nothing";
  EXPECT_EQ(notices, (QStringList{"Ссылка скопирована", "Ссылка отозвана"}));
  EXPECT_EQ(named<AppButton>(panel, "share-create")->label(), "Создать ссылку");

  // A week from today; a new link never repeats the old address nor names the chat.
  panel->setDays(7);
  runTask(panel->create());
  EXPECT_EQ(named<KitLabel>(panel, "share-lifetime")->text(),
            "Работает до " + QDateTime::currentDateTime().addDays(7).toString("dd.MM.yyyy") + ".");
  const QString second = named<AppTextField>(panel, "share-address")->text();
  EXPECT_NE(second, address);
  // Nothing but a random token after "/s/": a token may hold "c1" by chance.
  EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(base) + "/s/[A-Za-z0-9]{22}$").match(second).hasMatch())
      << second.toStdString();
}

TEST_F(ShareLinkTest, AnEarlierLinkShowsWithoutItsAddress) {
  AppState& s = makeState();
  runTask(RichApi::of(s.api).shareCreate("c1", 7));
  // Read later, the server gives no address.
  server.route("GET", "/v1/threads/c1/share",
               vtest::Reply{.body = R"({"created_at": "2026-03-05T10:00:00", "expires_at": "2026-03-12T10:00:00"})"});
  QWidget window;
  auto* panel = new sharing::ShareLinkPanel(RichApi::of(s.api), "c1", {}, &window);
  window.show();
  ASSERT_TRUE(eventually([&] { return !panel->loading(); }));
  EXPECT_TRUE(named<KitLabel>(panel, "share-earlier")
                  ->text()
                  .startsWith("Ссылка уже создана 05.03.2026, действует до 12.03.2026. Адрес показывается"));
  EXPECT_FALSE(shown(named<AppTextField>(panel, "share-address")));
  EXPECT_TRUE(shown(named<AppSegmented>(panel, "share-days")));
  EXPECT_TRUE(shown(named<AppButton>(panel, "share-revoke")));
  EXPECT_EQ(named<AppButton>(panel, "share-create")->label(), "Создать заново");
}

TEST_F(ShareLinkTest, FailuresStayInThePanel) {
  AppState& s = makeState();
  rich->failRoute(vtest::FakeRich::kShareCreate, 500, "failed", 1);
  QWidget window;
  auto* panel = new sharing::ShareLinkPanel(RichApi::of(s.api), "c1", {}, &window);
  window.show();
  ASSERT_TRUE(eventually([&] { return !panel->loading(); }));
  runTask(panel->create());
  EXPECT_TRUE(named<KitLabel>(panel, "share-error")->text().startsWith("Не получилось. "));
  EXPECT_FALSE(panel->share());
  EXPECT_FALSE(panel->busy());
}

TEST_F(ShareLinkTest, ExportSavesUnderTheCleanedTitle) {
  AppState& s = makeState();
  QTemporaryDir dir;
  QString asked;
  desktop.pickSavePath = [&](QString name) -> QCoro::Task<std::optional<QString>> {
    asked = name;
    co_return dir.filePath(name);
  };
  runTask(sharing::exportChat(s, "c1", "md", QStringLiteral("План: лето?")));
  EXPECT_EQ(asked, "План  лето.md");
  QFile saved(dir.filePath(asked));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_TRUE(saved.readAll().startsWith("# c1"));
  EXPECT_EQ(s.notice, "Сохранено: План  лето.md");

  rich->failRoute(vtest::FakeRich::kExportThread, 500, "failed", 1);
  runTask(sharing::exportChat(s, "c1", "pdf", std::nullopt));
  EXPECT_TRUE(s.notice.startsWith("Не получилось. "));
  EXPECT_TRUE(s.noticeBad);
}

}  // namespace

namespace {

// pdfinfo (poppler-utils) reads the exported chat as a PDF of one page.
TEST_F(ShareLinkTest, ExportedPdfReadsInPdfinfo) {
  const QString pdfinfo = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
  if (pdfinfo.isEmpty()) GTEST_SKIP() << "no pdfinfo";
  vtest::FakeFedSharing sharing(server, *auth, *chats);
  AppState& s = makeState();
  QTemporaryDir dir;
  desktop.pickSavePath = [&](QString name) -> QCoro::Task<std::optional<QString>> {
    co_return dir.filePath(name);
  };
  runTask(sharing::exportChat(s, "c1", "pdf", QStringLiteral("Большая переписка")));
  EXPECT_EQ(s.notice, "Сохранено: Большая переписка.pdf");
  QProcess proc;
  proc.start(pdfinfo, {dir.filePath(QStringLiteral("Большая переписка.pdf"))});
  ASSERT_TRUE(proc.waitForFinished(60000));
  const QString out = QString::fromUtf8(proc.readAllStandardOutput());
  EXPECT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
  EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("Pages:\\s+1")))) << out.toStdString();
  sharing.releaseAll();
}

// Both exports carry the chat's messages in order; pdftotext reads the PDF back.
TEST_F(ShareLinkTest, ExportsHoldTheChatsMessagesAsOutsideReadersSeeThem) {
  const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
  if (pdftotext.isEmpty()) GTEST_SKIP() << "no pdftotext";
  vtest::FakeFedSharing sharing(server, *auth, *chats);
  chats->setThreads(vtest::FakeJson::array({{{"id", "c9"}, {"title", "Поездка в Казань"}}}));
  vtest::FakeChat chat;
  chat.messages = vtest::FakeJson::array(
      {{{"id", "m1"}, {"seq", 1}, {"role", "user"}, {"text", "Что посмотреть в Казани?"}},
       {{"id", "m2"}, {"seq", 2}, {"role", "assistant"}, {"text", "Кремль, мечеть Кул-Шариф и улицу Баумана."}}});
  chats->putChat("c9", chat);
  AppState& s = makeState();
  QTemporaryDir dir;
  desktop.pickSavePath = [&](QString name) -> QCoro::Task<std::optional<QString>> {
    co_return dir.filePath(name);
  };
  runTask(sharing::exportChat(s, "c9", "md", QStringLiteral("Поездка в Казань")));
  EXPECT_EQ(s.notice, "Сохранено: Поездка в Казань.md");
  QFile md(dir.filePath(QStringLiteral("Поездка в Казань.md")));
  ASSERT_TRUE(md.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(md.readAll()),
            "# Поездка в Казань\n\n## Вы\n\nЧто посмотреть в Казани?\n\n## Ассистент\n\n"
            "Кремль, мечеть Кул-Шариф и улицу Баумана.\n");

  runTask(sharing::exportChat(s, "c9", "pdf", QStringLiteral("Поездка в Казань")));
  EXPECT_EQ(s.notice, "Сохранено: Поездка в Казань.pdf");
  QProcess proc;
  proc.start(pdftotext, {dir.filePath(QStringLiteral("Поездка в Казань.pdf")), QStringLiteral("-")});
  ASSERT_TRUE(proc.waitForFinished(60000));
  EXPECT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
  const QString text = QString::fromUtf8(proc.readAllStandardOutput()).simplified();
  const QStringList parts = {"Поездка в Казань", "Вы", "Что посмотреть в Казани?", "Ассистент",
                             "Кремль, мечеть Кул-Шариф и улицу Баумана."};
  qsizetype at = 0;
  for (const QString& part : parts) {
    const qsizetype found = text.indexOf(part, at);
    EXPECT_GE(found, at) << part.toStdString() << " in " << text.toStdString();
    if (found >= 0) at = found + part.size();
  }

  // A chat the server does not have is refused.
  runTask(sharing::exportChat(s, "nope", "md", std::nullopt));
  EXPECT_TRUE(s.noticeBad);
  sharing.releaseAll();
}

// A reply's chart exports as its table, and the PDF prints the reply's Markdown as formatted text.
TEST_F(ShareLinkTest, ChartsExportAsTablesAndThePdfFormatsTheReply) {
  const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
  vtest::FakeFedSharing sharing(server, *auth, *chats);
  chats->setThreads(vtest::FakeJson::array({{{"id", "c9"}, {"title", "Выручка"}}}));
  vtest::FakeChat chat;
  chat.messages = vtest::FakeJson::array(
      {{{"id", "m1"}, {"seq", 1}, {"role", "user"}, {"text", "Покажи **выручку**"}},
       {{"id", "m2"}, {"seq", 2}, {"role", "assistant"},
        {"text", "## Итоги\n\nВыручка **росла**:\n```velmora-chart\n"
                 R"({"type": "bar", "title": "По кварталам", "y": {"unit": "₽"}, "x": {"categories": ["Q1", "Q2|3"]},)"
                 R"( "series": [{"name": "2023", "data": [12, 15.5]}, {"name": "2024", "data": [14, null]}]})"
                 "\n```\nИ прибыль:\n```velmora-chart\n"
                 R"({"type": "waterfall", "x": {"categories": ["Начало", "Продажи", "Итог"]}, "totals": [2], "series": [{"data": [100, -30]}]})"
                 "\n```\n```velmora-chart\n{\"type\": \"bar\"}\n```\n```python\nprint(42)\n```\n"}}});
  chats->putChat("c9", chat);
  AppState& s = makeState();
  QTemporaryDir dir;
  desktop.pickSavePath = [&](QString name) -> QCoro::Task<std::optional<QString>> {
    co_return dir.filePath(name);
  };
  runTask(sharing::exportChat(s, "c9", "md", QStringLiteral("Выручка")));
  QFile md(dir.filePath(QStringLiteral("Выручка.md")));
  ASSERT_TRUE(md.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(md.readAll()),
            "# Выручка\n\n## Вы\n\nПокажи **выручку**\n\n## Ассистент\n\n## Итоги\n\nВыручка **росла**:\n\n"
            "**По кварталам**\n\n|   | 2023 | 2024 |\n| --- | ---: | ---: |\n| Q1 | 12 ₽ | 14 ₽ |\n| Q2\\|3 | 15,5 ₽ | — |\n\n"
            "И прибыль:\n\n|   | Значение |\n| --- | ---: |\n| Начало | 100 |\n| Продажи | -30 |\n| Итог | 70 |\n\n"
            "*График без данных*\n\n```python\nprint(42)\n```\n\n");
  if (pdftotext.isEmpty()) GTEST_SKIP() << "no pdftotext";
  runTask(sharing::exportChat(s, "c9", "pdf", QStringLiteral("Выручка")));
  QProcess proc;
  proc.start(pdftotext, {QStringLiteral("-layout"), dir.filePath(QStringLiteral("Выручка.pdf")), QStringLiteral("-")});
  ASSERT_TRUE(proc.waitForFinished(60000));
  const QString text = QString::fromUtf8(proc.readAllStandardOutput());
  // The user's words stay as typed; the reply's marks, fences and chart bodies are gone.
  EXPECT_TRUE(text.contains("Покажи **выручку**")) << text.toStdString();
  for (const char* raw : {"## Итоги", "**росла**", "```", "velmora-chart", "\"series\"", "| ---"})
    EXPECT_FALSE(text.contains(QString::fromUtf8(raw))) << raw << " in " << text.toStdString();
  for (const char* shown : {"Итоги", "Выручка росла:", "По кварталам", "15,5 ₽", "Итог", "70", "print(42)"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(shown))) << shown << " in " << text.toStdString();
  sharing.releaseAll();
}

}  // namespace
