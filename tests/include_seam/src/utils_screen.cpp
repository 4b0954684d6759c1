// A utility that reaches up into the platform and the script layer.
#include "utils.h"

#include "memory.h"
#include "platform.h"
#include "sorvo/sorvo.h"
