// The files client against the fake server's file area: listings shared per
// folder and kept until forget, hostile listings, views and their forms, the
// dialog's operations through their routes, and the folders of a chat.

#include "api/files_api.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "api/api.h"
#include "api/api_test_fixture.h"
#include "fake_files.h"
#include "run_task.h"

namespace {

using vtest::FakeFileArea;
using vtest::runTask;

QString q(const char* s) { return QString::fromUtf8(s); }

class FilesApiTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    area = std::make_unique<FakeFileArea>(*auth);
    files = std::shared_ptr<Api>(makeApi());
    signIn(*files);
  }
  void TearDown() override {
    files.reset();
    server.stop();
    area.reset();
    ApiFixture::TearDown();
  }

  FilesApi& client() { return filesApiOf(files); }
  std::optional<FileMeta> info(const char* project, const char* path,
                               std::optional<QString> chat = q("t1")) {
    return runTask(client().fileInfo(q(project), q(path), std::move(chat)));
  }
  // The listing requests so far, as their raw queries.
  std::vector<std::string> listed() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.method == "GET" && r.path == "/v1/files") out.push_back(r.query);
    return out;
  }

  const FakeFileArea::Place projectOfT1{"general", "t1", "project"};
  std::unique_ptr<FakeFileArea> area;
  std::shared_ptr<Api> files;
};

TEST_F(FilesApiTest, OneListingAnswersEveryFileOfItsFolder) {
  area->put(projectOfT1, "docs/a.txt", "12345");
  area->put(projectOfT1, "docs/b.txt", "");
  area->put(projectOfT1, "docs/sub/c.txt", "c");
  area->put({"general", "t1", "work"}, "docs/a.txt", "в рабочей папке");

  // Two asks at once share the one request.
  auto a = client().fileInfo(q("general"), q("/project/docs/a.txt"), q("t1"));
  auto b = client().fileInfo(q("general"), q("/project/docs/b.txt"), q("t1"));
  EXPECT_EQ(runTask(std::move(a)), FileMeta{5});
  EXPECT_EQ(runTask(std::move(b)), FileMeta{0});
  EXPECT_EQ(listed(),
            std::vector<std::string>{"project=general&thread_id=t1&root=project&path=docs"});

  // A folder is no file; an absent file is none; both from the same listing.
  EXPECT_EQ(info("general", "/project/docs/sub"), std::nullopt);
  EXPECT_EQ(info("general", "/project/docs/none.txt"), std::nullopt);
  EXPECT_EQ(info("general", "/project/docs/a.txt"), FileMeta{5});
  EXPECT_EQ(listed().size(), 1u);

  // Another root, chat or folder is another listing.
  EXPECT_EQ(info("general", "docs/a.txt"), FileMeta{qint64(std::string("в рабочей папке").size())});
  EXPECT_EQ(info("general", "/project/docs/a.txt", std::nullopt), std::nullopt);
  EXPECT_EQ(info("general", "/project/docs/sub/c.txt"), FileMeta{1});
  EXPECT_EQ(listed(), (std::vector<std::string>{
                          "project=general&thread_id=t1&root=project&path=docs",
                          "project=general&thread_id=t1&path=docs",
                          "project=general&root=project&path=docs",
                          "project=general&thread_id=t1&root=project&path=docs%2Fsub",
                      }));
}

TEST_F(FilesApiTest, AFailedListingIsAskedAgainAndARefusedPathNotAtAll) {
  area->put(projectOfT1, "a.txt", "abc");
  area->failList(500);
  EXPECT_EQ(info("general", "/project/a.txt"), std::nullopt);
  area->failList(0);
  EXPECT_EQ(info("general", "/project/a.txt"), FileMeta{3});
  EXPECT_EQ(listed(),
            (std::vector<std::string>(2, "project=general&thread_id=t1&root=project&path=.")));

  server.clearRequests();
  EXPECT_EQ(info("general", "/project/../a.txt"), std::nullopt);
  try {
    runTask(client().fileView(q("general"), q("../etc/passwd"), q("t1")));
    ADD_FAILURE() << "a view of a path outside its root";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 400);
    EXPECT_EQ(e.message, q("invalid_path"));
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(FilesApiTest, HostileListingsGiveOnlyTheirGoodEntries) {
  area->answerList(R"({"entries": [
      7, "a.txt", null,
      {"name": 5, "size": 1},
      {"name": "dir", "dir": true, "size": 9},
      {"name": "dirtext", "dir": "true", "size": 4},
      {"name": "none"},
      {"name": "text", "size": "12"},
      {"name": "frac", "size": 2.9},
      {"name": "negative", "size": -5},
      {"name": "huge", "size": 1e300},
      {"name": "big", "size": 9007199254740993},
      {"name": "twice", "size": 1}, {"name": "twice", "size": 2}
  ]})");
  const std::pair<const char*, std::optional<FileMeta>> cases[] = {
      {"a.txt", std::nullopt}, {"5", std::nullopt},
      {"dir", std::nullopt},   {"dirtext", FileMeta{4}},
      {"none", FileMeta{0}},   {"text", FileMeta{0}},
      {"frac", FileMeta{2}},   {"negative", FileMeta{0}},
      {"huge", FileMeta{0}},   {"big", FileMeta{9007199254740993}},
      {"twice", FileMeta{2}},
  };
  for (const auto& [name, meta] : cases) EXPECT_EQ(info("p1", name, std::nullopt), meta) << name;
  EXPECT_EQ(listed().size(), 1u);

  // Answers of the wrong shape list nothing, and are kept as such.
  for (const char* body : {R"([])", R"({"entries": {"a": 1}})", R"("entries")", R"({})"}) {
    client().forget(q("p1"));
    area->answerList(std::string(body));
    EXPECT_EQ(info("p1", "frac", std::nullopt), std::nullopt) << body;
  }
}

TEST_F(FilesApiTest, ForgetDropsTheProjectsAnswersOrOneChats) {
  for (const char* chat : {"t1", "t2"}) area->put({"p1", chat, "work"}, "a.txt", "1");
  area->put({"p2", "t1", "work"}, "a.txt", "22");
  const auto ask = [&] {
    EXPECT_EQ(info("p1", "a.txt", q("t1")), FileMeta{1});
    EXPECT_EQ(info("p1", "a.txt", q("t2")), FileMeta{1});
    EXPECT_EQ(info("p2", "a.txt", q("t1")), FileMeta{2});
  };
  ask();
  EXPECT_EQ(listed().size(), 3u);
  client().forget(q("p1"), q("t1"));
  ask();
  EXPECT_EQ(listed().size(), 4u);
  client().forget(q("p1"));
  ask();
  EXPECT_EQ(listed().size(), 6u);

  // A listing forgotten while it runs still answers, but is not kept.
  area->put({"p2", "t1", "work"}, "new/b.txt", "333");
  auto late = client().fileInfo(q("p2"), q("new/b.txt"), q("t1"));
  client().forget(q("p2"));
  EXPECT_EQ(runTask(std::move(late)), FileMeta{3});
  EXPECT_EQ(info("p2", "new/b.txt", q("t1")), FileMeta{3});
  EXPECT_EQ(listed().size(), 8u);
}

TEST_F(FilesApiTest, ViewsTellTheirForm) {
  const std::pair<const char*, const char*> forms[] = {
      {"PDF", "pdf"}, {"pdf", "pdf"}, {"raw", "raw"}, {"-", "raw"}, {"application/pdf", "raw"},
  };
  for (const auto& [header, kind] : forms) {
    area->put({"general", "", "work"}, "a.bin", "%PDF-1.7", header);
    FileViewData v = runTask(client().fileView(q("general"), q("a.bin")));
    EXPECT_EQ(v.kind, q(kind)) << header;
    EXPECT_EQ(v.bytes, QByteArray("%PDF-1.7"));
  }

  area->putAttachment("at/1 б", "bytes", "Pdf");
  FileViewData v = runTask(client().attachmentView(q("at/1 б")));
  EXPECT_EQ(v.kind, q("pdf"));
  EXPECT_EQ(v.bytes, QByteArray("bytes"));
  EXPECT_EQ(server.requests().back().path, "/v1/attachments/at%2F1%20%D0%B1/view");

  try {
    runTask(client().fileView(q("general"), q("/legacy/gone.pdf"), q("t1")));
    ADD_FAILURE() << "a view of a missing file";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 404);
  }
}

// The file dialog's operations go through route and the Api; the client's
// cached answers are dropped after each change.
TEST_F(FilesApiTest, UploadDownloadDeleteAndResetThroughTheirRoutes) {
  const auto route = [](const char* op, const char* path) {
    return FilesApi::route(q(op), q("general"), q(path), q("t1")).value();
  };
  area->put(projectOfT1, "notes/old.md", "");
  EXPECT_EQ(info("general", "/project/notes/отчёт.md"), std::nullopt);
  runTask(
      files->raw(q("POST"), route("upload", "/project/notes/отчёт.md"), QByteArray("# Итог\n")));
  EXPECT_EQ(area->file(projectOfT1, "notes/отчёт.md"), "# Итог\n");
  EXPECT_EQ(info("general", "/project/notes/отчёт.md"), std::nullopt);  // kept until forget
  client().forget(q("general"), q("t1"));
  EXPECT_EQ(info("general", "/project/notes/отчёт.md"),
            FileMeta{qint64(std::string("# Итог\n").size())});

  auto got = runTask(files->raw(q("GET"), route("download", "/project/notes/отчёт.md")));
  EXPECT_EQ(got.body, QByteArray("# Итог\n"));

  runTask(files->raw(q("DELETE"), route("delete", "/project/notes")));
  client().forget(q("general"), q("t1"));
  EXPECT_EQ(info("general", "/project/notes/отчёт.md"), std::nullopt);

  runTask(files->raw(q("POST"), route("reset-box", ".")));
  EXPECT_EQ(area->resets({"general", "t1", "work"}), 1);
  EXPECT_EQ(server.requests().back().query, "project=general&thread_id=t1");

  // The server refuses a path that leaves its root, whatever the client sends.
  try {
    runTask(files->raw(q("GET"), q("/v1/files/download?project=general&path=a%2F..%2F..%2Fx")));
    ADD_FAILURE() << "a download outside the root";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 400);
    EXPECT_EQ(e.message, q("invalid_path"));
  }
}

TEST_F(FilesApiTest, OneClientPerApi) {
  auto other = std::shared_ptr<Api>(makeApi());
  EXPECT_EQ(&filesApiOf(files), &filesApiOf(files));
  EXPECT_NE(&filesApiOf(files), &filesApiOf(other));
}

// ---- Folders of a chat ----------------------------------------------------------

TEST(ChatFolders, PerChatSpacesAndTheSharedFolder) {
  using F = ChatFolder;
  const F chat{q("work"), q("Чат"), q("папка чата"),
               q("Файлы этого чата: другие чаты их не видят."), false};
  const F project{
      q("project"), q("Проект"), q("общая папка проекта"),
      q("Общие файлы проекта: их видят все его чаты. Агент обращается к ним как /project/…."),
      false};
  const F legacy{q("legacy"), q("Прежняя"), q("прежняя общая папка"),
                 q("Только чтение: общая папка, в которой чат работал раньше (/legacy)."), true};
  const F parent{q("parent"), q("Исходный"), q("папка исходного чата"),
                 q("Только чтение: папка чата, от которого сделана эта ветка (/parent)."), true};
  const F shared{q("work"), q("Общая"), q("общая папка"), std::nullopt, false};
  const F ofProject{q("work"), q("Проект"), q("папка проекта"), std::nullopt, false};

  struct Case {
    const char* name;
    Json chat;
    std::optional<QString> projectId;
    std::vector<F> folders;
  };
  const Case cases[] = {
      {"no chat", Json(), std::nullopt, {shared}},
      {"no chat, a project", Json(), q("p1"), {ofProject}},
      {"plain chat in a project", Json{{"project_id", "p1"}}, std::nullopt, {ofProject}},
      {"the record's project wins", Json{{"id", "c1"}}, q("p1"), {shared}},
      {"per chat, no project", Json{{"space_mode", "per_chat"}}, q("p1"), {chat}},
      {"per chat in a project",
       Json{{"space_mode", "per_chat"}, {"project_id", "p1"}},
       std::nullopt,
       {chat, project}},
      {"shared per chat",
       Json{{"space_mode", "per_chat"},
            {"project_id", "p1"},
            {"shared", true},
            {"legacy_space", "old"},
            {"parent_space", "c0"}},
       std::nullopt,
       {chat}},
      {"legacy is the project",
       Json{{"space_mode", "per_chat"}, {"project_id", "p1"}, {"legacy_space", "p1"}},
       std::nullopt,
       {chat, project}},
      {"every folder",
       Json{{"space_mode", "per_chat"},
            {"project_id", "p1"},
            {"legacy_space", "old"},
            {"parent_space", "c0"},
            {"shared", "true"}},
       std::nullopt,
       {chat, project, legacy, parent}},
      {"empty and odd spaces",
       Json{{"space_mode", "per_chat"},
            {"project_id", ""},
            {"legacy_space", ""},
            {"parent_space", 5}},
       std::nullopt,
       {chat}},
      {"legacy without a project",
       Json{{"space_mode", "per_chat"}, {"legacy_space", "old"}},
       std::nullopt,
       {chat, legacy}},
  };
  for (const Case& c : cases) EXPECT_EQ(chatFolders(c.chat, c.projectId), c.folders) << c.name;

  EXPECT_EQ(chat.at(q("docs/a.md")), q("docs/a.md"));
  EXPECT_EQ(legacy.at(q("docs/a.md")), q("/legacy/docs/a.md"));
  EXPECT_EQ(project.at(q(".")), q("/project/."));
}

}  // namespace
