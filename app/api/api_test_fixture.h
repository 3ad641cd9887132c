#pragma once

// Test ground for the Api: an in-memory secure store with the test's own
// secrets on it, a fake server with its sign-in side and the user "anna".
// Fixtures derive from it and make their Api with makeApi (into `api`, or
// their own, on `secrets`); `signIn` leaves one as a sign-in would.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "api/api.h"
#include "fake_auth.h"
#include "fake_server.h"
#include "net/http_client.h"
#include "platform/prefs.h"
#include "platform/secrets.h"
#include "platform/secure_store.h"
#include "run_task.h"
#include "api_peer.h"

namespace vtest {

// A child window's secrets on that store: read, never written.
inline std::shared_ptr<platform::Secrets> childSecrets(std::shared_ptr<platform::SecureStore> store) {
  return std::make_shared<platform::Secrets>(std::move(store), platform::Secrets::SeedMigration(),
                                             platform::Secrets::Access::readOnly);
}

// The sign-in side of `server` with the app's proof labels and the user
// "anna", password "secret".
inline std::unique_ptr<FakeAuth> authWithAnna(FakeServer& server) {
  auto auth = std::make_unique<FakeAuth>(
      server, ProofLabels{DeviceProof::kRequestLabel, DeviceProof::kMediaLabel});
  auth->addUser("anna", "secret");
  return auth;
}

}  // namespace vtest

class ApiFixture : public ::testing::Test {
 protected:
  // The server stops before its sign-in side goes: a request still on a
  // connection thread must not meet a destroyed FakeAuth.
  ~ApiFixture() override { server.stop(); }

  void SetUp() override { auth = vtest::authWithAnna(server); }

  void TearDown() override {
    api.reset();
    made.clear();
  }

  // Stored seed, stored refresh marker, access token held.
  void signIn(Api& api) {
    vtest::runTask(api.deviceProof->ensureLoaded());
    auto tokens = auth->mintSession("anna", api.deviceProof->publicKey().toStdString());
    vtest::runTask(ApiPeer::_saveRefresh(api, QString::fromStdString(tokens.refresh)));
    api.signedIn(QString::fromStdString(tokens.access));
  }

  void signIn() { signIn(*api); }

  // An Api on `secrets` against the fake server, or the given address.
  std::unique_ptr<Api> makeApi(ApiOptions options = {}, QString address = {}) {
    if (address.isEmpty()) address = QString::fromStdString(server.baseUrl());
    return std::make_unique<Api>(address, secrets, std::move(options));
  }

  // A client factory whose clients are kept in `made`, in order.
  HttpClientFactory keptClients() {
    return [this]() -> std::shared_ptr<net::HttpTransport> {
      auto c = std::make_shared<net::HttpClient>();
      made.push_back(c);
      return c;
    };
  }
  bool allMadeClosed() const {
    return std::all_of(made.begin(), made.end(), [](const auto& c) { return c->isClosed(); });
  }

  std::unique_ptr<Api> api;
  std::vector<std::shared_ptr<net::HttpClient>> made;
  std::shared_ptr<platform::MemorySecureStore> store = std::make_shared<platform::MemorySecureStore>();
  std::shared_ptr<platform::Secrets> secrets = std::make_shared<platform::Secrets>(store);
  vtest::FakeServer server;
  std::unique_ptr<vtest::FakeAuth> auth;
};
