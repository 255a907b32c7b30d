#include "core/md5.h"

#include <openssl/evp.h>

#include "core/exception.h"
#include "core/loaded_library.h"

namespace salvor {

namespace {

// libcrypto, loaded when the first digest is made: linked, it would be loaded (and relocated, a few
// milliseconds) at every start of every program of the engine, most of which hash nothing.
struct CryptoApi {
    decltype(&EVP_MD_fetch) fetch = nullptr;
    decltype(&EVP_md5) md5 = nullptr;
    decltype(&EVP_MD_CTX_new) contextNew = nullptr;
    decltype(&EVP_MD_CTX_free) contextFree = nullptr;
    decltype(&EVP_DigestInit_ex2) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
    // The digest is looked up in libcrypto's providers once, not at every message: the look-up takes
    // locks and costs more than hashing a small file. Kept for the life of the process.
    const EVP_MD* digest = nullptr;
};

// Loaded once; digest is null where libcrypto or its MD5 is missing.
const CryptoApi& cryptoApi() {
    static const CryptoApi api = [] {
        CryptoApi a;
        const LoadedLibrary library("libcrypto.so.3");
        const bool bound =
            library.bind("EVP_MD_fetch", a.fetch) && library.bind("EVP_md5", a.md5) &&
            library.bind("EVP_MD_CTX_new", a.contextNew) && library.bind("EVP_MD_CTX_free", a.contextFree) &&
            library.bind("EVP_DigestInit_ex2", a.init) && library.bind("EVP_DigestUpdate", a.update) &&
            library.bind("EVP_DigestFinal_ex", a.final);
        if (!bound) return a;
        const EVP_MD* fetched = a.fetch(nullptr, "MD5", nullptr);
        a.digest = fetched ? fetched : a.md5();
        return a;
    }();
    return api;
}

const CryptoApi& loadedCrypto() {
    const CryptoApi& api = cryptoApi();
    if (!api.digest) throw EFatalError("MD5: libcrypto cannot be loaded or does not offer the digest");
    return api;
}

}  // namespace

void Md5::FreeContext::operator()(evp_md_ctx_st* context) const noexcept {
    cryptoApi().contextFree(context);
}

Md5::Md5() : fContext(loadedCrypto().contextNew()) {
    if (!fContext) throw EOutOfMemory("MD5: libcrypto could not make a digest context");
    reset();
}

Md5::~Md5() = default;
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;

void Md5::reset() {
    const CryptoApi& crypto = cryptoApi();
    if (crypto.init(fContext.get(), crypto.digest, nullptr) != 1)
        throw EFatalError("MD5: libcrypto does not offer the digest");
}

void Md5::update(const void* data, size_t length) {
    if (length > 0 && cryptoApi().update(fContext.get(), data, length) != 1)
        throw EFatalError("MD5: libcrypto refused to hash");
}

Md5::Digest Md5::finish() {
    Digest digest{};
    unsigned int length = 0;
    if (cryptoApi().final(fContext.get(), digest.data(), &length) != 1 || length != digest.size())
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
