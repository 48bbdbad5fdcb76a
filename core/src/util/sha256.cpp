/*
 * Computes SHA-256 through an OpenSSL EVP digest context owned by Sha256::State and freed with it;
 * construction initialises the context, update feeds bytes in any number of pieces, and finish_hex
 * finalises them into hex text. The free functions check and compare digest texts without hashing
 * anything.
 */
#include "util/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace tamsel {

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    ~State() { EVP_MD_CTX_free(ctx); }
};

// A failure to create or initialise the context throws; state_ is already built by then, so its
// destructor still frees a context that was created.
Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 non disponibile");
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
    if (size > 0) EVP_DigestUpdate(state_->ctx, data, size);
}

std::string Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->ctx, digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // The high nibble comes first, so byte 0x3f becomes "3f" and the 32 bytes of a SHA-256
        // digest give 64 digits.
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0f]);
    }
    return out;
}

std::string sha256_hex(std::string_view data) {
    Sha256 h;
    h.update(data);
    return h.finish_hex();
}

bool is_sha256_hex(std::string_view text, bool lowercase_only) {
    if (text.size() != 64) return false;
    for (char c : text) {
        bool digit = c >= '0' && c <= '9';
        bool lower = c >= 'a' && c <= 'f';
        bool upper = c >= 'A' && c <= 'F';
        if (!digit && !lower && !(upper && !lowercase_only)) return false;
    }
    return true;
}

bool same_digest_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace tamsel
