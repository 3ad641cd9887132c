#pragma once

// Where the main window opens: its first place (1280 by 820 at 10, 10),
// or the normal frame and the maximised state it had when it last went
// away, kept in a file of the runner's own and read once at the start.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <optional>

class QWidget;

struct Placement {
  QRect normal;  // frame position and content size
  bool maximized = false;
};

// $XDG_CONFIG_HOME/Velmora/window.json (or ~/.config/Velmora/window.json).
QString placementPath();
// The app's preference file, where the frame was kept before ("kavri.window").
QString legacyPrefsPath();

std::optional<Placement> placementFromJson(const QByteArray& text);
QByteArray placementJson(const Placement& placement);
// The frame Qt's QWidget::saveGeometry wrote, base64 as the preference keeps it.
std::optional<Placement> placementFromKeptFrame(const QString& base64);

// A kept frame is used only when it is at least 200 by 200 and its title
// bar's point (centre, top + 20) lies inside a present screen's available
// area.
bool placementFits(const Placement& placement, const QList<QRect>& availableAreas);
QList<QRect> presentAreas();

struct PlacementFiles {
  QString path = placementPath();
  QString legacyPrefs = legacyPrefsPath();
  // Whether the position may be set; Wayland keeps only size and maximised.
  bool positions = true;
};

// Reads the kept placement (once), applies it to the unshown window, or the
// first place when there is none that fits, and keeps it: the file is
// written when the window hides or closes, when the session asks for its
// data and when the application quits.
class MainPlacement : public QObject {
 public:
  MainPlacement(QWidget* window, PlacementFiles files = {});

  const Placement& current() const { return _current; }
  // Writes the file now; false when it could not be written.
  bool save();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _apply(const std::optional<Placement>& kept);
  void _track();

  PlacementFiles _files;
  QPointer<QWidget> _window;
  Placement _current;
};
