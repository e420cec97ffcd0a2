// SHA-256, so that a recording can name the paper data it saw without holding
// it: a file checks against the recording with sha256sum. No library: the
// product links nothing for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace lmup::trace {

class Sha256 {
public:
    // Which compression the processor runs: its SHA instructions where it
    // has them, else the portable one. Both give the same digest.
    enum class Engine : uint8_t { Best, Portable };

    explicit Sha256(Engine engine = Engine::Best);
    void update(const void* data, size_t length);
    std::array<uint8_t, 32> finish();  // the digest; the object starts again afterwards

    // Whether Engine::Best uses the processor's instructions here.
    static bool hasInstructions();

private:
    void compress(const uint8_t* blocks, size_t count);

    uint32_t mState[8];
    uint8_t mBuffer[64];
    size_t mBuffered = 0;
    uint64_t mLength = 0;  // bytes taken in
    bool mInstructions;
};

// Lower-case hex of the digest of these bytes.
std::string sha256Hex(const void* data, size_t length, Sha256::Engine engine = Sha256::Engine::Best);

}  // namespace lmup::trace
