#pragma once

#include <string>

std::string quote(const std::string &text);
