// The rich-feature client against the fake server: its byte cache and gate,
// shared requests, diagrams drawn by the real `dot`, web pictures and their
// consent, shares, exports, reply actions and MCP app records.

#include "api/rich_api.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "api/api_test_fixture.h"
#include "core/image_dimensions.h"
#include "core/url_path.h"
#include "fake_rich.h"
#include "fake_rich_table.h"
#include "xlsx_reader.h"
#include "platform/file_shelf.h"

// Reaches the client's private cache and gate types.
struct RichApiProbe {
  using Lru = RichApi::Lru;
  using AsyncGate = RichApi::AsyncGate;
};

namespace {

using vtest::runTask;
using vtest::spinUntil;

constexpr qint64 kMiB = 1024 * 1024;

QString runPeer(const QString& program, const QStringList& args, const QByteArray& input = {}) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(20000)) return {};
  p.write(input);
  p.closeWriteChannel();
  p.waitForFinished(30000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

// A small PNG of 40 × 20 pixels.
std::string demoPng() {
  QImage image(40, 20, QImage::Format_RGB32);
  image.fill(QColor(0x2f, 0x8f, 0x5b));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

class RichApiTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    rich = std::make_unique<vtest::FakeRich>(*auth);
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
  }
  void TearDown() override {
    if (shelf) runTask(shelf->flush());
    rich->releaseAll();
    server.stop();
    shared.reset();
    ApiFixture::TearDown();
  }
  RichApi& client() { return RichApi::of(shared); }
  void bindShelf() {
    ASSERT_TRUE(dir.isValid());
    const QString support = dir.path();
    shelf = FileShelf::of(QStringLiteral("https://server.test/"), QStringLiteral("anna"), support);
    client().bindShelf(shelf);
  }
  std::size_t requests(const std::string& prefix) const { return server.requestCount(prefix); }

  std::unique_ptr<vtest::FakeRich> rich;
  std::shared_ptr<Api> shared;
  QTemporaryDir dir;
  std::shared_ptr<FileShelf> shelf;
};

// ---- cache, gate, shared requests ---------------------------------------------------------

TEST(RichLru, TheLeastRecentlyUsedGoesAndAnOversizedPutIsIgnored) {
  RichApiProbe::Lru lru(120, 64 * kMiB);
  for (int i = 0; i < 120; ++i) lru.put(QString::number(i), QByteArray(10, 'a'));
  ASSERT_TRUE(lru.get(QStringLiteral("0")));  // refreshed: "1" is the oldest now
  lru.put(QStringLiteral("new"), QByteArray(10, 'b'));
  EXPECT_EQ(lru.size(), 120);
  EXPECT_TRUE(lru.get(QStringLiteral("0")));
  EXPECT_FALSE(lru.get(QStringLiteral("1")));

  lru.put(QStringLiteral("0"), QByteArray(70 * kMiB, 'x'));
  EXPECT_EQ(lru.get(QStringLiteral("0")), QByteArray(10, 'a'));
  EXPECT_EQ(lru.bytes(), 1200);

  RichApiProbe::Lru small(10, 100);  // the byte bound evicts too
  small.put(QStringLiteral("a"), QByteArray(60, 'a'));
  small.put(QStringLiteral("b"), QByteArray(60, 'b'));
  EXPECT_FALSE(small.get(QStringLiteral("a")));
  EXPECT_EQ(small.bytes(), 60);
}

TEST(RichGate, AWaiterStartsInArrivalOrderAndAFailureHandsItsSlotOn) {
  RichApiProbe::AsyncGate gate(6);
  std::vector<std::shared_ptr<platform::Latch>> ends;
  std::vector<int> started;
  int failed = 0;
  std::vector<QCoro::Task<>> tasks;
  auto job = [&](int n) -> QCoro::Task<> {
    auto end = std::make_shared<platform::Latch>();
    ends.push_back(end);
    std::function<QCoro::Task<int>()> body = [&started, n, end]() -> QCoro::Task<int> {
      started.push_back(n);
      co_await end->wait();
      if (n == 2) throw std::runtime_error("boom");
      co_return n;
    };
    try {
      auto running = gate.run(std::move(body));
      co_await std::move(running);
    } catch (const std::runtime_error&) {
      ++failed;
    }
  };
  for (int n = 0; n < 8; ++n) tasks.push_back(job(n));
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(gate.running(), 6);
  EXPECT_EQ(gate.waiting(), 2);
  ends[2]->set();  // fails, and its slot goes to the seventh
  EXPECT_EQ(started.back(), 6);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(gate.running(), 6);
  ends[4]->set();
  EXPECT_EQ(started.back(), 7);
  for (auto& e : ends) e->set();
  EXPECT_EQ(gate.running(), 0);
}

TEST_F(RichApiTest, OfGivesOneClientPerApi) {
  RichApi& first = client();
  EXPECT_EQ(&first, &RichApi::of(shared));
  auto other = std::shared_ptr<Api>(makeApi().release());
  EXPECT_NE(&first, &RichApi::of(other));
}

// ---- diagrams -----------------------------------------------------------------------------

TEST_F(RichApiTest, DotDrawsAPngThatIsRememberedPerThemeAndFormat) {
  if (QStandardPaths::findExecutable(QStringLiteral("dot")).isEmpty()) GTEST_SKIP() << "graphviz is not installed";
  const QString source = QStringLiteral("digraph { Запрос -> Ответ; Ответ -> Блок }");
  DiagramResult light = runTask(client().diagram(QStringLiteral("dot"), source, false));
  ASSERT_TRUE(light.ok) << light.message.toStdString();
  EXPECT_TRUE(light.bytes.startsWith("\x89PNG"));
  EXPECT_EQ(rich->diagramRequests(), 1);

  // The same call comes from memory; the other theme and SVG are their own.
  EXPECT_EQ(runTask(client().diagram(QStringLiteral("dot"), source, false)).bytes, light.bytes);
  EXPECT_EQ(rich->diagramRequests(), 1);
  EXPECT_TRUE(runTask(client().diagram(QStringLiteral("dot"), source, true)).ok);
  DiagramResult svg = runTask(client().diagram(QStringLiteral("dot"), source, false, QStringLiteral("svg")));
  ASSERT_TRUE(svg.ok);
  EXPECT_TRUE(svg.bytes.contains("<svg"));
  EXPECT_EQ(rich->diagramRequests(), 3);
  EXPECT_EQ(client().diagramIfDrawn(QStringLiteral("dot"), source, false), light.bytes);

  // ImageMagick reads the same size from the PNG.
  const std::optional<QSize> dims = client().diagramDimsIfKnown(QStringLiteral("dot"), source, false);
  ASSERT_TRUE(dims);
  const QString identify = QStandardPaths::findExecutable(QStringLiteral("identify"));
  if (!identify.isEmpty()) {
    EXPECT_EQ(runPeer(identify,
                      {QStringLiteral("-format"), QStringLiteral("%wx%h"), QStringLiteral("png:-")},
                      light.bytes),
              QStringLiteral("%1x%2").arg(dims->width()).arg(dims->height()));
  }

  const vtest::RecordedRequest last = server.requests().back();
  const Json body = jsonParse(last.body);
  EXPECT_EQ(body, (Json{{"kind", "dot"}, {"source", source.toStdString()}, {"theme", "light"}, {"format", "svg"},
                        {"encode", "json"}}));

  // A source dot refuses: its message, no retry, nothing kept.
  DiagramResult broken = runTask(client().diagram(QStringLiteral("dot"), QStringLiteral("digraph { -> }"), false));
  EXPECT_FALSE(broken.ok);
  EXPECT_FALSE(broken.retry);
  EXPECT_FALSE(broken.message.isEmpty());
}

TEST_F(RichApiTest, DiagramFailuresHaveTheirTextsAndAreNotKept) {
  struct Case {
    int status;
    const char* body;  // when no status
    const char* message;
    bool retry;
  };
  const Case cases[] = {
      {413, nullptr, "Схема слишком большая", false},
      {429, nullptr, "Слишком много схем сразу, подождите минуту", true},
      {503, nullptr, "Схемы сейчас не рисуются", true},
      {422, nullptr, "Не удалось связаться с сервером", false},
      {500, nullptr, "Не удалось связаться с сервером", true},
      {0, "[1, 2]", "Схема не пришла", true},
      {0, R"({"ok": true, "data": ""})", "Схема не пришла", true},
      {0, R"({"ok": true, "data": "@@not base64@@"})", "Не удалось связаться с сервером", true},
      {0, R"({"ok": false})", "Не удалось нарисовать схему", false},
      {0, R"({"ok": false, "message": "  синтаксис  "})", "синтаксис", false},
      {0, R"({"ok": true, "data": 12})", "Не удалось нарисовать схему", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    if (c.status) {
      rich->failRoute(vtest::FakeRich::kDiagram, c.status, "refused", 1);
    } else {
      rich->diagramAnswer(c.body);
    }
    const QString source = QStringLiteral("digraph { a -> b }");
    DiagramResult r = runTask(client().diagram(QStringLiteral("mermaid"), source, false));
    EXPECT_FALSE(r.ok) << n;
    EXPECT_EQ(r.message, QString::fromUtf8(c.message)) << n;
    EXPECT_EQ(r.retry, c.retry) << n;
    EXPECT_FALSE(client().diagramIfDrawn(QStringLiteral("mermaid"), source, false)) << n;
    ++n;
  }
  EXPECT_EQ(requests("/v1/rich/diagram"), std::size(cases));  // every failure asked again
}

TEST_F(RichApiTest, TwoCallersShareOneDrawingAndAnEvictedOneComesBackFromDisk) {
  bindShelf();
  const std::string png = demoPng();
  const std::string answer = R"({"ok": true, "data": ")" + QByteArray::fromStdString(png).toBase64().toStdString() + R"("})";
  rich->diagramAnswer(answer);
  rich->holdNext(vtest::FakeRich::kDiagram);
  auto first = client().diagram(QStringLiteral("dot"), QStringLiteral("graph {0}"), false);
  auto second = client().diagram(QStringLiteral("dot"), QStringLiteral("graph {0}"), false);
  ASSERT_TRUE(spinUntil([&] { return rich->held(vtest::FakeRich::kDiagram) == 1; }));
  rich->release(vtest::FakeRich::kDiagram);
  EXPECT_EQ(runTask(std::move(first)).bytes, runTask(std::move(second)).bytes);
  EXPECT_EQ(rich->diagramRequests(), 1);

  for (int i = 1; i <= RichApi::kMemoryDiagrams; ++i) {
    rich->diagramAnswer(answer);
    ASSERT_TRUE(runTask(client().diagram(QStringLiteral("dot"), QStringLiteral("graph {%1}").arg(i), false)).ok);
  }
  EXPECT_FALSE(client().diagramIfDrawn(QStringLiteral("dot"), QStringLiteral("graph {0}"), false));
  runTask(shelf->flush());
  const int asked = rich->diagramRequests();
  DiagramResult back = runTask(client().diagram(QStringLiteral("dot"), QStringLiteral("graph {0}"), false));
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.bytes.toStdString(), png);
  EXPECT_EQ(rich->diagramRequests(), asked);
}

// ---- web pictures -------------------------------------------------------------------------

TEST_F(RichApiTest, PicturesAskWithConsentAndTheirBlobsMatchSha1) {
  bindShelf();
  const std::string png = demoPng();
  server.route("GET", "/v1/img", [png](const vtest::RecordedRequest& req) {
    if (vtest::queryParam(req, "confirm") != "1") return vtest::Reply{403, {}, "application/json", R"({"detail":"x"})"};
    vtest::Reply r;
    r.contentType = "image/png";
    r.body = png;
    return r;
  });
  const QString chat = QStringLiteral("чат 1/?&");
  const QString url = QStringLiteral("https://пример.рф/a b+c.png?x=1&y=%2F");
  EXPECT_EQ(runTask(client().webImage(chat, url)).kind, WebImageResult::Kind::notSeen);
  EXPECT_EQ(runTask(client().webImage(chat, url)).kind, WebImageResult::Kind::notSeen);
  EXPECT_EQ(requests("/v1/img"), 1u);
  EXPECT_TRUE(client().isImageNotSeen(chat, url));

  WebImageResult shown = runTask(client().webImage(chat, url, true));
  ASSERT_EQ(shown.kind, WebImageResult::Kind::bytes);
  EXPECT_FALSE(client().isImageNotSeen(chat, url));
  EXPECT_EQ(runTask(client().webImage(chat, url)).kind, WebImageResult::Kind::bytes);
  EXPECT_EQ(requests("/v1/img"), 2u);

  // The query is form-encoded as Python encodes it.
  const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  if (!python.isEmpty()) {
    const QString quoted = runPeer(
        python, {QStringLiteral("-c"),
                 QStringLiteral("import sys,urllib.parse as u; print('thread='+u.quote_plus(sys.argv[1])+'&url='+"
                                "u.quote_plus(sys.argv[2])+'&confirm=1', end='')"),
                 chat, url});
    EXPECT_EQ(QString::fromStdString(server.requests().back().query), quoted);
  }
  // The blob key is the first 28 hex digits of the SHA-1 that sha1sum gives.
  const QString key = chat + u'|' + url;
  const QString sha1sum = QStandardPaths::findExecutable(QStringLiteral("sha1sum"));
  if (!sha1sum.isEmpty()) {
    EXPECT_EQ(image_dims::shelfBlobKey(QStringLiteral("webimg"), key),
              QStringLiteral("webimg-") + runPeer(sha1sum, {}, key.toUtf8()).left(28));
  }
  runTask(shelf->flush());
  EXPECT_EQ(runTask(shelf->bytes(image_dims::shelfBlobKey(QStringLiteral("webimg"), key)))->toStdString(), png);
}

TEST_F(RichApiTest, APictureOnDiskNeedsNoRequestAndOversizedOnesFailWith413) {
  bindShelf();
  const std::string png = demoPng();
  runTask(shelf->putBytes(image_dims::shelfBlobKey(QStringLiteral("webimg"), QStringLiteral("c1|https://a.ru/p.png")),
                          QByteArray::fromStdString(png)));
  runTask(shelf->flush());
  WebImageResult kept = runTask(client().webImage(QStringLiteral("c1"), QStringLiteral("https://a.ru/p.png")));
  EXPECT_EQ(kept.kind, WebImageResult::Kind::bytes);
  EXPECT_EQ(requests("/v1/img"), 0u);
  EXPECT_TRUE(client().imageDimsIfKnown(QStringLiteral("c1"), QStringLiteral("https://a.ru/p.png")));

  vtest::Reply big;
  big.contentType = "image/png";
  big.chunked = true;  // no length announced: cut off as it passes the limit
  big.sharedBody = std::make_shared<const std::string>(std::size_t(RichApi::kImageLimit) + 1, 'x');
  server.route("GET", "/v1/img", big);
  EXPECT_EQ(runTask(client().webImage(QStringLiteral("c1"), QStringLiteral("https://a.ru/big.png"))).status, 413);
  server.route("GET", "/v1/img", vtest::Reply{200, {}, "image/png", ""});
  EXPECT_EQ(runTask(client().webImage(QStringLiteral("c1"), QStringLiteral("https://a.ru/empty.png"))).status, 413);
  server.route("GET", "/v1/img", vtest::Reply{404, {}, "application/json", R"({"detail":"not_found"})"});
  EXPECT_EQ(runTask(client().webImage(QStringLiteral("c1"), QStringLiteral("https://a.ru/gone.png"))).status, 404);
  EXPECT_EQ(requests("/v1/img"), 3u);
}

// ---- shares, exports, reply actions -------------------------------------------------------

TEST_F(RichApiTest, SharesReadTheirLinkAndIdsStayInsideTheirSegment) {
  const QString hostile = QStringLiteral("../c?x=1/..");
  EXPECT_FALSE(runTask(client().shareGet(hostile)));  // 404: no link
  ThreadShare made = runTask(client().shareCreate(hostile, 7));
  ASSERT_TRUE(made.url);
  // The link opens on the server that made it.
  EXPECT_TRUE(made.url->startsWith(QString::fromStdString(server.baseUrl() + "/s/"))) << made.url->toStdString();
  ASSERT_TRUE(made.expiresAt);
  EXPECT_EQ(made.createdAt.daysTo(*made.expiresAt), 7);
  EXPECT_EQ(server.requests().back().path, "/v1/threads/" + pathSegment(hostile).toStdString() + "/share");
  EXPECT_EQ(jsonParse(server.requests().back().body), (Json{{"expires_days", 7}}));
  ASSERT_TRUE(runTask(client().shareGet(hostile)));
  EXPECT_EQ(runTask(client().shareGet(hostile))->url, made.url);
  runTask(client().shareRevoke(hostile));
  EXPECT_FALSE(runTask(client().shareGet(hostile)));

  rich->failRoute(vtest::FakeRich::kShareGet, 500, "boom", 1);
  EXPECT_THROW(runTask(client().shareGet(QStringLiteral("c1"))), ApiError);

  // Answers without a usable date or link.
  for (const char* body : {R"({"url": "https://x"})", R"({"created_at": "вчера", "url": "https://x"})",
                           R"({"created_at": "2026-12-28T10:00:00+03:00", "url": ""})", R"([1])"}) {
    server.route("POST", "/v1/threads/c2/share", vtest::Reply{200, {}, "application/json", body});
    try {
      runTask(client().shareCreate(QStringLiteral("c2")));
      ADD_FAILURE() << body;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status, 502) << body;
      EXPECT_EQ(e.message, QStringLiteral("bad_answer"));
    }
  }
  EXPECT_FALSE(ThreadShare::parse(Json{{"created_at", "вчера"}}));
  EXPECT_FALSE(ThreadShare::parse(Json{{"created_at", "2026-12-28T10:00:00+03:00"}})->url);
}

TEST_F(RichApiTest, ExportsNameTheirFilesAndEncodeIdsAndFormat) {
  const QString chat = QStringLiteral("a/../b"), message = QStringLiteral("m?1");
  QByteArray whole = runTask(client().exportThread(chat, QStringLiteral("md&x=1")));
  EXPECT_TRUE(whole.contains("format md&x=1"));
  EXPECT_EQ(server.requests().back().path, "/v1/threads/a%2F..%2Fb/export");
  EXPECT_EQ(server.requests().back().query, "format=md%26x%3D1");

  rich->exportDisposition("");
  auto [bytes, name] = runTask(client().exportMessage(chat, message, QStringLiteral("docx")));
  EXPECT_EQ(name, QStringLiteral("message.docx"));
  EXPECT_EQ(server.requests().back().path, "/v1/threads/a%2F..%2Fb/messages/m%3F1/export");
  rich->exportDisposition("attachment; filename=\"x.pdf\"; filename*=UTF-8''%D0%9E%D1%82%D0%B2%D0%B5%D1%82.pdf");
  EXPECT_EQ(runTask(client().exportMessage(chat, message, QStringLiteral("pdf"))).second, QStringLiteral("Ответ.pdf"));
}

TEST(RichDisposition, NamesComeFromTheExtendedThenThePlainForm) {
  const QString fb = QStringLiteral("message.md");
  struct Case {
    const char* header;
    const char* name;
  };
  const Case cases[] = {
      {"attachment; filename*=UTF-8''%D0%9E%D1%82%D1%87%D1%91%D1%82.docx", "Отчёт.docx"},
      {"attachment; filename*=utf-8''\"a%20b.txt\"", "a b.txt"},
      {"attachment; filename=\"plain.txt\"; filename*=UTF-8''%E2%82", "plain.txt"},       // broken escape
      {"attachment; filename=\"plain.txt\"; filename*=UTF-8''%ZZ.txt", "plain.txt"},
      {"attachment; filename*=UTF-8''%C3%28.txt; filename=x.txt", "x.txt"},             // not UTF-8
      {"attachment; filename*=UTF-8''%E2%82", "message.md"},
      {"attachment; FILENAME = \"dir/sub\\\\report.pdf\"", "report.pdf"},
      {"attachment; filename*=UTF-8''a%2Fb%5Cc.txt", "c.txt"},
      {"attachment; filename=  bare name.txt ; size=3", "bare name.txt"},
      {"attachment; filename=\"\"", "\"\""},
      {"attachment; filename=\"dir/\"", "message.md"},
      {"attachment; filename=..", ".."},
      {"attachment", "message.md"},
      {"   ", "message.md"},
      {"attachment; filename*=UTF-8''", "message.md"},
      {"attachment; Filename*=UTF-8''x.txt", "message.md"},  // the extended form's case is exact
  };
  for (const Case& c : cases) {
    const net::HttpHeaders headers{{"content-type", "text/plain"}, {"content-disposition", c.header}};
    EXPECT_EQ(RichApi::_filenameFromDisposition(headers, fb), QString::fromUtf8(c.name)) << c.header;
  }
  EXPECT_EQ(RichApi::_filenameFromDisposition({}, fb), fb);
  const net::HttpHeaders withNul{{"Content-Disposition", QByteArray("attachment; filename=a\0b.txt", 28)}};
  EXPECT_EQ(RichApi::_filenameFromDisposition(withNul, fb), QString::fromUtf8("a\0b.txt", 7));
}

TEST(RichDisposition, NamesThatNpmContentDispositionFormatsComeBackUnchanged) {
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  const QString module = QStringLiteral(VELMORA_PEERS_DIR "/../../node_modules/content-disposition");
  if (node.isEmpty() || !QFile::exists(module)) GTEST_SKIP() << "node or content-disposition is missing";
  const auto header = [&](const QString& name) {
    return runPeer(node, {QStringLiteral("-e"),
                          QStringLiteral("process.stdout.write(require(process.argv[1]).create(process.argv[2]))"),
                          module, name});
  };
  const QStringList names{QStringLiteral("Отчёт за май.docx"), QStringLiteral("100% done.pdf"),
                          QStringLiteral("100%25.pdf"), QStringLiteral("plain.txt"), QStringLiteral("a;b, c.md"),
                          QStringLiteral("emoji 🙂.png")};
  for (const QString& name : names) {
    const QString value = header(name);
    ASSERT_FALSE(value.isEmpty()) << name.toStdString();
    const net::HttpHeaders headers{{"content-disposition", value.toUtf8()}};
    EXPECT_EQ(RichApi::_filenameFromDisposition(headers, QStringLiteral("x")), name) << value.toStdString();
  }
  // A quote inside the name is escaped with a backslash in the plain form
  // only; the plain value ends at the first quote, leaving the fallback.
  const net::HttpHeaders quoted{{"content-disposition", header(QStringLiteral("say \"hi\".txt")).toUtf8()}};
  EXPECT_EQ(RichApi::_filenameFromDisposition(quoted, QStringLiteral("x")), QStringLiteral("x"));
}

TEST_F(RichApiTest, MagicAndSpeechSendTheirBodiesAndCheckTheAnswer) {
  Json magic = runTask(client().magicMessage(QStringLiteral("c1"), QStringLiteral("m/1"), QStringLiteral("shorter")));
  EXPECT_EQ(magic["action"], "shorter");
  EXPECT_EQ(server.requests().back().path, "/v1/threads/c1/messages/m%2F1/magic");
  server.route("POST", "/v1/threads/c1/messages/m2/magic", vtest::Reply{200, {}, "application/json", "\"text\""});
  try {
    runTask(client().magicMessage(QStringLiteral("c1"), QStringLiteral("m2"), QStringLiteral("x")));
    ADD_FAILURE();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 502);
  }
  QByteArray audio = runTask(client().speech(QStringLiteral("Привет"), QStringLiteral("auto")));
  EXPECT_TRUE(audio.startsWith("RIFF"));
  EXPECT_EQ(server.requests().back().body, R"({"text":"Привет","voice":"auto","speed":1.0})");
}

TEST_F(RichApiTest, AWorkbookGoesAsOctetStreamBytesOfItsJson) {
  vtest::FakeRichTable workbooks(*auth);
  std::vector<TableSheet> sheets{{QStringLiteral("Цены"), {{QStringLiteral("a"), QStringLiteral("б")}}}};
  const QByteArray book = runTask(client().tableXlsx(sheets));
  EXPECT_TRUE(book.startsWith("PK"));
  const vtest::RecordedRequest sent = server.requests().back();
  EXPECT_EQ(sent.path, "/v1/rich/table.xlsx");
  EXPECT_EQ(sent.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(sent.body, RichApi::tableXlsxBody(sheets).toStdString());
  ASSERT_EQ(workbooks.requestCount(), 1);
  EXPECT_EQ(workbooks.requests()[0]["tables"][0]["rows"][0][1], "б");
}

// A long cell is cut where a character ends: a letter keeps its accent or goes with it.
TEST_F(RichApiTest, ALongCellIsCutWhereACharacterEnds) {
  const QString head(RichApi::kCellChars - 1, u'a');
  const std::vector<TableSheet> sheets{
      {QStringLiteral("s"), {{head + QStringLiteral("e\u0301 и дальше")}}}};
  const Json body = jsonParseOrDiscarded(RichApi::tableXlsxBody(sheets));
  EXPECT_EQ(body["tables"][0]["rows"][0][0], head.toStdString());
}

TEST_F(RichApiTest, TheWorkbookOpensInASpreadsheetReaderWithAmountsAsNumbers) {
  vtest::FakeRichTable workbooks(*auth);
  const auto q = [](const char* s) { return QString::fromUtf8(s); };
  std::vector<TableSheet> sheets{
      {q("Расходы"),
       {{q("Статья"), q("Сумма"), q("Доля")},
        {q("Жильё"), q("8 419 ₽"), q("12,5%")},
        {q("Билеты <&>"), q("1 200"), q("−3")},
        {q("=1+2"), q("2024"), q("8 419 ₽ в месяц")}}},
      {q("Расходы"), {{q("a")}}},  // a second sheet of the same name
      {q("Лист: [итог]/все*?"), {{q("b")}}},
  };
  const Json book = vtest::readXlsx(runTask(client().tableXlsx(sheets)));
  ASSERT_FALSE(book.contains("error")) << book.dump();
  ASSERT_EQ(book["sheets"].size(), 3u);
  EXPECT_EQ(book["sheets"][0]["name"], "Расходы");
  EXPECT_NE(book["sheets"][1]["name"], "Расходы");
  EXPECT_EQ(book["sheets"][2]["name"], "Лист итогвсе");
  const Json rows = book["sheets"][0]["rows"];
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], Json::parse(R"(["Статья", "Сумма", "Доля"])"));
  // Amounts are numbers a spreadsheet sums; the rest stays text as written.
  EXPECT_EQ(rows[1][1], 8419);
  EXPECT_DOUBLE_EQ(rows[1][2].get<double>(), 0.125);
  EXPECT_EQ(rows[2][0], "Билеты <&>");
  EXPECT_EQ(rows[2][1], 1200);
  EXPECT_EQ(rows[2][2], -3);
  EXPECT_EQ(rows[3][0], "=1+2");
  EXPECT_EQ(rows[3][1], 2024);
  EXPECT_EQ(rows[3][2], "8 419 ₽ в месяц");
  EXPECT_NE(book["sheets"][0]["formats"][1][1].get<std::string>().find("₽"), std::string::npos);
}

// ---- MCP apps -----------------------------------------------------------------------------

TEST_F(RichApiTest, TheIndexSparesRequestsForTurnsWithoutApps) {
  rich->setApps("A", {{{"name", "map"}}, 5, "x"});
  rich->setApps("B/2", Json::array());
  EXPECT_TRUE(runTask(client().mcpAppsForFeed(QStringLiteral("C"), QStringLiteral("t1"))).empty());
  EXPECT_EQ(requests("/v1/mcp/apps/_index"), 1u);
  EXPECT_EQ(requests("/v1/mcp/apps/"), 1u);  // the index alone
  EXPECT_EQ(client().mcpAppsIfKnown(QStringLiteral("C")), std::vector<Json>{});
  EXPECT_FALSE(client().mcpAppsIfKnown(QStringLiteral("A")));

  const std::vector<Json> apps = runTask(client().mcpAppsForFeed(QStringLiteral("A"), QStringLiteral("t1")));
  EXPECT_EQ(apps, (std::vector<Json>{{{"name", "map"}}}));  // only objects
  EXPECT_EQ(requests("/v1/mcp/apps/A"), 1u);
  runTask(client().mcpApps(QStringLiteral("B/2")));
  EXPECT_EQ(requests("/v1/mcp/apps/B%2F2"), 1u);
  EXPECT_EQ(requests("/v1/mcp/apps/_index"), 1u);

  Json answer = runTask(client().mcpAppCall(QStringLiteral("t1"), QStringLiteral("A"), QStringLiteral("maps"),
                                            QStringLiteral("find"), Json{{"q", "кафе"}}));
  EXPECT_EQ(answer["tool"], "find");
  EXPECT_EQ(server.requests().back().body,
            R"({"thread":"t1","turn":"A","server":"maps","tool":"find","arguments":{"q":"кафе"}})");
}

TEST_F(RichApiTest, AFailedOrUnusableIndexSendsTheFeedToTheTurn) {
  rich->setApps("A", {{{"name", "map"}}});
  rich->setApps("Z", {{{"name", "zoom"}}});
  rich->failRoute(vtest::FakeRich::kAppIndex, 500, "boom", 1);
  EXPECT_EQ(runTask(client().mcpAppsForFeed(QStringLiteral("A"), QStringLiteral("t1"))).size(), 1u);
  rich->failRoute(vtest::FakeRich::kApps, 500, "boom", 1);
  EXPECT_TRUE(runTask(client().mcpAppsForFeed(QStringLiteral("Z"), QStringLiteral("t1"))).empty());
  EXPECT_FALSE(client().mcpAppsIfKnown(QStringLiteral("Z")));  // a failure is not kept
  EXPECT_EQ(requests("/v1/mcp/apps/_index"), 2u);  // tried again after the failure

  rich->appIndexAnswer(R"({"no_turns": true})");
  runTask(client().mcpAppsForFeed(QStringLiteral("Y"), QStringLiteral("t2")));
  runTask(client().mcpAppsForFeed(QStringLiteral("X"), QStringLiteral("t3")));
  EXPECT_EQ(requests("/v1/mcp/apps/_index"), 3u);  // not read again
  EXPECT_EQ(requests("/v1/mcp/apps/Y"), 1u);
  EXPECT_EQ(requests("/v1/mcp/apps/X"), 1u);
}

TEST_F(RichApiTest, ATurnTheIndexLacksHasNoAppsOnlyWhileTheSignatureHolds) {
  const QString before = QStringLiteral("c|3|m3|1|2"), after = QStringLiteral("c|4|m4|1|3");
  EXPECT_TRUE(runTask(client().mcpAppsForFeed(QStringLiteral("A"), before)).empty());
  EXPECT_EQ(client().mcpAppsIfKnown(QStringLiteral("A")), std::vector<Json>{});
  rich->setApps("A", {{{"name", "map"}}});
  EXPECT_TRUE(runTask(client().mcpAppsForFeed(QStringLiteral("A"), before)).empty());
  EXPECT_EQ(requests("/v1/mcp/apps/_index"), 1u);

  // The feed moved on: another turn reads the index again and A's miss goes.
  EXPECT_TRUE(runTask(client().mcpAppsForFeed(QStringLiteral("B"), after)).empty());
  EXPECT_EQ(requests("/v1/mcp/apps/_index"), 2u);
  EXPECT_FALSE(client().mcpAppsIfKnown(QStringLiteral("A")));
  EXPECT_EQ(client().mcpAppsIfKnown(QStringLiteral("B")), std::vector<Json>{});
  EXPECT_EQ(runTask(client().mcpAppsForFeed(QStringLiteral("A"), after)).size(), 1u);
  EXPECT_EQ(requests("/v1/mcp/apps/_index"), 2u);
  EXPECT_EQ(requests("/v1/mcp/apps/A"), 1u);

  // Fetched lists outlive signatures.
  EXPECT_TRUE(runTask(client().mcpAppsForFeed(QStringLiteral("B"), QStringLiteral("c|5|m5|1|3"))).empty());
  EXPECT_EQ(client().mcpAppsIfKnown(QStringLiteral("A"))->size(), 1u);
}

TEST_F(RichApiTest, ASecondSignatureDuringTheIndexLoadReadsItTwice) {
  rich->setApps("A", {{{"name", "map"}}});
  rich->holdNext(vtest::FakeRich::kAppIndex);
  auto forT1 = client().mcpAppsForFeed(QStringLiteral("C"), QStringLiteral("T1"));
  ASSERT_TRUE(spinUntil([&] { return rich->held(vtest::FakeRich::kAppIndex) == 1; }));
  auto forT2 = client().mcpAppsForFeed(QStringLiteral("D"), QStringLiteral("T2"));
  rich->release(vtest::FakeRich::kAppIndex);
  EXPECT_TRUE(runTask(std::move(forT1)).empty());
  EXPECT_TRUE(runTask(std::move(forT2)).empty());
  EXPECT_EQ(requests("/v1/mcp/apps/_index"), 2u);
  EXPECT_FALSE(client().mcpAppsIfKnown(QStringLiteral("C")));  // T1's turn is not remembered
  EXPECT_EQ(client().mcpAppsIfKnown(QStringLiteral("D")), std::vector<Json>{});
  EXPECT_EQ(requests("/v1/mcp/apps/C"), 0u);
}

}  // namespace
