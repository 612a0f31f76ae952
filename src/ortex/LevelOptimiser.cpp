#include "ortex/LevelOptimiser.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "ortex/BlockOptimiser.h"
#include "ortex/LogOutput.h"
#include "ortex/ThreadSupport.h"

namespace ortex {

namespace {

std::atomic<int> gThreadLimit{0};

constexpr int kPasses[5] = {2, 4, 8, 16, 32};
constexpr int kTries[5] = {3, 3, 4, 6, 8};

struct RowJob {
    const std::vector<int>* rows;
    int first, step;
    const std::function<void(int)>* work;
    std::atomic<bool>* outOfMemory;
};

void* runRows(void* argument) {
    auto* job = static_cast<RowJob*>(argument);
    try {
        for (size_t i = size_t(job->first); i < job->rows->size(); i += size_t(job->step))
            (*job->work)((*job->rows)[i]);
    } catch (const std::bad_alloc&) {
        // A block's scratch could not be allocated: the level fails, the process goes on.
        log_fprintf(stderr, "PANIC!: Out of mem at %s:%d\n", __FILE__, __LINE__);
        job->outOfMemory->store(true);
    }
    return nullptr;
}

// Runs work(row) for every row, thread k taking rows k, k + threads, ...; rows whose thread
// cannot be started run on the calling thread, which gives the same result.
// False when a worker ran out of memory.
bool forRows(const std::vector<int>& rows, int threads, const std::function<void(int)>& work) {
    threads = std::max(1, std::min(threads, int(rows.size())));
    std::atomic<bool> outOfMemory{false};
    std::vector<RowJob> jobs(static_cast<size_t>(threads));
    std::vector<pthread_t> handles;
    for (int k = 0; k < threads; ++k)
        jobs[size_t(k)] = {&rows, k, threads, &work, &outOfMemory};
    for (int k = 1; k < threads; ++k) {
        pthread_t handle;
        if (CreateThread(runRows, &jobs[size_t(k)], &handle))
            handles.push_back(handle);
        else
            runRows(&jobs[size_t(k)]);
    }
    runRows(&jobs[0]);
    JoinThreads(handles.data(), int(handles.size()));
    return !outOfMemory.load();
}

// Class of a block column or row: its parity, except that the last of an odd count (which
// wraps round to touch column 0) gets a class of its own.
int classOf(int index, int count) {
    return count > 1 && count % 2 == 1 && index == count - 1 ? 2 : index % 2;
}

}  // namespace

void SetCompressorThreadLimit(int threads) {
    gThreadLimit.store(std::max(0, threads));
}

bool OptimiseLevel(const ByteImage* image, int rateCode, int quality, bool linearOrder, bool localBlocks,
                   uint8_t* out, CompressionProgress* progress) {
    LevelOptions options;
    options.rateCode = rateCode;
    const BlockGeometry geometry = BlockGeometryFor(rateCode);
    options.blockW = geometry.width;
    options.blockH = geometry.height;
    options.blocksX = image->width / geometry.width;
    options.blocksY = image->height / geometry.height;
    options.quality = std::clamp(quality, 0, 4);
    options.localBlocks = localBlocks && !options.twoBit();
    std::unique_ptr<LevelState> state;
    try {
        state = std::make_unique<LevelState>(image, options);
    } catch (const std::bad_alloc&) {
        log_fprintf(stderr, "PANIC. Out of memory!? (L:%d) Compression failed\n\n", __LINE__);
        return false;
    }
    const int bx = options.blocksX, by = options.blocksY;
    int threads = by < 66 ? std::max(1, by / 2) : 32;
    if (int limit = gThreadLimit.load(); limit > 0)
        threads = std::min(threads, limit);
    const int passes = kPasses[options.quality];
    AddProgressTotal(progress, uint32_t(uint64_t(bx) * uint64_t(by) * uint64_t(passes)));

    std::vector<int> allRows(static_cast<size_t>(by));
    for (int r = 0; r < by; ++r)
        allRows[size_t(r)] = r;
    uint32_t stamp = 0;

    // Start estimate: statistics of every block, then the best start with the neighbours in view.
    state->SetStamp(++stamp);
    bool ok = forRows(allRows, threads, [&](int row) {
        for (int col = 0; col < bx; ++col)
            state->SetUpStart(col, row);
    });
    std::vector<uint32_t> chosen(size_t(bx) * size_t(by));
    ok = ok && forRows(allRows, threads, [&](int row) {
             for (int col = 0; col < bx; ++col)
                 chosen[size_t(row) * size_t(bx) + size_t(col)] = state->ChooseStart(col, row);
         });
    if (!ok)
        return false;
    for (int row = 0; row < by; ++row)
        for (int col = 0; col < bx; ++col)
            state->SetStartColours(col, row, chosen[size_t(row) * size_t(bx) + size_t(col)]);

    const int order[9][2] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}, {2, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
    PassSettings previous;
    for (int pass = 0; pass < passes; ++pass) {
        PassSettings settings;
        settings.tries = pass == 0 ? 1 : kTries[options.quality];
        settings.deriveCandidates = pass > 0;
        settings.clampToRange = pass <= 3;
        settings.localReps = options.localBlocks && pass >= 3;
        const bool forced = pass == 0 || settings.tries != previous.tries ||
                            settings.deriveCandidates != previous.deriveCandidates ||
                            settings.clampToRange != previous.clampToRange ||
                            settings.localReps != previous.localReps;
        // With local representations a block is refined up to eight times in a row while it
        // changes (not in the last pass, which settles the level).
        const int rounds = settings.localReps && pass + 1 < passes && bx >= 2 && by >= 2 ? 8 : 1;
        previous = settings;
        for (const auto& phase : order) {
            const int colClass = phase[0], rowClass = phase[1];
            std::vector<int> rows;
            for (int r = 0; r < by; ++r)
                if (classOf(r, by) == rowClass)
                    rows.push_back(r);
            if (rows.empty())
                continue;
            state->SetStamp(++stamp);
            std::atomic<uint32_t> visited{0};
            ok = forRows(rows, std::min(threads, std::max(1, by / 2)), [&](int row) {
                uint32_t count = 0;
                for (int col = 0; col < bx; ++col) {
                    if (classOf(col, bx) != colClass)
                        continue;
                    ++count;
                    if (forced || state->NeighbourChanged(col, row))
                        for (int round = 0; round < rounds && state->Refine(col, row, settings); ++round) {}
                }
                visited += count;
            });
            if (!ok)
                return false;
            AddProgressDone(progress, visited.load());
        }
    }
    for (int row = 0; row < by; ++row)
        for (int col = 0; col < bx; ++col)
            state->Pack(col, row, linearOrder, out);
    return true;
}

}  // namespace ortex
