// The one state call of the entity registry: the fuzz targets run in a single
// session, so its epoch never moves.

#include "state/open_chat_face.h"

quint64 OpenChatFace::sessionEpoch() { return 0; }
