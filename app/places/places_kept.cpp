#include "places/places_kept.h"

#include "api/per_api.h"
#include "maps/map_lang.h"
#include "maps/saved_spots.h"
#include "platform/heap.h"

namespace places {

namespace {

qint64 bytesOf(const QPixmap& p) { return qint64(p.width()) * p.height() * 4; }

QString spotsText(const maps::SavedSpots& saved) {
  QString out;
  for (const QString& key : {QStringLiteral("home"), QStringLiteral("work")})
    if (const std::optional<maps::SavedSpot> s = saved.spot(key))
      out += QStringLiteral("%1|%2|%3|%4|%5;").arg(key, s->name, s->address).arg(s->lat, 0, 'g', 12).arg(s->lon, 0, 'g', 12);
  return out;
}

}  // namespace

PlacesKept& PlacesKept::of(const std::shared_ptr<Api>& api) { return perApi<PlacesKept>(api); }

PlacesKept::PlacesKept(std::weak_ptr<Api> api) {
  // The bars show the saved spots and the layer follows the map language.
  if (auto shared = api.lock()) {
    _spots = spotsText(maps::SavedSpots::of(shared));
    connect(&maps::SavedSpots::of(shared), &maps::SavedSpots::changed, this, [this, api] {
      if (auto alive = api.lock()) _spotsChanged(alive);
    });
  }
  connect(&maps::MapLang::instance(), &maps::MapLang::changed, this, [this] { _forgetPictures(); });
  platform::forgetOnLeaving(this, [this](std::uint64_t mark) { forgetUsedBefore(mark); });
}

bool PlacesKept::refusal(int status) {
  switch (status) {
    case 400:
    case 404:
    case 405:
    case 410:
    case 422:
      return true;
    default:
      return false;
  }
}

void PlacesKept::noteRefused(const QString& request) {
  if (_refused.contains(request)) return;
  if (int(_refused.size()) >= kRefusedKept) _refused.eraseFirst();
  _refused.set(request, true);
}

std::optional<QPixmap> PlacesKept::picture(const QString& key) const {
  if (const QPixmap* p = _pictures.find(key)) {
    _pictureUsed[key] = platform::leavingMark();
    return *p;
  }
  return std::nullopt;
}

void PlacesKept::keepPicture(const QString& key, QPixmap picture) {
  if (picture.isNull() || bytesOf(picture) > kPictureBytes) return;
  if (std::optional<QPixmap> was = _pictures.take(key)) _pictureBytes -= bytesOf(*was);
  while (!_pictures.empty() && (int(_pictures.size()) >= kPictures || _pictureBytes + bytesOf(picture) > kPictureBytes)) {
    _pictureBytes -= bytesOf(_pictures.front().second);
    _pictureUsed.remove(_pictures.front().first);
    _pictures.eraseFirst();
  }
  _pictureBytes += bytesOf(picture);
  _pictures.set(key, std::move(picture));
  _pictureUsed[key] = platform::leavingMark();
}

void PlacesKept::forgetUsedBefore(std::uint64_t mark) {
  QStringList gone;
  for (const auto& [key, picture] : std::as_const(_pictures))
    if (_pictureUsed.value(key) < mark) gone.push_back(key);
  for (const QString& key : gone) {
    if (std::optional<QPixmap> was = _pictures.take(key)) _pictureBytes -= bytesOf(*was);
    _pictureUsed.remove(key);
  }
}

void PlacesKept::_spotsChanged(const std::shared_ptr<Api>& api) {
  // A load that failed or brought what was known changes nothing shown.
  QString now = spotsText(maps::SavedSpots::of(api));
  if (now == _spots) return;
  _spots = std::move(now);
  _forgetPictures();
}

void PlacesKept::_forgetPictures() {
  _pictures.clear();
  _pictureUsed.clear();
  _pictureBytes = 0;
  ++_generation;
}

}  // namespace places
