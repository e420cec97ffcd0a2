// SHA-256, so that a recording can name the paper data it saw without holding
// it: a file checks against the recording with sha256sum. libcrypto's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct evp_md_ctx_st;

namespace lmup::trace {

class Sha256 {
public:
    Sha256();
    void update(const void* data, size_t length);
    std::array<uint8_t, 32> finish();  // the digest; the object starts again afterwards

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> mContext;
};

// Lower-case hex of the digest of these bytes.
std::string sha256Hex(const void* data, size_t length);

}  // namespace lmup::trace
