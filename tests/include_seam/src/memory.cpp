// The allocator may report through the log; nothing above it is included.
#include "memory.h"

#include <stdio.h>

#include "log.h"
