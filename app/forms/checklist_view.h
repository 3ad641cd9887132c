#pragma once

// The view of a checklist: a header with the count and a bar, the items
// under their group headings, and a reset to the reply's own ticks. Ticks
// are stored per block; where storing is impossible they stay on screen only.

#include <QObject>
#include <functional>
#include <memory>
#include <map>
#include <set>

#include "forms/block_parts.h"
#include "forms/checklist.h"
#include "forms/motion.h"
#include "reply/reply_body.h"

class QWidget;
class RichStateApi;

namespace md {
struct BuildContext;
}

namespace forms {

// The pin button of a block among the pinned widgets, made by the feature
// that keeps them and reached through the reply's wiring; none while it is
// not wired.
struct PinHooks {
  static constexpr const char* kName = "forms.pins";
  std::function<feed::BlockPtr(const feed::RichBlockContext& env, const QString& kind, const QString& body)> make;
  // The same toggle as a button of a window's header (a widget's full-screen page).
  std::function<QWidget*(const feed::RichBlockContext& env, const QString& kind, const QString& body,
                         QWidget* parent)>
      widget;

  template <class V>
  void slots(V&& v) const {
    v("make", make);
    v("widget", widget);
  }
};
feed::BlockPtr pinAction(const feed::RichBlockContext& env, const QString& kind, const QString& body);
QWidget* pinWidget(const feed::RichBlockContext& env, const QString& kind, const QString& body, QWidget* parent);

class ChecklistBlockView : public ActionBlock {
 public:
  ChecklistBlockView(feed::RichBlockContext env, std::shared_ptr<const ChecklistBlock> block, feed::BlockPtr pin);
  ~ChecklistBlockView() override;

  const ChecklistBlock& block() const { return *_block; }
  bool storing() const;
  std::set<int> done() const;
  void toggle(int index);
  void set(std::set<int> ticks);
  void reset();
  // The count as shown ("3 из 7", "Готово").
  QString countText() const;
  QString accessibleText() const;
  // The bar's fill as a paint shows it now (the ticked share, eased over 200 ms).
  qreal barShown(bool reduced = false) const { return _bar.at(motionNow(_env.clock), reduced); }
  // How far an item's tick has gone over its 150 ms change (0 open, 1 ticked).
  qreal tickShown(int index, bool reduced = false) const;

 protected:
  feed::BlockPtr build() override;

 private:
  RichStateApi* _store() const;
  void _load();
  void _listen();

  feed::RichBlockContext _env;
  std::shared_ptr<const ChecklistBlock> _block;
  feed::BlockPtr _pin;
  std::optional<std::set<int>> _local;
  std::optional<std::set<int>> _built;  // the ticks the content shows
  std::unique_ptr<QObject> _guard = std::make_unique<QObject>();
  bool _listening = false;
  Tween _bar{200, standardEasing()};
  std::map<int, Tween> _ticks;
  Tween& _tick(int index);
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

feed::BlockPtr buildChecklistBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                                   const QString& body);

}  // namespace forms
