#include "model_picker/model_sheet.h"

#include "state/models_face.h"

Json pickableModels(const ModelsFace& state) {
  return pickableModels(state.modelList(), state.composerModel());
}
