#include "util/AbUtils.h"
