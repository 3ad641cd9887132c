#pragma once

inline int runnerCode() { return 0; }
