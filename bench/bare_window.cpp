// A bare Qt Widgets program: one window, ended by its first paint.

#include <QApplication>
#include <QPaintEvent>
#include <QTimer>
#include <QWidget>

namespace {
class Window : public QWidget {
 protected:
  void paintEvent(QPaintEvent* event) override {
    QWidget::paintEvent(event);
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  }
};
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Window w;
  w.resize(1200, 800);
  w.show();
  return QApplication::exec();
}
