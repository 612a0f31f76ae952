// One light-map run as a window sees it: created on the GUI thread, run on the window's
// light-map queue, cancelled from the GUI thread, deleted after its finish report.
#pragma once

#include "lmgen/LmTypes.h"

#include <atomic>
#include <string>

class LightMapBakeTarget;

namespace bake {

// percent 0..100; the message is valid only during the call. Called from any thread, concurrently.
using LightMapProgressFunction = void (*)(void* userData, int percent, const wchar_t* message);
// failed: the run ended by an error; the target was handed no light maps.
using LightMapFinishFunction = void (*)(void* userData, bool failed);

class LightMapWrapper {
public:
    LightMapWrapper(void* userData, LightMapBakeTarget* target, float meshSize);
    virtual ~LightMapWrapper();
    LightMapWrapper(const LightMapWrapper&) = delete;
    LightMapWrapper& operator=(const LightMapWrapper&) = delete;

    // The generator's progress callback: reports to the current wrapper and answers the cancel
    // request.
    static bool ProgressCallback(int percent, const wchar_t* message, bool first);
    void ReportProgress(int percent, const wchar_t* message);
    // The job body. Calls the finish function exactly once, whatever happens inside.
    void Run();
    void Cancel();

    // Why the last run failed: true for a lack of memory (the only failure users can act on).
    bool failedForMemory() const { return failedForMemory_; }
    // Seam for tests: the lighting's worker count (0: one per hardware thread).
    void setWorkerCount(int count) { workerCount_ = count; }

    void* userData = nullptr;
    LightMapProgressFunction progressFunction = nullptr;
    LightMapFinishFunction finishFunction = nullptr;
    float meshSize = 0;
    LightMapBakeTarget* target = nullptr;

private:
    bool failedForMemory_ = false;
    int workerCount_ = 0;
};

// Process-wide: the wrapper constructed last takes the progress reports; the cancel request of
// the current run.
extern std::atomic<LightMapWrapper*> currentLightMapWrapper;
extern std::atomic<bool> lightMapCancelFlag;

}  // namespace bake
