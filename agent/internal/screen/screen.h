#pragma once

// Screenshots: capturing the whole screen into a PNG file, and shrinking a
// PNG until it fits a byte limit.
//
// Linux captures with ImageMagick ("import -window root"), then scrot; each
// command reads the path from $VELMORA_SHOT, never from its own text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/info/env.h"
#include "internal/util/result.h"

namespace screen {

inline constexpr std::string_view kTooLarge = "the screenshot stays too large even scaled down";
// The widths Fit tries, in order.
inline constexpr int kWidths[] = {1600, 1280, 1024, 800};
// The most pixels a picture to decode may have (an 8K screen holds 33M).
inline constexpr int64_t kMaxPixels = 64LL << 20;
inline constexpr int kMaxSide = 32768;

// 8-bit RGBA, not premultiplied, rows without padding.
struct Image {
  int W = 0;
  int H = 0;
  std::vector<uint8_t> Pix;
};

// The capture commands of this system ("windows", "darwin", else Linux),
// each a program and its arguments, tried in order.
std::vector<std::vector<std::string>> Tools(std::string_view os);
// Captures the screen into the file: each command of Tools in turn, 30 s each.
util::Result<void> Take(const std::string& path, const info::EnvList& env);
// Take with these commands and this limit per command.
util::Result<void> TakeWith(const std::string& path, const info::EnvList& env,
                            const std::vector<std::vector<std::string>>& commands,
                            std::chrono::milliseconds limit);

// The PNG unchanged when it fits the limit, else shrunk to the first width
// of kWidths whose encoding fits.
util::Result<std::string> Fit(std::string_view png, size_t limit);
util::Result<Image> Decode(std::string_view png);
// PNG at this zlib level; RGB when every pixel is opaque.
util::Result<std::string> Encode(const Image& img, int level = 9);
// Box averaging of premultiplied 16-bit components to w × h.
Image Shrink(const Image& src, int w, int h);

// "W H" as printed by "xdotool getdisplaygeometry"; false when not two
// whole numbers with a width above 0.
bool ParseSize(std::string_view text, int& w, int& h);

}  // namespace screen
