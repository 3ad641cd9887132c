// The media jobs a submission starts on the fake server: queued, running with
// progress as they are polled, then done with files of their kind, failed,
// canceled or of unknown outcome.

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

#include "fake_media.h"
#include "fake_media_lines.h"
#include "fake_reply.h"

namespace vtest {

namespace {

std::string now() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString(); }

bool holds(const std::string& text, const char* word) {
  return QString::fromStdString(text).toLower().contains(QString::fromUtf8(word));
}

std::string le(unsigned v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
  return out;
}

// A short mono WAV: a chord that swells and fades.
std::string demoWav(double seconds, double pitch) {
  const int rate = 16000;
  const int samples = int(seconds * rate);
  std::string data;
  data.reserve(std::size_t(samples) * 2);
  for (int i = 0; i < samples; ++i) {
    const double t = double(i) / rate;
    const double envelope = std::sin(M_PI * t / seconds);
    const double v = envelope * 0.3 * (std::sin(2 * M_PI * pitch * t) + 0.5 * std::sin(2 * M_PI * pitch * 1.5 * t));
    data += le(unsigned(short(std::clamp(v, -1.0, 1.0) * 32767)) & 0xffff, 2);
  }
  return "RIFF" + le(unsigned(36 + data.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(rate, 4) +
         le(rate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(unsigned(data.size()), 4) + data;
}

// A test pattern clip made by ffmpeg; empty when it is not installed.
std::string demoMp4(int seconds) {
  static std::string made;
  static bool tried = false;
  if (tried) return made;
  tried = true;
  QTemporaryDir dir;
  const QString out = dir.filePath(QStringLiteral("clip.mp4"));
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                QStringLiteral("-i"),
                QStringLiteral("testsrc=duration=%1:size=640x360:rate=24").arg(seconds), QStringLiteral("-pix_fmt"),
                QStringLiteral("yuv420p"), QStringLiteral("-movflags"), QStringLiteral("+faststart"), out});
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return made;
  QFile file(out);
  if (file.open(QIODevice::ReadOnly)) made = file.readAll().toStdString();
  return made;
}

// A small landscape: sky, sun, hills and a lighthouse, its light by the seed.
std::string demoScene(int w, int h, unsigned seed) {
  QImage image(w, h, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const int hue = int((seed * 47) % 360);
  QLinearGradient sky(0, 0, 0, h);
  sky.setColorAt(0, QColor::fromHsv(hue, 120, 230));
  sky.setColorAt(1, QColor::fromHsv((hue + 30) % 360, 60, 250));
  p.fillRect(image.rect(), sky);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 236, 180));
  p.drawEllipse(QPointF(w * (0.2 + 0.15 * (seed % 4)), h * 0.28), h * 0.09, h * 0.09);
  for (int layer = 0; layer < 3; ++layer) {
    QPainterPath hill;
    hill.moveTo(0, h);
    const qreal base = h * (0.62 + 0.1 * layer);
    for (int x = 0; x <= w; x += 8)
      hill.lineTo(x, base - std::sin((x + seed * 30 + layer * 90) / (60.0 + 20 * layer)) * h * 0.05);
    hill.lineTo(w, h);
    p.setBrush(QColor::fromHsv((hue + 150 + layer * 10) % 360, 90 + layer * 30, 150 - layer * 30));
    p.drawPath(hill);
  }
  const qreal lx = w * 0.72, top = h * 0.3, foot = h * 0.66;
  QPainterPath tower;
  tower.moveTo(lx - w * 0.035, foot);
  tower.lineTo(lx - w * 0.02, top);
  tower.lineTo(lx + w * 0.02, top);
  tower.lineTo(lx + w * 0.035, foot);
  p.setBrush(QColor(245, 245, 240));
  p.drawPath(tower);
  p.setBrush(QColor(200, 60, 50));
  p.drawRect(QRectF(lx - w * 0.028, top + (foot - top) * 0.4, w * 0.056, (foot - top) * 0.15));
  p.setBrush(QColor(255, 220, 120));
  p.drawRect(QRectF(lx - w * 0.02, top - h * 0.04, w * 0.04, h * 0.04));
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

FakeJson bars(unsigned seed) {
  FakeJson out = FakeJson::array();
  for (int i = 0; i < 48; ++i) out.push_back(20 + int((seed * 37 + unsigned(i) * 53) % 80));
  return out;
}

}  // namespace

void FakeMedia::refuseNextSubmit(int status, FakeJson body) {
  std::lock_guard lock(_mu);
  _refusals.emplace_back(status, std::move(body));
}

void FakeMedia::setJobSteps(int steps) {
  std::lock_guard lock(_mu);
  _jobSteps = std::max(1, steps);
}

std::map<std::string, int> FakeMedia::jobPosts() const {
  std::lock_guard lock(_mu);
  return _posts;
}

bool mediaLine(FakeMedia& media, const std::string& line, const std::function<void(const std::string&)>& say) {
  const auto routeOf = [](const std::string& name) -> const char* {
    if (name == "quote") return FakeMedia::kQuote;
    if (name == "submit") return FakeMedia::kSubmit;
    return nullptr;
  };
  for (const std::string verb : {"/media-hold ", "/media-release "}) {
    if (line.rfind(verb, 0) != 0) continue;
    const std::string name = line.substr(verb.size());
    const char* route = routeOf(name);
    if (!route) {
      say(verb + "quote or " + verb + "submit");
    } else if (verb == "/media-hold ") {
      media.holdNextBefore(route);
      say("media: the next " + name + " waits");
    } else {
      media.release(route);
      say("media: " + name + " let go");
    }
    return true;
  }
  if (line != "/media-state") return false;
  FakeJson posts = FakeJson::object();
  for (const auto& [id, n] : media.jobPosts()) posts[id] = n;
  const FakeJson state{{"posts", posts},
                       {"quotes", media.bodies(FakeMedia::kQuote).size()},
                       {"held", {{"quote", media.held(FakeMedia::kQuote)}, {"submit", media.held(FakeMedia::kSubmit)}}}};
  say("media " + state.dump());
  return true;
}

Reply FakeMedia::submit(const RecordedRequest& req) {
  const std::string chat = pathSegment(req, 2);
  FakeJson body = FakeJson::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body["id"].is_string() || !body["mode"].is_string())
    return jsonReply(422, {{"detail", "bad_body"}});
  const std::string id = body["id"];
  {
    std::lock_guard lock(_mu);
    _bodies[kSubmit].push_back(body);
    _chatIds[kSubmit].push_back(chat);
    ++_posts[id];
    if (!_refusals.empty()) {
      auto [status, answer] = _refusals.front();
      _refusals.erase(_refusals.begin());
      return jsonReply(status, answer);
    }
    if (auto it = _answers.find(id); it != _answers.end()) return jsonReply(200, it->second);
  }
  // The price as the quote gives it.
  const Reply priced = quote(req, false);
  if (priced.status != 200) return priced;
  const FakeJson q = FakeJson::parse(priced.body, nullptr, false);
  const FakeJson estimate = q.value("estimate_usd", FakeJson());
  const double usd = estimate.is_number() ? estimate.get<double>() : 0;
  const FakeJson confirmed = body.value("confirm_usd", FakeJson());
  std::string jobId;
  {
    std::lock_guard lock(_mu);
    const double autoUsd = _settings.value("auto_usd", FakeJson(1)).is_number() ? _settings["auto_usd"].get<double>() : 1;
    const bool billed = q.value("billing_kind", "") == "api";
    if (billed && usd > autoUsd && !(confirmed.is_number() && confirmed.get<double>() + 1e-9 >= usd))
      return jsonReply(409, {{"detail", "media_confirm"}, {"estimate_usd", estimate}});
    const double day = _settings.value("day_usd", FakeJson(20)).is_number() ? _settings["day_usd"].get<double>() : 20;
    const double spent =
        _settings.value("spent_today_usd", FakeJson(0)).is_number() ? _settings["spent_today_usd"].get<double>() : 0;
    if (spent + usd > day) return jsonReply(409, {{"detail", "media_day_limit"}});
    _settings["spent_today_usd"] = std::round((spent + usd) * 10000.0) / 10000.0;
    jobId = "job-s" + std::to_string(++_submitted);
  }
  const std::string mode = body["mode"];
  const std::string kind = mode.substr(0, mode.find('.'));
  const std::string text = body["text"].is_string() ? body["text"].get<std::string>() : "";
  FakeJson request = body;
  request.erase("quote_fingerprint");
  request.erase("confirm_usd");
  // The inputs as the job keeps them: attachment records by id.
  FakeJson files = FakeJson::array();
  if (body["attachments"].is_array())
    for (const FakeJson& a : body["attachments"])
      if (a.is_string()) files.push_back({{"id", a}, {"kind", "image"}, {"mime", "image/png"}});
  request["files"] = files;
  FakeJson job{{"id", jobId},
               {"thread_id", chat},
               {"mode", mode},
               {"kind", kind},
               {"title", ""},
               {"status", "queued"},
               {"progress", 0},
               {"gateway", q.value("gateway", "")},
               {"model", q.value("model", "")},
               {"model_title", q.value("model_title", "")},
               {"prompt", text},
               {"estimate_usd", estimate},
               {"files", FakeJson::array()},
               {"tried", FakeJson::array()},
               {"request", request}};
  FakeJson message, reply;
  const std::string at = now();
  const bool known = _chats.changeChat(chat, [&](FakeChat& c) {
    const long long seq = c.messages.empty() ? 1 : c.messages.back().value("seq", 0LL) + 1;
    message = {{"id", id}, {"thread_id", chat}, {"role", "user"}, {"text", text}, {"seq", seq}, {"created_at", at}};
    reply = {{"id", "r-" + id},
             {"thread_id", chat},
             {"role", "assistant"},
             {"text", "Запускаю задание.\n\n```velmora-media\n{\"job\": \"" + jobId + "\"}\n```"},
             {"seq", seq + 1},
             {"created_at", at}};
    c.messages.push_back(message);
    c.messages.push_back(reply);
    c.updatedAt = at;
  });
  if (!known) return jsonReply(404, {{"detail", "not_found"}});
  // The chat list names the chat's media kind from now on.
  _chats.updateThread(chat, [&](FakeJson& row) { row["media_mode"] = kind; });
  FakeJson answer{{"message", message}, {"reply", reply}};
  std::lock_guard lock(_mu);
  Job made;
  made.record = job;
  _jobs[jobId] = std::move(made);
  Plan plan;
  plan.fails = holds(text, "ошибк") || holds(text, "неизвест");
  _plans[jobId] = plan;
  _submissions[chat + "/" + id] = job;
  _answers[id] = answer;
  return jsonReply(200, answer);
}

void FakeMedia::advance(const std::string& id) {
  auto plan_ = _plans.find(id);
  auto it = _jobs.find(id);
  if (plan_ == _plans.end() || it == _jobs.end()) return;
  Job& job = it->second;
  FakeJson& r = job.record;
  const std::string status = r.value("status", "");
  if (status != "queued" && status != "running") return;
  const int step = ++plan_->second.polls;
  if (step < _jobSteps) {
    r["status"] = "running";
    r["progress"] = step == 1 ? 0 : std::min(95, step * 100 / _jobSteps);
    return;
  }
  const Plan plan = plan_->second;
  const bool fails = plan.fails;
  _plans.erase(plan_);
  const std::string mode = r.value("mode", "");
  const std::string prompt = r.value("prompt", "");
  const FakeJson estimate = r.value("estimate_usd", FakeJson());
  const FakeJson tried = FakeJson::array({{{"gateway", r.value("gateway", "")}, {"model", r.value("model", "")},
                                           {"ok", false}, {"error", "timeout"}}});
  if (fails && holds(prompt, "неизвест")) {
    r["status"] = "failed";
    r["error"] = {{"text", "Провайдер не ответил вовремя: неизвестно, выполнено ли задание"},
                  {"code", "outcome_unknown"}};
    r["tried"] = tried;
    return;
  }
  if (fails) {
    r["status"] = "failed";
    r["error"] = {{"text", "Провайдер вернул ошибку: сервис перегружен, деньги не списаны"},
                  {"code", "provider_error"}};
    r["tried"] = tried;
    return;
  }
  r["status"] = "done";
  r["progress"] = 100;
  r["cost_usd"] = estimate.is_number() ? estimate : FakeJson(0);
  r["tried"] = FakeJson::array({{{"gateway", r.value("gateway", "")}, {"model", r.value("model", "")}, {"ok", true}}});
  const unsigned seed = unsigned(std::hash<std::string>{}(id) % 97);
  FakeJson files = FakeJson::array();
  auto add = [&](std::string bytes, std::string preview, const char* mime, const std::string& name, int w, int h) {
    const int n = int(job.files.size());
    FakeJson f{{"n", n},
               {"url", "/v1/media/jobs/" + id + "/files/" + std::to_string(n)},
               {"mime", mime},
               {"name", name},
               {"size", bytes.size()}};
    if (w > 0) f["width"] = w;
    if (h > 0) f["height"] = h;
    if (!preview.empty()) f["preview_url"] = "/v1/media/jobs/" + id + "/files/" + std::to_string(n) + "?preview=1";
    job.files.push_back(std::move(bytes));
    job.previews.push_back(std::move(preview));
    files.push_back(std::move(f));
    return &files.back();
  };
  if (mode == "audio.transcribe") {
    r["transcript"] = "Добрый день. Это запись встречи о запуске студии: картинки, видео и звук прямо в чате.";
    r["detected_language"] = "ru";
    FakeJson words = FakeJson::array();
    double t = 0.2;
    for (const char* w : {"Добрый", "день.", "Это", "запись", "встречи", "о", "запуске", "студии:", "картинки,",
                          "видео", "и", "звук", "прямо", "в", "чате."}) {
      words.push_back({{"start", std::round(t * 100) / 100}, {"word", w}});
      t += 0.45;
    }
    r["words"] = words;
  } else if (r.value("kind", "") == "audio") {
    const double seconds = mode == "audio.speech" ? 3.0 : 6.0;
    FakeJson* f = add(demoWav(seconds, mode == "audio.speech" ? 180 : 220 + seed), "", "audio/wav",
                      mode == "audio.speech" ? "ozvuchka.wav" : "pesnya.wav", 0, 0);
    (*f)["seconds"] = seconds;
    (*f)["bars"] = bars(seed);
  } else if (r.value("kind", "") == "video") {
    std::string clip = demoMp4(4);
    if (!clip.empty()) {
      FakeJson* f = add(std::move(clip), demoScene(320, 180, seed), "video/mp4", "video.mp4", 640, 360);
      (*f)["seconds"] = 4;
    }
  } else if (mode == "image.edit" && r["request"].value("source", FakeJson()).is_object()) {
    // The edit of an earlier result: the same picture, brighter and warmer.
    const FakeJson source = r["request"]["source"];
    std::string before;
    if (auto from = _jobs.find(source.value("job", "")); from != _jobs.end()) {
      const std::size_t n = source.value("n", FakeJson(0)).is_number() ? source["n"].get<std::size_t>() : 0;
      if (n < from->second.files.size()) before = from->second.files[n];
    }
    QImage image = QImage::fromData(QByteArray::fromStdString(before));
    if (image.isNull()) image = QImage::fromData(QByteArray::fromStdString(demoScene(768, 576, seed)));
    image = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const QRgb c = line[x];
        line[x] = qRgb(std::min(255, qRed(c) + 50), std::min(255, qGreen(c) + 25), qBlue(c) * 3 / 4);
      }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QByteArray small;
    QBuffer smallBuffer(&small);
    smallBuffer.open(QIODevice::WriteOnly);
    image.scaledToWidth(256, Qt::SmoothTransformation).save(&smallBuffer, "PNG");
    add(bytes.toStdString(), small.toStdString(), "image/png", "pravka.png", image.width(), image.height());
  } else {
    const FakeJson options = r["request"].value("options", FakeJson::object());
    int count = 1;
    if (options.value("n", FakeJson()).is_number()) count = std::clamp(options["n"].get<int>(), 1, 8);
    for (int n = 0; n < count; ++n)
      add(demoScene(768, 576, seed + unsigned(n) * 3), demoScene(256, 192, seed + unsigned(n) * 3), "image/png",
          "kartinka-" + std::to_string(n + 1) + ".png", 768, 576);
  }
  r["files"] = files;
}

Reply FakeMedia::cancelJob(const RecordedRequest& req) {
  std::lock_guard lock(_mu);
  const std::string id = pathSegment(req, 3);
  auto it = _jobs.find(id);
  if (it == _jobs.end()) return jsonReply(404, {{"detail", "not_found"}});
  FakeJson& r = it->second.record;
  const std::string status = r.value("status", "");
  if (status == "queued" || status == "running") {
    r["status"] = "canceled";
    r["tried"] = FakeJson::array();
    _plans.erase(id);
  }
  return jsonReply(200, r);
}

}  // namespace vtest
