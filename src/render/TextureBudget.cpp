#include "render/TextureBudget.h"

#include "base/MemoryLimit.h"

#include <algorithm>
#include <numeric>
#include <utility>

struct TextureBudget::ClaimState {
    TextureBudget* budget = nullptr;
    int64_t process = 0;
    int64_t demand = 0;
    int64_t planned = 0;
    int64_t room = 0;
    int64_t held = 0;
    int64_t passing = 0;     // of held, what decodes under way hold for themselves
    bool shrinking = false;  // told to shrink, and not planned since
    std::function<void(int64_t)> shrink;
};

int64_t TextureBudget::ForThisMachine() {
    return ProcessMemoryLimit() / 4;
}

TextureBudget& TextureBudget::Shared() {
    // Never destroyed: texture levels released late in the process's exit still find it.
    static TextureBudget* const budget = new TextureBudget(ForThisMachine());
    return *budget;
}

std::vector<int64_t> TextureBudget::FairShares(int64_t capacity, const std::vector<int64_t>& demands) {
    std::vector<size_t> order(demands.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return demands[a] < demands[b]; });
    std::vector<int64_t> shares(demands.size(), 0);
    int64_t left = std::max<int64_t>(capacity, 0);
    for (size_t k = 0; k < order.size(); ++k) {
        // Those that want less than an equal share of what is left get what they want; the others,
        // coming later in the order, an equal share of the rest.
        const int64_t equal = left / int64_t(order.size() - k);
        const int64_t share = std::clamp<int64_t>(demands[order[k]], 0, equal);
        shares[order[k]] = share;
        left -= share;
    }
    return shares;
}

std::vector<std::function<void()>> TextureBudget::ShareOut() {
    // The processes in the order they first joined, each with its claims.
    std::vector<int64_t> processes;
    std::vector<std::vector<ClaimState*>> members;
    for (ClaimState* claim : claims_) {
        const auto it = std::find(processes.begin(), processes.end(), claim->process);
        if (it == processes.end()) {
            processes.push_back(claim->process);
            members.push_back({claim});
        } else {
            members[size_t(it - processes.begin())].push_back(claim);
        }
    }
    std::vector<int64_t> processDemands;
    for (const auto& group : members)
        processDemands.push_back(
            std::accumulate(group.begin(), group.end(), int64_t(0),
                            [](int64_t sum, const ClaimState* c) { return sum + c->demand; }));
    const std::vector<int64_t> processShares = FairShares(capacity_, processDemands);
    std::vector<std::function<void()>> calls;
    for (size_t p = 0; p < members.size(); ++p) {
        std::vector<int64_t> demands;
        for (const ClaimState* claim : members[p])
            demands.push_back(claim->demand);
        const std::vector<int64_t> shares = FairShares(processShares[p], demands);
        for (size_t c = 0; c < members[p].size(); ++c) {
            ClaimState& claim = *members[p][c];
            claim.room = shares[c];
            if (claim.planned > claim.room && claim.shrink) {
                claim.shrinking = true;
                calls.push_back([shrink = claim.shrink, room = claim.room] { shrink(room); });
            }
        }
    }
    return calls;
}

std::unique_ptr<TextureBudget::Claim> TextureBudget::Join(int64_t process,
                                                          std::function<void(int64_t)> shrink) {
    auto state = std::make_shared<ClaimState>();
    state->budget = this;
    state->process = process;
    state->shrink = std::move(shrink);
    std::unique_ptr<Claim> claim(new Claim(*this, state));
    std::lock_guard lock(mutex_);
    claims_.push_back(state.get());
    return claim;
}

TextureBudget::Claim::~Claim() {
    std::vector<std::function<void()>> waiters;
    {
        std::lock_guard lock(budget_.mutex_);
        budget_.claims_.remove(state_.get());
        // The others' rooms only grow: nobody is told to shrink, and decodes waiting for room may go on.
        budget_.ShareOut();
        ++budget_.generation_;
        waiters.swap(budget_.waiters_);
    }
    for (const auto& retry : waiters)
        retry();
}

int64_t TextureBudget::Claim::Want(int64_t demand) {
    std::vector<std::function<void()>> calls, waiters;
    int64_t room = 0;
    {
        std::lock_guard lock(budget_.mutex_);
        state_->demand = std::max<int64_t>(demand, 0);
        calls = budget_.ShareOut();
        room = state_->room;
        // Rooms changed: a decode waiting for room may fit its own now.
        ++budget_.generation_;
        waiters.swap(budget_.waiters_);
    }
    for (const auto& call : calls)
        call();
    for (const auto& retry : waiters)
        retry();
    return room;
}

void TextureBudget::Claim::Plan(int64_t planned) {
    std::lock_guard lock(budget_.mutex_);
    state_->planned = planned;
    state_->shrinking = false;
}

int64_t TextureBudget::Claim::Room() const {
    std::lock_guard lock(budget_.mutex_);
    return state_->room;
}

int64_t TextureBudget::Claim::Held() const {
    std::lock_guard lock(budget_.mutex_);
    return state_->held;
}

TextureBudget::Reservation::~Reservation() {
    if (counted_)
        claim_->budget->Release(*claim_, bytes_, passing_);
}

void TextureBudget::Release(ClaimState& claim, int64_t bytes, bool passing) {
    std::vector<std::function<void()>> waiters;
    {
        std::lock_guard lock(mutex_);
        used_ -= bytes;
        claim.held -= bytes;
        if (passing)
            claim.passing -= bytes;
        ++generation_;
        waiters.swap(waiters_);
    }
    for (const auto& retry : waiters)
        retry();
}

std::shared_ptr<TextureBudget::Reservation> TextureBudget::Count(const std::shared_ptr<ClaimState>& claim,
                                                                 int64_t bytes, bool passing) {
    // Counted by the caller under the lock once made, so that an allocation that throws leaves
    // nothing counted.
    return std::shared_ptr<Reservation>(new Reservation(claim, bytes, passing));
}

TextureBudget::Admission TextureBudget::Claim::Admit(int64_t levels, int64_t peak,
                                                     std::shared_ptr<Reservation>& levelsOut,
                                                     std::shared_ptr<Reservation>& peakOut,
                                                     uint64_t& generation) {
    levelsOut.reset();
    peakOut.reset();
    if (levels < 0 || peak < 0)
        return Admission::Refused;
    TextureBudget& b = budget_;
    std::shared_ptr<Reservation> levelsPart = b.Count(state_, levels, false);
    std::shared_ptr<Reservation> peakPart = peak > 0 ? b.Count(state_, peak, true) : nullptr;
    std::lock_guard lock(b.mutex_);
    generation = b.generation_;
    const int64_t need = levels + peak;
    ClaimState& claim = *state_;
    if (need > b.capacity_)
        return Admission::Refused;
    // The model's own decodes under way, or a shrink it has yet to plan, may make room.
    if (claim.held + need > claim.room)
        return claim.passing > 0 || claim.shrinking ? Admission::Wait : Admission::Refused;
    // Others may hold more than their rooms until they have given back what passes them.
    if (b.used_ + need > b.capacity_)
        return Admission::Wait;
    b.used_ += need;
    claim.held += need;
    claim.passing += peak;
    levelsPart->counted_ = true;
    if (peakPart)
        peakPart->counted_ = true;
    levelsOut = std::move(levelsPart);
    peakOut = std::move(peakPart);
    return Admission::Admitted;
}

std::shared_ptr<TextureBudget::Reservation> TextureBudget::Claim::Force(int64_t bytes) {
    std::shared_ptr<Reservation> part = budget_.Count(state_, std::max<int64_t>(bytes, 0), false);
    std::lock_guard lock(budget_.mutex_);
    budget_.used_ += part->bytes_;
    state_->held += part->bytes_;
    part->counted_ = true;
    return part;
}

void TextureBudget::WhenFreed(uint64_t generation, std::function<void()> retry) {
    {
        std::lock_guard lock(mutex_);
        if (generation == generation_) {
            waiters_.push_back(std::move(retry));
            return;
        }
    }
    retry();
}

int64_t TextureBudget::Used() const {
    std::lock_guard lock(mutex_);
    return used_;
}

int TextureBudget::Waiting() const {
    std::lock_guard lock(mutex_);
    return int(waiters_.size());
}
