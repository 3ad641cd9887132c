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

#include "core/clock.h"
#include "forms/block_parts.h"
#include "ui/blocks/feed_view.h"
#include "ui/ui_test_util.h"

namespace formstest {

// A clock whose steady time the test reads out of its own variable.
struct ReadClock : core::ManualClock {
  std::function<qint64()> read;
  qint64 monotonicMs() const override { return read ? read() : ManualClock::monotonicMs(); }
};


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
    env.reducedMotion = reducedMotion;
    _block->paint(p, QPointF(20, 20), env);
  }

 public:
  bool reducedMotion = false;

 private:
  feed::BlockPtr _block;
};

// One block as the only row of a real feed view, for the pointer and the
// feed's scrolling; the animation clock is the test's.
class FeedHost {
 public:
  FeedHost(feed::BlockPtr block, QSize size) : _block(std::move(block)) {
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setAnimationClock([this] { return now; });
    feed::RowSource source;
    source.make = [this](const FeedEntry&, const feed::BlockPtr&) { return _block; };
    source.estimate = [](const FeedEntry&, qreal) { return 400.0; };
    view.setSource(std::move(source));
    view.resize(size);
    view.show();
    auto list = std::make_shared<FeedList>();
    list->width = size.width() - 40;
    list->pad = 20;
    list->entries.push_back({QStringLiteral("row"), FeedEntryKind::message, 0});
    view.setList(list, {});
    view.layoutNow();
    view.viewport()->repaint();
    QCoreApplication::processEvents();
  }
  // The rectangle of a hit target on screen (viewport coordinates), found by
  // walking the viewport; none when it is not in view.
  std::optional<QRectF> hitRect(const QString& key) const {
    const QSize s = view.viewport()->size();
    for (int y = 0; y < s.height(); y += 3)
      for (int x = 0; x < s.width(); x += 3)
        if (auto hit = view.hitAt(QPointF(x, y)); hit && hit->key == key) return hit->rect;
    return std::nullopt;
  }
  void frame() {
    view.layoutNow();
    view.viewport()->repaint();
  }
  feed::FeedView view;
  qint64 now = 1000;

 private:
  feed::BlockPtr _block;
};

}  // namespace formstest
