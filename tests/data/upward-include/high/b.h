// Upper subsystem: may include the lower one.
#include "low/c.h"
