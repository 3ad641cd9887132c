#include "machines/machine_words.h"
