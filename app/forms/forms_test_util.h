#pragma once

// A canvas that paints one block the way the feed does and lends it its
// live widgets, and a picture of it for the build tree.

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include "forms/block_parts.h"
#include "ui/ui_test_util.h"

namespace formstest {

// Types `text` into a widget key by key, as a keyboard would (any letters).
inline void typeInto(QWidget* input, const QString& text) {
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(input, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(input, &release);
  }
}

class Canvas : public QWidget {
 public:
  explicit Canvas(feed::BlockPtr block, int width = 640) : _block(std::move(block)) {
    _block->changed = [this](bool) { relayout(); };
    resize(width + 40, 200);
    relayout();
  }
  void relayout() {
    const QSizeF s = _block->size(width() - 40);
    const int h = std::max(int(s.height()) + 40, minimumHeight());
    if (height() != h) resize(width(), h);
    _block->place(this, QRectF(QPointF(20, 20), s));
    update();
  }
  // Shown and active, so its widgets take the keyboard focus.
  bool showActive() {
    show();
    activateWindow();
    return QTest::qWaitForWindowActive(this);
  }
  QImage picture() {
    relayout();
    return grab().toImage();
  }
  void save(const QString& name) {
    QDir().mkpath(uitest::artifactDir());
    picture().save(uitest::artifactDir() + QStringLiteral("/forms_%1.png").arg(name));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const AppTokens& t = AppTokens::of(nullptr);
    p.fillRect(rect(), t.bg);
    feed::PaintEnv env;
    env.tokens = &t;
    _block->paint(p, QPointF(20, 20), env);
  }

 private:
  feed::BlockPtr _block;
};

}  // namespace formstest
