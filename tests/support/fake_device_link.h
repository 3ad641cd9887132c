#pragma once

// The device link of the local server: the WebSocket that the agent program
// keeps on "/v1/devices/connect". It checks the signed opening (an enrolment
// token, or the key a device was bound with), answers the hello with a
// welcome that binds the device to the server's own Ed25519 key, reports the
// hello and every answer, and sends the agent requests.

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/types.h>

#include "fake_link_front.h"
#include "fake_ws_server.h"

namespace vtest {

struct TlsOptions;

class FakeDeviceLink : public QObject {
  Q_OBJECT

 public:
  explicit FakeDeviceLink(const TlsOptions& tls, QObject* parent = nullptr);
  ~FakeDeviceLink() override;

  // "wss://127.0.0.1:PORT", the address an agent is installed with.
  QUrl url() const;
  QByteArray caPem() const;
  // "ed25519:" and the server's public key, URL-safe Base64 without padding.
  std::string serverKey() const;
  // An enrolment token the link takes (each enrols one new device). With a
  // machine id the device enrolled with it is that machine.
  void allowToken(const std::string& token, const std::string& machine = {});
  // Sends a request to the agent linked last; false when none is.
  bool send(const nlohmann::ordered_json& request);
  // Whether an agent is linked (its hello answered) now.
  bool linked() const;
  // The device id of the agent linked now ("" when none is).
  std::string linkedDevice() const;
  // Serves a release of the agent program at "/v1/agent/releases/NAME" on
  // the link's own host and port, signed by `sign` (the release signer's
  // "ed25519:ID:BASE64" of a text), and returns the update request that
  // names it.
  nlohmann::ordered_json publishRelease(const std::string& name, std::string bytes,
                                        const std::string& version,
                                        const std::function<std::string(const std::string&)>& sign);
  // A grants message signed by the server's key, and a wizard message, for
  // the agent linked last; false when none is.
  bool sendGrants(const std::vector<std::string>& names, bool ask);
  bool sendWizard(const std::string& action, const std::vector<std::string>& names);
  // The status messages the agents sent, in order.
  std::vector<nlohmann::ordered_json> statuses() const;

  // The Range header of each release download, in order.
  std::vector<std::string> releaseRanges() const;

  // One line per event: a refused opening, a hello, an answer.
  std::function<void(const std::string&)> report;
  // Every answer of the agent (a map with "id"), on the link's thread.
  std::function<void(const nlohmann::ordered_json& answer)> onAnswer;
  // An agent's hello was answered: its device id and the name it gave.
  std::function<void(const std::string& device, const std::string& name)> onHello;
  // What an agent says of itself: its hello's "info" (after onHello), then
  // each of its status messages. On the link's thread.
  std::function<void(const std::string& device, const nlohmann::ordered_json& report)> onReport;

 private:
  FakeWsServer::Admission admit(const FakeWsServer::Connection& c);
  QStringList onText(const QString& text);
  void tell(const std::string& line) const;

  FakeWsServer ws_;  // plain, behind the front
  std::unique_ptr<FakeLinkFront> front_;
  EVP_PKEY* key_ = nullptr;
  std::string publicKey_;
  std::map<std::string, std::string> tokens_;    // enrolment token to its machine id
  std::map<std::string, std::string> devices_;  // device id to its key
  std::map<std::size_t, std::string> admitted_;  // connection index to its device
  std::size_t welcomed_ = 0;                     // connections whose hello was answered
  std::vector<nlohmann::ordered_json> statuses_;
  std::int64_t lastTs_ = 0;                       // of the grants messages sent
};

}  // namespace vtest
