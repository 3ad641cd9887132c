// A bare Qt Widgets program: one window, ended by its first paint; prints
// "painted" as it paints (as the app does under VELMORA_QUIT_ON_FIRST_VIEW).
// With --text the window shows one line of text in the default font, so the
// start also pays for the font system (fontconfig's configuration, the font
// list, one font engine and its shaping), as any window that shows text does.

#include <QApplication>
#include <QLabel>
#include <QPaintEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
class Window : public QWidget {
 public:
  int holdMs = 0;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QWidget::paintEvent(event);
    if (_painted) return;
    _painted = true;
    std::fputs("painted\n", stdout);
    std::fflush(stdout);
    QTimer::singleShot(holdMs, qApp, &QCoreApplication::quit);
  }

 private:
  bool _painted = false;
};
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Window w;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc) w.holdMs = std::clamp(std::atoi(argv[++i]), 0, 10000);
    if (std::strcmp(argv[i], "--text") != 0) continue;
    auto* column = new QVBoxLayout(&w);
    column->addWidget(new QLabel(QStringLiteral("Войдите, чтобы продолжить"), &w), 0, Qt::AlignCenter);
  }
  w.resize(1200, 800);
  w.show();
  return QApplication::exec();
}
