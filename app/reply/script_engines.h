#pragma once

// The script engines the reply workers run (formulas, highlighting) share Qt's
// script library: once the last of them has gone, its code is handed back to
// the kernel, read again from the file when an engine is next made. Any thread.

#include <functional>

class QObject;

namespace rich {

void scriptEngineMade();
void scriptEngineGone();
// Hands the library back as the last engine's going does, unless one lives:
// for what else read it in the meantime (QtWebEngine's Qt Quick does).
void letGoOfScriptLibrary();

// Runs `drop` on the idle worker's thread and waits for it (UI thread); what it returned.
bool dropOnWorker(QObject* worker, const std::function<bool()>& drop);

}  // namespace rich
