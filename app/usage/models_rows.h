#pragma once

// The model rows of an open provider group, painted by one widget: the list
// labels ("Включённые · 3") and one row per model with its check box, name,
// badge, id and status. Only rows in the exposed area are drawn; hover,
// taps, keys (Up, Down, Home, End, Space, Enter) and the accessibility layer
// find rows by their keys, "model-" + model id.

#include <QHash>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "core/json.h"
#include "ui/tokens/app_text.h"

class QAccessibleInterface;

namespace models {

// One model's row, read from its record: what it shows and what it tells
// assistive technology. The record is the caller's and must outlive the row.
class ModelRow {
 public:
  ModelRow(const Json& model, bool enabled) : _model(&model), _enabled(enabled) {}

  const Json& model() const { return *_model; }
  QString id() const;
  QString key() const { return QStringLiteral("model-") + id(); }
  bool enabled() const { return _enabled; }
  bool shown() const;
  // Muted: not enabled, or hidden and superseded or gone.
  bool dimmed() const;
  bool updated() const;
  const QString& name() const;
  const QString& status() const;
  // `resolved`, else `id`: the second line; empty for none.
  QString detail() const;
  QString accessibleName() const;

 private:
  const Json* _model;
  bool _enabled;
  mutable std::optional<QString> _name, _status;
};

// Sizes and text styles of the painted rows, at the text scale of a widget.
struct ModelRowStyle {
  int padLeft = 8, padRight = 14, padV = 4, gap = 8, minHeight = 44, tap = 44;
  int labelLeft = 14, labelAbove = 10, labelBelow = 4;
  int hairIndent = 14, badgeGap = 6, statusMax = 200, lineGap = 1;
  qreal hoverRadius = 8;
  TextStyle title, detail, status, label;

  static ModelRowStyle of(const QWidget* w);
};

class ModelRowList : public QWidget {
  Q_OBJECT
 public:
  // One labelled run of rows: the shown or the hidden list.
  struct Section {
    QString key;    // the label's key: provider id + "-on" or "-off"
    QString label;  // "Включённые · 2"
    std::vector<ModelRow> rows;
  };
  using Changed = std::function<void(const Json& model, bool value)>;

  explicit ModelRowList(QWidget* parent = nullptr);
  ~ModelRowList() override;

  // Replaces the rows; the focused row stays when its key is still there.
  void setSections(std::vector<Section> sections, Changed onChanged);
  void clear() { setSections({}, {}); }

  int rowCount() const { return int(_rows.size()); }
  const ModelRow& row(int i) const { return *_rows[size_t(i)].row; }
  // In this widget's coordinates; empty when out of range.
  QRect rowRect(int i) const;
  int rowOf(const QString& key) const;  // -1 when absent
  int rowAt(QPoint pos) const;          // -1 off the rows
  // The text of the label with that key; empty when absent.
  QString labelText(const QString& key) const;
  QStringList labelKeys() const;
  // Runs what a tap on the row does.
  void toggle(int i);

  const QString& focusKey() const { return _focusKey; }
  bool focusShown() const { return _focusShown; }
  int hoverRow() const { return _hover; }
  QAccessibleInterface* accessibleRow(int i) const;
  // The keys the last paint drew.
  const QStringList& paintedKeys() const { return _painted; }

  QSize sizeHint() const override { return QSize(320, _height); }
  QSize minimumSizeHint() const override { return QSize(0, _height); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Line {
    int section;
    int row;  // index into _rows; -1: the section's label
    int top, height;
  };
  struct Entry {
    const ModelRow* row;
    int line;
  };

  void _layout();
  int _lineAt(int y) const;
  void _paintLabel(QPainter& p, const ModelRowStyle& s, const Line& line);
  void _paintRow(QPainter& p, const ModelRowStyle& s, const Line& line);
  int _step(int from, int delta) const;
  void _focusTo(int i, bool shown);
  void _reveal(int i);
  void _setHover(int i);
  void _syncFocusPolicy();

  std::vector<Section> _sections;
  std::vector<Entry> _rows;
  std::vector<Line> _lines;
  Changed _onChanged;
  mutable QHash<QString, int> _byKey;
  mutable bool _keysBuilt = false;
  int _height = 0;
  int _rowHeight = 44, _tallHeight = 44, _labelHeight = 30;
  QString _focusKey;
  bool _focusShown = false, _ringWhenLeft = false;
  int _hover = -1, _pressed = -1;
  QStringList _painted;
  mutable QHash<QString, unsigned> _nodes;  // accessible nodes by key
};

}  // namespace models
