#pragma once

// Tests that check a routine against JavaScript itself: node runs a script
// that reads one JSON value on stdin and writes one JSON value on stdout.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <string>

#include "core/json.h"

namespace peertest {

// Debian installs node as "node" or "nodejs"; empty when neither is there.
inline QString nodeProgram() {
  for (const char* name : {"node", "nodejs"}) {
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (!path.isEmpty()) return path;
  }
  return {};
}

// Runs `script` under node with `input` on stdin; its answer as JSON, or a
// discarded value after reporting the failure.
inline Json runNode(const QString& node, const char* script, const Json& input) {
  QProcess p;
  p.start(node, {QStringLiteral("-e"), QString::fromUtf8(script)});
  if (!p.waitForStarted(30000)) {
    ADD_FAILURE() << "node did not start: " << p.errorString().toStdString();
    return Json::value_t::discarded;
  }
  const std::string text = input.dump();
  p.write(text.data(), qint64(text.size()));
  p.closeWriteChannel();
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished(10000);
    ADD_FAILURE() << "node did not finish";
    return Json::value_t::discarded;
  }
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    ADD_FAILURE() << "node failed: " << p.readAllStandardError().toStdString();
    return Json::value_t::discarded;
  }
  const Json out = jsonParseOrDiscarded(p.readAllStandardOutput());
  if (out.is_discarded()) ADD_FAILURE() << "node's answer is not JSON";
  return out;
}

}  // namespace peertest
