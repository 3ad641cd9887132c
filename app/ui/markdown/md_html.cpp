#include "ui/markdown/md_html.h"
