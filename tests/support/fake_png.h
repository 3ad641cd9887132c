#pragma once

// Small files the fake server draws: the CRC of zip and PNG, and an RGB PNG.

#include <cstdint>
#include <string>

namespace vtest {

std::uint32_t crc32(const std::string& bytes);
// An 8-bit RGB PNG; each row of `rows` starts with its filter byte.
std::string rgbPng(int width, int height, const std::string& rows);

}  // namespace vtest
