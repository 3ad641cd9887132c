#pragma once

// The client of one server address for one signed-in user: JSON calls with
// auth, request signing and clock sync, token renewal and sign-out.

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "api/api_error.h"
#include "api/device_proof.h"
#include "core/json.h"
#include "net/http_client.h"
#include "platform/async.h"
#include "api/transfer_types.h"

// The outcome of one token renewal.
enum class Renewed { yes, none, refused, offline };

// What a child window's lender answers: a fresh access token and how it went.
struct LendRecord {
  std::optional<QString> access{};
  Renewed how = Renewed::offline;
};

using HttpClientFactory = std::function<std::shared_ptr<net::HttpTransport>()>;

// The default factories; they make routed clients once the route exists.
std::shared_ptr<net::HttpTransport> createDefaultHttpClient();
std::shared_ptr<net::HttpTransport> createDefaultStreamClient();

struct ApiPeer;

namespace platform {
class Secrets;
}

struct ApiOptions {
  std::shared_ptr<net::HttpTransport> client{};
  std::shared_ptr<DeviceProof> deviceProof{};
  HttpClientFactory pieceClient{};
  std::shared_ptr<net::HttpTransport> stream{};
  HttpClientFactory streamClient{};
  std::optional<std::chrono::milliseconds> streamSilence{};
};

// ---- sign-in answers: second factor and passkey QR (login/api_login.cpp) ----

// One QR code of a passkey flow, as the server sends it: the client paints
// the module matrix and never encodes one.
struct PasskeyQr {
  QString qrId;
  QString initiatorToken;
  QString link;       // "qr_url"; empty when absent
  int size = 0;       // modules per side
  QString modules;    // size * size of "1" (dark) and "0" (light), row after row

  // Throws FormatError("qr") for a record it cannot paint.
  static PasskeyQr fromJson(const Json& answer);
};

// The passkey part of a login answer.
struct PasskeyChallenge {
  std::optional<PasskeyQr> qr;

  // Reads the whole login answer; throws FormatError("passkey") or ("qr").
  static PasskeyChallenge fromJson(const Json& answer);
};

// A login answer that asks for a second step: the ticket, and the challenge
// for a passkey (none for a code).
struct SecondFactor {
  QString ticket;
  std::optional<PasskeyChallenge> passkey;
};

// One poll of a passkey QR code: the status and the remaining lifetime.
struct PasskeyPoll {
  QString status;
  std::optional<qint64> expiresIn;
};

// A second factor, or none for a token answer; throws FormatError
// ("second factor", "login reply", "passkey", "qr").
std::optional<SecondFactor> parseSecondFactor(const Json& answer);
// The Russian text of a passkey or second-factor failure.
QString passkeyError(std::exception_ptr error);

// ---- end of sign-in answers ----

class Api : public std::enable_shared_from_this<Api> {
 public:
  static constexpr const char* kCookieMarker = "__httponly_cookie__";

  // `secrets` keep the session's tokens, reveal keys and device keys; the
  // process's in the app, a test's own in a test. Required.
  Api(const QString& serverAddress, std::shared_ptr<platform::Secrets> secrets, ApiOptions options = {});
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  // Fields, in the order of the server client core.
  QString server;
  std::optional<QString> accessToken;
  std::shared_ptr<net::HttpTransport> client;
  HttpClientFactory pieceClient;
  std::shared_ptr<net::HttpTransport> stream;
  HttpClientFactory streamClient;
  std::shared_ptr<DeviceProof> deviceProof;
  std::function<void()> onSessionLost;
  std::function<void(const QString& path)> onShareClosed;
  bool renewOffline = false;
  std::function<QCoro::Task<LendRecord>(std::optional<QString> stale)> lendAccess;
  std::chrono::milliseconds streamSilence{45000};
  // Limit of one JSON call, sending and reading together.
  std::chrono::milliseconds callTimeout{45000};
  // No real answer read whole (JSON, error bodies, download pieces) comes
  // near this.
  static constexpr qint64 kAnswerLimit = 64 * 1024 * 1024;
  qint64 answerLimit = kAnswerLimit;
  // One request's way through 401 answers.
  struct Retry401 {
    bool skewRetried = false;
    bool renewed = false;
    // The access token the request went out with (none included), where the
    // caller keeps it (`sentKnown`): a 401 to a token that was renewed
    // meanwhile, or to no token while one came, goes again without renewing.
    std::optional<QString> sentWith;
    bool sentKnown = false;
  };

  // Completes with the decoded JSON of a 2xx answer, or null for an empty
  // body; throws ApiError, net::HttpError or a JSON format error. Firing
  // `abort` ends the request in flight with net::HttpError (Aborted).
  QCoro::Task<Json> call(QString method, QString path, std::optional<Json> body = std::nullopt,
                         std::shared_ptr<net::AbortTrigger> abort = {});
  static QString errorDetail(const QByteArray& body, int status);
  static std::optional<Json> errorExtra(const QByteArray& body);
  quint64 authGeneration() const { return _authGen; }
  // The secrets this session was made with.
  const std::shared_ptr<platform::Secrets>& secrets() const { return _secrets; }
  bool isClosed() const { return _closed; }

  // Sign-in tokens and renewal.
  QCoro::Task<Renewed> renew();
  QCoro::Task<bool> refresh();
  QCoro::Task<bool> hasSession();
  QCoro::Task<> logout();
  QCoro::Task<> forgetAuth();
  // POST /v1/auth/password with the current and the new password.
  QCoro::Task<> changePassword(QString current, QString next);
  // A sign-in on this object: new generation, open again, the given token.
  void signedIn(const QString& access);
  // Ends the Api for good, as its last owner's going does: requests in
  // flight on the clients it made (not those handed in through ApiOptions)
  // fail with ClientClosed before it returns; later calls fail at once.
  void close();

  // A whole answer of an auth post.
  struct Answer {
    int status = 0;
    net::HttpHeaders headers{};
    QByteArray body{};
  };

 private:
  bool _ownsStream = false;
  // The clients it made and its factories make; shared with the factories.
  struct Made;
  std::shared_ptr<Made> _made;
  // After a 401 whose body is `text`: the clock is resynced once (for a
  // "device_clock_skew"), then the session renewed once (unless `mayRenew`
  // is false); true when the request should go again. `renew` stands in for
  // the plain renewal.
  QCoro::Task<bool> _again401(QByteArray text, net::HttpHeaders headers, quint64 gen,
                              Retry401* state, bool mayRenew = true,
                              std::function<QCoro::Task<bool>()> renew = {});
  // The whole body, at most `limit` bytes; FormatError beyond.
  static QCoro::Task<QByteArray> _readAnswer(net::HttpResponse& res, qint64 limit);

  net::HttpHeaders _headersFor(const QString& method, const QString& path, bool json = false);
  QUrl _uri(const QString& path) const;
  // Points the request at `path` on the server, its escapes kept to the wire.
  void _aim(net::HttpRequest& request, const QString& path) const;
  // A signed one-request transfer to `path`: no redirects, within transferTimeout.
  net::HttpRequest _transferRequest(const QString& method, const QString& path);
  void _requireAuth(quint64 generation) const;
  QCoro::Task<bool> _refreshFor(quint64 generation);
  static QString _extractRefreshMarker(const Json& answer);
  QCoro::Task<> _saveRefresh(std::optional<QString> marker);
  QCoro::Task<std::optional<QString>> _refreshToken();
  QCoro::Task<Answer> _authPost(QString path, Json body, std::chrono::milliseconds limit,
                                net::HttpHeaders headers = {});
  static bool _refusedSession(const Answer& answer);
  void _syncServerTime(const net::HttpHeaders& headers, const std::optional<Json>& body);

  friend struct ApiPeer;
  class MediaUse;

  QCoro::Task<Renewed> _renewTask(quint64 gen);
  QCoro::Task<Renewed> _renewMain(quint64 gen);
  // One refresh request with `token`; a refusal deletes nothing.
  QCoro::Task<Renewed> _renewWith(quint64 gen, QString token);
  QCoro::Task<Renewed> _renewChild(quint64 gen);
  QCoro::Task<bool> _logoutTask();
  QCoro::Task<Answer> _send(net::HttpRequest request, std::chrono::milliseconds limit);
  bool _stale(quint64 gen) const { return _closed || _authGen != gen; }
  // Cookies of the refresh credential in cookie mode: kept in the secure
  // store, never in a plain file.
  QCoro::Task<> _keepCookies(const net::HttpHeaders& headers);
  QCoro::Task<std::optional<QString>> _cookieHeader();

  std::shared_ptr<platform::Secrets> _secrets;
  quint64 _authGen = 0;
  bool _closed = false;
  // The Authorization value of the token it was made for.
  QString _bearerFor;
  QByteArray _bearer;
  // Where _aim pointed the last request, and for which server and path.
  struct Aimed {
    QString server;
    QString path;
    QUrl url;
    QByteArray target;
  };
  mutable Aimed _aimed;
  // Whether a shared Api is still there when a call resumes: a call that
  // outlives every owner ends as a closed session without touching it.
  class Presence {
   public:
    explicit Presence(const Api& api) : _weak(api.weak_from_this()), _shared(!_weak.expired()) {}
    void require() const {
      if (_shared && _weak.expired()) throw ApiError(401, QStringLiteral("session_closed"));
    }

   private:
    std::weak_ptr<const Api> _weak;
    bool _shared;
  };
  platform::SingleFlight<Renewed> _renewing;
  platform::SingleFlight<bool> _loggingOut;

  // ---- event streams (api_stream.cpp) ----
 public:
  // One server-sent event: the block's event name ("message" when it names
  // none, "ping" for a keep-alive) and its decoded JSON data (none for a
  // keep-alive).
  struct EventRecord {
    QString name;
    std::optional<Json> data;

    bool isPing() const { return !data && name == QLatin1String("ping"); }
  };

  // A single-subscription stream of event records, pulled one at a time.
  //
  //   Api::EventStream events = api.turnEvents(turnId);  // nothing sent yet
  //   while (auto ev = co_await events.next()) handle(*ev);
  //
  // An error is thrown from next() once and ends the stream. cancel(), or
  // dropping the stream, aborts its request; a next() that waits then
  // completes with none once the aborted work unwinds.
  class EventStream {
   public:
    // What produces the records. next() never runs twice at once; after
    // cancel() it ends promptly and its outcome is dropped. take() gives a
    // record that is at hand without waiting, if any.
    class Source {
     public:
      virtual ~Source() = default;
      virtual QCoro::Task<std::optional<EventRecord>> next() = 0;
      virtual std::optional<EventRecord> take() { return std::nullopt; }
      virtual void cancel() = 0;
    };

    EventStream() = default;
    explicit EventStream(std::shared_ptr<Source> source);
    EventStream(EventStream&& other) noexcept = default;
    EventStream& operator=(EventStream&& other) noexcept;
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;
    ~EventStream();

    // The next record, or none at the end. Throws the stream's error, or
    // std::logic_error while another next() waits.
    QCoro::Task<std::optional<EventRecord>> next();
    // A record already received, or none without waiting; throws as next().
    std::optional<EventRecord> take();
    void cancel();
    // Not yet ended, failed or cancelled.
    bool open() const { return _state && !_state->ended; }

   private:
    struct State {
      std::shared_ptr<Source> source;
      bool busy = false;
      bool ended = false;
    };
    static QCoro::Task<std::optional<EventRecord>> pull(std::shared_ptr<State> st);

    std::shared_ptr<State> _state;
  };

  // A reply's events, and an open chat's live events.
  EventStream turnEvents(const QString& turnId);
  EventStream threadLiveEvents(const QString& threadId);

 private:
  // The event stream of a server path that starts with "/", on the current
  // stream client; a failure below the HTTP level replaces that client.
  EventStream _sseStream(const QString& path);
  // Opens the request on the given client and frames the body.
  EventStream _openSseStream(std::shared_ptr<net::HttpTransport> client, const QString& path);
  bool _currentAuth(quint64 generation) const { return !_closed && _authGen == generation; }
  // Open event streams per stream client; a client with none has no entry.
  std::map<std::shared_ptr<net::HttpTransport>, int> _streamUses;

  class OpenedSse;
  class CountedSse;
  // Goes with the Api: streams that outlive it leave it alone.
  std::shared_ptr<bool> _streamAnchor = std::make_shared<bool>(true);
  // ---- end of event streams ----

  // ---- raw calls, uploads, downloads, byte and agent calls (api_upload.cpp,
  // api_download.cpp, api_bytes.cpp, api_agent.cpp) ----
 public:
  // Limit of one piece, of one byte exchange with a body, and of the silence
  // between chunks of a byte answer.
  std::chrono::milliseconds transferTimeout{45000};
  // A failed piece is tried again after this times its failure count.
  std::chrono::milliseconds retryUnit{1000};
  // Waits that long before an upload piece is tried again; empty: a timer.
  // Tests replace it to end the wait themselves.
  std::function<QCoro::Task<>(std::chrono::milliseconds)> uploadRetryWait;

  // A request whose answer (or body) is raw bytes; completes with a 2xx
  // answer, throws ApiError or the client's request-aborted error.
  QCoro::Task<Answer> raw(QString method, QString path,
                          std::optional<QByteArray> body = std::nullopt, Progress onProgress = {},
                          std::optional<UploadCancel> cancel = std::nullopt);

  // Resumable uploads; both complete with the stored file's record.
  QCoro::Task<Json> uploadBytesResumable(QString name, QByteArray bytes, UploadCancel cancel,
                                         Progress onProgress = {});
  QCoro::Task<Json> uploadStreamResumable(QString name, qint64 length, OpenRange openRange,
                                          UploadCancel cancel, Progress onProgress = {});

  // Ranged downloads. downloadTo replaces the file only once all of it has
  // come and completes with its lower-case hex SHA-256; an owner breaks it
  // off with `stop` answering true or `stopped` firing (DownloadStopped).
  QCoro::Task<QByteArray> downloadBytes(QString path);
  QCoro::Task<QString> downloadTo(QString path, QString file, Progress onProgress = {},
                                  std::function<bool()> stop = {},
                                  std::optional<StopSignal> stopped = std::nullopt);

  // Byte calls. callBytes completes with the JSON answer (null when empty);
  // postBytes with the audio of "/v1/tts"; downloadUpTo with the bytes when
  // they number at most `limit`.
  QCoro::Task<Json> callBytes(QString path, QByteArray bytes, QString contentType);
  QCoro::Task<QByteArray> postBytes(Json request);
  QCoro::Task<std::optional<QByteArray>> downloadUpTo(QString path, qint64 limit);
  // A POST of raw bytes (as application/octet-stream) whose 2xx answer is
  // read whole; FormatError beyond `limit` bytes, ApiError for other answers.
  QCoro::Task<QByteArray> postOctets(QString path, QByteArray payload, qint64 limit);
  static constexpr qint64 kSpeechLimit = 8 * 1024 * 1024;
  // Headers for a player that connects by itself; empty when signed out.
  net::HttpHeaders mediaHeaders();
  // Where a WebSocket connects and what it sends: `path` is built as every
  // request path is (ids through pathSegment, an optional "?query") and goes
  // on the wire as written, never through QUrl; the server's scheme becomes
  // ws or wss. No headers when signed out.
  struct SocketTarget {
    QByteArray url;
    net::HttpHeaders headers;
  };
  SocketTarget socketTarget(const QString& path);

  // Machine agents.
  QCoro::Task<Json> agentManifest();
  QCoro::Task<QString> downloadAgentFile(QString name, QString file);
  QCoro::Task<std::vector<Json>> grantCatalog(std::optional<QString> platform = std::nullopt);
  QCoro::Task<Json> registerLocal(QString name, QStringList grants,
                                  std::optional<QString> device = std::nullopt);
  QCoro::Task<Json> wizardAction(QString id, QString action,
                                 std::optional<QStringList> names = std::nullopt);
  QCoro::Task<Json> setGrants(QString id, QStringList grants, bool ask);
  QCoro::Task<Json> updateAgent(QString id);

  // An error body decoded as UTF-8 with bad bytes replaced, for errorDetail.
  static QByteArray lenientUtf8(const QByteArray& body);

 private:
  QCoro::Task<Json> _uploadChunked(QString name, qint64 length, ReadPiece readPiece,
                                   UploadCancel cancel, Progress onProgress);
  // Completes with the server's count of received bytes.
  QCoro::Task<qint64> _uploadPiece(QString id, qint64 offset, QByteArray bytes,
                                   UploadCancel cancel, PieceClient& client);
  // One piece request [from, to], body read whole.
  QCoro::Task<Answer> _range(QString path, qint64 from, qint64 to,
                             std::optional<QByteArray> validator,
                             std::shared_ptr<net::HttpTransport> client,
                             std::optional<StopSignal> stopped = std::nullopt);
  // The shared client of in-memory downloads, counted per download using it.
  std::shared_ptr<net::HttpTransport> _acquireMediaClient();
  void _releaseMediaClient(const std::shared_ptr<net::HttpTransport>& client, bool drop);
  // Drops the shared client on sign-out; its last user closes it.
  void _resetMediaClient();

  // Sends on the given client and reads the whole answer.
  static QCoro::Task<Answer> _fetch(std::shared_ptr<net::HttpTransport> client,
                                    net::HttpRequest request, qint64 limit);
  // The exchange, with a request that ran out of its time limit as the 408
  // "timeout" callers show.
  static QCoro::Task<Answer> _timed(QCoro::Task<Answer> sending);
  // The head of a byte exchange other than 401, each attempt on a fresh
  // piece client, after at most one clock resync and one renewal.
  QCoro::Task<std::shared_ptr<net::HttpResponse>> _bytesHead(quint64 gen, QByteArray method,
                                                             QString path, QByteArray body,
                                                             bool json, PieceClient& client);
  // The body read chunk by chunk, each within transferTimeout; none as soon
  // as it passes `limit` bytes.
  QCoro::Task<std::optional<QByteArray>> _readCapped(quint64 gen, net::HttpResponse& res,
                                                     qint64 limit);

  std::shared_ptr<net::HttpTransport> _mediaClient;
  std::map<std::shared_ptr<net::HttpTransport>, int> _mediaUses;
  // A 401 answer of a transport: as _again401, failing with 401
  // "unauthenticated" when the request should not go again.
  QCoro::Task<> _retryAfter401(QByteArray text, net::HttpHeaders headers, quint64 gen,
                               Retry401* state,
                               std::function<QCoro::Task<bool>()> renew = {});
  // ---- end of transfers ----

  // ---- sign-in with password, second factor and passkey QR (login/api_login.cpp) ----
 public:
  // Starts a new sign-in; completes with the second step the server asks
  // for, or none when signed in.
  QCoro::Task<std::optional<SecondFactor>> login(QString username, QString password);
  // The code step of a sign-in; `recovery` sends the text as a recovery code.
  QCoro::Task<> loginTotp(QString ticket, QString code, bool recovery = false);
  // Both go on with the sign-in that login started.
  QCoro::Task<PasskeyQr> passkeyQrRefresh(QString ticket);
  QCoro::Task<PasskeyPoll> passkeyQrPoll(QString ticket, QString qrId, QString initiatorToken);

 private:
  net::HttpHeaders _ticketProof(const QString& path, const QString& ticket);

  // New generation, open again, no token, no renewal or sign-out in flight.
  quint64 _startSignIn();
  // One unauthenticated post of a sign-in: 408 "timeout" on time-out, the
  // generation tested after the answer, the server time taken from it.
  QCoro::Task<Answer> _signInPost(quint64 gen, QString path, Json body, net::HttpHeaders headers);
  // A token answer: the refresh marker stored, then the access token held.
  QCoro::Task<> _takeTokens(quint64 gen, Json answer);
  // ---- end of sign-in ----
};

// Decodes an answer body by the charset its content type names (UTF-8 when
// none).
QString decodeBody(const QByteArray& body, const net::HttpHeaders& headers);
