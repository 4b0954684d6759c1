// The file functions sit above the game file system: it may not call them.
#include "gamefs.h"
#include "gamezip.h"
#include "log.h"
#include "utils.h"
