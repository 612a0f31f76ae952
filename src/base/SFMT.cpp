/*
 * Implements SFMT-19937 on a plain array of 156 128-bit words. Seeding fills the words and
 * certifies the period, sfmt_gen_rand_all advances the whole state in place, and GenerateArray
 * writes a longer run straight into a caller's buffer. Each new word mixes four earlier words
 * through Recursion, and the two most recent results are carried along in r1 and r2. The idx field
 * ties the one-at-a-time reader in the header to the bulk fills: both seeders and both fills leave
 * it at SFMT_N32, so the next single read regenerates first, and a fill is only accepted in that
 * state.
 */
#include "base/Check.h"
#include "base/SFMT.h"

#include <cstring>

namespace {

// kPos1 is the distance in 128-bit words to the recursion's second input; kSL1 and kSR1 shift
// within each 32-bit lane, while kSL2 and kSR2 shift the whole 128-bit word by bytes.
constexpr int kPos1 = 122;
constexpr int kSL1 = 18;
constexpr int kSL2 = 1;  // in bytes
constexpr int kSR1 = 11;
constexpr int kSR2 = 1;  // in bytes
constexpr uint32_t kMask[4] = {0xdfffffefU, 0xddfecb7fU, 0xbffaffffU, 0xbffffff6U};
constexpr uint32_t kParity[4] = {0x00000001U, 0x00000000U, 0x00000000U, 0x13c9e684U};

// 128-bit shifts by whole bytes, on the little-endian view of the four words.
inline W128_T ShiftRight128(const W128_T& in, int bytes) {
    // Joins the lanes into a high and a low 64-bit half so the byte shift can carry bits across
    // the middle; the carry term shifts by 64 - 8 * bytes, so bytes has to lie between 1 and 7.
    const uint64_t th = (uint64_t(in.u[3]) << 32) | in.u[2];
    const uint64_t tl = (uint64_t(in.u[1]) << 32) | in.u[0];
    const uint64_t oh = th >> (bytes * 8);
    // Bits that leave the bottom of the high half enter the top of the low half.
    const uint64_t ol = (tl >> (bytes * 8)) | (th << (64 - bytes * 8));
    W128_T out;
    out.u[0] = uint32_t(ol);
    out.u[1] = uint32_t(ol >> 32);
    out.u[2] = uint32_t(oh);
    out.u[3] = uint32_t(oh >> 32);
    return out;
}

inline W128_T ShiftLeft128(const W128_T& in, int bytes) {
    const uint64_t th = (uint64_t(in.u[3]) << 32) | in.u[2];
    const uint64_t tl = (uint64_t(in.u[1]) << 32) | in.u[0];
    // Bits that leave the top of the low half enter the bottom of the high half.
    const uint64_t oh = (th << (bytes * 8)) | (tl >> (64 - bytes * 8));
    const uint64_t ol = tl << (bytes * 8);
    W128_T out;
    out.u[0] = uint32_t(ol);
    out.u[1] = uint32_t(ol >> 32);
    out.u[2] = uint32_t(oh);
    out.u[3] = uint32_t(oh >> 32);
    return out;
}

// The recursion: r = a ^ (a << SL2) ^ ((b >> SR1) & mask) ^ (c >> SR2) ^ (d << SL1).
inline W128_T Recursion(const W128_T& a, const W128_T& b, const W128_T& c, const W128_T& d) {
    const W128_T x = ShiftLeft128(a, kSL2);
    const W128_T y = ShiftRight128(c, kSR2);
    W128_T r;
    // Each 32-bit lane is combined on its own: the lane shifts of b and d drop the bits that leave
    // a lane, while x and y already carry bits across lanes.
    for (int k = 0; k < 4; ++k)
        r.u[k] = a.u[k] ^ x.u[k] ^ ((b.u[k] >> kSR1) & kMask[k]) ^ y.u[k] ^ (d.u[k] << kSL1);
    return r;
}

inline uint32_t& Word32(SFMT_T* sfmt, int i) {
    // Word i lives in 128-bit word i / 4 at lane i % 4; for example, word 9 is state[2].u[1].
    return sfmt->state[i / 4].u[i % 4];
}

void PeriodCertification(SFMT_T* sfmt) {
    // Takes the parity of the first 128-bit word masked by kParity. XOR-folding by 16, 8, 4, 2 and
    // 1 leaves the parity of all 32 bits in bit 0, and an odd result means no change is needed.
    uint32_t inner = 0;
    for (int i = 0; i < 4; ++i)
        inner ^= sfmt->state[0].u[i] & kParity[i];
    for (int i = 16; i > 0; i >>= 1)
        inner ^= inner >> i;
    if (inner & 1)
        return;
    // Off the full period: flip the lowest parity bit to get onto it.
    for (int i = 0; i < 4; ++i) {
        uint32_t work = 1;
        for (int j = 0; j < 32; ++j, work <<= 1) {
            if (work & kParity[i]) {
                sfmt->state[0].u[i] ^= work;
                return;
            }
        }
    }
}

// Generates size 128-bit words into bytes (any alignment) and leaves the state so that the
// sequence continues after them. size >= 2 * SFMT_N is not required; size >= SFMT_N is.
void GenerateArray(SFMT_T* sfmt, unsigned char* bytes, int size) {
    auto load = [bytes](int i) {
        W128_T w;
        std::memcpy(&w, bytes + size_t(i) * sizeof(W128_T), sizeof w);
        return w;
    };
    auto store = [bytes](int i, const W128_T& w) {
        std::memcpy(bytes + size_t(i) * sizeof(W128_T), &w, sizeof w);
    };

    W128_T* state = sfmt->state;
    // The recursion's c and d inputs are the two most recent results, which before the first step
    // are the last two words of the state.
    W128_T r1 = state[SFMT_N - 2];
    W128_T r2 = state[SFMT_N - 1];
    int i = 0;
    for (; i < SFMT_N - kPos1; ++i) {
        const W128_T r = Recursion(state[i], state[i + kPos1], r1, r2);
        store(i, r);
        r1 = r2;
        r2 = r;
    }
    // Here the b input (index i + kPos1 - SFMT_N) was already produced in this call, so it is read
    // back from the buffer and not from the state.
    for (; i < SFMT_N; ++i) {
        const W128_T r = Recursion(state[i], load(i + kPos1 - SFMT_N), r1, r2);
        store(i, r);
        r1 = r2;
        r2 = r;
    }
    // Past SFMT_N, every input is an output of this call, SFMT_N and SFMT_N - kPos1 words back.
    for (; i < size - SFMT_N; ++i) {
        const W128_T r = Recursion(load(i - SFMT_N), load(i + kPos1 - SFMT_N), r1, r2);
        store(i, r);
        r1 = r2;
        r2 = r;
    }
    // The state must end as the last SFMT_N outputs. When size is below 2 * SFMT_N, the earlier
    // outputs are copied in first and the final steps fill the rest; for size 200, outputs 44 to
    // 155 go to state[0..111] and outputs 156 to 199 go to state[112..155].
    int j = 0;
    for (; j < 2 * SFMT_N - size; ++j)
        state[j] = load(j + size - SFMT_N);
    for (; i < size; ++i, ++j) {
        const W128_T r = Recursion(load(i - SFMT_N), load(i + kPos1 - SFMT_N), r1, r2);
        store(i, r);
        r1 = r2;
        r2 = r;
        state[j] = r;
    }
}

// InitMix1 feeds the additive key pass of sfmt_init_by_array, and InitMix2 feeds its XOR pass.
inline uint32_t InitMix1(uint32_t x) {
    return (x ^ (x >> 27)) * 1664525U;
}
inline uint32_t InitMix2(uint32_t x) {
    return (x ^ (x >> 27)) * 1566083941U;
}

}  // namespace

void sfmt_gen_rand_all(SFMT_T* sfmt) {
    W128_T* state = sfmt->state;
    // The same recursion as GenerateArray, but in place: in the second loop, state[i + kPos1 -
    // SFMT_N] has already been replaced this round.
    W128_T r1 = state[SFMT_N - 2];
    W128_T r2 = state[SFMT_N - 1];
    int i = 0;
    for (; i < SFMT_N - kPos1; ++i) {
        state[i] = Recursion(state[i], state[i + kPos1], r1, r2);
        r1 = r2;
        r2 = state[i];
    }
    for (; i < SFMT_N; ++i) {
        state[i] = Recursion(state[i], state[i + kPos1 - SFMT_N], r1, r2);
        r1 = r2;
        r2 = state[i];
    }
}

void sfmt_init_gen_rand(SFMT_T* sfmt, uint32_t seed) {
    // Each word is derived from the one before it plus its index; the arithmetic wraps modulo
    // 2^32.
    Word32(sfmt, 0) = seed;
    for (int i = 1; i < SFMT_N32; ++i) {
        const uint32_t prev = Word32(sfmt, i - 1);
        Word32(sfmt, i) = 1812433253U * (prev ^ (prev >> 30)) + uint32_t(i);
    }
    // With idx at SFMT_N32 the first read regenerates, so the seeded words themselves are never
    // output.
    sfmt->idx = SFMT_N32;
    PeriodCertification(sfmt);
}

void sfmt_init_by_array(SFMT_T* sfmt, const uint32_t* init_key, int key_length) {
    // A null key is accepted only with length zero.
    LR_CHECK(key_length >= 0 && (key_length == 0 || init_key != nullptr), "seed key length");
    constexpr int size = SFMT_N32;
    // mid and lag pick the words each step mixes: for 624 words, mid is 306 and the third write
    // lands mid + lag = 317 places on.
    constexpr int lag = 11;  // for a state of 623 words or more
    constexpr int mid = (size - lag) / 2;

    // Both passes start from the same fill byte in every word, whatever the state held before.
    std::memset(sfmt->state, 0x8b, sizeof sfmt->state);
    // The first pass runs max(key_length + 1, 624) steps, counting the step just below, so every
    // key is used and every word is touched; the second pass runs 624 more.
    int count = key_length + 1 > size ? key_length + 1 : size;
    uint32_t r = InitMix1(Word32(sfmt, 0) ^ Word32(sfmt, mid) ^ Word32(sfmt, size - 1));
    Word32(sfmt, mid) += r;
    r += uint32_t(key_length);
    Word32(sfmt, mid + lag) += r;
    Word32(sfmt, 0) = r;
    --count;

    int i = 1;
    int j = 0;
    for (; j < count; ++j) {  // the keys first, then plain index mixing up to the state length
        r = InitMix1(Word32(sfmt, i) ^ Word32(sfmt, (i + mid) % size) ^ Word32(sfmt, (i + size - 1) % size));
        Word32(sfmt, (i + mid) % size) += r;
        // Steps past the end of the key add only the index.
        r += (j < key_length ? init_key[j] : 0U) + uint32_t(i);
        Word32(sfmt, (i + mid + lag) % size) += r;
        Word32(sfmt, i) = r;
        i = (i + 1) % size;
    }
    for (j = 0; j < size; ++j) {
        r = InitMix2(Word32(sfmt, i) + Word32(sfmt, (i + mid) % size) + Word32(sfmt, (i + size - 1) % size));
        Word32(sfmt, (i + mid) % size) ^= r;
        r -= uint32_t(i);
        Word32(sfmt, (i + mid + lag) % size) ^= r;
        Word32(sfmt, i) = r;
        i = (i + 1) % size;
    }
    sfmt->idx = SFMT_N32;
    PeriodCertification(sfmt);
}

void sfmt_fill_array32(SFMT_T* sfmt, uint32_t* array, int size) {
    // A fill computes new words straight from the state, so any words still unread in a partly
    // used state would be skipped.
    LR_CHECK(sfmt->idx == SFMT_N32, "array fill only after a fresh seed or a previous array fill");
    LR_CHECK(size % 4 == 0, "32-bit array size must be a multiple of 4");
    LR_CHECK(size >= SFMT_N32, "32-bit array smaller than the state");
    // The fill counts in 128-bit words: 1000 32-bit words give 250.
    GenerateArray(sfmt, reinterpret_cast<unsigned char*>(array), size / 4);
    sfmt->idx = SFMT_N32;
}

void sfmt_fill_array64(SFMT_T* sfmt, uint64_t* array, int size) {
    LR_CHECK(sfmt->idx == SFMT_N32, "array fill only after a fresh seed or a previous array fill");
    LR_CHECK(size % 2 == 0, "64-bit array size must be even");
    LR_CHECK(size >= SFMT_N64, "64-bit array smaller than the state");
    GenerateArray(sfmt, reinterpret_cast<unsigned char*>(array), size / 2);
    sfmt->idx = SFMT_N32;
}

const char* sfmt_get_idstring(const SFMT_T*) {
    return "SFMT-19937:122-18-1-11-1:dfffffef-ddfecb7f-bffaffff-bffffff6";
}

int sfmt_get_min_array_size32(const SFMT_T*) {
    return SFMT_N32;
}
int sfmt_get_min_array_size64(const SFMT_T*) {
    return SFMT_N64;
}
