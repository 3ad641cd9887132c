#pragma once

// A popover anchored at a control: a transparent modal layer over the window
// (a tap outside or Escape dismisses it) holding a card with its content in a
// scroll area. It fades in and out; subclasses place the card and answer once.

#include <QEasingCurve>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <optional>

#include "ui/tokens/app_tokens.h"

class QScrollArea;

class AnchoredPopover : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    // `accessibleName` names the layer (a tap on it closes); a card with a `dialogName` is read
    // as a dialog of that name.
    QString layerName{}, cardName{}, accessibleName{}, dialogName{};
    std::chrono::milliseconds fade{150};
    std::optional<QEasingCurve> fadeInCurve{};
    // On closing, focus goes back to the widget that had it before; else it is cleared.
    bool returnFocus = true;
  };
  AnchoredPopover(QWidget* window, QRect anchorGlobal, Options options);

  QWidget* card() const { return _card; }
  QScrollArea* scroll() const { return _scroll; }
  bool closing() const { return _closing; }
  // Focuses the card's first stop, its ring shown when the last input was a key; the layer
  // itself when the card holds none.
  void focusFirstStop();
  // Puts the focus on the card itself (a dialog card says its name), else on the layer.
  void focusCard();
  // Starts closing: the layer fades out, then `answered` runs and the layer goes.
  void dismiss();

 protected:
  struct CardLook {
    QList<BoxShadow> shadows;
    qreal radius = 18;
    QColor border;  // invalid: none
    qreal borderWidth = 1;
  };
  // Puts `content` into the card and shows the layer.
  void open(QWidget* content);
  QWidget* content() const { return _content; }
  // Places the card for the anchor (in window coordinates); the layer already covers the window.
  virtual void placeCard(QWidget* window, QRect anchor) = 0;
  virtual CardLook cardLook(const AppTokens& t) const = 0;
  // Runs once when the layer has faded out.
  virtual void answered() = 0;
  // True the first time only: whoever claims it gives the one answer.
  bool claimAnswer();

  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Tab and Shift+Tab, and the arrows no control takes, go round the card's controls and
  // never leave it.
  bool focusNextPrevChild(bool next) override;

 private:
  void _place();
  void _end();

  QRect _anchor;  // global
  Options _options;
  QWidget* _card = nullptr;
  QScrollArea* _scroll = nullptr;
  QWidget* _content = nullptr;
  bool _closing = false, _done = false;
  QPointer<QWidget> _returnFocus;
  // The card's painted look and what it was painted for.
  QPixmap _look;
  QPoint _lookAt;
  QRect _lookCard;
  qreal _lookDpr = 0, _lookRadius = 0, _lookBorderWidth = 0;
  QList<BoxShadow> _lookShadows;
  QColor _lookFill, _lookBorder;
};
