// Asks the desktop window manager for rounded corners and a border colour.
// Returns false where the platform has no such service or draws nothing with it; the launcher
// then draws its own border.
#pragma once

bool StyleWindowFrame(void* windowHandle, int red, int green, int blue);
