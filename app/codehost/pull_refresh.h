#pragma once

// A list the user pulls down past its top to reload: a mouse drag down
// from the top, or the wheel (or touchpad) turned up while at the top. The
// strip above the list shows how far it is pulled and whether letting go
// reloads, then a spinner until the owner calls finish(). F5 reloads too.

#include <QPointer>
#include <QScrollArea>
#include <chrono>
#include <functional>

class KitLabel;
class QTimer;
class QVBoxLayout;

namespace codehost {

class PullRefresh : public QScrollArea {
  Q_OBJECT

 public:
  using Clock = std::chrono::steady_clock;
  // Pulled this far (logical pixels), the list reloads.
  static constexpr int kThreshold = 64;
  // The strip's height while reloading.
  static constexpr int kBusyHeight = 40;
  // A wheel pull short of the threshold springs back after this long idle.
  static constexpr std::chrono::milliseconds kSettle{250};

  explicit PullRefresh(QWidget* parent = nullptr);
  ~PullRefresh() override;

  // The list goes here.
  QVBoxLayout* column() const { return _column; }
  std::function<void()> onRefresh;
  // The clock of the spring-back (tests drive it, then call settle()).
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

  int pulled() const { return _pulled; }
  bool refreshing() const { return _refreshing; }
  // The reload ended: the strip closes.
  void finish();
  // Springs an idle wheel pull back; the timer calls it.
  void settle();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  bool _atTop() const;
  void _setPulled(int px);
  void _fire();
  void _sync();

  QWidget* _strip;
  KitLabel* _stripText;
  QWidget* _spinner;
  QVBoxLayout* _column;
  QTimer* _timer;
  int _pulled = 0;
  bool _refreshing = false;
  bool _dragging = false;
  bool _cancelling = false;
  qreal _dragFrom = 0;
  QPointer<QObject> _pressed;
  Clock::time_point _lastWheel{};
};

}  // namespace codehost
