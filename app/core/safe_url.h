#pragma once

// Checks of link targets that outside input hands the app.

#include <QString>

// True when the text holds a control, blank, invisible or direction-changing character.
bool hasUnsafeUrlChars(const QString& text);
// The strict link rule: trimmed, https only, at most 600 characters, a host,
// nothing unsafe.
bool okUrl(const QString& text);
