#include "ui/rich/tex_renderer.h"
