#include "ui/rich/ru_numbers.h"
