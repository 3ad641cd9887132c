#include "ui/markdown/md_block.h"
