#pragma once

// Image files (material textures, cube-map faces) decode on the process's one decode pool, so that
// neither the thread that uploads a scene nor a stop of a render loop ever waits for a file, and so
// that many windows decoding at once share the cores instead of each starting a thread per core.
//
// DecodePool: the threads, one per usable core (the affinity mask, as the render workers count
// them) at most kMaxThreads, started as work arrives; they take the posted work in order.
// ImageLoader: one owner's share of the pool (a renderer's), with its own wait and its own cancel.
// An owner that goes cancels its loader and waits for nothing: its queued work is dropped at once,
// and work already running sees the flag between its steps and ends soon; whatever it holds (the
// loader, the texture cache it fills) goes with its last piece of work.

#include <atomic>
#include <condition_variable>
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
    struct Entry {
        std::shared_ptr<ImageLoader> owner;
        Work work;
    };
    void Queue(std::shared_ptr<ImageLoader> owner, Work work, bool first);
    // Takes owner's queued work out of the queue; the number taken.
    int Drop(const ImageLoader* owner);
    void Run();

    const int maxThreads_;
    mutable std::mutex mutex_;
    std::condition_variable work_;  // threads: work queued, or the pool goes
    std::deque<Entry> queue_;
    int idleThreads_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

class ImageLoader : public std::enable_shared_from_this<ImageLoader> {
public:
    using Work = DecodePool::Work;

    static std::shared_ptr<ImageLoader> Create(DecodePool& pool = DecodePool::Shared());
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
    explicit ImageLoader(DecodePool& pool) : pool_(pool) {}
    void Queue(Work work, bool first);
    // Queues work already counted in pending_ (a hold's).
    void QueueCounted(Work work, bool first);
    // The pool ran (or dropped) count pieces of this loader's work.
    void Ended(int count);
    void RunOne(const Work& work);

    DecodePool& pool_;
    std::mutex mutex_;
    std::condition_variable idle_;  // waiters: a piece of work ended, or Wake
    int pending_ = 0;               // queued or running
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> outOfMemory_{false};
};
