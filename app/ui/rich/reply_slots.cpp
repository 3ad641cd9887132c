#include "ui/rich/reply_slots.h"
