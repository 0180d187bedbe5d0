// X11 and Wayland have no service for rounded corners or a border colour of an
// undecorated window, so the launcher draws its own 1-pixel border here.
#include "platform/window_frame.h"

bool StyleWindowFrame(void*, int, int, int) { return false; }
