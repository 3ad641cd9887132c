#pragma once

// The two bars of a places map: the top bar with the base-layer pills of the
// map's region and the home and work chips, and the action bar with the
// selected place, its distances and the tiles (route, outside map apps).
// Both rebuild from the session whenever it notifies.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "maps/map_links.h"
#include "maps/map_parts.h"
#include "ui/kit/pressable.h"

class KitLabel;
class QScrollArea;

namespace places {

class PlacesMapSession;

// The layer pills of the session's region: options, selected id, and the pick.
struct LayerPills {
  std::vector<maps::MapPills::Option> options;
  QString selected;
};
LayerPills layerPillsOf(const PlacesMapSession& session, bool floating);
void pickLayer(PlacesMapSession& session, const QString& id);

class SpotChip : public Pressable {
 public:
  SpotChip(PlacesMapSession* session, QString key, bool floating, QWidget* parent = nullptr);
  void refresh();
  const QString& label() const { return _label; }
  const QString& icon() const { return _icon; }
  bool activeOrigin() const { return _active; }
  // How far the chip has turned into its active look, 0 to 1.
  double shownActive() const { return _shown.value(); }

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  QPointer<PlacesMapSession> _session;
  QString _key, _label, _icon;
  bool _floating, _active = false, _refreshed = false;
  maps::Eased _shown;
};

class MapTopBar : public QWidget {
 public:
  MapTopBar(PlacesMapSession* session, bool floating, QWidget* parent = nullptr);
  maps::MapPills* pills() const { return _pills; }
  SpotChip* chip(const QString& key) const { return key == u"home" ? _home : _work; }
  // How far the row can scroll sideways, and how far it has.
  int scrollRoom() const;
  int scrolled() const;

 private:
  void _rebuild();
  QScrollArea* _scroll;
  QPointer<PlacesMapSession> _session;
  bool _floating;
  maps::MapPills* _pills = nullptr;
  QString _pillsKey;
  SpotChip *_home = nullptr, *_work = nullptr;
};

// One tile of the action bar.
class ActionTile : public Pressable {
 public:
  ActionTile(QString id, QString icon, QString label, QString tooltip, QWidget* parent = nullptr,
             core::Clock* clock = nullptr);
  void set(std::function<void()> tap, bool active, bool busy);
  const QString& id() const { return _id; }
  bool activeTile() const { return _active; }
  // How far the tile has turned into its active look, 0 to 1.
  double shownActive() const { return _shown.value(); }

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  QString _id, _icon, _label;
  bool _active = false, _busy = false, _setOnce = false;
  maps::Eased _shown;
};

class MapActionBar : public QWidget {
 public:
  MapActionBar(PlacesMapSession* session, bool floating, QWidget* parent = nullptr);
  const QString& selectedLine() const { return _lineText; }
  ActionTile* tile(const QString& id) const;
  // The selected place's line: number, name and what is known of the ways there.
  static QString selectedLineOf(const PlacesMapSession& session);
  // The number and name, and the rest from " — " on.
  static std::pair<QString, QString> selectedLineParts(const PlacesMapSession& session);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void _rebuild();
  QPointer<PlacesMapSession> _session;
  bool _floating;
  QWidget* _line = nullptr;
  QString _lineText;
  std::vector<ActionTile*> _tiles;
  QString _region;
};

// The outside apps' tiles. Each does nothing without a selected point; a
// link is opened with the session's desktop, and what went wrong is said
// through the block's notice.
maps::OpenWeb mapOpener(const PlacesMapSession& session);
QCoro::Task<> mapsAction(QWidget* context, QPointer<PlacesMapSession> session);
void directMapAction(const PlacesMapSession& session, maps::MapApp app);
void amapAction(const PlacesMapSession& session);
void carAction(const PlacesMapSession& session);
void wechatAction(const PlacesMapSession& session);

// The route tile: the route from the origin, else from a saved spot (asking
// which when both are saved), else the home spot set up first.
QCoro::Task<> routeAction(QWidget* context, QPointer<PlacesMapSession> session);

}  // namespace places
