#include "fake_files_view.h"

#include <QFile>
#include <cstdio>

#include "fake_limits.h"
#include "fake_reply.h"
#include "fake_seed.h"
#include "fake_seed_markdown.h"

namespace vtest {

FakeArtifacts::FakeArtifacts(FakeAuth& auth) {
  serve(auth, kList, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    auto it = _lists.find(pathSegment(req, 2));
    return jsonReply(200, FakeJson{{"artifacts", it == _lists.end() ? FakeJson::array() : it->second}});
  });
  serve(auth, kVersion, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const std::string id = pathSegment(req, 2);
    int n = 0;
    try {
      n = std::stoi(pathSegment(req, 4));
    } catch (const std::exception&) {
      return jsonReply(404, FakeJson{{"detail", "version_not_found"}});
    }
    ++_asked[{id, n}];
    auto it = _versions.find({id, n});
    if (it == _versions.end()) return jsonReply(404, FakeJson{{"detail", "version_not_found"}});
    return jsonReply(200, FakeJson{{"version", it->second}});
  });
}

void FakeArtifacts::setList(const std::string& chat, FakeJson artifacts) {
  std::lock_guard lock(_mu);
  _lists[chat] = std::move(artifacts);
}

void FakeArtifacts::setVersion(const std::string& artifact, int n, FakeJson record) {
  std::lock_guard lock(_mu);
  _versions[{artifact, n}] = std::move(record);
}

int FakeArtifacts::versionRequests(const std::string& artifact, int n) const {
  std::lock_guard lock(_mu);
  auto it = _asked.find({artifact, n});
  return it == _asked.end() ? 0 : it->second;
}

std::string demoPdf(int pages, const std::vector<int>& marked) {
  // A plain PDF 1.4 written by hand: a catalog, a page tree, one font and a
  // page with its content stream per page.
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < pages; ++i) {
    const bool mark = std::find(marked.begin(), marked.end(), i + 1) != marked.end();
    std::string text = "BT /F1 28 Tf 72 720 Td (Page " + std::to_string(i + 1) + ") Tj ET\n";
    text += "BT /F1 12 Tf 72 680 Td (Report of the year, section " + std::to_string(i + 1) + ".) Tj ET\n";
    if (mark) text += "BT /F1 12 Tf 72 650 Td (Results of the quarter are final.) Tj ET\n";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "endstream");
  }
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

namespace {

std::string bigLog() {
  std::string out;
  out.reserve(3'100'000);
  for (int i = 0; out.size() < 3'000'000; ++i)
    out += "2026-12-28 10:" + std::to_string(10 + i % 50) + ":00 INFO worker-" + std::to_string(i % 8) +
           " handled request " + std::to_string(i) + " in " + std::to_string(3 + i % 97) + " ms\n";
  return out;
}

std::string tinyZip() {
  // An empty zip archive: only its end-of-directory record.
  return std::string("PK\x05\x06", 4) + std::string(18, '\0');
}

FakeJson version(const std::string& content, int n) {
  return {{"version", n}, {"content", content}, {"name", "plan.md"}, {"created_at", "2026-12-28T10:00:00Z"}};
}

}  // namespace

std::string demoMedia(const std::string& name) {
  QFile file(QStringLiteral(":/fake-media/") + QString::fromStdString(name));
  if (name.find('/') != std::string::npos || !file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return bytes.toStdString();
}

void seedDemoFiles(FakeChats& chats, FakeFileArea& files, FakeArtifacts& artifacts, FakeLimits& limits) {
  const FakeFileArea::Place place{"general", DemoFilesChat::id, "project"};
  files.put(place, "README.md",
            "# Проект «Северный склад»\n\nСклад на 1 200 паллет: **план запуска** и отчёты.\n\n"
            "## Что здесь\n\n- `data/sales.csv` — продажи по месяцам\n- `logs/worker.log` — журнал\n"
            "- `docs/report.pdf` — годовой отчёт\n\n| Этап | Срок |\n|---|---|\n| Аренда | январь |\n"
            "| Запуск | март |\n\nСтрока<br>с переносом.\n");
  files.put(place, "logs/worker.log", bigLog());
  files.put(place, "data/sales.csv",
            "месяц;выручка;заказы\nянварь;120 000;340\nфевраль;\"135 500\";361\nмарт;150 200;402\n");
  files.put(place, "docs/report.pdf", demoPdf(12, {2, 5, 7, 11}));
  files.put(place, "docs/brief.docx", demoPdf(2, {1}), "pdf");
  files.put(place, "backup.zip", tinyZip());
  files.put(place, "media/tour.mp4", demoMedia("tour.mp4"));
  files.put(place, "media/voice.mp3", demoMedia("voice.mp3"));
  files.put(place, "media/voice.ogg", demoMedia("voice.ogg"));

  const std::string reply =
      "Файлы проекта:\n\n- [README.md](/project/README.md)\n- [Журнал](/project/logs/worker.log)\n"
      "- [Продажи](/project/data/sales.csv)\n- [Годовой отчёт](/project/docs/report.pdf)\n"
      "- [Бриф](/project/docs/brief.docx)\n- [Архив](/project/backup.zip)\n- [Тур по складу](/project/media/tour.mp4)\n"
      "- [Голосовая заметка](/project/media/voice.mp3)\n- [Она же в ogg](/project/media/voice.ogg)\n\nПлан — в артефакте «plan.md».";
  const auto now = std::chrono::system_clock::now() - std::chrono::minutes(5);
  FakeChat chat = questionsChat(DemoFilesChat::id,
                                {{"Какие файлы есть в проекте?", reply},
                                 {"Вот видео с обхода. Пришли голосовые заметки к нему.",
                                  "Записал две заметки: первая про стеллажи у ворот, вторая про погрузчик. "
                                  "Включите вторую, пока играет первая, — первая встанет на паузу."}},
                                now);
  // Media of the second turn: the user's video, the reply's two recordings.
  const std::string mp4 = demoMedia("tour.mp4"), mp3 = demoMedia("voice.mp3"), ogg = demoMedia("voice.ogg");
  const FakeJson wave = FakeJson::array({4, 9, 14, 20, 26, 22, 17, 12, 18, 25, 29, 24, 16, 10, 7, 12,
                                         19, 27, 23, 15, 9, 6, 11, 8});
  chat.messages[2]["attachments"] = FakeJson::array(
      {{{"id", "att-walk-mp4"}, {"name", "Обход склада.mp4"}, {"mime", "video/mp4"}, {"kind", "file"},
        {"size", mp4.size()}}});
  chat.messages[3]["attachments"] = FakeJson::array(
      {{{"id", "att-gates-mp3"}, {"name", "Стеллажи у ворот.mp3"}, {"mime", "audio/mpeg"}, {"kind", "file"},
        {"size", mp3.size()}, {"seconds", 2}, {"waveform", wave}},
       {{"id", "att-loader-ogg"}, {"name", "Погрузчик.ogg"}, {"mime", "audio/ogg"}, {"kind", "file"},
        {"size", ogg.size()}, {"seconds", 2}}});
  for (const auto& [id, bytes] : {std::pair{"att-walk-mp4", mp4}, {"att-gates-mp3", mp3}, {"att-loader-ogg", ogg}}) {
    limits.putAttachment(id, bytes);
    files.putAttachment(id, bytes, "raw");
  }
  addDemoChat(chats, DemoFilesChat::id, DemoFilesChat::title, isoUtc(now), isoUtc(now - std::chrono::minutes(1)),
              std::move(chat));

  artifacts.setList(DemoFilesChat::id,
                    FakeJson::array({{{"id", "art-plan"}, {"kind", "markdown"}, {"title", "plan.md"},
                                      {"version", 4}, {"versions", 4}, {"updated_at", "2026-12-28T10:00:00Z"}},
                                     {{"id", "art-big"}, {"kind", "document"}, {"title", "exports/big.txt"},
                                      {"version", 2}, {"versions", 2}},
                                     {{"id", "art-page"}, {"kind", "html"}, {"title", "launch.html"},
                                      {"version", 1}, {"versions", 1}, {"updated_at", "2026-12-28T10:05:00Z"}}}));
  FakeJson page = version(
      "<!doctype html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Запуск склада</title>\n"
      "<style>body{font-family:sans-serif;margin:24px;color:#222}h1{color:#b5532f}"
      "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:4px 10px}</style></head>\n"
      "<body><h1>Запуск склада</h1><p>Старт — <b>март</b>, 1 200 паллет.</p>\n"
      "<table><tr><th>Этап</th><th>Срок</th></tr><tr><td>Аренда</td><td>январь</td></tr>"
      "<tr><td>Стеллажи</td><td>февраль</td></tr><tr><td>Открытие</td><td>март</td></tr></table>\n"
      "</body></html>\n",
      1);
  page["name"] = "launch.html";
  artifacts.setVersion("art-page", 1, page);
  std::string plan = "# План\n\n1. Аренда\n2. Стеллажи\n3. Найм\n";
  artifacts.setVersion("art-plan", 1, version(plan, 1));
  plan = "# План\n\n1. Аренда\n2. Стеллажи и погрузчики\n3. Найм\n";
  artifacts.setVersion("art-plan", 2, version(plan, 2));
  plan += "4. Пробный запуск\n";
  artifacts.setVersion("art-plan", 3, version(plan, 3));
  plan = "# План запуска\n\n1. Аренда\n2. Стеллажи и погрузчики\n3. Найм\n4. Пробный запуск\n5. Открытие\n";
  artifacts.setVersion("art-plan", 4, version(plan, 4));
  limits.putAttachment("att-600k", std::string(614400, 'a'));
  limits.putAttachment("att-600k1", std::string(614401, 'b'));
  artifacts.setVersion("art-big", 1, {{"version", 1}, {"attachment_id", "att-600k"}, {"size", 614400}});
  artifacts.setVersion("art-big", 2, {{"version", 2}, {"attachment_id", "att-600k1"}, {"size", 614401}});
}

}  // namespace vtest
