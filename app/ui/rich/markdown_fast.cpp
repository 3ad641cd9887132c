#include "ui/rich/markdown_fast.h"
