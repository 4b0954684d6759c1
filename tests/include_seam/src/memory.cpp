// The allocator may write its dump through the game file system and report
// through the log.
#include "memory.h"

#include <stdio.h>

#include "gamefs.h"
#include "log.h"
