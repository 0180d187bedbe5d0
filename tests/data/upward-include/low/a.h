// Lower subsystem: includes its own folder (allowed) and the upper one (refused).
#include "high/b.h"
#include "low/c.h"
