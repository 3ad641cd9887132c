#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>

class QGraphicsOpacityEffect;
class QVariantAnimation;
class QVBoxLayout;

enum class AppModalKind { sheet, dialog };

// The modal layer over a top-level window: a scrim, and one page placed as a bottom sheet or a
// centred dialog. It closes with a value (close) or with nothing (dismiss: a click on the scrim
// when dismissible, Escape), animating out first, then deletes itself.
class AppModalHost : public QWidget {
 public:
  AppModalHost(QWidget* window, AppModalKind kind, bool dismissible);
  ~AppModalHost() override;

  void setPage(QWidget* page);
  QWidget* page() const { return _page; }
  QRect pageGeometry() const;
  AppModalKind kind() const { return _kind; }
  bool closing() const { return _closing; }

  void close(const QVariant& value);
  void dismiss();
  // Called once with the result, also when the host is destroyed unanswered.
  void setOnFinished(std::function<void(std::optional<QVariant>)> f) { _onFinished = std::move(f); }
  // The nearest host at or above `w`.
  static AppModalHost* of(const QWidget* w);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void _place();
  void _animate(qreal to);
  void _finish();

  AppModalKind _kind;
  bool _dismissible;
  bool _closing = false;
  bool _done = false;
  std::optional<QVariant> _result;
  QPointer<QWidget> _page;
  QGraphicsOpacityEffect* _fade = nullptr;
  QVariantAnimation* _anim = nullptr;
  qreal _progress = 0;
  std::function<void(std::optional<QVariant>)> _onFinished;
};

using AppModalBuilder = std::function<QWidget*(AppModalHost*)>;

// A bottom sheet's body: drag handle, optional title row (with a close button when closable),
// and the child, in a scroll view when `scroll`.
class AppSheet : public QWidget {
 public:
  AppSheet(QWidget* child, std::optional<QString> title, bool closable, bool scroll,
           QWidget* parent);

  // The height the sheet asks for at a width, before the window's limit.
  int heightFor(int width) const;
  QWidget* titleRow() const { return _titleRow; }
  QWidget* closeButton() const { return _close; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* _child;
  QWidget* _titleRow = nullptr;
  QWidget* _close = nullptr;
};

struct AppSheetOptions {
  std::optional<QString> title{};
  bool closable = false;
  bool scroll = true;
};

// A centred card: header, title, message, content and action buttons.
class AppDialog : public QWidget {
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
  QWidget* actionArea() const { return _actions; }

  // A yes/no question: true only when the confirm button was pressed.
  static QCoro::Task<bool> confirm(QWidget* context, QString message, QString confirmLabel,
                                   QString title, QString cancel = QStringLiteral("Отмена"),
                                   bool danger = false);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Options _o;
  QWidget* _actions = nullptr;
  bool _wide = true;
  bool _laidOut = false;
};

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

template <class T>
QCoro::Task<std::optional<T>> showAppDialog(QWidget* context, AppModalBuilder builder,
                                            bool dismissible = true, QString routeName = {}) {
  auto task = showAppModal(context, AppModalKind::dialog, dismissible, std::move(builder),
                           AppSheetOptions(), std::move(routeName));
  const std::optional<QVariant> v = co_await std::move(task);
  std::optional<T> out = modalValue<T>(v);
  co_return out;
}
