// SHA-256 as FIPS 180-4 gives it, with the processor's SHA instructions where
// it has them: a 256 MiB data block is digested in a small part of a second
// rather than most of one, so recording an update barely lengthens it.
#include "platform/trace/sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define LMUP_SHA_INSTRUCTIONS 1
#endif

namespace lmup::trace {

namespace {

// Both compressions index this by round. The one using SHA instructions loads four entries at a
// time from kRound + 4 * g, so the table must stay contiguous and in round order.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must lie from 1 to 31: at 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
inline uint32_t rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// Folds count blocks of 64 bytes into state, in order; a count of zero leaves state alone. The
// blocks are read byte by byte, so they need no alignment.
void compressPortable(uint32_t* state, const uint8_t* blocks, size_t count) {
    for (; count > 0; --count, blocks += 64) {
        uint32_t w[64];
        // The message is big-endian whatever the host is: bytes 61 62 63 80 become the word
        // 0x61626380.
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(blocks[4 * i]) << 24 | uint32_t(blocks[4 * i + 1]) << 16 |
                   uint32_t(blocks[4 * i + 2]) << 8 | uint32_t(blocks[4 * i + 3]);
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 =
                h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // Each variable takes its neighbour's old value, so the moves run from h down to a;
            // the other way round, one value would be copied through them all.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The block's result is added to the state it started from, not stored over it, which
        // chains each block to those before it.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef LMUP_SHA_INSTRUCTIONS

// True only if all three extensions that compressInstructions is compiled for are present.
// __get_cpuid and __get_cpuid_count return 0 for a leaf the processor lacks, and that counts as no
// support.
bool detectInstructions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool sha = (b & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

// Four rounds a step: the state as ABEF and CDGH, as the instructions want it,
// and the message schedule four words at a time in w[0..3].
__attribute__((target("sha,sse4.1,ssse3"))) void compressInstructions(uint32_t* state, const uint8_t* blocks,
                                                                      size_t count) {
    // Reverses the bytes within each 32-bit lane, which turns the message's big-endian words into
    // host order.
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // Lanes are named here from high to low. tmp becomes CDAB and state1 EFGH; joining their
    // halves gives ABEF in state0 and CDGH in state1. state0 has to be made first, since the blend
    // then overwrites the EF half of state1.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);

    for (; count > 0; --count, blocks += 64) {
        const __m128i abef = state0, cdgh = state1;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), swap);
#pragma GCC unroll 16
        // Step g runs rounds 4g to 4g + 3. w is a ring: w[g & 3] holds this step's words, and the
        // slot after it receives the next step's.
        for (int g = 0; g < 16; ++g) {
            __m128i msg =
                _mm_add_epi32(w[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * g)));
            // Two rounds use the low two words of msg and return the new ABEF; the old ABEF serves
            // as the new CDGH. The registers therefore swap roles here and swap back at the second
            // call, with no move needed.
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            // Completes the words of step g + 1: at g = 3 these are words 16 to 19, at g = 14 the
            // last, 60 to 63. The alignr picks the words seven back, 9 to 12 when g is 3.
            if (g >= 3 && g <= 14) {
                __m128i& next = w[(g + 1) & 3];
                next = _mm_add_epi32(next, _mm_alignr_epi8(w[g & 3], w[(g + 3) & 3], 4));
                next = _mm_sha256msg2_epu32(next, w[g & 3]);
            }
            // Brings the upper two words down to where the next two rounds read them.
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
            // Starts the words needed three steps on, so nothing after g = 12 is of use. It
            // overwrites the previous step's slot, and so must follow the alignr above, which
            // still reads that slot unchanged.
            if (g >= 1 && g <= 12) w[(g + 3) & 3] = _mm_sha256msg1_epu32(w[(g + 3) & 3], w[g & 3]);
        }
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }

    // Undoes the packing at the top, back to the a to h order that mState and the portable
    // compression use.
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

#endif

}  // namespace

// The processor is asked once, at the first call, and the answer kept; a build for another
// processor family answers false.
bool Sha256::hasInstructions() {
#ifdef LMUP_SHA_INSTRUCTIONS
    static const bool has = detectInstructions();
    return has;
#else
    return false;
#endif
}

Sha256::Sha256(Engine engine) : mInstructions(engine == Engine::Best && hasInstructions()) {
    std::memcpy(mState, kInitial, sizeof mState);
}

void Sha256::compress(const uint8_t* blocks, size_t count) {
#ifdef LMUP_SHA_INSTRUCTIONS
    if (mInstructions) return compressInstructions(mState, blocks, count);
#endif
    compressPortable(mState, blocks, count);
}

// Between calls mBuffered stays below 64. For example, 100 bytes compress one block and keep 36;
// 30 more fill it with 28, compress it and keep 2.
void Sha256::update(const void* data, size_t length) {
    auto* bytes = static_cast<const uint8_t*>(data);
    mLength += length;
    if (mBuffered > 0) {
        const size_t take = std::min(length, sizeof mBuffer - mBuffered);
        std::memcpy(mBuffer + mBuffered, bytes, take);
        mBuffered += take;
        bytes += take;
        length -= take;
        // length is 0 by now, so going on would set mBuffered to 0 and lose the bytes gathered.
        if (mBuffered < sizeof mBuffer) return;
        compress(mBuffer, 1);
        mBuffered = 0;
    }
    if (length >= 64) {
        // Whole blocks are compressed straight from the caller's memory, with no copy through
        // mBuffer.
        compress(bytes, length / 64);
        bytes += length / 64 * 64;
        length %= 64;
    }
    if (length > 0) std::memcpy(mBuffer, bytes, length);
    mBuffered = length;
}

std::array<uint8_t, 32> Sha256::finish() {
    // Taken before the padding goes through update(), which adds to mLength as well.
    const uint64_t bits = mLength * 8;
    uint8_t pad[72] = {0x80};
    // Pads to 56 bytes past a block boundary, leaving 8 for the bit count. With 3 bytes buffered
    // it is 53, ending at 64; with 60 it is also 60, ending at 128. The longest case, 56 buffered,
    // gives 64 + 8 and fills pad exactly.
    const size_t padLength = (mBuffered < 56 ? 56 : 120) - mBuffered;
    for (int i = 0; i < 8; ++i) pad[padLength + size_t(i)] = uint8_t(bits >> (56 - 8 * i));
    update(pad, padLength + 8);
    std::array<uint8_t, 32> digest{};
    for (size_t i = 0; i < 32; ++i) digest[i] = uint8_t(mState[i / 4] >> (24 - 8 * (i % 4)));
    std::memcpy(mState, kInitial, sizeof mState);
    mBuffered = 0;
    mLength = 0;
    return digest;
}

std::string sha256Hex(const void* data, size_t length, Sha256::Engine engine) {
    Sha256 sha(engine);
    sha.update(data, length);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (uint8_t byte : sha.finish()) {
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    return out;
}

}  // namespace lmup::trace
