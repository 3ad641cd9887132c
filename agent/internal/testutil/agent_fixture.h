#pragma once

// An agent wired to a fake server in a test folder, with short time limits
// and a back-off a hundred times faster than the real one, and the log
// captured in a file.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/agent/agent.h"
#include "internal/config/config.h"
#include "internal/config/credentials.h"
#include "internal/logx/logx.h"
#include "internal/testutil/link_server.h"
#include "internal/testutil/temp_dir.h"

namespace testutil {

// The fast settings of the tests.
inline agent::Settings FastSettings() {
  agent::Settings s;
  s.dialTimeout = std::chrono::milliseconds(1000);
  s.welcomeWait = std::chrono::milliseconds(300);
  s.writeTimeout = std::chrono::milliseconds(1000);
  s.closeWait = std::chrono::milliseconds(200);
  return s;
}

// The back-off at 1/100 of its real length.
inline agent::Duration Scaled(int64_t n, bool refused, double r) {
  return agent::BackoffDelay(n, refused, r) / 100;
}

class AgentFixture : public ::testing::Test {
 protected:
  struct Delayed {
    int64_t attempt;
    bool refused;
    agent::Duration wait;  // what the back-off gave
  };

  void SetUp() override {
    std::filesystem::create_directories(dir / "work");
    ASSERT_TRUE(logx::ToFile(dir / "agent.log"));
  }
  void TearDown() override {
    Stop();
    logx::ToFallback();
  }

  // The settings of a run against `server`.
  config::Runtime Runtime(LinkServer& server, int64_t quick = 8, int64_t slow = 8) {
    config::Runtime rt;
    rt.URL = *config::WSURL(server.Address());
    rt.ConfigDir = dir / "config";
    rt.StateDir = dir / "state";
    rt.LogDir = dir / "state/logs";
    rt.TokenFile = dir / "config/token";
    rt.JobsDir = dir / "state/jobs";
    rt.Folders = {{"work", dir / "work"}};
    rt.Quick = quick;
    rt.Long = slow;
    return rt;
  }

  // Credentials for a first enrolment with `token`, which the server takes.
  void Enrol(LinkServer& server, const std::string& token, const std::string& device) {
    server.AllowToken(token, device);
    ASSERT_TRUE(config::SaveBootstrapToken(dir / "config/token", token));
  }

  // Credentials of a device bound to `serverKey`, known to the server.
  void Bound(LinkServer& server, const std::string& device, const std::string& serverKey) {
    config::Credentials c;
    c.DeviceID = device;
    c.ServerPubkey = serverKey;
    ASSERT_TRUE(config::SaveCredentials(dir / "config/token", c));
    server.AllowDevice(device, *c.PublicKeyString());
  }

  util::Result<config::Credentials> Stored() {
    return config::LoadCredentials(dir / "config/token");
  }

  // Starts RunForever on a thread of its own.
  void Start(config::Runtime rt, agent::Settings settings = FastSettings()) {
    if (!settings.delay) {
      settings.delay = [this](int64_t n, bool refused, double r) {
        const agent::Duration d = Scaled(n, refused, r);
        std::lock_guard lock(mu_);
        delays_.push_back({n, refused, d});
        return d;
      };
    }
    agent_ = std::make_unique<agent::Agent>(std::move(rt), std::move(settings));
    // A wipe in a test never removes this machine's real automatic start.
    agent_->OnWipe = [] {};
    Configure(*agent_);
    ended_ = false;
    thread_ = std::jthread([this](std::stop_token st) {
      agent_->RunForever(st);
      ended_ = true;
    });
  }
  // Starts an agent bound to `server` and waits for its first connection.
  std::shared_ptr<ServerConn> Connected(LinkServer& server, config::Runtime rt) {
    Bound(server, "dev-1", server.ServerKey());
    Start(std::move(rt));
    auto c = server.Conn(0);
    EXPECT_TRUE(c);
    EXPECT_TRUE(WaitLog("connected to "));
    return c;
  }
  // Registers operations before the agent runs.
  virtual void Configure(agent::Agent&) {}

  void Stop() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    agent_.reset();
  }

  // Waits until `pred` holds.
  template <class F>
  static bool Eventually(F pred, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::vector<Delayed> Delays() {
    std::lock_guard lock(mu_);
    return delays_;
  }

  std::string Log() {
    std::ifstream in(dir / "agent.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void ClearLog() { std::ofstream(dir / "agent.log", std::ios::trunc); }
  // Waits until the log holds `text`.
  bool WaitLog(const std::string& text, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Log().find(text) != std::string::npos;
  }

  TempDir dir;
  std::unique_ptr<agent::Agent> agent_;
  std::jthread thread_;
  std::atomic<bool> ended_{false};

 private:
  std::mutex mu_;
  std::vector<Delayed> delays_;
};

}  // namespace testutil
