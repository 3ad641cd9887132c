#include "ui/kit/popup_place.h"

#include <QScreen>
#include <QWidget>
#include <algorithm>

QRect popupArea(const QWidget* window, int edge) {
  if (!window) return {};
  QRect area = window->rect();
  if (const QScreen* screen = window->screen()) {
    // Along a side where the window is larger than the screen it shows only
    // in part whatever the card does: there the window alone bounds it.
    const QRect avail(window->mapFromGlobal(screen->availableGeometry().topLeft()),
                      screen->availableGeometry().size());
    if (area.width() <= avail.width()) {
      area.setLeft(std::max(area.left(), avail.left()));
      area.setRight(std::min(area.right(), avail.right()));
    }
    if (area.height() <= avail.height()) {
      area.setTop(std::max(area.top(), avail.top()));
      area.setBottom(std::min(area.bottom(), avail.bottom()));
    }
  }
  area = area.adjusted(edge, edge, -edge, -edge);
  return area.isValid() ? area : window->rect();
}

QRect keepInside(QRect card, QRect anchor, QRect area) {
  if (!area.isValid() || card.isEmpty()) return card;
  if (anchor.isValid()) {
    const int above = anchor.top() - area.top();
    const int below = area.bottom() - anchor.bottom();
    const bool opensUp = card.bottom() < anchor.top(), opensDown = card.top() > anchor.bottom();
    if (opensUp && card.top() < area.top()) {
      if (below > above) card.moveTop(anchor.bottom() + (anchor.top() - card.bottom()));
      // Shorter rather than over the anchor; the card's content scrolls.
      if (card.top() > anchor.bottom()) card.setBottom(std::min(card.bottom(), area.bottom()));
      else card.setTop(area.top());
    } else if (opensDown && card.bottom() > area.bottom()) {
      if (above > below) card.moveBottom(anchor.top() - (card.top() - anchor.bottom()));
      if (card.bottom() < anchor.top()) card.setTop(std::max(card.top(), area.top()));
      else card.setBottom(area.bottom());
    }
  }
  card.setWidth(std::min(card.width(), area.width()));
  card.setHeight(std::min(card.height(), area.height()));
  card.moveLeft(std::clamp(card.left(), area.left(), area.right() - card.width() + 1));
  card.moveTop(std::clamp(card.top(), area.top(), area.bottom() - card.height() + 1));
  return card;
}
