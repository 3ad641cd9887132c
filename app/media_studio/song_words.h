#pragma once

// A chat reply cleaned into plain song lyrics: the program's own fences go,
// one chatty opener at the very start goes, line ends are tidied.

#include <QString>

// The two expressions `songWords` runs, as ECMAScript source (no flags): the
// fences of the program's own kinds, and the chatty opener at the start whose
// first group is the rest of its line (at most 160 UTF-16 units count).
QString songFencePattern();
QString songPreamblePattern();
constexpr int kSongPreambleMax = 160;

// A chat reply cleaned into plain lyrics.
QString songWords(const QString& text);
