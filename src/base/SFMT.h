#pragma once

// SFMT-19937, the SIMD-oriented Fast Mersenne Twister, in its portable form with a plain state
// record. Parameter set 19937:122-18-1-11-1. Outputs are identical to the published algorithm's.

#include <cstdint>

#define SFMT_MEXP 19937
#define SFMT_N 156    // 128-bit words of state
#define SFMT_N32 624  // 32-bit words of state
#define SFMT_N64 312  // 64-bit words of state

// One 128-bit state word, seen as four uint32 or as two uint64 (little-endian order).
union W128_T {
    uint32_t u[4];
    uint64_t u64[2];
};

struct SFMT_T {
    W128_T state[SFMT_N];
    int idx;  // index of the next 32-bit output; SFMT_N32 means exhausted
};

// Seeding by one 32-bit value, then the period certification; idx = SFMT_N32.
void sfmt_init_gen_rand(SFMT_T* sfmt, uint32_t seed);

// Seeding by an array of 32-bit keys, then the period certification; idx = SFMT_N32.
void sfmt_init_by_array(SFMT_T* sfmt, const uint32_t* init_key, int key_length);

// Regenerates all 156 state words.
void sfmt_gen_rand_all(SFMT_T* sfmt);

// Bulk generation into the caller's array. Preconditions (asserted): the state is freshly seeded
// or fully used (idx == SFMT_N32); size is a multiple of 4 (32-bit) or 2 (64-bit) and at least
// SFMT_N32 / SFMT_N64. The state continues after the array's numbers.
void sfmt_fill_array32(SFMT_T* sfmt, uint32_t* array, int size);
void sfmt_fill_array64(SFMT_T* sfmt, uint64_t* array, int size);

// "SFMT-19937:122-18-1-11-1:dfffffef-ddfecb7f-bffaffff-bffffff6"
const char* sfmt_get_idstring(const SFMT_T* sfmt);
int sfmt_get_min_array_size32(const SFMT_T* sfmt);  // 624
int sfmt_get_min_array_size64(const SFMT_T* sfmt);  // 312

// The next 32-bit output; regenerates the state when it is exhausted.
inline uint32_t sfmt_genrand_uint32(SFMT_T* sfmt) {
    if (sfmt->idx >= SFMT_N32) {
        sfmt_gen_rand_all(sfmt);
        sfmt->idx = 0;
    }
    const int i = sfmt->idx++;
    return sfmt->state[i / 4].u[i % 4];
}

// The next output as a double in the open interval (0, 1): (r + 0.5) / 2^32.
inline double sfmt_genrand_real3(SFMT_T* sfmt) {
    return (static_cast<double>(sfmt_genrand_uint32(sfmt)) + 0.5) * 2.3283064365386963e-10;
}
