// Frame pacing: EndDrawing waits until the next frame is due; that idle time may be handed to
// a callback (the updater keeps its transport busy there). Not part of raylib's API.
#pragma once

// Called from EndDrawing with the monotonic deadline (GetTime seconds) of the next frame.
// The callback must return before the deadline; EndDrawing sleeps for whatever time is left.
using FrameIdleCallback = void (*)(double deadline, void* user);

void SetFrameIdleCallback(FrameIdleCallback callback, void* user);  // nullptr removes it
double GetLastFrameWorkTime();  // Wall-clock seconds of the last frame's work: from the end of the previous
                                // frame's poll to the start of its own wait (preemption included)
