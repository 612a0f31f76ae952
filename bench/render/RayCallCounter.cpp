// Preloaded into another program (LD_PRELOAD) that traces rays with embree: counts the rays of its
// rtcIntersect* and rtcOccluded* calls (a stream's rays whose tnear <= tfar, a packet's valid lanes)
// and notes when the first and the last intersection call came, then passes every call on to embree
// unchanged. At exit it writes one line to the file
// named by LR_RAY_COUNTER_OUT:
//   <intersection rays> <occlusion rays> <first call, ns> <last intersection call, ns>
// (CLOCK_MONOTONIC). Only intersection calls take a time stamp (one per primary ray in a shader
// that follows each with its occlusion rays), so the counting costs the program almost nothing;
// the frame's last occlusion rays after its last intersection are a few microseconds of work.
// With LR_RAY_COUNTER_OCCLUSION_FAR=<length>, every occlusion ray longer than that is cut to it
// before embree sees it, so that a program whose occlusion rays are unbounded traces the same rays
// as one whose rays end at that length.

#include <embree3/rtcore.h>

#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct alignas(64) Slot {
    uint64_t intersectRays = 0;
    uint64_t occludedRays = 0;
    int64_t first = INT64_MAX;
    int64_t last = 0;
};

constexpr int kSlots = 256;
Slot slots[kSlots];
std::atomic<int> nextSlot{0};
thread_local Slot* mySlot = nullptr;

int64_t NowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

Slot& MySlot() {
    if (!mySlot) {
        const int i = nextSlot.fetch_add(1);
        static Slot overflow;  // threads beyond kSlots share one (counts may then be off)
        mySlot = i < kSlots ? &slots[i] : &overflow;
    }
    return *mySlot;
}

void Intersected(uint64_t rays) {
    Slot& s = MySlot();
    const int64_t now = NowNs();
    if (s.first == INT64_MAX)
        s.first = now;
    s.last = now;
    s.intersectRays += rays;
}

void Occluded(uint64_t rays) {
    Slot& s = MySlot();
    if (s.first == INT64_MAX)
        s.first = NowNs();
    s.occludedRays += rays;
}

// The occlusion rays' length bound, or infinity.
float OcclusionFar() {
    static const float far = [] {
        const char* value = std::getenv("LR_RAY_COUNTER_OCCLUSION_FAR");
        const float f = value ? std::strtof(value, nullptr) : 0.0f;
        return f > 0.0f ? f : INFINITY;
    }();
    return far;
}

bool Bounded() {
    return OcclusionFar() != INFINITY;
}

void Bound(float& tfar) {
    tfar = std::min(tfar, OcclusionFar());
}

uint64_t ValidLanes(const int* valid, int n) {
    uint64_t count = 0;
    for (int i = 0; i < n; ++i)
        count += valid[i] == -1;
    return count;
}

// A stream's rays that embree traces: the others are given tnear > tfar.
uint64_t ActiveRays(const float* tnear, const float* tfar, unsigned int n) {
    uint64_t count = 0;
    for (unsigned int i = 0; i < n; ++i)
        count += tnear[i] <= tfar[i];
    return count;
}

template <class F>
F Next(const char* name) {
    void* f = dlsym(RTLD_NEXT, name);
    if (!f) {
        std::fprintf(stderr, "ray counter: no %s\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(f);
}

struct Report {
    ~Report() {
        const char* path = std::getenv("LR_RAY_COUNTER_OUT");
        if (!path)
            return;
        uint64_t intersect = 0, occluded = 0;
        int64_t first = INT64_MAX, last = 0;
        const int n = std::min(nextSlot.load(), kSlots);
        for (int i = 0; i < n; ++i) {
            intersect += slots[i].intersectRays;
            occluded += slots[i].occludedRays;
            first = std::min(first, slots[i].first);
            last = std::max(last, slots[i].last);
        }
        if (FILE* f = std::fopen(path, "w")) {
            std::fprintf(f, "%llu %llu %lld %lld\n", (unsigned long long)intersect,
                         (unsigned long long)occluded, (long long)first, (long long)last);
            std::fclose(f);
        }
    }
} report;

}  // namespace

extern "C" {

void rtcIntersect1(RTCScene scene, RTCIntersectContext* context, RTCRayHit* rayhit) {
    static const auto next = Next<decltype(&rtcIntersect1)>("rtcIntersect1");
    Intersected(1);
    next(scene, context, rayhit);
}

void rtcOccluded1(RTCScene scene, RTCIntersectContext* context, RTCRay* ray) {
    static const auto next = Next<decltype(&rtcOccluded1)>("rtcOccluded1");
    Occluded(1);
    if (Bounded())
        Bound(ray->tfar);
    next(scene, context, ray);
}

#define LR_WRAP_PACKET(N)                                                                                    \
    void rtcIntersect##N(const int* valid, RTCScene scene, RTCIntersectContext* context,                     \
                         RTCRayHit##N* rayhit) {                                                             \
        static const auto next = Next<decltype(&rtcIntersect##N)>("rtcIntersect" #N);                        \
        Intersected(ValidLanes(valid, N));                                                                   \
        next(valid, scene, context, rayhit);                                                                 \
    }                                                                                                        \
    void rtcOccluded##N(const int* valid, RTCScene scene, RTCIntersectContext* context, RTCRay##N* ray) {    \
        static const auto next = Next<decltype(&rtcOccluded##N)>("rtcOccluded" #N);                          \
        Occluded(ValidLanes(valid, N));                                                                      \
        for (int i = 0; Bounded() && i < N; ++i)                                                             \
            Bound(ray->tfar[i]);                                                                             \
        next(valid, scene, context, ray);                                                                    \
    }
LR_WRAP_PACKET(4)
LR_WRAP_PACKET(8)
LR_WRAP_PACKET(16)
#undef LR_WRAP_PACKET

void rtcIntersect1M(RTCScene scene, RTCIntersectContext* context, RTCRayHit* rayhit, unsigned int M,
                    size_t byteStride) {
    static const auto next = Next<decltype(&rtcIntersect1M)>("rtcIntersect1M");
    Intersected(M);
    next(scene, context, rayhit, M, byteStride);
}

void rtcOccluded1M(RTCScene scene, RTCIntersectContext* context, RTCRay* ray, unsigned int M,
                   size_t byteStride) {
    static const auto next = Next<decltype(&rtcOccluded1M)>("rtcOccluded1M");
    Occluded(M);
    for (unsigned int i = 0; Bounded() && i < M; ++i)
        Bound(reinterpret_cast<RTCRay*>(reinterpret_cast<char*>(ray) + i * byteStride)->tfar);
    next(scene, context, ray, M, byteStride);
}

void rtcIntersectNp(RTCScene scene, RTCIntersectContext* context, const RTCRayHitNp* rayhit, unsigned int N) {
    static const auto next = Next<decltype(&rtcIntersectNp)>("rtcIntersectNp");
    Intersected(ActiveRays(rayhit->ray.tnear, rayhit->ray.tfar, N));
    next(scene, context, rayhit, N);
}

void rtcOccludedNp(RTCScene scene, RTCIntersectContext* context, const RTCRayNp* ray, unsigned int N) {
    static const auto next = Next<decltype(&rtcOccludedNp)>("rtcOccludedNp");
    Occluded(ActiveRays(ray->tnear, ray->tfar, N));
    for (unsigned int i = 0; Bounded() && i < N; ++i)
        Bound(ray->tfar[i]);
    next(scene, context, ray, N);
}

}  // extern "C"
