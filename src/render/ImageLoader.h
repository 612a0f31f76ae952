#pragma once

// Image files (material textures, cube-map faces) decode on the process's one decode pool, so that
// neither the thread that uploads a scene nor a stop of a render loop ever waits for a file, and so
// that many windows decoding at once share the cores instead of each starting a thread per core.
//
// DecodePool: the threads, one per usable core (the affinity mask, as the render workers count
// them) at most kMaxThreads, started as work arrives. Each owner's work waits in a queue of its
// own, and the threads take it in turn: from each process with work in turn, and within a process
// from each of its owners in turn, so that one model's many files, or one process's many models,
// delay another model's first file by at most the decodes already running. No work waits on a
// thread for other work: what must wait (a model's next header, a file waiting for room in the
// texture budget) is posted once it can run.
// ImageLoader: one owner's share of the pool (a renderer's), with its own wait and its own cancel.
// An owner that goes cancels its loader and waits for nothing: its queued work is dropped at once,
// and work already running sees the flag between its steps and ends soon; whatever it holds (the
// loader, the texture cache it fills) goes with its last piece of work.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ImageLoader;

class DecodePool {
public:
    using Work = std::function<void(const std::atomic<bool>& cancelled)>;
    static constexpr int kMaxThreads = 16;

    // threads below 1: one per usable core, at most kMaxThreads. No thread starts before work comes.
    explicit DecodePool(int threads = 0);
    // A pool without threads: work runs on the thread that posts it, there and then (a decode on the
    // caller's thread, as a plain loop would do it).
    struct OnCaller {};
    explicit DecodePool(OnCaller);
    // Drops what is queued and waits for what runs (a test's pool; the shared one is never destroyed,
    // so that no exit waits for a decode).
    ~DecodePool();
    DecodePool(const DecodePool&) = delete;
    DecodePool& operator=(const DecodePool&) = delete;

    // The pool that every renderer of the process decodes on.
    static DecodePool& Shared();

    int MaxThreads() const { return maxThreads_; }
    // Threads started so far.
    int ThreadCount() const;

private:
    friend class ImageLoader;
    // The owners with queued work of one process, in turn.
    struct ProcessTurns {
        int64_t process = 0;
        std::deque<std::shared_ptr<ImageLoader>> owners;
    };
    void Queue(const std::shared_ptr<ImageLoader>& owner, Work work, bool first);
    // Takes owner's queued work out of the queue; the work taken, to be destroyed by the caller
    // outside the pool's lock.
    std::deque<Work> Drop(ImageLoader* owner);
    // The next piece of work in turn, with its owner; the queue must not be empty. Pool's lock held.
    Work Next(std::shared_ptr<ImageLoader>& owner);
    void Run();

    const int maxThreads_;
    const bool onCaller_ = false;
    mutable std::mutex mutex_;
    std::condition_variable work_;    // threads: work queued, or the pool goes
    std::deque<ProcessTurns> turns_;  // the processes with queued work, in turn
    size_t queued_ = 0;               // pieces of work queued over all owners
    int idleThreads_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

class ImageLoader : public std::enable_shared_from_this<ImageLoader> {
public:
    using Work = DecodePool::Work;

    // process: the process whose model the owner shows (0: the viewer's own), which the pool serves
    // in turn with the others.
    static std::shared_ptr<ImageLoader> Create(DecodePool& pool = DecodePool::Shared(), int64_t process = 0);
    ImageLoader(const ImageLoader&) = delete;
    ImageLoader& operator=(const ImageLoader&) = delete;

    // Queues work; work may post more. It should look at the flag between steps and give up once
    // it is set (the owner went). Work posted after Cancel is dropped.
    void Post(Work work);
    // As Post, ahead of everything queued: the rest of a piece of work that is under way (a file's
    // mip levels), so that the files begun finish first and few full images are held at once.
    void PostNext(Work work);

    // Keeps the loader from being idle for work that waits outside the pool before it is posted (a
    // texture waiting for room in the budget): waiters wait for it until it is posted and has run,
    // or until the hold goes unposted. Any thread.
    class Hold {
    public:
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        // Posts the work held for (once; later calls do nothing).
        void Post(Work work);
        ImageLoader& Loader() const { return *loader_; }

    private:
        friend class ImageLoader;
        explicit Hold(std::shared_ptr<ImageLoader> loader) : loader_(std::move(loader)) {}
        std::shared_ptr<ImageLoader> loader_;
        std::atomic<bool> used_{true};  // posted, or never counted
    };
    std::shared_ptr<Hold> HoldIdle();

    // Drops the queued work and tells the running work to stop; waits for nothing. For the owner,
    // once it no longer wants what it posted.
    void Cancel();
    bool Cancelled() const { return cancelled_.load(); }

    // Waits until everything posted so far, and everything that posted, has run (true), or until
    // abandon() turns true (false). abandon is tested at the start, whenever a piece of work ends,
    // whenever Wake is called, and every few milliseconds, so a flag that nobody announces ends the
    // wait too.
    bool WaitIdle(const std::function<bool()>& abandon);

    // Makes waiters test their abandon condition at once; call it after changing what it reads.
    void Wake();

    // True once a piece of work has thrown std::bad_alloc: what it was loading is missing for want
    // of memory, not because the file was bad.
    bool RanOutOfMemory() const { return outOfMemory_.load(); }

private:
    friend class DecodePool;
    ImageLoader(DecodePool& pool, int64_t process) : pool_(pool), process_(process) {}
    void Queue(Work work, bool first);
    // Queues work already counted in pending_ (a hold's).
    void QueueCounted(Work work, bool first);
    // The pool ran (or dropped) count pieces of this loader's work.
    void Ended(int count);
    void RunOne(const Work& work);

    DecodePool& pool_;
    const int64_t process_;
    std::deque<Work> queue_;  // guarded by the pool's lock
    std::mutex mutex_;
    std::condition_variable idle_;  // waiters: a piece of work ended, or Wake
    int pending_ = 0;               // queued or running
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> outOfMemory_{false};
};
