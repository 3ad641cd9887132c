#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "ui/kit/kit_paint.h"

class KitLabel;
class QLineEdit;
class QPlainTextEdit;
class QProxyStyle;

// Colours and metrics of a text field in its current state.
struct AppTextFieldStyle {
  QColor border, ring, fill;  // ring invalid: none
  qreal borderWidth = 1;
  qreal ringSpread = 3;
  qreal radius = 9;
  int minHeight = 36;
  int sidePadding = 12;
  int multiLinePadding = 12;
  int singleLineInset = 14;
  int trailingGap = 8;
  int labelGap = 7;
  TextStyle input, label, message;
  QColor text, hint, labelColor, messageColor, cursor;
  std::chrono::milliseconds duration{150};

  static AppTextFieldStyle of(const QWidget* w, bool focused, bool error, bool enabled,
                              bool mono);
};

// The form field: optional label above, hint, error or help text below, password and multi-line
// modes, a view at the end. The input inside draws no decoration of its own.
class AppTextField : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    QString label{}, hint{};
    std::optional<QString> error{}, helper{};
    QString about{};  // what a reader hears after the label while no message shows
    bool obscure = false;
    int maxLines = 1;
    bool enabled = true;
    bool mono = false;
    bool autofocus = false;
    std::optional<int> minHeight{};
    QWidget* trailing = nullptr;
    std::function<void(const QString&)> onChanged{}, onSubmitted{};
  };

  explicit AppTextField(Options options, QWidget* parent = nullptr);

  // How far the focus ring reaches beyond the field's layout box; a container of fields gives its
  // children this much room (giveRingRoom).
  static int ringRoom();

  QString text() const;
  void setText(const QString& text);
  void setError(std::optional<QString> error);
  void setHelper(std::optional<QString> helper);
  // A field made with a label changes its text.
  void setLabel(const QString& label);
  QString label() const { return _o.label; }
  void setEnabled(bool enabled);
  // Focuses the input with its whole text selected, so that typing replaces it.
  void focusSelected();

  bool focused() const { return _focused; }
  bool multiLine() const { return _edit != nullptr; }
  // The input: a QLineEdit for one line (and always when obscured), else a QPlainTextEdit.
  QWidget* input() const;
  QLineEdit* lineEdit() const { return _line; }
  KitLabel* messageLabel() const { return _message; }
  QColor borderColor() const { return _border.color(); }
  qreal borderWidth() const { return _borderWidth.real(); }
  QColor ringColor() const { return _ring.color(); }
  QColor fillColor() const { return _fill.color(); }
  QRect boxRect() const;

  // The height a wrapped label or message needs at the field's width.
  QSize sizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _rebuild();

  Options _o;
  int _heightAtWidth = -1;
  bool _focused = false;
  bool _autofocusDone = false;
  KitLabel* _label = nullptr;
  KitLabel* _message = nullptr;
  QWidget* _box = nullptr;
  QLineEdit* _line = nullptr;
  QPlainTextEdit* _edit = nullptr;
  QProxyStyle* _bullets = nullptr;
  Tween _border, _borderWidth, _ring, _fill;
};

struct AppSearchFieldStyle {
  QColor fill, border, focusBorder, ring;  // invalid: none
  qreal borderWidth = 1, focusBorderWidth = 1.5;
  qreal ringSpread = 3;
  qreal radius = 9;
  int minHeight = 32;
  int sidePadding = 10;
  int gap = 8;
  int outlinedInset = 8;
  qreal iconSize = 18, clearSize = 16, stroke = 1.75;
  int clearPadding = 6;
  TextStyle input;
  QColor text, hint, icon;
  std::chrono::milliseconds duration{150};

  static AppSearchFieldStyle of(const QWidget* w, bool outlined);
};

class SearchClearButton;

// The compact search box: search icon, input and, while there is text, a clear button.
class AppSearchField : public QWidget {
  Q_OBJECT
 public:
  AppSearchField(const QString& hint, std::function<void(const QString&)> onChanged,
                 bool outlined = false, QWidget* parent = nullptr);

  void setOnSubmitted(std::function<void(const QString&)> onSubmitted);
  QLineEdit* lineEdit() const { return _line; }
  QWidget* clearButton() const;
  bool focused() const { return _focused; }
  // The box, without the room for an outlined field's ring.
  QRect boxRect() const;

  QSize sizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void _rebuild();

  bool _outlined;
  bool _focused = false;
  std::function<void(const QString&)> _onChanged, _onSubmitted;
  QLineEdit* _line;
  SearchClearButton* _clear;
  Tween _border, _ring;
};
