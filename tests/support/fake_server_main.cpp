// A fake server over TLS to try the app against by hand:
//
//   build/test/bin/velmora-fake-server       # prints its address, writes its CA
//   VELMORA_SERVER=https://127.0.0.1:PORT VELMORA_TRUST_CA=/tmp/velmora-fake-ca.pem scripts/run
//
// The user "anna" with the password "secret" signs in with the TOTP code
// 123456. It runs until it is stopped.

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <fstream>

#include "api/device_proof.h"
#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_server.h"


int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  vtest::FakeServer server(vtest::TlsOptions{"127.0.0.1"});
  const char* caPath = argc > 1 ? argv[1] : "/tmp/velmora-fake-ca.pem";
  std::ofstream(caPath) << server.caPem();
  vtest::FakeAuth auth(server, vtest::ProofLabels{DeviceProof::kRequestLabel, DeviceProof::kMediaLabel});
  auth.addUser("anna", "secret");
  auth.setFactor("anna", vtest::FakeAuth::Factor::totp);
  vtest::FakeChats chats(server, auth);
  chats.setMe({{"id", "anna"}, {"name", "Анна"}});
  chats.setModels({{"models", vtest::FakeJson::array({{{"id", "m1"}, {"name", "Модель"}}})}});
  chats.setProjects(vtest::FakeJson::array({{{"id", "p1"}, {"title", "Работа"}}}));
  chats.setThreads(vtest::FakeJson::array({{{"id", "c1"}, {"title", "Первый чат"}, {"updated_at", "2026-12-01T10:00:00Z"}}}));
  std::printf("%s\nCA: %s\n", server.baseUrl().c_str(), caPath);
  std::fflush(stdout);
  std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
  std::signal(SIGINT, [](int) { QCoreApplication::quit(); });
  return QCoreApplication::exec();
}
