#pragma once

// The first push's phase marks, for the push bench: started with LUMAROAM_PUSH_MARKS=<file>, the
// viewer notes when the first model's phases begin, writes them to that file once the model's first
// complete frame is shown, and quits (src/app/main.cpp). Off, a mark costs one relaxed load.
//
// The file holds one line: the seconds of the monotonic clock (CLOCK_MONOTONIC, as steady_clock
// and `perf record -k CLOCK_MONOTONIC` read it) at the first service call, the prepare call's
// start and end, the first frame loop's sky start and end, and the first complete frame shown
// (0 for a mark not seen), then the scene's triangle and material counts, the minor page faults
// the viewer took from the first call to the frame (-1 when unknown): on a virtual machine first
// touches of fresh memory can cost more than the work done in it, and the seconds of processor time
// all its threads took over the same span (-1 when unknown).

#include <string>

class PushMarks {
public:
    enum class Mark {
        FirstCall,
        PrepareStart,
        PrepareEnd,
        SkyStart,
        SkyEnd,
        FirstFrame,
        Count
    };

    static void Enable();
    static bool Enabled();
    // Notes the mark's time the first time it is taken; later takes keep the first.
    static void Take(Mark mark);
    // Writes the line; false when the file cannot be written.
    static bool Write(const std::string& path, int triangles, int materials);
};
