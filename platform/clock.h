// Monotonic time and sleeping, behind a small interface so tests can drive time.
// SystemClock is the real one; tests use a clock whose now() they set.
#pragma once

double MonotonicSeconds();                 // Seconds on a monotonic clock with an arbitrary origin
void SleepMilliseconds(int milliseconds);  // Plain sleep of the calling thread
double ThreadCpuSeconds();                 // Processor time the calling thread has used, in seconds

struct Clock {
    virtual ~Clock() = default;
    virtual double now() = 0;  // Seconds, monotonic
};

struct SystemClock final : Clock {
    double now() override { return MonotonicSeconds(); }
};

// A clock for tests: time moves only when the test says so.
struct ManualClock final : Clock {
    double t = 1000.0;
    double now() override { return t; }
    void advance(double seconds) { t += seconds; }
};
