#pragma once

inline const char *homeFolder() { return "/home"; }
