/*
 * Decodes one model's textures once per resolved file path and sizes them to the room that the
 * shared budget grants the model. Queue feeds requests to a time-sliced header walk, which merges
 * names of one file into a File record and adds that file's full-size bytes and decode peak to the
 * model's demand; Close marks the input complete. PostPlan and RunPlans run the plans one at a
 * time. Provisional plans decode everything at full size while it all fits; the whole plan, once
 * input is closed and headers are read, sets each file's skipped levels or leaves the file off;
 * and a shrink call from the budget replans. Take, Report and DecodedBytes read the results under
 * mutex_.
 */
#include "render/TextureCache.h"

#include "base/Log.h"
#include "render/ImageLoader.h"
#include "render/TextureCacheFile.h"
#include "render/TexturePlan.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// The path with links and dots resolved, so that two names of one file share one decode; the path
// itself when it cannot be resolved (it will not load either).
std::string ResolvedPath(const std::string& path) {
    // realpath writes at most PATH_MAX bytes into resolved and returns null on failure, for
    // example for a missing file.
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Names at most eight material indices and counts the rest, so ten materials give the first eight
// and "and 2 more".
std::string MaterialList(const std::vector<size_t>& materials) {
    std::string text = materials.size() == 1 ? "material " : "materials ";
    for (size_t i = 0; i < materials.size() && i < 8; ++i)
        text += (i ? ", " : "") + std::to_string(materials[i]);
    if (materials.size() > 8)
        text += " and " + std::to_string(materials.size() - 8) + " more";
    return text;
}

std::string Mebibytes(int64_t bytes) {
    char text[32];
    // Rounds up to whole mebibytes: 1 byte reads "1 MiB", and 1 MiB plus one byte reads "2 MiB".
    std::snprintf(text, sizeof text, "%lld MiB", (long long)((bytes + (1 << 20) - 1) >> 20));
    return text;
}

std::string Gibibytes(int64_t bytes) {
    char text[32];
    // Shows one decimal place: 1610612736 bytes read "1.5 GiB".
    std::snprintf(text, sizeof text, "%.1f GiB", double(bytes) / double(int64_t(1) << 30));
    return text;
}

}  // namespace

std::shared_ptr<TextureCache> TextureCache::Create(TextureBudget& budget, int64_t process) {
    // Created through a shared_ptr, because the weak pointer below and Post's shared_from_this
    // depend on it.
    std::shared_ptr<TextureCache> cache(new TextureCache(budget));
    // The budget's call comes from another model's thread: it only posts a new plan, and only while
    // the cache is there.
    cache->claim_ = budget.Join(process, [weak = std::weak_ptr<TextureCache>(cache)](int64_t) {
        // lock fails once the cache is being destroyed, so a late shrink call does nothing.
        if (const std::shared_ptr<TextureCache> self = weak.lock())
            self->PostPlan(PlanKind::Shrink);
    });
    return cache;
}

TextureCache::TextureCache(TextureBudget& budget) : budget_(budget) {}

TextureCache::~TextureCache() {
    // What the cache's records held in the budget goes with them; the levels keep theirs.
    bookkeeping_.clear();
    // The claim leaves the sharing only after the bookkeeping reservations are released, and the
    // other claims' rooms are then worked out without this model's demand.
    claim_.reset();
}

std::shared_ptr<ImageLoader> TextureCache::Loader() const {
    std::lock_guard lock(inputMutex_);
    return loader_.lock();
}

bool TextureCache::Post(std::function<void(const std::atomic<bool>&)> work) {
    const std::shared_ptr<ImageLoader> loader = Loader();
    // Returning false tells the caller that nothing was queued, so it can undo its own flags, as
    // PostPlan does.
    if (!loader || loader->Cancelled())
        return false;
    // Capturing self keeps the cache alive until the queued work has run, so the work may use
    // this.
    loader->Post([self = shared_from_this(), work = std::move(work)](const std::atomic<bool>& cancelled) {
        work(cancelled);
    });
    return true;
}

std::shared_ptr<TextureCache::Request> TextureCache::Queue(const char* path, size_t materialIndex,
                                                           ImageLoader& loader) {
    auto request = std::make_shared<Request>();
    request->materialIndex = materialIndex;
    request->path = path;
    bool start = false;
    {
        std::lock_guard lock(inputMutex_);
        loader_ = loader.shared_from_this();
        // Counted for RecordBytes: each request adds kRequestBookkeepingBytes to the model's
        // demand.
        ++requestCount_;
        headerQueue_.push_back(request);
        // Only one header walk runs at a time; a walk already running picks this request up from
        // the queue.
        start = !readingHeaders_;
        readingHeaders_ = true;
    }
    if (start)
        Post([this](const std::atomic<bool>& cancelled) { ReadHeaders(cancelled); });
    return request;
}

void TextureCache::Close(ImageLoader& loader) {
    bool plan = false;
    {
        std::lock_guard lock(inputMutex_);
        loader_ = loader.shared_from_this();
        // A second Close posts nothing; while a walk runs, the walk itself posts the whole plan
        // once it empties the queue.
        plan = !closed_ && !readingHeaders_;
        closed_ = true;
    }
    // Otherwise the header walks plan once they end.
    if (plan)
        PostPlan(PlanKind::Whole);
}

void TextureCache::ReadHeaders(const std::atomic<bool>& cancelled) {
    // A turn reads headers for a few milliseconds, then lets the other models' work go first.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    bool more = false;
    for (;;) {
        std::shared_ptr<Request> request;
        {
            std::lock_guard lock(inputMutex_);
            if (cancelled)
                return;
            if (headerQueue_.empty()) {
                readingHeaders_ = false;
                break;
            }
            if (std::chrono::steady_clock::now() >= end) {
                more = true;
                break;
            }
            request = std::move(headerQueue_.front());
            headerQueue_.pop_front();
        }
        const std::string key = ResolvedPath(request->path);
        std::shared_ptr<File> file;
        {
            std::lock_guard lock(mutex_);
            auto it = byPath_.find(key);
            if (it == byPath_.end()) {
                file = std::make_shared<File>();
                file->key = key;
                file->path = request->path;
                it = byPath_.emplace(key, file).first;
            }
            request->file = it->second;
            it->second->materials.push_back(request->materialIndex);
        }
        // file stays null when the key was already known, so the header is read once per file
        // while each request still adds its material index.
        if (!file)
            continue;
        // The header and the structure only: a file that would take too long to decode, or that is
        // cut short, is refused before any pixel.
        ImageFileHeader header;
        const bool readable = ReadImageFileHeader(request->path.c_str(), ImageLimits(), header, &cancelled);
        if (header.cancelled)
            return;  // the owner went
        std::lock_guard lock(mutex_);
        file->header = std::move(header);
        if (!readable) {
            file->state = File::State::Unreadable;
            file->reason = file->header.problem;
            file->damaged = file->header.damaged;
        } else {
            file->state = File::State::Planned;
            // Demand grows by each readable file's full mip chain plus its bookkeeping, but only
            // by the largest decode peak, since fullPeak_ keeps a maximum.
            fullBytes_ += ChainBlockBytes(file->header.width, file->header.height) + kTextureBookkeepingBytes;
            fullPeak_ = std::max(fullPeak_, DecodePeakBytes(file->header));
            unposted_.push_back(file);
        }
    }
    // While the model's input comes, the files read so far decode at full size as long as all of
    // them fit the room; the plan of the whole model, once its input is closed, decides the rest.
    bool closed = false;
    {
        std::lock_guard lock(inputMutex_);
        // Whole only when input is closed and this walk has ended, which is the same test
        // Plan(Whole) applies before it proceeds.
        closed = closed_ && !readingHeaders_;
    }
    PostPlan(closed ? PlanKind::Whole : PlanKind::Provisional);
    // The next turn is queued behind the other owners' work.
    if (more)
        Post([this](const std::atomic<bool>& c) { ReadHeaders(c); });
}

void TextureCache::PostPlan(PlanKind kind) {
    {
        std::lock_guard lock(mutex_);
        plansAsked_ |= kind;
        // Asks that arrive while a plan runs are merged into plansAsked_ and taken by the running
        // RunPlans loop, so at most one plan runs per cache.
        if (planning_)
            return;  // the running plans take it
        planning_ = true;
    }
    if (!Post([this](const std::atomic<bool>& cancelled) { RunPlans(cancelled); })) {
        std::lock_guard lock(mutex_);
        planning_ = false;  // no loader to run it: the next one asked for posts again
    }
}

void TextureCache::RunPlans(const std::atomic<bool>& cancelled) {
    for (;;) {
        unsigned asked = 0;
        {
            std::lock_guard lock(mutex_);
            asked = std::exchange(plansAsked_, 0u);
            if (asked == 0 || cancelled) {
                planning_ = false;
                return;
            }
        }
        // Each pass runs one plan: a whole plan covers a shrink and a provisional ask, and a
        // shrink covers a provisional one, since both replan every file.
        if (asked & PlanKind::Whole)
            Plan(PlanKind::Whole);
        else if (asked & PlanKind::Shrink)
            Plan(PlanKind::Shrink);
        else
            PlanProvisional();
    }
}

int64_t TextureCache::RecordBytes() const {
    size_t requests = 0;
    {
        std::lock_guard lock(inputMutex_);
        requests = requestCount_;
    }
    std::lock_guard lock(mutex_);
    // The two mutexes are taken in turn, never together; 3 files and 5 requests give 3 *
    // kFileBookkeepingBytes + 5 * kRequestBookkeepingBytes.
    return int64_t(byPath_.size()) * kFileBookkeepingBytes + int64_t(requests) * kRequestBookkeepingBytes;
}

void TextureCache::ChargeRecords(int64_t records) {
    // The charge only grows, and the increase is forced past the rooms: with 1000 charged and 1500
    // counted, 500 more are forced, and nothing is given back while the cache lives.
    if (bookkeepingBytes_ < records) {
        bookkeeping_.push_back(claim_->Force(records - bookkeepingBytes_));
        bookkeepingBytes_ = records;
    }
}

void TextureCache::PlanProvisional() {
    const int64_t records = RecordBytes();
    int64_t demand = 0;
    // The files the demand counts: headers read meanwhile wait for the next plan.
    std::vector<std::shared_ptr<File>> counted;
    {
        std::lock_guard lock(mutex_);
        demand = records + fullBytes_ + fullPeak_;
        counted.swap(unposted_);
    }
    const int64_t room = claim_->Want(demand);
    std::vector<std::shared_ptr<File>> decode;
    {
        std::lock_guard lock(mutex_);
        // The model's whole plan decides, once its input is closed.
        if (closed_ || demand > room || planVersion_ > 0) {
            // The files are put back rather than lost, so a later plan decides them; once a whole
            // plan has run (planVersion_ > 0), provisional plans post nothing.
            unposted_.insert(unposted_.end(), counted.begin(), counted.end());
            return;
        }
        ChargeRecords(records);
        // Planning the full demand means that a newcomer pushing this room below it makes the
        // budget call shrink.
        claim_->Plan(demand);
        for (const auto& file : counted)
            if (file->state == File::State::Planned && !file->decodePosted && file->skip == 0) {
                file->decodePosted = true;
                decode.push_back(file);
            }
    }
    for (const auto& file : decode)
        Post([this, file](const std::atomic<bool>& cancelled) { Decode(file, cancelled); });
}

void TextureCache::Plan(PlanKind kind) {
    {
        std::lock_guard lock(inputMutex_);
        if (kind == PlanKind::Whole && (!closed_ || readingHeaders_))
            return;  // the header walks plan once they end
    }
    // What the model would take at full size: the budget's answer is its room.
    const int64_t records = RecordBytes();
    std::vector<std::shared_ptr<File>> files;
    int64_t demand = 0;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, file] : byPath_)
            files.push_back(file);
        demand = records + fullBytes_ + fullPeak_;
    }
    // Want also reworks the other claims' rooms and may make them shrink; it is called outside
    // mutex_, and so are those shrink calls.
    const int64_t room = claim_->Want(demand);

    std::vector<std::function<void(const std::atomic<bool>&)>> work;
    std::vector<std::shared_ptr<LoadedTexture>> dropped;  // freed outside the lock
    bool tell = false;
    {
        std::lock_guard lock(mutex_);
        // The whole plan covers every file, so provisional leftovers are dropped, and raising
        // planVersion_ stops later provisional plans from posting.
        unposted_.clear();
        ++planVersion_;
        room_ = room;
        ChargeRecords(records);
        std::vector<TexturePlanItem> items;
        std::vector<File*> planned;
        for (const auto& file : files) {
            if (!file->Planning())
                continue;
            TexturePlanItem item;
            item.key = file->key;
            item.width = file->header.width;
            item.height = file->header.height;
            item.skip = file->skip;
            // The peak is computed for each skip as the planner tries sizes; the header pointer
            // stays valid because files holds each File.
            item.peak = [header = &file->header](int skip) { return DecodePeakBytes(*header, skip); };
            items.push_back(std::move(item));
            planned.push_back(file.get());
        }
        // PlanTextures sets each item's skip and leftOff against the room, counting records and a
        // per-texture bookkeeping; its result becomes what the claim plans.
        claim_->Plan(PlanTextures(items, records, kTextureBookkeepingBytes, room));
        for (size_t i = 0; i < items.size(); ++i) {
            File& f = *planned[i];
            f.skip = items[i].skip;
            if (items[i].leftOff) {
                // Only a loaded texture already handed out through Take is reported through
                // reduced_.
                tell |= f.state == File::State::Loaded && taken_;
                f.state = File::State::LeftOff;
                // Moved out so that the texture, and the reservations its levels keep, are freed
                // after mutex_ is let go.
                dropped.push_back(std::move(f.texture));
                f.reason = "the model's share of the viewer's texture memory (" + Mebibytes(room) +
                           ") cannot hold it even at its smallest";
            }
        }
        for (const auto& file : files) {
            File& f = *file;
            if (closed_)  // every material that names it has come
                Tell(f);
            if (f.state == File::State::Unreadable || f.state == File::State::LeftOff)
                continue;
            if (f.skip != f.toldSkip && f.state != File::State::Cancelled) {
                f.toldSkip = f.skip;
                ::Log("renderer: the texture %.300s of %s is shown at %d x %d of its %d x %d: the model's "
                      "share of the viewer's texture memory is %s of %s",
                      f.path.c_str(), MaterialList(f.materials).c_str(), f.Width(f.skip), f.Height(f.skip),
                      f.header.width, f.header.height, Mebibytes(room).c_str(),
                      Mebibytes(budget_.Capacity()).c_str());
            }
            if (f.state == File::State::Planned && !f.decodePosted) {
                f.decodePosted = true;
                work.push_back([this, file](const std::atomic<bool>& cancelled) { Decode(file, cancelled); });
            } else if (f.state == File::State::Loaded && f.texture && f.skip > f.texture->dropped) {
                work.push_back([this, file](const std::atomic<bool>&) { Reduce(file); });
            }
        }
    }
    for (auto& w : work)
        Post(std::move(w));
    // Called outside mutex_, so the owner's callback may call Take or Report.
    if (tell)
        TellReduced();
}

void TextureCache::Tell(File& file) const {
    // Reductions have lines of their own as they are planned.
    const bool failed = file.state == File::State::Unreadable || file.state == File::State::LeftOff;
    if (file.told || !(failed || (file.state == File::State::Loaded && file.damaged)))
        return;
    const std::string verdict = file.Verdict();
    if (verdict.empty())
        return;
    ::Log("renderer: the texture %.300s of %s: %.600s", file.path.c_str(),
          MaterialList(file.materials).c_str(), verdict.c_str());
    file.told = true;
}

void TextureCache::TellReduced() {
    std::lock_guard lock(reducedMutex_);
    if (reduced_)
        reduced_();
}

void TextureCache::OnReduced(std::function<void()> reduced) {
    std::lock_guard lock(reducedMutex_);
    reduced_ = std::move(reduced);
}

std::shared_ptr<const LoadedTexture> TextureCache::Load(const char* path, size_t materialIndex) {
    static DecodePool onCaller{DecodePool::OnCaller()};
    const std::shared_ptr<ImageLoader> loader = ImageLoader::Create(onCaller);
    const std::shared_ptr<Request> request = Queue(path, materialIndex, *loader);
    // Closing lets the header walk end in a whole plan, which posts the decode; Take reads the
    // result once WaitIdle returns.
    Close(*loader);
    loader->WaitIdle(nullptr);
    return Take(*request);
}

std::shared_ptr<const LoadedTexture> TextureCache::Take(const Request& request) {
    std::lock_guard lock(mutex_);
    // Once taken_ is set, leaving off a loaded texture calls the reduced callback.
    taken_ = true;
    if (!request.file || request.file->state != File::State::Loaded)
        return nullptr;  // left off (logged), or the loader went before it ran
    return request.file->texture;
}

int64_t TextureCache::DecodedBytes() const {
    std::lock_guard lock(mutex_);
    int64_t bytes = 0;
    // Counts the whole chain from the current level 0, so a reduced texture counts at its smaller
    // size.
    for (const auto& [key, file] : byPath_)
        if (file->state == File::State::Loaded && file->texture)
            bytes += MipChainBytes(file->texture->levels[0].width, file->texture->levels[0].height);
    return bytes;
}

TextureReport TextureCache::Report() const {
    std::lock_guard lock(mutex_);
    TextureReport report;
    int files = 0, reduced = 0;
    for (const auto& [key, file] : byPath_) {
        const File& f = *file;
        ++files;
        reduced += f.skip > 0 && f.Planning();
        TextureFinding finding;
        finding.text = f.Verdict();
        if (finding.text.empty())
            continue;
        finding.path = f.path;
        for (size_t m : f.materials)
            finding.materials.push_back(int(m));
        report.findings.push_back(std::move(finding));
    }
    // The model's room is named only when it is below the whole budget, for example while other
    // models share it.
    if (reduced > 0)
        report.summary =
            std::to_string(reduced) + " of " + std::to_string(files) +
            " textures shown at half size or less: the viewer keeps " + Gibibytes(budget_.Capacity()) +
            " of textures" +
            (room_ < budget_.Capacity() ? ", " + Gibibytes(room_) + " of them for this model" : "");
    return report;
}
