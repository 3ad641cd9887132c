// A bare Qt Widgets program: one window, ended by its first paint; prints
// "painted" as it paints (as the app does under VELMORA_QUIT_ON_FIRST_VIEW).

#include <QApplication>
#include <QPaintEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {
class Window : public QWidget {
 protected:
  void paintEvent(QPaintEvent* event) override {
    QWidget::paintEvent(event);
    if (_painted) return;
    _painted = true;
    std::fputs("painted\n", stdout);
    std::fflush(stdout);
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  }

 private:
  bool _painted = false;
};
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Window w;
  w.resize(1200, 800);
  w.show();
  return QApplication::exec();
}
