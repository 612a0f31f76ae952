#pragma once
// Progress of a compression, readable from another thread.
#include <cstdint>
#include <mutex>

namespace ortex {

struct CompressionProgress {
    uint32_t active = 0;
    uint32_t done = 0;
    uint32_t partlyDone = 0;
    uint32_t total = 0;
    float workFactor = 1.0f;
    std::mutex mutex;
};

CompressionProgress* CreateProgress();  // nullptr when memory runs out
// 0.0-1.0: (done + partly done) / total; 0.0 without a record, while inactive or before the
// total is known.
float GetProgress(CompressionProgress* progress);
void DestroyProgress(CompressionProgress* progress);

// Used by the compressor.
void ResetProgress(CompressionProgress* progress, bool withMipChain);
void AddProgressTotal(CompressionProgress* progress, uint32_t work);
void AddProgressDone(CompressionProgress* progress, uint32_t work);
void FinishProgress(CompressionProgress* progress);

}  // namespace ortex
