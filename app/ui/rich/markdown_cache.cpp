#include "ui/rich/markdown_cache.h"
