#include "fake_live.h"

#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "fake_reply.h"
#include "fake_tts.h"
#include "fake_turns.h"

namespace vtest {

namespace {

constexpr int kRate = 24000;
constexpr int kFrame = 4801;  // odd on purpose: a sample is split across frames
constexpr double kVoiced = -42;  // dBFS

std::string randomHex(int bytes) {
  static std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < bytes; ++i) {
    const auto v = unsigned(rng() & 0xff);
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

double dbfs(const QByteArray& pcm) {
  const qsizetype n = pcm.size() / 2;
  if (n == 0) return -160;
  double sum = 0;
  for (qsizetype i = 0; i < n; ++i) {
    qint16 v;
    std::memcpy(&v, pcm.constData() + 2 * i, 2);
    sum += double(v) * v;
  }
  const double r = std::sqrt(sum / double(n)) / 32768.0;
  return r <= 0 ? -160 : 20 * std::log10(r);
}

}  // namespace

std::string wavToLivePcm(const std::string& wav) {
  if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) return {};
  std::size_t at = 12;
  int rate = 0, channels = 0, bits = 0;
  std::string data;
  while (at + 8 <= wav.size()) {
    const std::string id = wav.substr(at, 4);
    quint32 size;
    std::memcpy(&size, wav.data() + at + 4, 4);
    const std::size_t body = at + 8;
    const std::size_t len = std::min<std::size_t>(size, wav.size() - body);
    if (id == "fmt " && len >= 16) {
      quint16 ch, bps;
      quint32 r;
      std::memcpy(&ch, wav.data() + body + 2, 2);
      std::memcpy(&r, wav.data() + body + 4, 4);
      std::memcpy(&bps, wav.data() + body + 14, 2);
      channels = ch;
      rate = int(r);
      bits = bps;
    } else if (id == "data") {
      data = wav.substr(body, len);
    }
    at = body + len + (len & 1);
  }
  if (bits != 16 || channels < 1 || rate < 8000 || rate > 192000 || data.empty()) return {};
  const std::size_t frames = data.size() / (2 * std::size_t(channels));
  auto sample = [&](std::size_t i) {
    qint16 v;
    std::memcpy(&v, data.data() + 2 * i * std::size_t(channels), 2);
    return double(v);
  };
  const std::size_t out = frames * std::size_t(kRate) / std::size_t(rate);
  std::string pcm(out * 2, '\0');
  for (std::size_t k = 0; k < out; ++k) {
    const double pos = double(k) * rate / kRate;
    const auto i = std::size_t(pos);
    const double f = pos - double(i);
    const double a = sample(std::min(i, frames - 1)), b = sample(std::min(i + 1, frames - 1));
    const auto v = qint16(std::lround(a + (b - a) * f));
    std::memcpy(pcm.data() + 2 * k, &v, 2);
  }
  return pcm;
}

struct FakeLive::Talk {
  QPointer<QWebSocket> ws;
  std::string provider = "gemini";
  bool muted = false;
  int generation = 0;  // an interrupt or a new phrase drops older replies
  double voiced = 0, quiet = 0;  // ms
  bool busy = false;
  std::vector<QTimer*> timers;
};

FakeLive::FakeLive(FakeAuth& auth, FakeTurns& turns, std::function<J()> settings, QObject* parent)
    : QObject(parent), _auth(auth), _turns(turns), _settings(std::move(settings)) {
  _script = {
      {"Какая завтра погода в Москве?",
       "Завтра в Москве около плюс трёх и облачно, после обеда возможен мокрый снег. Зонт пригодится."},
      {"Напомни вечером позвонить маме",
       "Хорошо, напомню сегодня в семь вечера позвонить маме."},
      {"Что у меня завтра в календаре?",
       "Завтра в десять созвон с заказчиком, а в три — стоматолог. Больше ничего."},
  };
  voice = [](const std::string& text) {
    auto wav = espeakWav(text, "f");
    return wav ? wavToLivePcm(*wav) : std::string(kRate, '\0');
  };
  _sockets = new QWebSocketServer(QStringLiteral("fake-live"), QWebSocketServer::NonSecureMode, this);
  connect(_sockets, &QWebSocketServer::newConnection, this, &FakeLive::onConnection);
  auth.server().takeWebSockets("/v1/assistant/live/socket", _sockets,
                               [this](const RecordedRequest& r) { return admit(r); });

  auth.protectedRoute("GET", "/v1/assistant/live", [this](const RecordedRequest&, const std::string&) {
    J status;
    {
      std::lock_guard lock(_mu);
      status = _status;
    }
    if (!status.is_null()) return jsonReply(200, status);
    const J s = _settings ? _settings() : J::object();
    if (!s.is_object() || s.value("live_voice", false) != true)
      return jsonReply(200, {{"available", false}, {"reason", "consent"}});
    std::string provider = s.value("live_provider", std::string("auto"));
    if (provider == "auto") provider = "gemini";
    return jsonReply(200, {{"available", true}, {"provider", provider}, {"minutes_left", 55}});
  });
  auth.protectedRoute("POST", "/v1/assistant/live/ticket", [this](const RecordedRequest&, const std::string&) {
    const std::string ticket = "lt-" + randomHex(16);
    std::lock_guard lock(_mu);
    _tickets.insert(ticket);
    return jsonReply(200, {{"ticket", ticket}, {"expires_in", 60}});
  });
  auth.protectedRoute("POST", "/v1/assistant/hear", [this](const RecordedRequest& r, const std::string&) {
    if (r.body.size() < 16) return jsonReply(200, {{"text", ""}});
    std::lock_guard lock(_mu);
    const Exchange& e = _script[_next % _script.size()];
    return jsonReply(200, {{"text", e.heard}, {"seconds", 2}});
  });
  auth.protectedRoute("POST", "/v1/assistant/say", [this](const RecordedRequest& r, const std::string&) {
    const J body = J::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("text") || !body["text"].is_string())
      return jsonReply(422, {{"detail", "bad_text"}});
    std::string reply, turn;
    {
      std::lock_guard lock(_mu);
      reply = _script[_next % _script.size()].reply;
      ++_next;
      turn = "say-" + std::to_string(++_made);
    }
    std::vector<SseEvent> events;
    std::string piece;
    for (std::size_t i = 0; i < reply.size();) {
      const std::size_t space = reply.find(' ', i);
      const std::size_t end = space == std::string::npos ? reply.size() : space + 1;
      events.push_back(FakeTurns::event("delta", {{"text", reply.substr(i, end - i)}}, std::chrono::milliseconds(60)));
      i = end;
    }
    events.push_back(FakeTurns::event("end", {{"status", "completed"}}));
    if (onSaid) onSaid(body["text"].get<std::string>(), reply);
    _turns.setRecord(turn, {{"id", turn}, {"status", "running"}});
    _turns.script(turn, {FakeTurns::play(std::move(events))});
    return jsonReply(200, {{"message", {{"id", body.value("id", std::string("m"))}}}, {"turn", {{"id", turn}}}});
  });
}

FakeLive::~FakeLive() {
  _auth.server().releaseWebSockets(_sockets);
  for (auto& t : _talks)
    if (t->ws) {
      t->ws->disconnect(this);
      t->ws->abort();
    }
}

void FakeLive::setStatus(J status) {
  std::lock_guard lock(_mu);
  _status = std::move(status);
}

void FakeLive::setUnready(std::set<std::string> providers) {
  std::lock_guard lock(_mu);
  _unready = std::move(providers);
}

void FakeLive::setScript(std::vector<Exchange> script) {
  std::lock_guard lock(_mu);
  if (!script.empty()) _script = std::move(script);
  _next = 0;
}

std::vector<std::string> FakeLive::received() const {
  std::lock_guard lock(_mu);
  return _received;
}

int FakeLive::talks() const {
  std::lock_guard lock(_mu);
  return int(_talks.size());
}

int FakeLive::admit(const RecordedRequest& r) {
  if (r.path != "/v1/assistant/live/socket") return 404;
  const QUrlQuery q(QString::fromStdString(r.query));
  const std::string ticket = q.queryItemValue(QStringLiteral("ticket"), QUrl::FullyDecoded).toStdString();
  std::lock_guard lock(_mu);
  // One use per ticket.
  return _tickets.erase(ticket) ? 0 : 403;
}

void FakeLive::send(Talk& t, const J& message) {
  if (t.ws) t.ws->sendTextMessage(QString::fromStdString(message.dump()));
}

void FakeLive::onConnection() {
  while (QWebSocket* ws = _sockets->nextPendingConnection()) {
    ws->setParent(this);
    // A second talk takes over: the first hears 4409.
    for (auto& old : _talks)
      if (old->ws && old->ws->state() == QAbstractSocket::ConnectedState)
        old->ws->close(QWebSocketProtocol::CloseCode(4409), QStringLiteral("replaced"));
    auto talk = std::make_unique<Talk>();
    Talk* t = talk.get();
    t->ws = ws;
    {
      std::lock_guard lock(_mu);
      const J s = _settings ? _settings() : J::object();
      const std::string p = s.is_object() ? s.value("live_provider", std::string("auto")) : "auto";
      t->provider = p == "auto" ? "gemini" : p;
      _talks.push_back(std::move(talk));
    }
    connect(ws, &QWebSocket::textMessageReceived, this, [this, t](const QString& text) { onText(*t, text); });
    connect(ws, &QWebSocket::binaryMessageReceived, this, [this, t](const QByteArray& pcm) { onAudio(*t, pcm); });
    connect(ws, &QWebSocket::disconnected, this, [t] {
      ++t->generation;
      for (QTimer* timer : t->timers) timer->stop();
    });
    send(*t, {{"type", "ready"}, {"provider", t->provider}, {"voice", "auto"}, {"max_seconds", 1800}});
    send(*t, {{"type", "state"}, {"v", "listening"}});
  }
}

void FakeLive::onText(Talk& t, const QString& text) {
  {
    std::lock_guard lock(_mu);
    _received.push_back(text.toStdString());
  }
  const J m = J::parse(text.toStdString(), nullptr, false);
  if (!m.is_object()) return;
  const std::string type = m.value("type", std::string());
  if (type == "mute") {
    t.muted = m.value("on", false);
  } else if (type == "interrupt") {
    ++t.generation;
    t.busy = false;
    send(t, {{"type", "clear"}});
    send(t, {{"type", "state"}, {"v", "listening"}});
  } else if (type == "switch_provider") {
    const std::string p = m.value("provider", std::string());
    bool unready;
    {
      std::lock_guard lock(_mu);
      unready = _unready.count(p) > 0;
    }
    if (unready) {
      send(t, {{"type", "provider_error"}, {"provider", p}, {"reason", "no_key"}});
    } else {
      t.provider = p;
      send(t, {{"type", "ready"}, {"provider", p}, {"voice", "auto"}, {"max_seconds", 1800}});
    }
  } else if (type == "stop") {
    if (t.ws) t.ws->close(QWebSocketProtocol::CloseCodeNormal);
  }
}

void FakeLive::onAudio(Talk& t, const QByteArray& pcm) {
  if (t.muted || t.busy) return;
  const double ms = double(pcm.size() / 2) * 1000.0 / kRate;
  if (dbfs(pcm) > kVoiced) {
    t.voiced += ms;
    t.quiet = 0;
  } else if (t.voiced > 0) {
    t.quiet += ms;
  }
  if (t.voiced >= 300 && t.quiet >= 800) {
    t.voiced = t.quiet = 0;
    answer(t);
  }
}

void FakeLive::answer(Talk& t) {
  Exchange e;
  {
    std::lock_guard lock(_mu);
    e = _script[_next % _script.size()];
    ++_next;
  }
  t.busy = true;
  const int gen = ++t.generation;
  // The user's words as they are recognised, then the whole line.
  std::string partial;
  std::size_t words = 0;
  for (std::size_t i = 0; i <= e.heard.size(); ++i)
    if (i == e.heard.size() || e.heard[i] == ' ') {
      if (++words % 2 == 0 && i < e.heard.size())
        send(t, {{"type", "transcript"}, {"role", "user"}, {"text", e.heard.substr(0, i)}, {"final", false}});
    }
  send(t, {{"type", "transcript"}, {"role", "user"}, {"text", e.heard}, {"final", true}});
  send(t, {{"type", "state"}, {"v", "thinking"}});
  QPointer<FakeLive> self(this);
  Talk* talk = &t;
  auto make = voice;
  std::thread([self, talk, gen, make, text = e.reply] {
    std::string pcm = make ? make(text) : std::string();
    QMetaObject::invokeMethod(
        self.data(),
        [self, talk, gen, pcm = std::move(pcm), text] {
          if (self) self->sendReply(*talk, pcm, text, gen);
        },
        Qt::QueuedConnection);
  }).detach();
}

void FakeLive::sendReply(Talk& t, const std::string& pcm, const std::string& text, int generation) {
  if (t.generation != generation || !t.ws) return;
  send(t, {{"type", "state"}, {"v", "speaking"}});
  send(t, {{"type", "transcript"}, {"role", "assistant"}, {"text", text}, {"final", true}});
  // Paced a little faster than real time, so the player always has audio queued.
  auto* timer = new QTimer(this);
  t.timers.push_back(timer);
  auto at = std::make_shared<std::size_t>(0);
  Talk* talk = &t;
  connect(timer, &QTimer::timeout, this, [this, talk, timer, at, pcm, generation] {
    if (talk->generation != generation || !talk->ws) {
      timer->stop();
      return;
    }
    for (int i = 0; i < 2 && *at < pcm.size(); ++i) {
      const std::size_t n = std::min<std::size_t>(kFrame, pcm.size() - *at);
      talk->ws->sendBinaryMessage(QByteArray(pcm.data() + *at, qsizetype(n)));
      *at += n;
    }
    if (*at >= pcm.size()) {
      timer->stop();
      const double seconds = double(pcm.size()) / (2.0 * kRate);
      QTimer::singleShot(int(seconds * 400) + 300, this, [this, talk, generation] {
        if (talk->generation != generation || !talk->ws) return;
        talk->busy = false;
        send(*talk, {{"type", "state"}, {"v", "listening"}});
      });
    }
  });
  timer->start(150);
}

}  // namespace vtest
