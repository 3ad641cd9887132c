#include "machines/device_bridge.h"

#include <QFileInfo>

#include "core/failures.h"
#include "net/web_socket.h"
#include "platform/prefs.h"

namespace machines {

QCoro::Task<> DeviceBridge::addFolder(QString path) {
  const QString real = realPath(path);
  const QFileInfo info(real);
  if (!info.isDir()) throw FileError(QStringLiteral("Not a directory: ") + path);
  const QString alias = aliasFor(_folders, real);
  checkForbidden(real, _o.home);
  _folders.set(alias, real);
  co_await _saveFolders();
}

QCoro::Task<> DeviceBridge::removeFolder(QString alias) {
  _folders.erase(alias);
  _roots.forget(alias);
  co_await _saveFolders();
}

Json DeviceBridge::folderDescriptors() {
  _roots.sync(_folders);
  Json out = Json::array();
  for (const auto& [alias, path] : _folders) {
    out.push_back(Json{{"alias", alias.toStdString()},
                       {"display", path.toStdString()},
                       {"root_id", _roots.idFor(alias, path).value_or(QString()).toStdString()}});
  }
  return out;
}

QCoro::Task<> DeviceBridge::_saveFolders() {
  _roots.sync(_folders);
  const QString roots = QString::fromUtf8(_roots.encode());
  const QString folders = QString::fromUtf8(encodeFolders(_folders));
  QPointer<DeviceBridge> self(this);
  auto guard = co_await _folderSaves.lock();
  if (!self) co_return;
  const bool saved = _prefs.setString(keyBase() + QStringLiteral(".roots"), roots) &&
                     _prefs.setString(keyBase() + QStringLiteral(".folders"), folders);
  if (!saved) throw std::runtime_error("Не удалось сохранить папки компьютера.");
  _notify();
  // The server learns the new list from the next hello.
  if (_socket) _socket->close();
}

}  // namespace machines
