// Frame pacing: EndDrawing skips a frame the screen already shows, waits until the next is due
// and may lend that wait to a callback (the updater keeps its transport busy there). Not raylib's API.
#pragma once

// Called from EndDrawing with the monotonic deadline (GetTime seconds) of the next frame.
// The callback must return before the deadline; EndDrawing sleeps for whatever time is left.
using FrameIdleCallback = void (*)(double deadline, void* user);

void SetFrameIdleCallback(FrameIdleCallback callback, void* user);  // nullptr removes it
double GetLastFrameWorkTime();  // Wall-clock seconds of the last frame's work: from the end of the previous
                                // frame's poll to the start of its own wait (preemption included)
// Whether the last EndDrawing drew its frame and put it on the screen: false when the screen
// already showed exactly that picture, while the window is minimised, and without a window.
bool LastFramePresented();
