#include "fake_device_link.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <QCryptographicHash>
#include <QDateTime>

#include <algorithm>
#include <stdexcept>

#include "fake_server.h"

namespace vtest {

namespace {

// The opening's signed text: this label, then mode, identity, time, nonce
// and hardware id, one per line.
constexpr const char* kAuthLabel = "velmora-devlink-v02";
constexpr int kProtocol = 2;
constexpr qint64 kWindow = 300;  // seconds an opening's time may be off

std::string b64url(const unsigned char* data, std::size_t n) {
  return QByteArray(reinterpret_cast<const char*>(data), qsizetype(n))
      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
      .toStdString();
}

// "ed25519:" and Base64 in any of the common alphabets, of `size` bytes.
QByteArray ed25519Bytes(const QByteArray& text, qsizetype size) {
  if (!text.startsWith("ed25519:")) return {};
  const QByteArray body = text.mid(8);
  for (auto opts : {QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals,
                    QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals}) {
    auto decoded = QByteArray::fromBase64Encoding(body, opts | QByteArray::AbortOnBase64DecodingErrors);
    if (decoded && decoded.decoded.size() == size) return decoded.decoded;
  }
  return {};
}

bool verify(const QByteArray& pub, const std::string& text, const QByteArray& sig) {
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(pub.constData()),
      std::size_t(pub.size()));
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok =
      ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.constData()),
                       std::size_t(sig.size()),
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

std::string sha256Hex(const QByteArray& data) {
  return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString();
}

std::string cut(std::string text, std::size_t n) {
  if (text.size() > n) text = text.substr(0, n) + "…";
  return text;
}

}  // namespace

FakeDeviceLink::FakeDeviceLink(const TlsOptions& tls, QObject* parent)
    : QObject(parent), ws_(this), front_(std::make_unique<FakeLinkFront>(tls.hostName, ws_.port())) {
  key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!key_) throw std::runtime_error("FakeDeviceLink: no Ed25519 key");
  unsigned char raw[32];
  std::size_t n = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key_, raw, &n) != 1 || n != 32)
    throw std::runtime_error("FakeDeviceLink: no public key");
  publicKey_ = "ed25519:" + b64url(raw, n);
  ws_.setConnectionHandler([this](const FakeWsServer::Connection& c) { return admit(c); });
  ws_.setTextHandler([this](const QString& text) { return onText(text); });
}

FakeDeviceLink::~FakeDeviceLink() { EVP_PKEY_free(key_); }

QUrl FakeDeviceLink::url() const {
  return QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(front_->port()));
}

QByteArray FakeDeviceLink::caPem() const { return QByteArray::fromStdString(front_->caPem()); }

nlohmann::ordered_json FakeDeviceLink::publishRelease(
    const std::string& name, std::string bytes, const std::string& version,
    const std::function<std::string(const std::string&)>& sign) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string sha;
  for (unsigned i = 0; i < n; ++i) {
    sha += hex[digest[i] >> 4];
    sha += hex[digest[i] & 15];
  }
  const std::string size = std::to_string(bytes.size());
  const std::string target = "/v1/agent/releases/" + name;
  front_->serve(target, std::move(bytes));
  const std::string text = "agent-release1\n" + version + "\n" + name + "\n" + sha + "\n" + size;
  return {{"op", "update"},
          {"url", "https://127.0.0.1:" + std::to_string(front_->port()) + target},
          {"sha256", sha},
          {"version", version},
          {"sig", sign(text)}};
}

std::vector<std::string> FakeDeviceLink::releaseRanges() const { return front_->fileRanges(); }

std::string FakeDeviceLink::serverKey() const { return publicKey_; }

bool FakeDeviceLink::sendGrants(const std::vector<std::string>& names, bool ask) {
  if (!linked()) return false;
  const std::string device = admitted_[ws_.connections().size() - 1];
  // Later than every message before, so that the agent's floor lets it in.
  const std::int64_t ts = std::max<std::int64_t>(QDateTime::currentSecsSinceEpoch(), lastTs_ + 1);
  lastTs_ = ts;
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  std::string text = "velmora-grants-v1-srv\n" + QString::fromStdString(device).toLower().toStdString() +
                     "\n" + std::to_string(ts) + "\n";
  for (std::size_t i = 0; i < sorted.size(); ++i) text += (i ? "," : "") + sorted[i];
  unsigned char sig[64];
  std::size_t n = sizeof sig;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_) == 1 &&
                  EVP_DigestSign(ctx, sig, &n, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return false;
  return send({{"type", "grants"}, {"grants", names}, {"ts", ts},
               {"sig", "ed25519:" + b64url(sig, n)}, {"ask", ask}});
}

bool FakeDeviceLink::sendWizard(const std::string& action, const std::vector<std::string>& names) {
  return send({{"type", "wizard"}, {"action", action}, {"names", names}});
}

std::vector<nlohmann::ordered_json> FakeDeviceLink::statuses() const { return statuses_; }

void FakeDeviceLink::allowToken(const std::string& token, const std::string& machine) {
  tokens_[token] = machine;
}

bool FakeDeviceLink::linked() const {
  const auto& all = ws_.connections();
  return !all.empty() && all.back().open && welcomed_ == all.size();
}

std::string FakeDeviceLink::linkedDevice() const {
  if (!linked()) return {};
  const auto it = admitted_.find(ws_.connections().size() - 1);
  return it == admitted_.end() ? std::string() : it->second;
}

bool FakeDeviceLink::send(const nlohmann::ordered_json& request) {
  if (!linked()) return false;
  ws_.sendText(QString::fromStdString(request.dump()));
  return true;
}

void FakeDeviceLink::tell(const std::string& line) const {
  if (report) report(line);
}

FakeWsServer::Admission FakeDeviceLink::admit(const FakeWsServer::Connection& c) {
  const std::size_t index = ws_.connections().size() - 1;
  const auto refuse = [this](const std::string& why) {
    tell("agent refused: " + why);
    return FakeWsServer::reject(4401, QString::fromStdString(why));
  };
  if (c.path() != "/v1/devices/connect") return refuse("no such path " + c.path().toStdString());
  const QByteArray auth = c.header("Authorization");
  const QByteArray pub = ed25519Bytes(c.header("X-Agent-Pubkey"), 32);
  const QByteArray sig = ed25519Bytes(c.header("X-Agent-Signature"), 64);
  const QByteArray ts = c.header("X-Agent-Timestamp");
  if (pub.isEmpty() || sig.isEmpty()) return refuse("no signed opening");
  bool number = false;
  const qint64 at = ts.toLongLong(&number);
  if (!number || std::llabs(at - QDateTime::currentSecsSinceEpoch()) > kWindow)
    return refuse("the opening's time is off");
  std::string mode, identity, device;
  const std::string key = c.header("X-Agent-Pubkey").toStdString();
  if (auth.startsWith("Bearer ")) {
    const std::string token = auth.mid(7).toStdString();
    const auto it = tokens_.find(token);
    if (it == tokens_.end()) return refuse("unknown enrolment token");
    mode = "enroll";
    identity = sha256Hex(auth.mid(7));
    device = it->second.empty() ? "dev-" + sha256Hex(pub).substr(0, 12) : it->second;
  } else if (auth.startsWith("AgentKey ")) {
    device = auth.mid(9).toLower().toStdString();
    const auto it = devices_.find(device);
    if (it == devices_.end() || ed25519Bytes(QByteArray::fromStdString(it->second), 32) != pub)
      return refuse("unknown device " + device);
    mode = "connect";
    identity = device;
  } else {
    return refuse("no credentials");
  }
  const std::string text = std::string(kAuthLabel) + "\n" + mode + "\n" + identity + "\n" +
                           ts.toStdString() + "\n" + c.header("X-Agent-Nonce").toStdString() +
                           "\n" + c.header("X-Agent-Hardware").toStdString();
  if (!verify(pub, text, sig)) return refuse("bad signature");
  if (mode == "enroll") devices_[device] = key;
  admitted_[index] = device;
  return {};
}

QStringList FakeDeviceLink::onText(const QString& text) {
  const auto& all = ws_.connections();
  const std::size_t index = all.size() - 1;
  const auto msg = nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
  if (all[index].texts.size() == 1) {
    const std::string device = admitted_[index];
    std::string folders;
    if (msg.is_object() && msg.contains("folders") && msg["folders"].is_array()) {
      for (const auto& f : msg["folders"]) {
        if (!f.is_object() || !f.contains("alias") || !f["alias"].is_string()) continue;
        folders += (folders.empty() ? "" : ", ") + f["alias"].get<std::string>();
      }
    }
    std::string name;
    if (msg.is_object() && msg.contains("info") && msg["info"].is_object() &&
        msg["info"].contains("name") && msg["info"]["name"].is_string())
      name = msg["info"]["name"].get<std::string>();
    tell("agent hello: device " + device + ", name \"" + name + "\", folders " +
         (folders.empty() ? "none" : folders));
    welcomed_ = all.size();
    if (onHello) onHello(device, name);
    if (onReport && msg.is_object() && msg.contains("info") && msg["info"].is_object()) onReport(device, msg["info"]);
    const nlohmann::ordered_json welcome{{"type", "welcome"},    {"protocol", kProtocol},
                                         {"device", device},     {"key_bound", true},
                                         {"server_pubkey", publicKey_}};
    return {QString::fromStdString(welcome.dump())};
  }
  if (msg.is_object() && msg.value("type", "") == "status") {
    statuses_.push_back(msg);
    tell("agent status: " + cut(msg.dump(), 4000));
    if (onReport) onReport(admitted_[index], msg);
  }
  if (msg.is_object() && msg.contains("id") && (msg.contains("ok") || msg.contains("chunk"))) {
    tell("agent answer: " + cut(msg.dump(), 400));
    if (onAnswer) onAnswer(msg);
  }
  return {};
}

}  // namespace vtest
