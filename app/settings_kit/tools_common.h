#pragma once

// The small views every settings page shares: a page's head and body, a
// pushed sub-page, the load failure line, a status pill, a field label, a
// loading skeleton, an empty-list hint, an accent link, the small modal form,
// the 24-hour time picker, and the day-and-time text.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeEdit>
#include <QWidget>
#include <QCoroTask>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "ui/kit/pressable.h"

class AppButton;
struct AppTokens;
class QPainter;
class KitLabel;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace settings {

enum class Tone { ok, warn, danger, neutral };

// Title (hidden inside the settings window, which shows it), subtitle and an
// optional action at the right.
class PageHead : public QWidget {
  Q_OBJECT
 public:
  PageHead(const QString& title, const QString& subtitle, AppButton* action = nullptr,
           QWidget* parent = nullptr);
  KitLabel* titleLabel() const { return _title; }
  KitLabel* subtitleLabel() const { return _subtitle; }

 protected:
  bool event(QEvent* event) override;

 private:
  void _sync();
  KitLabel* _title;
  KitLabel* _subtitle;
  QVBoxLayout* _column;
};

// A page's column of blocks, centred, at most 860 wide; it scrolls by itself
// unless it already stands in a scroll view.
class PageBody : public QWidget {
  Q_OBJECT
 public:
  explicit PageBody(QList<QWidget*> children = {}, QWidget* parent = nullptr);
  QVBoxLayout* column() const { return _column; }
  void add(QWidget* child);
  // The own scroll view, once shown outside a scrolling parent; else null.
  QScrollArea* scroll() const { return _scroll; }

 protected:
  bool event(QEvent* event) override;

 private:
  void _place();
  QWidget* _content;
  QWidget* _row;
  QVBoxLayout* _column;
  QScrollArea* _scroll = nullptr;
  bool _placed = false;
};

// The load failure line with "Повторить".
class LoadError : public QWidget {
  Q_OBJECT
 public:
  LoadError(const QString& text, std::function<void()> retry, QWidget* parent = nullptr);
  KitLabel* label() const { return _label; }
  AppButton* retryButton() const { return _retry; }

 private:
  KitLabel* _label;
  AppButton* _retry;
};

// A small fully rounded one-line label coloured by its tone.
class StatusPill : public QWidget {
  Q_OBJECT
 public:
  StatusPill(const QString& text, Tone tone, bool dot = false, QWidget* parent = nullptr);
  void set(const QString& text, Tone tone);
  const QString& text() const { return _text; }
  Tone tone() const { return _tone; }
  bool dot() const { return _dot; }
  QColor foreground() const;
  QColor background() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The pill outside a widget, for views that paint their own parts (reply
  // cards): its size at the text scale in force at `context`, and its drawing in `r`.
  static QSizeF measure(const QString& text, bool dot, const QWidget* context = nullptr);
  static void paint(QPainter& p, const QRectF& r, const QString& text, Tone tone, bool dot, const AppTokens& t);
  static QColor foregroundOf(Tone tone, const AppTokens& t);
  static QColor backgroundOf(Tone tone, const AppTokens& t);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _text;
  Tone _tone;
  bool _dot;
};

// A bold label above a control, with an optional link at its right; 16 above, 6 below.
class FieldLabel : public QWidget {
  Q_OBJECT
 public:
  explicit FieldLabel(const QString& text, QWidget* link = nullptr, QWidget* parent = nullptr);
  KitLabel* label() const { return _label; }

 private:
  KitLabel* _label;
};

// A sub-page's body that takes the page's whole height (the page aligns
// its body to the top at its size hint).
class PageFill : public QWidget {
 public:
  using QWidget::QWidget;
  QSize sizeHint() const override { return QSize(640, QWIDGETSIZE_MAX / 4); }
};

// A frameless vertical scroller filling `body`; returns the column inside it.
QVBoxLayout* scrollColumn(QWidget* body, int spacing = 8);

// A full pushed page: back button (which the page stack's guard may refuse),
// title, actions; the body at most 640 wide; an optional bottom bar.
class SubScreen : public QWidget {
  Q_OBJECT
 public:
  SubScreen(const QString& title, QWidget* body, QList<QWidget*> actions = {},
            QWidget* bottom = nullptr, QWidget* parent = nullptr);
  QWidget* backButton() const { return _back; }
  KitLabel* titleLabel() const { return _title; }
  QWidget* body() const { return _body; }
  // Asks the page stack to close this page; the bare page closes.
  void goBack();

 private:
  QWidget* _back;
  KitLabel* _title;
  QWidget* _body;
};

// Placeholder rows of a loading list, announced as "Загрузка".
class ListSkeleton : public QWidget {
  Q_OBJECT
 public:
  explicit ListSkeleton(int rows = 3, QWidget* parent = nullptr);
  int rows() const { return _rows; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int _rows;
};

// A centred hint of an empty list: title, text and an optional button.
class EmptyHint : public QWidget {
  Q_OBJECT
 public:
  EmptyHint(const QString& title, const QString& text, QWidget* button = nullptr, QWidget* parent = nullptr);
  KitLabel* titleLabel() const { return _title; }
  KitLabel* textLabel() const { return _text; }

 private:
  KitLabel* _title;
  KitLabel* _text;
};

// A pressable text in the accent colour; its semantic label is its text.
class AccentLink : public Pressable {
  Q_OBJECT
 public:
  AccentLink(const QString& text, std::function<void()> onTap, QWidget* parent = nullptr);
  KitLabel* label() const { return _label; }
  QSize sizeHint() const override;

 private:
  KitLabel* _label;
};

// A form body whose column scrolls above a row of buttons that stays put.
// The form window places it as it stands, without a scroll of its own.
class FooterForm : public QWidget {
  Q_OBJECT
 public:
  explicit FooterForm(QWidget* parent = nullptr);
  // The scrolling content and the fixed row below it.
  QVBoxLayout* fields() const { return _column; }
  QHBoxLayout* footer() const { return _footer; }
  QScrollArea* scroll() const { return _scroll; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  // A field that grows (an error under it) makes the form ask for more room.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QScrollArea* _scroll;
  QWidget* _content;
  QVBoxLayout* _column;
  QWidget* _bar;
  QHBoxLayout* _footer;
};

// Shows a small centred modal form titled `title`, at most 440 wide and as
// tall as it holds within the window; the builder gets the form's host and
// the done action. Done with a value closes
// the window with it; the "x" or a tap outside gives none.
QCoro::Task<std::optional<QVariant>> showToolsFormRaw(
    QWidget* context, std::function<QWidget*(QWidget* host, std::function<void(QVariant)> done)> builder,
    QString title);

template <class T>
QCoro::Task<std::optional<T>> showToolsForm(
    QWidget* context, std::function<QWidget*(QWidget* host, std::function<void(T)> done)> builder, QString title) {
  auto value = std::make_shared<std::optional<T>>();
  auto raw = [builder = std::move(builder), value](QWidget* host, std::function<void(QVariant)> done) {
    return builder(host, [value, done](T v) {
      *value = std::move(v);
      done(QVariant(true));
    });
  };
  auto task = showToolsFormRaw(context, std::move(raw), std::move(title));
  co_await std::move(task);
  // Only the done action sets the value; any other way out leaves none.
  std::optional<T> out = *value;
  co_return out;
}

// A time of day in the 24-hour form whatever the locale says.
class TimePicker24 : public QTimeEdit {
  Q_OBJECT
 public:
  explicit TimePicker24(QTime time = QTime(0, 0), QWidget* parent = nullptr);
  // "HH:MM".
  QString text() const;
};

// At least two digits: 7 → "07", 123 → "123".
QString two(qint64 n);
// "Сегодня, 09:07", "Вчера, 23:30", else "5 марта, 09:07" (the year when not
// now's). Both taken in local time, days counted by calendar dates.
QString dayTime(const QDateTime& moment, const QDateTime& now);
// A text as it reads after other words of a sentence: its first letter
// lower-cased ("Вчера, 18:00" → "вчера, 18:00"); a line's start keeps it.
QString midSentence(const QString& text);
// The genitive month name, 1..12.
QString monthGenitive(int month);

}  // namespace settings
