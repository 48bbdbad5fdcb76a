#include "document_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "huge_pages.h"

// The program hashes through OpenSSL's SHA-256 functions linked into it, not
// through the shared library's EVP interface: loading libcrypto and starting
// its providers costs more than extracting a small document.
#define OPENSSL_API_COMPAT 10101
#include <openssl/sha.h>

namespace qv {
namespace {

constexpr std::size_t kFirstPipeRead = 64 * 1024;

}  // namespace

void DocumentInput::grow(std::size_t capacity) {
    // realloc grows a large block where it lies or by remapping its pages,
    // not by copying, when it can.
    char* bigger = static_cast<char*>(std::realloc(data_.get(), capacity));
    if (!bigger) throw std::bad_alloc();
    static_cast<void>(data_.release());
    data_.reset(bigger);
    capacity_ = capacity;
    advise_huge_pages(bigger, capacity);
}

DocumentInput::State DocumentInput::read_all(int fd, std::size_t limit) {
    // One byte past the limit tells a document that is too large.
    std::size_t first = kFirstPipeRead;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= 0 && st.st_size > at) first = static_cast<std::size_t>(st.st_size - at) + 1;
    }
    for (;;) {
        if (size_ == capacity_) grow(std::min(limit + 1, std::max(first, capacity_ * 2)));
        const ssize_t n = ::read(fd, data_.get() + size_, capacity_ - size_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return State::Failed;
        if (n == 0) break;
        size_ += static_cast<std::size_t>(n);
        if (size_ > limit) return State::TooLarge;
    }
    return size_ == 0 ? State::Empty : State::Ok;
}

void DocumentInput::release() {
    data_.reset();
    size_ = capacity_ = 0;
}

std::string input_sha256(std::string_view bytes) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, bytes.data(), bytes.size());
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_Final(digest, &ctx);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof digest);
    for (unsigned char b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

}  // namespace qv
