#pragma once

// Speech for the fake server's POST /v1/tts: espeak-ng speaks the text in
// Russian (voice "m" a male voice, anything else a female one), one process
// per request, killed when it runs past the limit.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace vtest {

// The WAV bytes, or none when espeak-ng is missing, fails or runs too long.
std::optional<std::string> espeakWav(const std::string& text, const std::string& voice,
                                     std::chrono::seconds limit = std::chrono::seconds(10));

// What POST /v1/tts answers with; unset: a short silence. None answers 503.
std::function<std::optional<std::string>(const std::string& text, const std::string& voice)>& fakeSpeechMaker();

}  // namespace vtest
