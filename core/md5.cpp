#include "core/md5.h"

#include <openssl/evp.h>

#include "core/exception.h"

namespace salvor {

namespace {

// The digest is looked up in libcrypto's providers once, not at every message: the look-up takes locks
// and costs more than hashing a small file. Kept for the life of the process.
const EVP_MD* md5Digest() {
    static const EVP_MD* const digest = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
        return fetched ? fetched : EVP_md5();
    }();
    return digest;
}

}  // namespace

void Md5::FreeContext::operator()(evp_md_ctx_st* context) const noexcept {
    EVP_MD_CTX_free(context);
}

Md5::Md5() : fContext(EVP_MD_CTX_new()) {
    if (!fContext) throw EOutOfMemory("MD5: libcrypto could not make a digest context");
    reset();
}

Md5::~Md5() = default;
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;

void Md5::reset() {
    if (EVP_DigestInit_ex2(fContext.get(), md5Digest(), nullptr) != 1)
        throw EFatalError("MD5: libcrypto does not offer the digest");
}

void Md5::update(const void* data, size_t length) {
    if (length > 0 && EVP_DigestUpdate(fContext.get(), data, length) != 1)
        throw EFatalError("MD5: libcrypto refused to hash");
}

Md5::Digest Md5::finish() {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(fContext.get(), digest.data(), &length) != 1 || length != digest.size())
        throw EFatalError("MD5: libcrypto could not end the digest");
    reset();
    return digest;
}

std::string Md5::toHex(const Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (uint8_t byte : digest) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

std::string Md5::hexOf(std::string_view data) {
    Md5 md5;
    md5.update(data.data(), data.size());
    return toHex(md5.finish());
}

}  // namespace salvor
