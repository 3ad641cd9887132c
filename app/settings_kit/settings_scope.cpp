#include "settings_kit/settings_scope.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace settings {

SettingsBody::SettingsBody(const QString& name, int side, BodyFlags flags, QWidget* parent)
    : QWidget(parent), _side(side) {
  setObjectName(QStringLiteral("settings-body-") + name);
  auto* outer = new QVBoxLayout(this);
  outer->setSpacing(0);
  _holder = new QWidget;
  auto* inner = new QVBoxLayout(_holder);
  inner->setSpacing(0);
  if (flags.fills) {
    // Pages with their own scrolling: the sides padded 16 less, no vertical padding.
    const int pad = std::max(side - 16, 0);
    inner->setContentsMargins(pad, 0, pad, 0);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_holder);
  } else if (flags.scrolls) {
    inner->setContentsMargins(side, 4, side, 24);
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("settings-scroll-") + name);
    _scroll->setFocusPolicy(Qt::NoFocus);  // no stop of its own: Tab goes to the page's controls
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    _holder->setAutoFillBackground(false);
    _scroll->setWidget(_holder);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_scroll);
  } else {
    inner->setContentsMargins(side, 4, side, 8);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_holder);
  }
}

void SettingsBody::setPage(QWidget* page) {
  if (_page == page) return;
  delete _page;
  _page = page;
  if (!page) return;
  page->setParent(_holder);
  static_cast<QVBoxLayout*>(_holder->layout())->addWidget(page, 1);
  // A page's own scroll views are no stops: Tab goes to the controls in them.
  auto plainScroll = [](QWidget* w) { return w->metaObject() == &QScrollArea::staticMetaObject; };
  if (plainScroll(page)) page->setFocusPolicy(Qt::NoFocus);
  for (QScrollArea* area : page->findChildren<QScrollArea*>())
    if (plainScroll(area)) area->setFocusPolicy(Qt::NoFocus);
  page->show();
}

void SettingsBody::setActive(bool active) {
  if (_active == active) return;
  _active = active;
  Q_EMIT activeChanged(active);
}

SettingsBody* bodyOf(const QWidget* w) {
  for (const QWidget* at = w; at; at = at->parentWidget()) {
    if (auto* body = qobject_cast<SettingsBody*>(const_cast<QWidget*>(at))) return body;
  }
  return nullptr;
}

std::optional<SettingsScope> SettingsScope::of(const QWidget* w) {
  const SettingsBody* body = bodyOf(w);
  if (!body) return std::nullopt;
  return SettingsScope{body->side()};
}

bool SettingsActive::of(const QWidget* w) {
  const SettingsBody* body = bodyOf(w);
  return body ? body->active() : true;
}

bool SettingsActive::watch(QWidget* w, std::function<void(bool active)> changed) {
  SettingsBody* body = bodyOf(w);
  if (!body || !changed) return false;
  QObject::connect(body, &SettingsBody::activeChanged, w, [changed](bool on) { changed(on); });
  return true;
}

}  // namespace settings
