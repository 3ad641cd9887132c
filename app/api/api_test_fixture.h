#pragma once

// Test ground for the Api: in-memory secure stores, a fake server with its
// sign-in side and the user "anna". Fixtures derive from it and make their
// own Api; `signIn` leaves one as a sign-in would.

#include <gtest/gtest.h>

#include <memory>

#include "api/api.h"
#include "fake_auth.h"
#include "fake_server.h"
#include "platform/secrets.h"
#include "platform/secure_store.h"
#include "run_task.h"

class ApiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_shared<platform::MemorySecureStore>();
    platform::SecureStore::setInstance(store);
    platform::Secrets::setInstance(std::make_unique<platform::Secrets>(store));
    platform::Secrets::readOnly = false;
    auth = std::make_unique<vtest::FakeAuth>(
        server, vtest::ProofLabels{DeviceProof::kRequestLabel, DeviceProof::kMediaLabel});
    auth->addUser("anna", "secret");
  }

  void TearDown() override {
    platform::Secrets::setInstance(nullptr);
    platform::SecureStore::setInstance(nullptr);
  }

  // Stored seed, stored refresh marker, access token held.
  void signIn(Api& api) {
    vtest::runTask(api.deviceProof->ensureLoaded());
    auto tokens = auth->mintSession("anna", api.deviceProof->publicKey().toStdString());
    vtest::runTask(api._saveRefresh(QString::fromStdString(tokens.refresh)));
    api.signedIn(QString::fromStdString(tokens.access));
  }

  std::shared_ptr<platform::MemorySecureStore> store;
  vtest::FakeServer server;
  std::unique_ptr<vtest::FakeAuth> auth;
};
