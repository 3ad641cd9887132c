#pragma once

// Speech for the fake server's POST /v1/tts: espeak-ng speaks the text in
// Russian (voice "m" a male voice, anything else a female one), one process
// per request, killed when it runs past the limit. MP3 comes from lame, or
// from ffmpeg with libmp3lame when lame is missing.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace vtest {

// The WAV bytes, or none when espeak-ng is missing, fails or runs too long.
std::optional<std::string> espeakWav(const std::string& text, const std::string& voice,
                                     std::chrono::seconds limit = std::chrono::seconds(10));

// The MP3 encoder this machine has: "lame", "ffmpeg" or empty. Looked up once.
const std::string& mp3Encoder();

// WAV bytes as MP3, or none without an encoder or when it fails.
std::optional<std::string> mp3FromWav(const std::string& wav, std::chrono::seconds limit = std::chrono::seconds(10));

// What POST /v1/tts answers with; unset: a short silence. None answers 503.
std::function<std::optional<std::string>(const std::string& text, const std::string& voice)>& fakeSpeechMaker();

// The answer's format when the request names none: "wav" (the default) or "mp3".
std::string& fakeSpeechFormat();

}  // namespace vtest
