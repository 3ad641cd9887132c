#pragma once

// Russian case forms of a name chosen by the user (the assistant's name).

#include <QString>

// The genitive of a one-word Cyrillic name, as after "для": "Помощник" gives
// "Помощника", "Алиса" "Алисы", "Ольга" "Ольги", "Андрей" "Андрея". A name of
// several words, a name in other letters and one of the undeclined endings
// (о, е, и, у, ю, э, ы) stays as it is.
QString ruGenitive(const QString& name);
