#pragma once

// The decoded-texture memory of the whole process, shared fairly among the models that want it.
//
// Its size follows the machine: a quarter of what the process may use (base/MemoryLimit.h: the
// physical memory, or a control group's or the address space's limit where one is set). It counts
// every model's texture levels, the bookkeeping that comes with each texture, and what decodes hold
// on the way (a progressive JPEG's coefficients, FreeImage's picture, the copies that uneven mip
// levels are scaled from).
//
// Each model takes part through a claim: it says what its textures would take at full size (its
// demand), and is granted a room. Rooms are max-min fair by process: a process that wants less than
// an equal share gets what it wants, and the rest is shared equally among the processes that want
// more; within a process, its share is divided among its models the same way. A model alone may
// so use the whole budget; a newcomer takes room from the others, never the other way round: a
// claim whose room falls below what it planned is told to shrink, and gives back whole top mip
// levels of its largest textures.
//
// A reservation holds its bytes until it goes; a texture's levels keep the reservation of their
// bytes, so the budget gets them back exactly when the memory is freed. A decode that fits its room
// only once its model's other decodes have ended, or the budget only once other models have given
// back what passes their new rooms, waits for that rather than being refused for what is passing.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

class TextureBudget {
public:
    // A quarter of what the process may use: the rest is for the models' meshes, the frames, the
    // light maps and everything else of the viewer.
    static int64_t ForThisMachine();

    explicit TextureBudget(int64_t capacity) : capacity_(capacity) {}
    TextureBudget(const TextureBudget&) = delete;
    TextureBudget& operator=(const TextureBudget&) = delete;

    // The process's budget, sized by ForThisMachine.
    static TextureBudget& Shared();

    struct ClaimState;

    class Reservation {
    public:
        ~Reservation();
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        int64_t Bytes() const { return bytes_; }

    private:
        friend class TextureBudget;
        Reservation(std::shared_ptr<ClaimState> claim, int64_t bytes, bool passing)
            : claim_(std::move(claim)), bytes_(bytes), passing_(passing) {}
        std::shared_ptr<ClaimState> claim_;
        const int64_t bytes_;
        const bool passing_;    // a decode's own memory, which goes when the decode ends
        bool counted_ = false;  // its bytes are in the budget's count
    };

    enum class Admission {
        Admitted,
        Wait,     // fits once decodes under way have ended or rooms given back: see WhenFreed
        Refused,  // would pass the claim's room even then
    };

    // One model's part of the budget. Any thread.
    class Claim {
    public:
        // Leaves the sharing; what its reservations hold still counts until they go.
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

        // What the model's textures would take at full size, with their bookkeeping. The rooms of
        // every claim are worked out again; the room granted to this one is returned, and the
        // claims whose room now falls below what they planned are told to shrink.
        int64_t Want(int64_t demand);
        // What the model plans to hold, at most its room: past it, a later newcomer makes it shrink.
        void Plan(int64_t planned);
        int64_t Room() const;
        // Bytes its reservations hold now.
        int64_t Held() const;

        // A texture's levels and the bytes its decode holds on the way: on Admitted, reservations of
        // both (peak null when zero). generation names the budget's state for WhenFreed.
        Admission Admit(int64_t levels, int64_t peak, std::shared_ptr<Reservation>& levelsOut,
                        std::shared_ptr<Reservation>& peakOut, uint64_t& generation);
        // Bytes counted whatever the rooms: planned bookkeeping, and the reduced copy of a texture
        // that gives back more than it takes once it replaces the original.
        std::shared_ptr<Reservation> Force(int64_t bytes);

    private:
        friend class TextureBudget;
        Claim(TextureBudget& budget, std::shared_ptr<ClaimState> state)
            : budget_(budget), state_(std::move(state)) {}
        TextureBudget& budget_;
        std::shared_ptr<ClaimState> state_;
    };

    // A claim of a model of process (0: the viewer's own). shrink(room) is called, on the thread of
    // the claim that took the room and outside the budget's lock, when the claim's room falls below
    // what it planned; it should only post work.
    std::unique_ptr<Claim> Join(int64_t process, std::function<void(int64_t room)> shrink);

    // Calls retry once, as soon as bytes have gone back since generation (at once when they
    // already have), on the thread that gives them back: it should only post work.
    void WhenFreed(uint64_t generation, std::function<void()> retry);

    int64_t Capacity() const { return capacity_; }
    int64_t Used() const;
    // Decodes waiting for bytes to go back.
    int Waiting() const;

    // Max-min fair shares of capacity among demands: each gets min(demand, level), the level such
    // that the shares use the whole capacity or every demand is met.
    static std::vector<int64_t> FairShares(int64_t capacity, const std::vector<int64_t>& demands);

private:
    // Works out every claim's room; the shrink calls to make once the lock is let go. Lock held.
    std::vector<std::function<void()>> ShareOut();
    void Release(ClaimState& claim, int64_t bytes, bool passing);
    std::shared_ptr<Reservation> Count(const std::shared_ptr<ClaimState>& claim, int64_t bytes, bool passing);

    const int64_t capacity_;
    mutable std::mutex mutex_;
    int64_t used_ = 0;
    uint64_t generation_ = 0;
    std::vector<std::function<void()>> waiters_;
    std::list<ClaimState*> claims_;  // those taking part, in the order they joined
};
