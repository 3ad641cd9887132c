#pragma once

// What the places cards keep per server client while the app runs: the
// resolves the server refused (so a card opened again falls back to its
// places' own coordinates without asking), and the picture each card first
// rested as, before anyone touched it, so the same card shown again paints
// that picture with no widget made. Pictures go when the saved spots or the
// map language change, or with the chat that showed them once it is left;
// their key holds the rest of what the picture shows.

#include <QObject>
#include <QHash>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/ordered_map.h"

class Api;

namespace places {

class PlacesKept : public QObject {
 public:
  static constexpr int kRefusedKept = 60;
  static constexpr int kPictures = 6;
  static constexpr qint64 kPictureBytes = 12LL * 1024 * 1024;

  static PlacesKept& of(const std::shared_ptr<Api>& api);
  explicit PlacesKept(std::weak_ptr<Api> api);

  // An HTTP status that says the server will not resolve the request (a
  // failure on the way, a busy or signed-out server, is asked again).
  static bool refusal(int status);
  // Keyed by the request's MapsApi::requestKey.
  bool refused(const QString& request) const { return _refused.contains(request); }
  void noteRefused(const QString& request);
  void noteAnswered(const QString& request) { _refused.erase(request); }

  std::optional<QPixmap> picture(const QString& key) const;
  void keepPicture(const QString& key, QPixmap picture);
  int pictures() const { return int(_pictures.size()); }
  // Drops the pictures last used before the leaving mark `mark`
  // (platform/heap.h): a left chat's cards are gone, the shown chat's asked since.
  void forgetUsedBefore(std::uint64_t mark);
  // Moves on each time the pictures are forgotten: a card showing one paints anew.
  int generation() const { return _generation; }

 private:
  void _forgetPictures();
  void _spotsChanged(const std::shared_ptr<Api>& api);
  QString _spots;  // the saved spots the pictures show
  OrderedMap<QString, bool> _refused;     // oldest first
  OrderedMap<QString, QPixmap> _pictures;  // oldest first
  mutable QHash<QString, std::uint64_t> _pictureUsed;  // the leaving mark at each picture's last use
  qint64 _pictureBytes = 0;
  int _generation = 0;
};

}  // namespace places
