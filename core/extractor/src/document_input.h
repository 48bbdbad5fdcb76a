#pragma once
// The document as the program receives it on standard input, read once into
// one buffer: sized from the file when standard input is a file, grown by
// doubling when it is a pipe, never cleared before the bytes land in it.
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

class DocumentInput {
public:
    enum class State { Ok, Empty, TooLarge, Failed };

    // Reads `fd` to its end, keeping at most `limit` bytes; TooLarge as soon
    // as there is one byte more. On Failed, errno tells why. Throws
    // std::bad_alloc when the buffer cannot grow.
    State read_all(int fd, std::size_t limit);

    std::string_view bytes() const { return {data_.get(), size_}; }
    // Gives the memory back (the answer may need the room).
    void release();

private:
    void grow(std::size_t capacity);

    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, Free> data_;
    std::size_t size_ = 0, capacity_ = 0;
};

// The SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string input_sha256(std::string_view bytes);

}  // namespace qv
