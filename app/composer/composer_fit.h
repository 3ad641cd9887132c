#pragma once

// Which form every chip of the composer's chip row takes at a width: words or
// icons only, chevrons or none, normal or tight; and how the model area on
// the right arranges itself in what the row leaves it. Pure: the caller
// gathers the facts and the text measurements.

#include <QString>
#include <QtGlobal>
#include <functional>
#include <vector>

#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_text.h"

class QWidget;

// One layout variant of the chip row.
struct ComposerFit {
  bool agentWord = true;    // the agent switch shows "Агент"
  bool whereWords = true;   // the where chip shows its label (else compact)
  bool accessWords = true;  // the access chip shows its label (else compact)
  bool tight = false;       // buttons and chips take their narrower sizes
  bool chevrons = true;     // the where and access chips show their chevrons

  friend bool operator==(const ComposerFit&, const ComposerFit&) = default;

  // "ComposerFit(agentWord: true, whereWords: true, ...)".
  QString toString() const;

  // The first variant whose measure plus the reserve fits into the width; a
  // sum that is not a number does not fit. None fits: the last variant.
  static ComposerFit choose(const std::vector<ComposerFit>& variants,
                            const std::function<double(const ComposerFit&)>& measure,
                            double reserve, double width);

  // The preference lists, tried from the top.
  static const std::vector<ComposerFit>& wideList();
  static const std::vector<ComposerFit>& narrowList();
};


// What the chip row's fit reads of the composer and the app state.
struct ChipRowFacts {
  bool busy = false, narrow = false, mediaMode = false, assistantChat = false, chatOpen = false,
       machinesEmpty = true, agentOn = false, accessKnown = false, modelHidden = false,
       effortOffered = false, consiliumSet = false;
  // The chips' own widths; a missing one counts as 0.
  std::function<qreal(bool showWord)> agentWidth;
  std::function<qreal(bool chevrons, bool compact, bool tight)> whereWidth, accessWidth;
};

// The width the fixed part of the row needs in a variant.
qreal chipRowMeasure(const ChipRowFacts& facts, const ComposerFit& fit);
// The width kept for the model area.
qreal chipRowReserve(const ChipRowFacts& facts);
// The variant of the row at a width.
ComposerFit fitChipRow(const ChipRowFacts& facts, qreal width);

// How the model area arranges itself in the width left to it.
struct ModelAreaPlan {
  enum class Kind { nothing, pill, chip } kind = Kind::nothing;
  bool chipCompact = false, chipTight = false, chipIconOnly = false;
  bool depthFull = false, depthCompact = false;
  bool pickerWithEffort = false;  // the picker offers the effort choice

  friend bool operator==(const ModelAreaPlan&, const ModelAreaPlan&) = default;
};

// `depthAllowed`: the current model offers an effort choice and no consilium
// is set (media mode never allows it). `depthFullWidth`: the full depth
// button's width (DepthButton.fullWidth).
ModelAreaPlan planModelArea(bool narrow, bool mediaMode, bool depthAllowed, qreal depthFullWidth,
                            qreal width);
