#pragma once

// The user's home and work spots on the server: one store per server
// client, loaded once (again only after a failed load), changed by save and
// forget; every map of the client listens. A spot saved or forgotten while
// the load runs keeps its local value over the load's answer.

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "api/maps_api.h"

namespace maps {

class SavedSpots : public QObject {
  Q_OBJECT
 public:
  static SavedSpots& of(const std::shared_ptr<Api>& api);
  explicit SavedSpots(std::weak_ptr<Api> api);

  // Shared: a running or finished load is not started again.
  QCoro::Task<> load();
  bool loaded() const { return _loaded; }
  std::optional<SavedSpot> spot(const QString& key) const;
  // Throws what the server call throws; nothing changes then.
  QCoro::Task<SavedSpot> save(QString key, SavedSpot spot);
  QCoro::Task<> forget(QString key);

 Q_SIGNALS:
  void changed();
  void loadEnded();

 private:
  std::weak_ptr<Api> _api;
  std::map<QString, std::optional<SavedSpot>> _spots;
  bool _loading = false, _loaded = false;
  std::set<QString> _touched;
};

// "Работа" for "work", else "Дом".
QString spotTitle(const QString& key);

}  // namespace maps
