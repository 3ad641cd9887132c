#include "picker/model_sheet.h"

#include "state/app_state.h"

Json pickableModels(const AppState& state) {
  return pickableModels(state.modelList(), state.composerModel);
}
