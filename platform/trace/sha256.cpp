// SHA-256 on libcrypto's EVP interface, which picks the processor's SHA
// instructions where it has them.
#include "platform/trace/sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace lmup::trace {
namespace {

// libcrypto fails SHA-256 only without memory; a digest that is not the
// data's would mislead every replay, so the run stops instead.
void require(bool ok) {
    if (ok) return;
    std::fputs("lmup: libcrypto could not compute a SHA-256\n", stderr);
    std::abort();
}

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : mContext(EVP_MD_CTX_new()) {
    require(mContext && EVP_DigestInit_ex(mContext.get(), EVP_sha256(), nullptr) == 1);
}

void Sha256::update(const void* data, size_t length) {
    if (length) require(EVP_DigestUpdate(mContext.get(), data, length) == 1);
}

std::array<uint8_t, 32> Sha256::finish() {
    std::array<uint8_t, 32> digest{};
    unsigned int size = 0;
    require(EVP_DigestFinal_ex(mContext.get(), digest.data(), &size) == 1 && size == digest.size());
    require(EVP_DigestInit_ex(mContext.get(), EVP_sha256(), nullptr) == 1);
    return digest;
}

std::string sha256Hex(const void* data, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    require(EVP_Digest(length ? data : "", length, digest, &size, EVP_sha256(), nullptr) == 1);
    std::string out;
    for (unsigned i = 0; i < size; ++i) {
        out.push_back(kDigits[digest[i] >> 4]);
        out.push_back(kDigits[digest[i] & 0xf]);
    }
    return out;
}

}  // namespace lmup::trace
