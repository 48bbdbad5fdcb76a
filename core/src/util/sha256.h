#pragma once
// SHA-256 digests as 64 lowercase hexadecimal digits, over OpenSSL's EVP
// interface. `Sha256` takes its input in pieces, so a large file can be hashed
// as it is read.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tamsel {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }
    // The digest of everything given so far, as lowercase hex. Call once.
    std::string finish_hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string sha256_hex(std::string_view data);

// True for exactly 64 hexadecimal digits; `lowercase_only` refuses A-F.
bool is_sha256_hex(std::string_view text, bool lowercase_only);

// Whether two digest texts are equal ignoring ASCII case (a digest that the
// page sends may be written in upper case).
bool same_digest_text(std::string_view a, std::string_view b);

}  // namespace tamsel
