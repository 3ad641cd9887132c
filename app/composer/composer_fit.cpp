#include "composer/composer_fit.h"

#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include "ui/tokens/app_text_scale.h"

namespace {

QString flag(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

// What the row counts besides the attach button and the send controls.
struct Counted {
  bool agent, where, access, autopilot;
};

Counted countedOf(const ChipRowFacts& f) {
  // Whether the chat is a federated mirror plays no part: a mirror chat is
  // measured as if its agent controls were there.
  const bool agent = !f.mediaMode && !f.assistantChat;
  return {agent, !f.chatOpen && !f.machinesEmpty, agent && f.agentOn && f.accessKnown,
          agent && f.agentOn};
}

qreal sendWidth(const ChipRowFacts& f) {
  const qreal controls = f.busy ? (f.narrow ? 100 : 144) : (f.narrow ? 48 : 100);
  return controls + 4;  // the gap before the send controls
}

}  // namespace

QString ComposerFit::toString() const {
  return QStringLiteral(
             "ComposerFit(agentWord: %1, whereWords: %2, accessWords: %3, tight: %4, chevrons: %5)")
      .arg(flag(agentWord), flag(whereWords), flag(accessWords), flag(tight), flag(chevrons));
}

ComposerFit ComposerFit::choose(const std::vector<ComposerFit>& variants,
                                const std::function<double(const ComposerFit&)>& measure,
                                double reserve, double width) {
  if (variants.empty()) return {};
  if (measure)
    for (const ComposerFit& v : variants)
      if (measure(v) + reserve <= width) return v;  // false for NaN
  return variants.back();
}

const std::vector<ComposerFit>& ComposerFit::wideList() {
  static const std::vector<ComposerFit> list{
      {true, true, true, false, true},   {false, true, true, false, true},
      {false, true, false, false, true}, {false, false, false, false, true},
      {false, false, false, true, true}, {false, false, false, true, false},
  };
  return list;
}

const std::vector<ComposerFit>& ComposerFit::narrowList() {
  static const std::vector<ComposerFit> list{
      {false, false, false, false, true},
      {false, false, false, true, true},
      {false, false, false, true, false},
  };
  return list;
}


qreal chipRowMeasure(const ChipRowFacts& facts, const ComposerFit& fit) {
  const Counted counted = countedOf(facts);
  qreal sum = fit.tight ? (fit.chevrons ? 40 : 36) : 48;  // the attach button
  if (counted.agent && facts.agentWidth) sum += facts.agentWidth(fit.agentWord);
  if (counted.where && facts.whereWidth)
    sum += facts.whereWidth(fit.chevrons, !fit.whereWords, fit.tight);
  if (counted.access && facts.accessWidth)
    sum += facts.accessWidth(fit.chevrons, !fit.accessWords, fit.tight);
  if (counted.autopilot) sum += fit.tight ? (fit.chevrons ? 36 : 32) : 40;
  return sum + sendWidth(facts);
}

qreal chipRowReserve(const ChipRowFacts& facts) {
  if (facts.assistantChat || facts.modelHidden) return 0;
  if (facts.narrow) return 84;
  const bool depthShown = !facts.mediaMode && facts.effortOffered && !facts.consiliumSet;
  return depthShown ? 210 : 170;
}

ComposerFit fitChipRow(const ChipRowFacts& facts, qreal width) {
  const auto& list = facts.narrow ? ComposerFit::narrowList() : ComposerFit::wideList();
  return ComposerFit::choose(
      list, [&](const ComposerFit& v) { return double(chipRowMeasure(facts, v)); },
      chipRowReserve(facts), width);
}

ModelAreaPlan planModelArea(bool narrow, bool mediaMode, bool depthAllowed, qreal depthFullWidth,
                            qreal width) {
  ModelAreaPlan plan;
  depthAllowed = depthAllowed && !mediaMode;
  if (narrow) {
    if (mediaMode) {
      plan.kind = ModelAreaPlan::Kind::pill;
      return plan;
    }
    if (!(width > 0)) return plan;
    plan.kind = ModelAreaPlan::Kind::chip;
    plan.chipCompact = width < 84;
    plan.chipTight = width < 110;
    plan.chipIconOnly = width < 52;
    plan.pickerWithEffort = depthAllowed;
    return plan;
  }
  plan.kind = ModelAreaPlan::Kind::pill;
  plan.depthFull = depthAllowed && width >= std::max(depthFullWidth + 100, qreal(240));
  plan.depthCompact = depthAllowed && !plan.depthFull && width >= 96;
  plan.pickerWithEffort = depthAllowed && !plan.depthFull && !plan.depthCompact;
  return plan;
}
