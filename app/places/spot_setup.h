#pragma once

// The sheet that sets the home or work spot of the map: the saved address
// with its remove button, a search of addresses (450 ms after typing stops,
// at once on Enter) and the selected place; a pick saves it as the spot and
// makes it the route origin.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "api/maps_api.h"
#include "core/clock.h"
#include "platform/task_set.h"

class AppSearchField;

namespace places {

class PlacesMapSession;

class SpotSetup : public QWidget {
 public:
  static constexpr int kDebounceMs = 450;
  SpotSetup(PlacesMapSession* session, QString key, core::Clock& clock, std::function<void(maps::SavedSpot)> pick,
            std::function<void()> removed, QWidget* parent = nullptr);

  AppSearchField* field() const { return _field; }
  int generation() const { return _generation; }
  bool searching() const { return _searching; }
  bool failed() const { return _failed; }
  const std::vector<maps::SavedSpot>& results() const { return _results; }
  // The text as typed: searched once typing stops.
  void typed(const QString& text);
  void search(const QString& text);
  QCoro::Task<> remove();

 private:
  void _rebuild();

  QPointer<PlacesMapSession> _session;
  QString _key;
  core::Clock& _clock;
  std::function<void(maps::SavedSpot)> _pick;
  std::function<void()> _removed;
  AppSearchField* _field = nullptr;
  QWidget* _list = nullptr;
  QString _text;
  int _typed = 0, _generation = 0;
  bool _searching = false, _failed = false;
  std::vector<maps::SavedSpot> _results;
  platform::TaskSet _tasks;  // last
};

// Opens the sheet; the saved spot, or none when closed without one or when saving failed.
QCoro::Task<std::optional<maps::SavedSpot>> setUpSpot(QWidget* context, QPointer<PlacesMapSession> session,
                                                      QString key, core::Clock* clock = &core::systemClock());

}  // namespace places
