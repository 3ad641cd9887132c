#include "ui/rich/rich_hash.h"
