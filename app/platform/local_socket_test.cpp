#include "platform/local_socket.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>

#include "run_task.h"

namespace {

using platform::LocalServer;
using platform::LocalSocket;

struct Pair {
  QTemporaryDir dir;
  LocalServer server;
  LocalSocket client;
  LocalSocket* accepted = nullptr;
  bool up = false;

  bool link() {
    if (!server.listen(dir.filePath(QStringLiteral("s")))) return false;
    QObject::connect(&server, &LocalServer::newConnection, &server, [this] { accepted = server.nextPendingConnection(); });
    QObject::connect(&client, &LocalSocket::connected, &client, [this] { up = true; });
    client.connectToServer(server.path());
    return vtest::spinUntil([&] { return up && accepted; });
  }
};

TEST(LocalSocket, BytesArriveWholeAndBeforeThePeersClose) {
  Pair p;
  ASSERT_TRUE(p.link());
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(p.server.path()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // More than a socket buffer holds: the rest goes out as the peer reads.
  QByteArray big(8 << 20, Qt::Uninitialized);
  for (qsizetype i = 0; i < big.size(); ++i) big[i] = char(i * 7 + i / 4096);
  EXPECT_EQ(p.client.write(big), big.size());
  p.client.write("end");
  QByteArray got;
  bool closed = false;
  QObject::connect(p.accepted, &LocalSocket::readyRead, p.accepted, [&] { got += p.accepted->readAll(); });
  QObject::connect(p.accepted, &LocalSocket::disconnected, p.accepted, [&] { closed = true; });
  ASSERT_TRUE(vtest::spinUntil([&] { return got.size() == big.size() + 3; }));
  EXPECT_TRUE(got == big + "end");
  EXPECT_TRUE(p.client.waitForBytesWritten(1000));
  EXPECT_FALSE(closed);
  p.client.abort();
  ASSERT_TRUE(vtest::spinUntil([&] { return closed; }));
  EXPECT_FALSE(p.accepted->isConnected());
  EXPECT_EQ(p.accepted->write("late"), -1);
}

TEST(LocalSocket, AMissingServerFailsFromTheEventLoop) {
  QTemporaryDir dir;
  LocalSocket socket;
  int errors = 0;
  int ups = 0;
  QObject::connect(&socket, &LocalSocket::errorOccurred, &socket, [&] { ++errors; });
  QObject::connect(&socket, &LocalSocket::connected, &socket, [&] { ++ups; });
  socket.connectToServer(dir.filePath(QStringLiteral("none")));
  EXPECT_EQ(errors, 0);
  ASSERT_TRUE(vtest::spinUntil([&] { return errors > 0; }));
  EXPECT_EQ(ups, 0);
  EXPECT_FALSE(socket.isConnected());
  EXPECT_FALSE(socket.errorString().isEmpty());
  // A name longer than a socket address holds.
  socket.connectToServer(QString(200, u'x'));
  ASSERT_TRUE(vtest::spinUntil([&] { return errors > 1; }));
}

// Qt's own client speaks to the server; closing the server removes its file.
TEST(LocalSocket, ServesQtClientsAndRemovesItsFile) {
  QTemporaryDir dir;
  LocalServer server;
  ASSERT_TRUE(server.listen(dir.filePath(QStringLiteral("s"))));
  LocalServer second;
  EXPECT_FALSE(second.listen(server.path()));
  EXPECT_FALSE(second.errorString().isEmpty());
  QLocalSocket qt;
  qt.connectToServer(server.path());
  ASSERT_TRUE(qt.waitForConnected(30000));
  LocalSocket* accepted = nullptr;
  ASSERT_TRUE(vtest::spinUntil([&] { return (accepted = server.nextPendingConnection()) != nullptr; }));
  accepted->write("hello");
  ASSERT_TRUE(vtest::spinUntil([&] { return qt.bytesAvailable() >= 5; }));
  EXPECT_EQ(qt.readAll(), "hello");
  const QString path = server.path();
  server.close();
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_TRUE(server.path().isEmpty());
}

}  // namespace
