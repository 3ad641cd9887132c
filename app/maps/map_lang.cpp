#include "maps/map_lang.h"

#include "platform/prefs.h"

namespace maps {

MapLang& MapLang::instance() {
  static MapLang* lang = new MapLang;  // lives with the app
  return *lang;
}

void MapLang::load(const platform::Prefs* store) {
  if (_loaded || !store) return;
  _loaded = true;
  const platform::Prefs& prefs = *store;
  const bool en = prefs.getString(QString::fromLatin1(kLang)) == u"en";
  const QString ru = prefs.getString(QString::fromLatin1(kRuBase)) == u"dgis" ? QStringLiteral("dgis") : QStringLiteral("yandex");
  const bool worldEn = prefs.getString(QString::fromLatin1(kWorldLang)) == u"en";
  if (en == _en && ru == _ruBase && worldEn == _worldEn) return;
  _en = en;
  _ruBase = ru;
  _worldEn = worldEn;
  Q_EMIT changed();
}

QString MapLang::layerFor(const QString& base, bool dark) const {
  if (base == u"osm" || base == u"dgis" || base == u"google_en") return base;
  if (base == u"yandex" || base == u"yandex_dark") return dark ? QStringLiteral("yandex_dark") : QStringLiteral("yandex");
  if (base == u"yandex_en" || base == u"yandex_en_dark")
    return dark ? QStringLiteral("yandex_en_dark") : QStringLiteral("yandex_en");
  if (base == u"google") return _worldEn ? QStringLiteral("google_en") : QStringLiteral("google");
  return _en ? QStringLiteral("amap_en") : QStringLiteral("amap");
}

void MapLang::set(platform::Prefs* keep, bool en) {
  _loaded = true;
  if (en == _en) return;
  _en = en;
  Q_EMIT changed();
  if (keep) keep->setString(QString::fromLatin1(kLang), en ? QStringLiteral("en") : QStringLiteral("zh"));
}

void MapLang::setWorldEn(platform::Prefs* keep, bool en) {
  _loaded = true;
  if (en == _worldEn) return;
  _worldEn = en;
  Q_EMIT changed();
  if (keep) keep->setString(QString::fromLatin1(kWorldLang), en ? QStringLiteral("en") : QStringLiteral("ru"));
}

void MapLang::setRuBase(platform::Prefs* keep, const QString& name) {
  _loaded = true;
  const QString reduced = name == u"dgis" ? QStringLiteral("dgis") : QStringLiteral("yandex");
  if (reduced == _ruBase) return;
  _ruBase = reduced;
  Q_EMIT changed();
  if (keep) keep->setString(QString::fromLatin1(kRuBase), reduced);
}

void MapLang::reset() {
  _en = false;
  _ruBase = QStringLiteral("yandex");
  _worldEn = false;
  _loaded = false;
}

}  // namespace maps
