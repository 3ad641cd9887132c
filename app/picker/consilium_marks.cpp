#include "picker/consilium_model.h"

#include "state/app_state.h"
#include "ui/tokens/app_tokens.h"

QString consiliumModel(const AppState& state, const QString& id) { return consiliumModelIn(state.modelList(), id); }

std::pair<QColor, QColor> seatColors(const AppTokens& t, const QString& letter) {
  int index = 0;
  if (!letter.isEmpty()) {
    const char16_t u = letter.at(0).unicode();
    if (u <= 64)
      index = 0;
    else if (u <= 68)
      index = u - 65;
    else
      index = 3;
  }
  switch (index) {
    case 1: return {t.blue, t.blueTint};
    case 2: return {t.green, t.greenTint};
    case 3: return {t.amber, t.amberTint};
    default: return {t.accentText, t.accentTint};
  }
}
