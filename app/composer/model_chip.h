#pragma once

// The narrow window's model chip: the depth bars of the chosen effort, the
// model's name (or the consilium) and a chevron; it opens the model picker.

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

#include "ui/kit/pressable.h"
#include "state/models_face.h"


class ModelChip : public Pressable {
  Q_OBJECT
 public:
  ModelChip(ModelsFace state, bool compact, bool tight, bool iconOnly, std::function<void()> onTap,
            QWidget* parent = nullptr);

  void setForm(bool compact, bool tight, bool iconOnly);
  void setOnTapAction(std::function<void()> onTap);

  bool compact() const { return _compact; }
  bool tight() const { return _tight; }
  bool iconOnly() const { return _iconOnly; }
  const QString& name() const { return _name; }
  // The selected effort's position and the number of efforts; none without.
  std::optional<std::pair<int, int>> bars() const;
  // The icon-only form's mark: "bars", "users" or "sparkles".
  QString mark() const;
  // The name is drawn (not left out by the form).
  bool showsName() const;
  // The content's natural width in the current form.
  qreal naturalWidth() const;
  // The factor the icon-only form is drawn at to fit its width (1 when it fits).
  qreal fitScale() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  void _refresh();
  QRectF _box() const;

  ModelsFace _state;
  bool _compact, _tight, _iconOnly;
  std::function<void()> _onTap;
  QString _name;
  bool _consilium = false;
  bool _effort = false;
  int _level = 0, _count = 0;
};
