#pragma once

// The assistant's voice talk on the fake server:
//   GET  /v1/assistant/live          {"available", "provider"} or a reason
//                                    ("consent" until live voice is switched on)
//   POST /v1/assistant/live/ticket   a one-time ticket
//   WS   /v1/assistant/live/socket?ticket=T&lang=L&rate=24000   a scripted live
//        talk: "ready", "state", the user's and the assistant's transcripts,
//        24 kHz reply PCM in odd-length frames, "clear" on "interrupt",
//        "provider_error" for a provider without a key; a second talk closes
//        the first with 4409
//   POST /v1/assistant/hear          the scripted recognition
//   POST /v1/assistant/say           a reply turn streamed through FakeTurns
// Each phrase the microphone brings (voice, then 0.8 s of quiet) gets the
// next scripted exchange. The sockets live on the server's event loop.

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_auth.h"
#include "fake_server.h"

class QWebSocket;
class QWebSocketServer;
class QTimer;

namespace vtest {

class FakeTurns;

class FakeLive : public QObject {
  Q_OBJECT

 public:
  using J = nlohmann::ordered_json;
  static constexpr const char* kStatus = "GET /v1/assistant/live";
  static constexpr const char* kTicket = "POST /v1/assistant/live/ticket";

  // `settings` gives the assistant's settings as now saved.
  FakeLive(FakeAuth& auth, FakeTurns& turns, std::function<J()> settings, QObject* parent = nullptr);
  ~FakeLive() override;

  // The status answered whatever the settings say; null: from the settings.
  void setStatus(J status);
  // Providers that answer "provider_error" "no_key" when switched to.
  void setUnready(std::set<std::string> providers);
  // What each heard phrase and its reply say, in turn.
  struct Exchange {
    std::string heard, reply;
  };
  void setScript(std::vector<Exchange> script);
  // The reply's PCM of a text (24 kHz mono s16le); espeak-ng unless set.
  std::function<std::string(const std::string& text)> voice;
  // Each phrase said through POST /v1/assistant/say and its reply, on the
  // server's thread (the demo adds both to the assistant's chat).
  std::function<void(const std::string& said, const std::string& reply)> onSaid;
  // The texts each socket sent, in order, and the tickets used.
  std::vector<std::string> received() const;
  int talks() const;

 private:
  struct Talk;
  int admit(const RecordedRequest& r);
  void onConnection();
  void onText(Talk& t, const QString& text);
  void onAudio(Talk& t, const QByteArray& pcm);
  void answer(Talk& t);
  void sendReply(Talk& t, const std::string& pcm, const std::string& text, int generation);
  static void send(Talk& t, const J& message);

  FakeAuth& _auth;
  FakeTurns& _turns;
  std::function<J()> _settings;
  QWebSocketServer* _sockets = nullptr;
  mutable std::mutex _mu;
  J _status;
  std::set<std::string> _tickets, _unready{"xai"};
  std::vector<Exchange> _script;
  std::size_t _next = 0;
  int _made = 0;
  std::vector<std::unique_ptr<Talk>> _talks;
  std::vector<std::string> _received;
};

// 16-bit mono PCM of a WAV file, resampled to 24 kHz; empty when it is not one.
std::string wavToLivePcm(const std::string& wav);

}  // namespace vtest
