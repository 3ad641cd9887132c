#pragma once

// Short inline code in a reply copies with one click: the hint "Нажмите,
// чтобы скопировать" while the pointer rests on it, "Скопировано: …" after.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

#include "markdown/md_build.h"
#include "reply/reply_body.h"

namespace rich {

// The hint over one code: waiting 600 ms after the pointer came onto it, then
// shown beside the pointer on the window until any hide (leaving the code, a
// press or a scroll anywhere in the app, a copy, the hint's end). One at a
// time: showing one hides the one before.
class InlineCopyHint {
 public:
  static constexpr std::chrono::milliseconds kWait{600};
  static QString text() { return QStringLiteral("Нажмите, чтобы скопировать"); }

  // The wait runs on `clock`.
  explicit InlineCopyHint(core::Clock& clock = core::systemClock());
  ~InlineCopyHint();
  InlineCopyHint(const InlineCopyHint&) = delete;
  InlineCopyHint& operator=(const InlineCopyHint&) = delete;

  // The pointer came onto the code over `view` at `global` (screen position).
  void show(QWidget* view, QPoint global);
  void hide();
  bool waiting() const { return bool(_timer); }
  // The box on the window while shown, else null.
  QWidget* box() const { return _box; }
  static InlineCopyHint* current();

  // The box's top left in window coordinates for the pointer at `pointer`
  // (window coordinates) in a window of `window` size.
  static QPoint placement(QPoint pointer, QSize window);

 private:
  void _fire();
  void _attachGlobalRoute();
  void _detachGlobalRoute();
  void _onGlobalPointer(const QEvent& event);

  class Route;
  QPointer<QWidget> _view;
  QPoint _global;
  core::Clock& _clock;
  // The wait's context: gone, the wait never fires.
  std::unique_ptr<QObject> _timer;
  QPointer<QWidget> _box;
  std::unique_ptr<QObject> _route;
  bool _attached = false;
};

// Declines code with a class, empty or longer than 80 characters, spanning
// lines or inside a link.
class InlineCopyBuilder : public md::ElementBuilder {
 public:
  static constexpr int kMaxChars = 80;
  explicit InlineCopyBuilder(feed::RichBlockContext env) : _env(std::move(env)) {}
  std::optional<md::Built> visitElementAfter(const md::BuildContext& context, const md::Node& element,
                                             const TextStyle* preferred, const TextStyle* parent) override;

 private:
  feed::RichBlockContext _env;
};

}  // namespace rich
