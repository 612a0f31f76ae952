#pragma once

// Wall-clock time: seconds + microseconds / 1e6 of the system's time of day.
double GetTimeSeconds();

void SleepMilliseconds(unsigned milliseconds);
