// (being written)
#include "fake_attachments.h"
