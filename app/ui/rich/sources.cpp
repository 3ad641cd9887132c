#include "ui/rich/sources.h"
