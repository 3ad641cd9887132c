// The state call of the picker's chip facts, whose file also holds the token
// texts the usage rows use. No fuzz target makes a state, so none runs.

#include <cstdlib>

#include "state/models_face.h"

const QHash<QString, Json>& ModelsFace::chipFacts() const { std::abort(); }
const Json& ModelsFace::limits() const { std::abort(); }
