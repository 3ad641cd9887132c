#pragma once

// The script engines the reply workers run (formulas, highlighting) share Qt's
// script library: once the last of them has gone, its code is handed back to
// the kernel, read again from the file when an engine is next made. Any thread.

namespace rich {

void scriptEngineMade();
void scriptEngineGone();

}  // namespace rich
