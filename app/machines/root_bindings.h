#pragma once

// The shared folders' root ids: a random id bound to each pair of alias and
// path, so that the server's permission for one folder never passes to
// another folder that later takes the same alias.

#include <QString>
#include <optional>
#include <stdexcept>

#include "core/ordered_map.h"

namespace machines {

// Alias to absolute path, in the order the folders were added.
using FolderMap = OrderedMap<QString, QString>;

class RootBindings {
 public:
  struct Binding {
    QString path;
    QString id;
  };

  // 32 lowercase hex digits from the system's secure random source.
  static QString newId();
  static bool validId(const QString& id);

  void sync(const FolderMap& folders);
  std::optional<QString> idFor(const QString& alias, const QString& path) const;
  void forget(const QString& alias);
  QByteArray encode() const;
  // Throws std::runtime_error("root bindings") when the text is no object.
  static RootBindings decode(const QByteArray& text);

  const OrderedMap<QString, Binding>& bindings() const { return _map; }

 private:
  OrderedMap<QString, Binding> _map;
};

// The alias a new folder at real takes among folders.
QString aliasFor(const FolderMap& folders, const QString& real);

// The stored folder list, or none when the text is not an object of texts.
std::optional<FolderMap> decodeFolders(const QByteArray& text);
QByteArray encodeFolders(const FolderMap& folders);

}  // namespace machines
