#pragma once

// The short label of a reasoning effort, as the composer's depth controls and
// a reply's detail rows show it.

#include <QString>

// "Глубже" for "xhigh" and so on; a value not in the table is shown as it is.
QString effortLabel(const QString& effort);
