#include "core/module_entry.h"

#include <QLibrary>

#include "core/install_layout.h"

namespace core {

QFunctionPointer ModuleEntry::_get(const QString& path, QString* why) {
  const QString file = path.isEmpty() ? install_layout::pathOf(_name) : path;
  std::lock_guard lock(_lock);
  if (_entry && _path == file) return _entry;
  _entry = nullptr;
  QLibrary library(file);
  if (library.load()) _entry = library.resolve(_symbol);
  if (!_entry) {
    if (why) *why = library.errorString();
    return nullptr;
  }
  _path = file;
  return _entry;
}

}  // namespace core
