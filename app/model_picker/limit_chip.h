#pragma once

// The pill that names the chat's model with the one fact of its cost or quota
// that matters now; a tap opens the model picker at it.

#include <QPointer>
#include <QString>

#include "model_picker/limit_facts.h"
#include "ui/kit/pressable.h"
#include "state/models_face.h"


class LimitChip : public Pressable {
  Q_OBJECT
 public:
  explicit LimitChip(ModelsFace state, QWidget* parent = nullptr);

  // Whether there is anything to show: "auto", or a current model.
  bool shown() const { return _auto || _facts.has_value(); }
  bool isAuto() const { return _auto; }
  const std::optional<ChipFacts>& facts() const { return _facts; }
  // The label text as shown, before the ellipsis.
  QString labelText() const;
  void refresh();
  // The owner's wish to show it; it shows only with something to show.
  void setWanted(bool wanted);

  QSize sizeHint() const override;
  // The label gives way first: the chip may shrink to its icon.
  QSize minimumSizeHint() const override;
  KitSemantics semantics() const override;

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  ModelsFace _state;
  bool _auto = false;
  bool _wanted = true;
  std::optional<ChipFacts> _facts;
};
