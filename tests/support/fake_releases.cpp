#include "fake_releases.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <openssl/sha.h>
#include <stdexcept>

#include "fake_auth.h"
#include "fake_uploads.h"

namespace vtest {

namespace {

Reply rawReply(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

std::optional<long long> wholeNumber(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Runs a program, throwing with its output when it fails.
QByteArray run(const QString& program, const QStringList& arguments,
               const QString& workDir = QString()) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
  p.start(program, arguments);
  if (!p.waitForStarted(30000) || !p.waitForFinished(120000) ||
      p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    throw std::runtime_error((program + QLatin1Char(' ') + arguments.join(u' ') +
                              QStringLiteral(" failed: ") + QString::fromUtf8(p.readAll()))
                                 .toStdString());
  }
  return p.readAllStandardOutput();
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
  return f.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
    throw std::runtime_error("cannot write " + path.toStdString());
  }
}

}  // namespace

FakeReleases::FakeReleases(FakeServer& server, FakeAuth* auth) {
  auto latestRoute = [this](const RecordedRequest& req) { return latest(req); };
  auto downloadRoute = [this](const RecordedRequest& req) { return download(req); };
  if (auth) {
    auth->protectedRoute("GET", "/v1/app/latest",
                         [latestRoute](const RecordedRequest& r, const std::string&) {
                           return latestRoute(r);
                         });
    auth->protectedRoute("GET", "/v1/app/download/*",
                         [downloadRoute](const RecordedRequest& r, const std::string&) {
                           return downloadRoute(r);
                         });
  } else {
    server.route("GET", "/v1/app/latest", Handler(latestRoute));
    server.route("GET", "/v1/app/download/*", Handler(downloadRoute));
  }
}

void FakeReleases::setLatest(std::optional<nlohmann::ordered_json> record) {
  std::lock_guard lock(_mu);
  _record = std::move(record);
  _body.reset();
}

void FakeReleases::setLatestBody(std::string body, int status) {
  std::lock_guard lock(_mu);
  _body = std::make_pair(std::move(body), status);
}

std::vector<std::pair<std::string, std::string>> FakeReleases::latestAsked() const {
  std::lock_guard lock(_mu);
  return _latestAsked;
}

void FakeReleases::serveBuild(long long build, std::string bytes) {
  std::lock_guard lock(_mu);
  _builds[build] = std::make_shared<const std::string>(std::move(bytes));
}

void FakeReleases::tamper(Tamper how, long long other) {
  std::lock_guard lock(_mu);
  _tamper = how;
  _other = other;
}

std::vector<std::pair<std::string, std::string>> FakeReleases::downloadsAsked() const {
  std::lock_guard lock(_mu);
  return _downloadsAsked;
}

Reply FakeReleases::latest(const RecordedRequest& req) {
  std::lock_guard lock(_mu);
  _latestAsked.emplace_back(queryValue(req.query, "platform"), queryValue(req.query, "since"));
  if (_body) return rawReply(_body->second, _body->first);
  return rawReply(200, _record ? _record->dump() : "{}");
}

Reply FakeReleases::download(const RecordedRequest& req) {
  std::shared_ptr<const std::string> bytes;
  {
    std::lock_guard lock(_mu);
    _downloadsAsked.emplace_back(req.path, req.query);
    const auto build = wholeNumber(pathSegment(req, 3));
    const auto it = build ? _builds.find(_tamper == Tamper::otherBuild ? _other : *build)
                          : _builds.end();
    if (it == _builds.end()) return rawReply(404, R"({"detail":"not_found"})");
    bytes = it->second;
    if (_tamper == Tamper::cut) {
      bytes = std::make_shared<const std::string>(bytes->substr(0, bytes->size() / 2));
    } else if (_tamper == Tamper::alteredByte && !bytes->empty()) {
      std::string altered = *bytes;
      altered[altered.size() / 2] = char(altered[altered.size() / 2] ^ 0x01);
      bytes = std::make_shared<const std::string>(std::move(altered));
    }
  }
  Reply r;
  r.contentType = "application/octet-stream";
  r.sharedBody = std::move(bytes);
  r.ranged = true;
  r.etag = "\"release\"";
  return r;
}

OpensslReleaseKey::OpensslReleaseKey(std::string keyId) : _keyId(std::move(keyId)) {
  QTemporaryDir dir;
  dir.setAutoRemove(false);
  if (!dir.isValid()) throw std::runtime_error("no temporary folder");
  _dir = dir.path().toStdString();
  const QString key = dir.filePath(QStringLiteral("release.pem"));
  run(QStringLiteral("openssl"),
      {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
       QStringLiteral("-out"), key});
  // The DER public key is a fixed 12-byte header and the raw 32 bytes.
  const QByteArray der = run(QStringLiteral("openssl"),
                             {QStringLiteral("pkey"), QStringLiteral("-in"), key,
                              QStringLiteral("-pubout"), QStringLiteral("-outform"),
                              QStringLiteral("DER")});
  if (der.size() != 44) throw std::runtime_error("unexpected public key form");
  _public = QString::fromLatin1(der.right(32).toBase64());
}

OpensslReleaseKey::~OpensslReleaseKey() { QDir(QString::fromStdString(_dir)).removeRecursively(); }

QString OpensslReleaseKey::signBytes(const std::string& message) const {
  const QString dir = QString::fromStdString(_dir);
  const QString in = dir + QStringLiteral("/message");
  const QString out = dir + QStringLiteral("/signature");
  writeAll(in, QByteArray::fromStdString(message));
  run(QStringLiteral("openssl"),
      {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-inkey"),
       dir + QStringLiteral("/release.pem"), QStringLiteral("-rawin"), QStringLiteral("-in"), in,
       QStringLiteral("-out"), out});
  return QStringLiteral("ed25519:") + QString::fromStdString(_keyId) + QLatin1Char(':') +
         QString::fromLatin1(readAll(out).toBase64());
}

QString OpensslReleaseKey::signApp(long long build, const std::string& platform,
                                   const std::string& sha256Hex, long long size) const {
  // The release signer's text: context, product, platform, build, SHA-256, size.
  std::string lower = sha256Hex;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return signBytes("app-release1\nvelmora\n" + platform + "\n" + std::to_string(build) + "\n" +
                   lower + "\n" + std::to_string(size));
}

const OpensslReleaseKey& sharedReleaseKey() {
  static const OpensslReleaseKey key("t1");
  return key;
}

std::string zipFolder(const QString& parent, const QString& entry) {
  QTemporaryDir dir;
  if (!dir.isValid()) throw std::runtime_error("no temporary folder");
  const QString zip = dir.filePath(QStringLiteral("release.zip"));
  run(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y"), zip, entry},
      parent);
  return readAll(zip).toStdString();
}

}  // namespace vtest
