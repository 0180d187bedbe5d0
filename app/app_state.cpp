// The application state's one helper with a body: the frame clock.

#include "app/app_state.h"

#include "platform/clock.h"

double AppNow(const AppState& app) { return app.frameClock ? app.frameClock->now() : GetTime(); }
