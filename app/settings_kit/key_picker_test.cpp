// The token block's paste against a real desktop clipboard: another program
// (xclip) owns it on a virtual X display, and a child of this test reads it
// through the xcb platform.

#include "settings_kit/key_picker.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include "ui/kit/field.h"

namespace {

TEST(TokenInputPaste, ReadsWhatAnotherProgramPutOnTheClipboard) {
  if (qEnvironmentVariableIsSet("VELMORA_XCLIP_CHILD")) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    int changes = 0;
    settings::TokenInput input({.onChange = [&] { ++changes; }});
    input.paste();
    EXPECT_EQ(input.text(), QStringLiteral("glpat-Ёж42"));
    EXPECT_EQ(changes, 1);
    return;
  }
  const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
  const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
  if (xvfbRun.isEmpty() || xclip.isEmpty()) GTEST_SKIP() << "no xvfb-run or xclip";
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("VELMORA_XCLIP_CHILD"), QStringLiteral("1"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
  p.setProcessEnvironment(env);
  // xclip returns once it owns the clipboard and serves it from the background.
  p.start(xvfbRun, {QStringLiteral("-a"), QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("printf ' \\tglpat-Ёж42 \\n' | xclip -selection clipboard -i && exec \"$0\" "
                                   "--gtest_filter=TokenInputPaste.ReadsWhatAnotherProgramPutOnTheClipboard"),
                    QCoreApplication::applicationFilePath()});
  ASSERT_TRUE(p.waitForStarted(20000));
  ASSERT_TRUE(p.waitForFinished(120000));
  const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
  EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
}

}  // namespace
