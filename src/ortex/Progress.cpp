/*
 * Keeps a compression's done and total counts under one mutex. This lets a reader on another
 * thread poll GetProgress while the compressor adds to the counts.
 */
#include "ortex/Progress.h"

#include <algorithm>
#include <new>
#include <thread>

namespace ortex {

CompressionProgress* CreateProgress() {
    return new (std::nothrow) CompressionProgress;
}

float GetProgress(CompressionProgress* progress) {
    if (!progress)
        return 0.0f;
    float value = 0.0f;
    {
        std::lock_guard lock(progress->mutex);
        if (progress->active && progress->total != 0)
            value = float(double(progress->done) + progress->partlyDone) / float(progress->total);
    }
    std::this_thread::yield();
    // The ratio is computed under the lock and clamped afterwards, so a done count past total
    // still reads 1.0.
    return std::clamp(value, 0.0f, 1.0f);
}

void DestroyProgress(CompressionProgress* progress) {
    delete progress;
}

void ResetProgress(CompressionProgress* progress, bool withMipChain) {
    if (!progress)
        return;
    std::lock_guard lock(progress->mutex);
    // Marks the record active so GetProgress reports it; all counts restart at 0.
    progress->active = 1;
    progress->done = progress->partlyDone = progress->total = 0;
    progress->workFactor = withMipChain ? 4.0f / 3.0f : 1.0f;
}

void AddProgressTotal(CompressionProgress* progress, uint32_t work) {
    if (!progress)
        return;
    std::lock_guard lock(progress->mutex);
    progress->total += work;
}

void AddProgressDone(CompressionProgress* progress, uint32_t work) {
    if (!progress)
        return;
    std::lock_guard lock(progress->mutex);
    progress->done += work;
}

void FinishProgress(CompressionProgress* progress) {
    if (!progress)
        return;
    std::lock_guard lock(progress->mutex);
    // Sets done to total so a finished run reads 1.0, however many units were counted.
    progress->done = progress->total;
    progress->partlyDone = 0;
}

}  // namespace ortex
