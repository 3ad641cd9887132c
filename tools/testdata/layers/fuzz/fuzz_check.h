#pragma once

#define FUZZ_CHECK(x) ((x) ? (void)0 : __builtin_trap())
