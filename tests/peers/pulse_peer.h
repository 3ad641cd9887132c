#pragma once

// What the private PulseAudio daemon's null sink plays, heard through parec
// on its monitor, and the levels of such samples.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "private_pulse.h"
#include "run_task.h"

namespace vtest {

// The loudest sample of each 10 ms of s16le mono, in dBFS (-160 for zeros).
inline std::vector<double> windowPeaks(const QByteArray& pcm) {
  std::vector<double> out;
  const qsizetype window = PrivatePulse::kRate / 100;
  const qsizetype n = pcm.size() / 2;
  for (qsizetype at = 0; at < n; at += window) {
    int top = 0;
    for (qsizetype i = at; i < std::min(n, at + window); ++i)
      top = std::max(top, std::abs(int(qFromLittleEndian<qint16>(pcm.constData() + 2 * i))));
    out.push_back(top ? 20 * std::log10(top / 32768.0) : -160);
  }
  return out;
}

// What the null sink plays while `act` runs, as s16le mono, recorded into
// the file `out`; `act` returns when the sound has ended.
template <class Act>
QByteArray recordSink(const QString& out, Act act) {
  QProcess parec;
  parec.setProcessEnvironment(privatePulse().clientEnv());
  parec.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  parec.start(QStringLiteral("parec"),
              {QStringLiteral("-d"), PrivatePulse::monitor(), QStringLiteral("--format=s16le"),
               QStringLiteral("--rate=%1").arg(PrivatePulse::kRate), QStringLiteral("--channels=1"),
               QStringLiteral("--raw"), QStringLiteral("--latency-msec=20"), out});
  EXPECT_TRUE(parec.waitForStarted(10000));
  // The monitor sounds silence while nothing plays: once parec holds some,
  // its stream runs.
  EXPECT_TRUE(spinUntil([&] { return QFileInfo(out).size() >= PrivatePulse::kRate / 5; }));
  act();
  // Past the end, a moment of the sink's own silence, so the tail is in.
  const qint64 atEnd = QFileInfo(out).size();
  EXPECT_TRUE(spinUntil([&] { return QFileInfo(out).size() >= atEnd + PrivatePulse::kRate; }));
  parec.terminate();
  parec.waitForFinished(10000);
  QFile r(out);
  return r.open(QIODevice::ReadOnly) ? r.readAll() : QByteArray();
}

}  // namespace vtest
