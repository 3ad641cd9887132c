#include "ui/markdown/md_view.h"
