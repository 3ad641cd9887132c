#pragma once

// The app's three choices about map tiles (Amap in English, Google in
// English, Yandex or 2GIS in Russia), kept in the preferences and turned into
// the layer a map draws. One object for the app; every map listens.

#include <QObject>
#include <QString>

namespace platform {
class Prefs;
}

namespace maps {

class MapLang : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kLang = "maps.lang";
  static constexpr const char* kRuBase = "maps.ru_base";
  static constexpr const char* kWorldLang = "maps.world_lang";

  static MapLang& instance();

  // Reads `prefs` once per run; a setter before it wins. Without a store
  // nothing is read.
  void load(const platform::Prefs* prefs);
  QString layerFor(const QString& base, bool dark = false) const;
  // Each choice is kept in `keep`; without a store, for this run only.
  void set(platform::Prefs* keep, bool en);
  void setWorldEn(platform::Prefs* keep, bool en);
  void setRuBase(platform::Prefs* keep, const QString& name);

  bool en() const { return _en; }
  bool worldEn() const { return _worldEn; }
  const QString& ruBase() const { return _ruBase; }
  bool loaded() const { return _loaded; }
  // Forgets what was read (tests).
  void reset();

 Q_SIGNALS:
  void changed();

 private:
  bool _en = false;
  QString _ruBase = QStringLiteral("yandex");
  bool _worldEn = false;
  bool _loaded = false;
};

}  // namespace maps
