// Vault reveal and approval keys against the fake server's vault: bodies and
// encoded ids on the wire, the kept reveal key and approval key id in the
// secure store, and the two error tables.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "api/api.h"
#include "api/api_test_fixture.h"
#include "api/approval_signer.h"
#include "api/human_error.h"
#include "api/vault_reveal.h"
#include "fake_reply.h"
#include "fake_vault.h"
#include "platform/method_channel.h"
#include "run_task.h"

namespace {

using vtest::runTask;

QString q(const char* s) { return QString::fromUtf8(s); }

// Device verification that answers as told and records its prompts.
class ScriptedBiometrics : public DeviceBiometrics {
 public:
  bool can = true, yes = true;
  QStringList reasons;
  QCoro::Task<bool> available() override { co_return can; }
  QCoro::Task<bool> confirm(QString reason) override {
    reasons << reason;
    co_return yes;
  }
};

// A platform key store in memory; `signCode` makes sign fail with that code.
class MemoryDeviceKey : public NativeDeviceKey {
 public:
  QStringList created, deleted;
  QString signCode;
  bool available() const override { return true; }
  QCoro::Task<QString> create(QString name) override {
    created << name;
    co_return QStringLiteral("pub-") + name;
  }
  QCoro::Task<> remove(QString name) override {
    deleted << name;
    co_return;
  }
  QCoro::Task<QString> sign(QString name, QString message, QString) override {
    if (!signCode.isEmpty()) {
      const bool reset =
          signCode == QLatin1String("invalidated") || signCode == QLatin1String("no_key");
      throw ApprovalCancelled(reset);
    }
    co_return name + u':' + message;
  }
};

class VaultTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    vault = std::make_unique<vtest::FakeVault>(*auth);
    session = std::shared_ptr<Api>(makeApi());
    signIn(*session);
    server.clearRequests();
  }
  void TearDown() override {
    session.reset();
    server.stop();
    vault.reset();
    ApiFixture::TearDown();
  }

  std::optional<QString> slot(const QString& key) {
    return runTask(secrets->read(key));
  }
  void setSlot(const QString& key, std::optional<QString> value) {
    runTask(secrets->write(key, std::move(value)));
  }
  // The requests to paths that begin so, as "METHOD raw-path body".
  std::vector<std::string> sent(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.path.rfind(prefix, 0) == 0) out.push_back(r.method + " " + r.path + " " + r.body);
    return out;
  }
  QString revealSlot() const { return QStringLiteral("reveal.") + session->server; }

  std::unique_ptr<vtest::FakeVault> vault;
  std::shared_ptr<Api> session;
};

TEST_F(VaultTest, PasswordRevealTrimsTheCodeAndEncodesTheId) {
  vault->put("a/b c", "s3cret");
  VaultReveal reveal(session);
  // A code of only spaces is not sent at all.
  EXPECT_EQ(runTask(reveal.byPassword(q("a/b c"), q("secret"), false, q("  \t "))), q("s3cret"));
  vault->requireTotp(true);
  EXPECT_EQ(runTask(reveal.byPassword(q("a/b c"), q("secret"), false, q(" 123456 "))), q("s3cret"));
  EXPECT_EQ(sent("/v1/vault"),
            (std::vector<std::string>{
                R"(POST /v1/vault/a%2Fb%20c/reveal {"password":"secret"})",
                R"(POST /v1/vault/a%2Fb%20c/reveal {"password":"secret","totp_code":"123456"})"}));
  EXPECT_EQ(vault->revealedIds(), (std::vector<std::string>{"a/b c", "a/b c"}));
  // A dot-only id stays one segment.
  vault->put("..", "dots");
  EXPECT_EQ(runTask(reveal.byPassword(q(".."), q("secret"), false, q("123456"))), q("dots"));
  EXPECT_EQ(server.requests().back().path, "/v1/vault/%2E%2E/reveal");
}

// The vault asks for the account's own password and second factor, as they stand now.
TEST_F(VaultTest, RevealsTakeTheAccountsCurrentPasswordAndKey) {
  vault->put("e1", "v");
  VaultReveal reveal(session);
  const std::string key = "0123456789abcdefghij";
  auth->setTotp("anna", key, {});
  auth->setPassword("anna", "новый-пароль");
  const auto step = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count() / 30;
  const QString code = QString::fromStdString(vtest::FakeAuth::hotp(key, static_cast<unsigned long long>(step)));
  auto refused = [&](const char* password, const QString& totp) -> QString {
    try {
      runTask(reveal.byPassword(q("e1"), q(password), false, totp));
    } catch (const ApiError& e) {
      return e.message;
    }
    return {};
  };
  EXPECT_EQ(refused("secret", code), "wrong_password");
  EXPECT_EQ(refused("новый-пароль", q(vtest::FakeAuth::kTotpCode)), "totp_invalid");
  EXPECT_EQ(refused("новый-пароль", code), "");
}

TEST_F(VaultTest, PasswordRefusalsReachTheCallerWithTheirTexts) {
  vault->put("e1", "v");
  vault->put("empty", std::nullopt);
  vault->requireTotp(true);
  VaultReveal reveal(session);
  const struct {
    const char* id;
    const char* password;
    std::optional<QString> code;
    const char* text;
  } cases[] = {
      {"e1", "nope", q("123456"), "Неверный пароль"},
      {"e1", "secret", std::nullopt, "Введите код из приложения-аутентификатора."},
      {"e1", "secret", q("   "), "Введите код из приложения-аутентификатора."},
      {"e1", "secret", q("000000"), "Неверный код из приложения"},
      {"gone", "secret", q("123456"), "Запись не найдена"},
      {"empty", "secret", q("123456"), "У этой записи нет значения"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      runTask(reveal.byPassword(q(c.id), q(c.password), false, c.code));
      ADD_FAILURE() << "revealed";
    } catch (const ApiError&) {
      EXPECT_EQ(revealError(std::current_exception()), q(c.text));
    }
  }
}

TEST_F(VaultTest, RememberKeepsTheIssuedKeyAndRevealsWithIt) {
  vault->put("e1", "v1");
  vault->requireTotp(true);
  VaultReveal reveal(session);
  EXPECT_EQ(runTask(reveal.byPassword(q("e1"), q("secret"), true, q("123456"))), q("v1"));
  ASSERT_EQ(vault->issuedRevealKeys().size(), 1u);
  const std::string key = vault->issuedRevealKeys().front();
  EXPECT_EQ(slot(revealSlot()), QString::fromStdString(key));
  EXPECT_EQ(sent("/v1/vault"),
            (std::vector<std::string>{
                R"(POST /v1/vault/reveal-key {"password":"secret","totp_code":"123456"})",
                "POST /v1/vault/e1/reveal {\"reveal_key\":\"" + key + "\"}"}));
}

TEST_F(VaultTest, DeviceVerificationUsesTheKeptKey) {
  vault->put("e1", "v1");
  VaultReveal setup(session);
  runTask(setup.byPassword(q("e1"), q("secret"), true));
  auto bio = std::make_shared<ScriptedBiometrics>();
  VaultReveal reveal(session, bio);
  EXPECT_EQ(runTask(reveal.byBiometrics(q("e1"), q("Почта"))), std::optional<QString>(q("v1")));
  EXPECT_EQ(bio->reasons, QStringList{q("Показать «Почта»")});

  // A missing entry reaches the caller and keeps the key.
  try {
    runTask(reveal.byBiometrics(q("nope"), q("x")));
    ADD_FAILURE() << "revealed";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 404);
  }
  EXPECT_TRUE(slot(revealSlot()));

  // Declined, or not available: none, and nothing is asked of the server.
  server.clearRequests();
  bio->yes = false;
  EXPECT_EQ(runTask(reveal.byBiometrics(q("e1"), q("x"))), std::nullopt);
  bio->yes = true;
  bio->can = false;
  EXPECT_EQ(runTask(reveal.byBiometrics(q("e1"), q("x"))), std::nullopt);
  EXPECT_EQ(server.requestCount(), 0u);

  // A refused key is forgotten.
  bio->can = true;
  vault->revokeRevealKeys();
  EXPECT_EQ(runTask(reveal.byBiometrics(q("e1"), q("x"))), std::nullopt);
  EXPECT_EQ(slot(revealSlot()), std::nullopt);
  server.clearRequests();
  EXPECT_EQ(runTask(reveal.byBiometrics(q("e1"), q("x"))), std::nullopt);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(VaultTest, LinuxHasNoDeviceVerification) {
  setSlot(revealSlot(), q("rk-kept"));
  DeviceBiometrics bio;
  EXPECT_FALSE(runTask(bio.available()));
  EXPECT_FALSE(runTask(bio.confirm(q("x"))));
  VaultReveal reveal(session);
  EXPECT_EQ(runTask(reveal.byBiometrics(q("e1"), q("x"))), std::nullopt);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(VaultTest, KeyNameIsPerServerAndAccount) {
  auto other = std::shared_ptr<Api>(makeApi({}, q("https://other.example")));
  const QString a = ApprovalSigner(session, q("u1"))._name();
  EXPECT_EQ(a.size(), 16);
  EXPECT_TRUE(QRegularExpression(q("^[0-9a-f]{16}$")).match(a).hasMatch()) << a.toStdString();
  EXPECT_NE(a, ApprovalSigner(session, q("u2"))._name());
  EXPECT_NE(a, ApprovalSigner(other, q("u1"))._name());
  // SHA-256 of "<server>\n<account>".
  ApprovalSigner fixed(std::shared_ptr<Api>(makeApi({}, q("https://a.example"))), q("42"));
  EXPECT_EQ(fixed._name(), q("056e9d0958021277"));
  EXPECT_EQ(fixed._slot(), q("approval.https://a.example.42"));
}

TEST_F(VaultTest, EnrolKeepsTheKeyIdAndRemoveForgetsOnlyOurs) {
  auto key = std::make_shared<MemoryDeviceKey>();
  ApprovalSigner signer(session, q("u1"), key);
  runTask(signer.enroll(q("secret"), q("Ноутбук")));
  ASSERT_EQ(vault->keys().size(), 1u);
  const auto mine = vault->keys().front();
  EXPECT_EQ(mine.device, "Ноутбук");
  EXPECT_EQ(mine.publicKey, ("pub-" + signer._name()).toStdString());
  EXPECT_EQ(runTask(signer.keyId()), QString::fromStdString(mine.id));

  const std::string theirs = vault->addKey("Телефон", "pub-x");
  runTask(signer.remove(q("secret"), QString::fromStdString(theirs)));
  EXPECT_EQ(runTask(signer.keyId()), QString::fromStdString(mine.id));
  EXPECT_TRUE(key->deleted.isEmpty());

  runTask(signer.remove(q("secret"), QString::fromStdString(mine.id)));
  EXPECT_EQ(runTask(signer.keyId()), std::nullopt);
  EXPECT_EQ(key->deleted, QStringList{signer._name()});
  EXPECT_TRUE(vault->keys().empty());

  // The id goes as one encoded segment.
  EXPECT_THROW(runTask(signer.remove(q("secret"), q("k/1 x"))), ApiError);
  EXPECT_EQ(sent("/v1/approvals/keys/").back(),
            R"(POST /v1/approvals/keys/k%2F1%20x/remove {"password":"secret"})");
  EXPECT_EQ(vault->removedIds().back(), "k/1 x");
}

TEST_F(VaultTest, FailedEnrolDeletesThePlatformKey) {
  auto key = std::make_shared<MemoryDeviceKey>();
  ApprovalSigner signer(session, q("u1"), key);
  try {
    runTask(signer.enroll(q("wrong"), q("Ноутбук")));
    ADD_FAILURE() << "enrolled";
  } catch (const ApiError&) {
    EXPECT_EQ(approvalError(std::current_exception()), q("Неверный пароль"));
  }
  EXPECT_EQ(key->created, key->deleted);
  EXPECT_EQ(runTask(signer.keyId()), std::nullopt);

  // No account yet: nothing is created or sent.
  server.clearRequests();
  ApprovalSigner early(session, QString(), key);
  EXPECT_THROW(runTask(early.enroll(q("secret"), q("x"))), ApprovalNoAccount);
  EXPECT_EQ(key->created.size(), 1);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(VaultTest, WithoutTheRunnerEnrolFailsAndApproveSendsNothing) {
  ASSERT_FALSE(platform::MethodChannels::instance().served(q("kavri/approval")));
  ApprovalSigner signer(session, q("u1"));
  EXPECT_FALSE(signer.available());
  try {
    runTask(signer.enroll(q("secret"), q("x")));
    ADD_FAILURE() << "enrolled";
  } catch (const platform::MissingChannel&) {
    EXPECT_EQ(approvalError(std::current_exception()), humanError(std::current_exception()));
    EXPECT_FALSE(approvalError(std::current_exception()).isEmpty());
  }
  EXPECT_EQ(runTask(signer.approve(q("/v1/approvals/challenge"), q("x"))), std::nullopt);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(VaultTest, ApproveSignsTheChallengeAndForgetsAResetKey) {
  server.route("POST", "/v1/merge/1/challenge",
               vtest::jsonReply(200, {{"id", "ch-1"}, {"message", "merge 1"}}));
  auto key = std::make_shared<MemoryDeviceKey>();
  ApprovalSigner signer(session, q("u1"), key);
  setSlot(signer._slot(), q("key-9"));
  const auto signedJson = runTask(signer.approve(q("/v1/merge/1/challenge"), q("Слить ветку")));
  ASSERT_TRUE(signedJson);
  EXPECT_EQ(signedJson->dump(), R"({"challenge_id":"ch-1","key_id":"key-9","signature":")" +
                                    signer._name().toStdString() + R"(:merge 1"})");

  key->signCode = q("denied");
  EXPECT_THROW(runTask(signer.approve(q("/v1/merge/1/challenge"), q("x"))), ApprovalCancelled);
  EXPECT_EQ(runTask(signer.keyId()), q("key-9"));
  key->signCode = q("invalidated");
  EXPECT_THROW(runTask(signer.approve(q("/v1/merge/1/challenge"), q("x"))), ApprovalCancelled);
  EXPECT_EQ(runTask(signer.keyId()), std::nullopt);
  EXPECT_EQ(key->deleted, QStringList{signer._name()});

  // A challenge without its id is not signed.
  server.route("POST", "/v1/merge/2/challenge", vtest::jsonReply(200, {{"message", "m"}}));
  setSlot(signer._slot(), q("key-9"));
  key->signCode.clear();
  EXPECT_THROW(runTask(signer.approve(q("/v1/merge/2/challenge"), q("x"))), FormatError);
  EXPECT_EQ(runTask(signer.keyId()), q("key-9"));
}

TEST_F(VaultTest, ChannelKeyTurnsPlatformRefusalsIntoCancels) {
  QString signCode;
  QStringList methods;
  platform::MethodChannels::instance().serve(
      q("kavri/approval"), [&](QString method, Json argument) -> QCoro::Task<Json> {
        methods << method + u' ' + QString::fromStdString(argument.dump());
        if (method == QLatin1String("sign")) throw platform::PlatformError(signCode, q("refused"));
        if (method == QLatin1String("delete")) throw platform::PlatformError(q("gone"), q("gone"));
        co_return Json();  // create: no public key
      });
  NativeDeviceKey key;
  EXPECT_THROW(runTask(key.create(q("k1"))), FormatError);
  runTask(key.remove(q("k1")));  // its failure is dropped
  const std::pair<const char*, bool> codes[] = {
      {"invalidated", true}, {"no_key", true}, {"denied", false}};
  for (const auto& [code, reset] : codes) {
    signCode = q(code);
    try {
      runTask(key.sign(q("k1"), q("msg"), q("why")));
      ADD_FAILURE() << code;
    } catch (const ApprovalCancelled& e) {
      EXPECT_EQ(e.reset, reset) << code;
    }
  }
  platform::MethodChannels::instance().serve(q("kavri/approval"), {});
  EXPECT_EQ(methods.first(), q(R"(create {"name":"k1"})"));
  EXPECT_EQ(methods.at(1), q(R"(delete {"name":"k1"})"));
  EXPECT_EQ(methods.at(2), q(R"(sign {"name":"k1","message":"msg","reason":"why"})"));
}

TEST(VaultErrors, TablesGiveThePartsTexts) {
  auto api = [](const char* code, int status = 400) {
    return std::make_exception_ptr(ApiError(status, q(code)));
  };
  const struct {
    std::exception_ptr error;
    const char* approval;  // nullptr: humanError of it
    const char* reveal;    // nullptr: the prefix and humanError of it
  } cases[] = {
      {std::make_exception_ptr(ApprovalCancelled(true)),
       "Отпечатки на устройстве изменились, ключ подтверждения сброшен. Добавьте устройство "
       "заново.",
       nullptr},
      {std::make_exception_ptr(ApprovalCancelled(false)), "Подтверждение отменено", nullptr},
      {std::make_exception_ptr(ApprovalNoAccount()),
       "Аккаунт ещё загружается. Попробуйте через пару секунд.", nullptr},
      {api("approval_required"),
       "Нужно подтверждение отпечатком. Добавьте это устройство в Настройки → Аккаунт.", nullptr},
      {api("approval_expired"), "Время на подтверждение вышло. Нажмите ещё раз.", nullptr},
      {api("approval_stale"), "Ветка изменилась после запроса. Нажмите ещё раз.", nullptr},
      {api("approval_key_unknown"), "Это устройство убрано из подтверждений. Добавьте его заново.",
       nullptr},
      {api("approval_signature"), "Подпись не принята. Нажмите ещё раз.", nullptr},
      {api("approval_invalid"), "Подпись не принята. Нажмите ещё раз.", nullptr},
      {api("approval_used"), "Подпись не принята. Нажмите ещё раз.", nullptr},
      {api("wrong_password"), "Неверный пароль", "Неверный пароль"},
      {api("too_many_attempts", 429), "Слишком много неверных попыток. Подождите 10 минут.",
       "Слишком много неверных попыток. Подождите 10 минут."},
      {api("too_many_keys"), "Уже 10 устройств. Уберите лишнее.", nullptr},
      {api("totp_required"), nullptr, "Введите код из приложения-аутентификатора."},
      {api("totp_invalid"), nullptr, "Неверный код из приложения"},
      {api("no_value"), nullptr, "У этой записи нет значения"},
      {api("not_found", 404), nullptr, "Запись не найдена"},
      {api("passkey_stepup_required", 403), nullptr, "Подтвердите ключом Passkey"},
      {api("Значение не расшифровывается: ключ сменился", 500), nullptr,
       "Значение не расшифровывается: ключ сменился"},
      {api("offline", 503), nullptr, nullptr},
      {std::make_exception_ptr(std::runtime_error("boom")), nullptr, nullptr},
      {std::exception_ptr(), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.approval ? c.approval : c.reveal ? c.reveal : "fallback");
    EXPECT_EQ(approvalError(c.error), c.approval ? q(c.approval) : humanError(c.error));
    EXPECT_EQ(
        revealError(c.error),
        c.reveal ? q(c.reveal) : q("Не получилось показать значение. ") + humanError(c.error));
  }
  // "not_found" is the reveal table's own text, not the general one.
  EXPECT_NE(humanError(api("not_found", 404)), q("Запись не найдена"));
}

}  // namespace
