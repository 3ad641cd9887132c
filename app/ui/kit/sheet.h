#pragma once

#include <QGraphicsEffect>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>

#include "ui/kit/kit_accessible.h"

class KeyboardInset;
class QPainter;
struct AppTokens;
class KitLabel;
class QScrollArea;
class QVariantAnimation;

// A bottom sheet, a centred dialog, or a page that covers the whole window (and paints its own
// background: no scrim shows behind it).
enum class AppModalKind { sheet, dialog, page };

// Dragging a sheet down closes it after a downward fling faster than this (px/s); an upward
// fling as fast keeps it open...
inline constexpr qreal kSheetFlingVelocity = 700;
// ...and otherwise it closes once dragged past this share of its height, else springs back.
inline constexpr qreal kSheetCloseShare = 0.5;
// Whether a drag `dragged` px down a sheet `height` px tall, released at `velocity` px/s
// (positive downward), closes the sheet.
bool sheetDragCloses(qreal dragged, qreal height, qreal velocity);

// The modal layer over a top-level window: a scrim, and one page placed as a bottom sheet or a
// centred dialog. It closes with a value (close) or with nothing (dismiss: a click on the scrim
// when dismissible, Escape, dragging a sheet down), animating out first, then deletes itself,
// handing the focus back to where it was, or to the host below it, never to the view behind.
// Assistive technology sees it as a dialog named by its title.
class AppModalHost : public QWidget, public KitAccessible {
  Q_OBJECT
 public:
  AppModalHost(QWidget* window, AppModalKind kind, bool dismissible);
  ~AppModalHost() override;

  void setPage(QWidget* page);
  QWidget* page() const { return _page; }
  QRect pageGeometry() const;
  AppModalKind kind() const { return _kind; }
  bool dismissible() const { return _dismissible; }
  bool closing() const { return _closing; }
  // How far open the page is, 0..1, and the dialog page's scale and opacity now.
  qreal progress() const { return _progress; }
  qreal pageScale() const;
  qreal pageOpacity() const;

  void close(const QVariant& value);
  void dismiss();
  // Called once with the result, also when the host is destroyed unanswered.
  void setOnFinished(std::function<void(std::optional<QVariant>)> f) { _onFinished = std::move(f); }
  // The page's first editable text field in Tab order; null without one.
  QWidget* firstField() const;
  // The nearest host at or above `w`.
  static AppModalHost* of(const QWidget* w);

  // Dragging a sheet: begin (false when the page cannot be dragged: a dialog, a host that is not
  // dismissible, or one already closing), follow the pointer `dy` px below where the drag began,
  // and end with the pointer's speed, which closes the sheet or springs it back.
  bool beginDrag();
  void dragTo(qreal dy);
  void endDrag(qreal velocity);
  bool dragging() const { return _dragging; }

  KitSemantics semantics() const override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Tab and Shift+Tab go round the page's controls and never leave it.
  bool focusNextPrevChild(bool next) override;

 private:
  void _place();
  void _animate(qreal to);
  void _finish();
  void _syncEffect();
  void _handBackFocus();
  // Keeps the focus inside the topmost open host: a focus that lands behind it (or nowhere)
  // comes back to the control it left, or to the first field or stop.
  void _guardFocus(QWidget* now);
  void _takeFocusBack();
  bool _topmost() const;

  AppModalKind _kind;
  bool _dismissible;
  bool _closing = false;
  bool _done = false;
  bool _dragging = false;
  qreal _dragStart = 0;
  std::optional<QVariant> _result;
  QPointer<QWidget> _page;
  QPointer<QGraphicsEffect> _effect;
  QVariantAnimation* _anim = nullptr;
  qreal _progress = 0;
  std::function<void(std::optional<QVariant>)> _onFinished;
  // Who had the focus when the host opened; it gets it back when the host goes.
  QPointer<QWidget> _returnFocus;
  // Its key and kind, to find it again once it was drawn anew.
  QString _returnKey;
  QByteArray _returnClass;
  // The last control inside the host that had the focus.
  QPointer<QWidget> _lastInside;
  QMetaObject::Connection _focusWatch;
};

// Whether Tab may stop at `w`: shown, enabled, taking Tab, with room on screen (not cut away
// by a parent, save by a scroll view that brings it into sight).
bool isTabStop(const QWidget* w);
// Tab walks the stops inside `w` together, as one block placed by `w`'s top-left corner among
// the stops round it (a side list before its page, whatever their rows).
void setTabGroup(QWidget* w);
// The controls inside `root` that Tab stops at, in the order the eye reads them: top to bottom,
// then left to right (the focus chain follows creation, which rebuilt rows scramble); a stop
// inside another (a row's switch) right after the one holding it.
QList<QWidget*> tabStopsIn(const QWidget* root);
// Moves the focus to the next or previous of `root`'s Tab stops, round from the last to the
// first; the root itself when it holds none.
void stepFocusIn(QWidget* root, bool next);
// Scrolls each scroll view holding `w` until it is in sight.
void scrollIntoSight(QWidget* w);

using AppModalBuilder = std::function<QWidget*(AppModalHost*)>;

// A bottom sheet's body: drag handle, optional title row (with a close button when closable),
// and the child, in a scroll view when `scroll`. A press on the sheet that no child takes
// starts a drag; the sheet is lifted above the soft keyboard while a text entry has focus.
class AppSheet : public QWidget {
 public:
  AppSheet(QWidget* child, std::optional<QString> title, bool closable, bool scroll,
           QWidget* parent);

  // The height the sheet asks for at a width, before the window's limit.
  int heightFor(int width) const;
  const std::optional<QString>& title() const { return _title; }
  QWidget* titleRow() const { return _titleRow; }
  QWidget* closeButton() const { return _close; }
  KitLabel* titleLabel() const { return _titleLabel; }
  KeyboardInset* keyboard() const { return _keyboard; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  struct Sample {
    quint64 ms;
    qreal y;
  };
  qreal _velocity(quint64 now) const;

  QWidget* _child;
  std::optional<QString> _title;
  QWidget* _titleRow = nullptr;
  KitLabel* _titleLabel = nullptr;
  QWidget* _close = nullptr;
  KeyboardInset* _keyboard = nullptr;
  bool _dragging = false;
  qreal _dragFrom = 0;
  QList<Sample> _samples;
};

struct AppSheetOptions {
  std::optional<QString> title{};
  bool closable = false;
  bool scroll = true;
};

// A centred card: header, title, message, content and action buttons. The message and content
// scroll when the card would be taller than it is given; wide, the actions wrap onto more rows
// when they do not fit one.
class AppDialog : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    QString title{};
    std::optional<QString> message{};
    QWidget* content = nullptr;
    QList<QWidget*> actions{};
    QWidget* header = nullptr;
    bool stacked = false;
    int width = 400;
  };
  explicit AppDialog(Options options, QWidget* parent = nullptr);

  int maxWidth() const { return _o.width; }
  // Lays the actions out for a window at least 480 px wide or not.
  void setWide(bool wide);
  bool wide() const { return _wide; }
  const QString& title() const { return _o.title; }
  KitLabel* titleLabel() const { return _title; }
  // The scrolling block of the message and content; null without either.
  QScrollArea* block() const { return _block; }
  QWidget* actionArea() const { return _actions; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  // A yes/no question: true only when the confirm button was pressed.
  static QCoro::Task<bool> confirm(QWidget* context, QString message, QString confirmLabel,
                                   QString title, QString cancel = QStringLiteral("Отмена"),
                                   bool danger = false);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Places the parts in a card of `width` x `height` when `apply`; gives the natural height.
  int _lay(int width, int height, bool apply) const;

  Options _o;
  KitLabel* _title = nullptr;
  QScrollArea* _block = nullptr;
  QWidget* _blockBody = nullptr;
  QWidget* _actions = nullptr;
  QList<QSizePolicy> _policies;
  bool _wide = true;
  bool _laidOut = false;
};

// The card of a dialog: the raised surface with rounded corners, outlined in
// the dark theme.
void paintDialogCard(QPainter& p, const QRectF& r, const AppTokens& t);

// An option of a pick-one list.
template <class T>
struct PickOption {
  T value;
  QString label;
  std::optional<QString> subtitle{};
};

// Opens a modal page over context's window; the result is the value it closed with. A route
// name becomes the host's objectName, for code that looks for it.
QCoro::Task<std::optional<QVariant>> showAppModal(QWidget* context, AppModalKind kind,
                                                  bool dismissible, AppModalBuilder builder,
                                                  AppSheetOptions sheet, QString routeName = {});

template <class T>
std::optional<T> modalValue(const std::optional<QVariant>& v) {
  if (!v || !v->canConvert<T>()) return std::nullopt;
  return v->value<T>();
}

template <class T>
QCoro::Task<std::optional<T>> showAppSheet(QWidget* context, AppModalBuilder builder,
                                           AppSheetOptions options = AppSheetOptions()) {
  auto task = showAppModal(context, AppModalKind::sheet, true, std::move(builder), options);
  const std::optional<QVariant> v = co_await std::move(task);
  std::optional<T> out = modalValue<T>(v);
  co_return out;
}

// A full-screen page over context's window; Escape closes it with nothing unless the page
// takes the key itself.
template <class T>
QCoro::Task<std::optional<T>> showAppPage(QWidget* context, AppModalBuilder builder, QString routeName = {}) {
  auto task = showAppModal(context, AppModalKind::page, true, std::move(builder), AppSheetOptions(),
                           std::move(routeName));
  const std::optional<QVariant> v = co_await std::move(task);
  std::optional<T> out = modalValue<T>(v);
  co_return out;
}

template <class T>
QCoro::Task<std::optional<T>> showAppDialog(QWidget* context, AppModalBuilder builder,
                                            bool dismissible = true, QString routeName = {}) {
  auto task = showAppModal(context, AppModalKind::dialog, dismissible, std::move(builder),
                           AppSheetOptions(), std::move(routeName));
  const std::optional<QVariant> v = co_await std::move(task);
  std::optional<T> out = modalValue<T>(v);
  co_return out;
}
