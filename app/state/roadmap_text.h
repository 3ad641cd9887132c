#pragma once

// Text rules of the roadmap checklist and of its mirror file on disk.

#include <QString>
#include <optional>

// Flips the box of a task line ("- [ ] x" and "* [x] y"); other lines come
// back unchanged.
QString toggleTask(const QString& line);

// The text ending in a newline, unless it is empty.
QString fileBody(const QString& text);

// How an edited roadmap relates to its mirror file.
enum class FileSync { writeFile, same, fileNewer, conflict };
QString toString(FileSync sync);  // "FileSync.writeFile"

// Texts are compared without trailing white space. No file: write it; no
// synced text with a differing file: a conflict.
FileSync fileSync(const std::optional<QString>& file, const QString& current,
                  const std::optional<QString>& synced);

// The task line pattern in ECMAScript syntax (no flags): the box is group 2.
QString taskLinePattern();
