#include "agentask/card_block.h"

#include <QEvent>
#include <QHash>
#include <QLayout>

#include "agentask/handoff_card.h"
#include "agentask/permission_card.h"
#include "agentask/tool_cards.h"

namespace agentask {

namespace {

QString toolOf(const Json& action) { return jsonString(action, "tool").value_or(QString()); }

// Tells the block when the widget's size wants to change.
class LayoutWatch : public QObject {
 public:
  explicit LayoutWatch(std::function<void()> changed) : _changed(std::move(changed)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest && _changed) _changed();
    return false;
  }

 private:
  std::function<void()> _changed;
};

}  // namespace

bool hasCard(const Json& action) {
  const QString tool = toolOf(action);
  if (tool == QLatin1String("tool_request")) return true;
  return LiveFace::awaitingDecision(action);
}

QWidget* cardFor(LiveFace state, const Json& action) {
  const QString tool = toolOf(action);
  if (tool == QLatin1String("tool_request"))
    return new ToolRequestCard(state, jsonString(action, "summary").value_or(QString()));
  if (!LiveFace::awaitingDecision(action)) return nullptr;
  if (tool == QLatin1String("vault_request")) return new KeyCard(state, action);
  if (tool == QLatin1String("ask_user_input")) return new InputCard(state, action);
  if (tool == QLatin1String("browser_handoff")) return new HandoffCard(state, action);
  return new PermissionCard(state, action, actionKeys(action));
}

WidgetBlock::WidgetBlock(std::function<QWidget*()> make) : _makeWidget(std::move(make)) {}

WidgetBlock::~WidgetBlock() {
  if (_widget) _widget->deleteLater();
}

void WidgetBlock::_make() {
  if (_widget || !_makeWidget) return;
  QWidget* w = std::exchange(_makeWidget, nullptr)();
  if (!w) return;
  _widget = w;
  std::weak_ptr<feed::Block> weak = weak_from_this();
  _watch = std::make_unique<LayoutWatch>([weak] {
    if (auto b = weak.lock()) b->markDirty();
  });
  w->installEventFilter(_watch.get());
  w->hide();
}

QSizeF WidgetBlock::layout(qreal width) {
  _make();
  if (!_widget) return {0, 0};
  const int w = std::max(1, int(width));
  int h = _widget->hasHeightForWidth() ? _widget->heightForWidth(w) : -1;
  if (h < 0) h = _widget->sizeHint().height();
  return {qreal(w), qreal(std::max(0, h))};
}

void WidgetBlock::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  if (!_widget) return;
  if (!rect) {
    _widget->hide();
    return;
  }
  if (_widget->parentWidget() != viewport) _widget->setParent(viewport);
  _widget->setGeometry(rect->toAlignedRect());
  _widget->show();
}

feed::BlockPtr cardBlock(LiveFace state, const Json& action) {
  if (!hasCard(action)) return nullptr;
  // Each action keeps its card (and what was typed into it) across rebuilds
  // of its row while the card still shows.
  static QHash<QString, std::weak_ptr<feed::Block>> shown;
  const QString key = QString::number(quintptr(state.sessionKey()), 16) + u'/' + toolOf(action) +
                      u'-' + jsonTextForm(jsonFind(action, "id") ? action["id"] : Json());
  if (auto kept = shown.value(key).lock()) return kept;
  for (auto it = shown.begin(); it != shown.end();) it = it->expired() ? shown.erase(it) : std::next(it);
  auto block = std::make_shared<WidgetBlock>(
      [state, action]() -> QWidget* { return state ? cardFor(state, action) : nullptr; });
  shown.insert(key, block);
  return block;
}

}  // namespace agentask
