#pragma once

// The rules of the assistant page's voice section: provider statuses, the
// active live provider, the live voice patch, the speed text and steps and
// the sample phrase.

#include <QString>

#include "api/assistant_info.h"
#include "core/json.h"

namespace assistant_settings {

bool geminiReady(const AssistantInfo& info);
QString geminiStatus(const AssistantInfo& info);
QString xaiStatus(const AssistantInfo& info);
QString openaiStatus(const AssistantInfo& info);
// The provider whose voice choice is also the current live voice.
QString activeLiveProvider(const AssistantInfo& info);
// "live_voices" with all three providers, and "live_voice_id" for the active one only.
Json liveVoicePatch(const AssistantInfo& info, const QString& provider, const QString& voice);
// 1 → "1×", 1.25 → "1,25×", 2.5 → "2,5×".
QString speedText(double speed);
// A slider step 0..24 as a speed of 0.8..2.0 rounded to 0.05.
double speedOfStep(int step);
QString previewPhrase(const QString& voice);

}  // namespace assistant_settings
