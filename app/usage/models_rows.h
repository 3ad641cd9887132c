#pragma once

// The model rows of an open provider group, painted by one widget: the list
// labels ("Включённые · 3") and one row per model with its check box, name,
// badge, id and status. Only rows in the exposed area are drawn; hover,
// taps, keys (Up, Down, Home, End, Space, Enter) and the accessibility layer
// find rows by their keys, "model-" + model id.

#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "core/json.h"
#include "ui/kit/painted_list.h"
#include "ui/tokens/app_text.h"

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

class ModelRowList : public PaintedList {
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

  // Replaces the rows; the focused row stays when its key is still there.
  void setSections(std::vector<Section> sections, Changed onChanged);
  void clear() { setSections({}, {}); }

  const ModelRow& row(int i) const { return *_rows[size_t(i)].row; }
  // The text of the label with that key; empty when absent.
  QString labelText(const QString& key) const;
  QStringList labelKeys() const;
  // The keys the last paint drew.
  const QStringList& paintedKeys() const { return _painted; }

  int itemCount() const override { return int(_rows.size()); }
  QString keyOf(int i) const override;
  bool itemEnabled(int i) const override;
  QRect itemRect(int i) const override;
  int itemAt(QPoint pos) const override;
  Node nodeOf(int i) const override;
  // Runs what a tap on the row does.
  void activate(int i) override;

 protected:
  void layoutItems() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Entry {
    const ModelRow* row;
    int line;
  };

  void _paintLabel(QPainter& p, const ModelRowStyle& s, const Line& line);
  void _paintRow(QPainter& p, const ModelRowStyle& s, const Line& line);

  std::vector<Section> _sections;
  std::vector<Entry> _rows;
  Changed _onChanged;
  int _rowHeight = 44, _tallHeight = 44, _labelHeight = 30;
  QStringList _painted;
};

}  // namespace models
