#pragma once

// A platform player for tests: it records its calls and raises no event of
// its own; the test raises them through its callbacks.

#include <QFileInfo>
#include <QString>
#include <stdexcept>
#include <vector>

#include "voice/audio_entry.h"

namespace voice {

// A player the test drives: it records calls and raises events on demand.
struct FakePlayer : voice::Players {
  std::vector<QString>* log;
  bool failStart = false;
  bool output = true;  // the system has somewhere to play sound
  explicit FakePlayer(std::vector<QString>* log) : log(log) {}
  QCoro::Task<> play(QString path) override {
    log->push_back(QStringLiteral("play ") + QFileInfo(path).fileName());
    lastPath = path;
    if (failStart) throw std::runtime_error("cannot start");
    co_return;
  }
  QCoro::Task<> pause() override {
    log->push_back(QStringLiteral("pause"));
    co_return;
  }
  QCoro::Task<> resume() override {
    log->push_back(QStringLiteral("resume"));
    co_return;
  }
  QCoro::Task<> seek(std::chrono::milliseconds p) override {
    log->push_back(QStringLiteral("seek %1").arg(p.count()));
    co_return;
  }
  QCoro::Task<> rate(double v) override {
    log->push_back(QStringLiteral("rate %1").arg(v));
    co_return;
  }
  void dispose() override { log->push_back(QStringLiteral("dispose")); }
  bool hasOutput() const override { return output; }
  QString lastPath;
};

}  // namespace voice
