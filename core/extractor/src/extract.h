#pragma once
// One document in, one extraction out: chooses the reader by the file name's
// extension (and the bytes' signature where the two disagree).
#include <chrono>
#include <string>
#include <string_view>

#include "answer.h"

namespace qv {

// The time the whole run may take; readers that loop over pages test it and
// stop early with a warning, keeping what they have.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds budget) : end_(std::chrono::steady_clock::now() + budget) {}
    bool passed() const { return std::chrono::steady_clock::now() >= end_; }
    // True when less than `margin` is left.
    bool passed_within(std::chrono::steady_clock::duration margin) const {
        return std::chrono::steady_clock::now() + margin >= end_;
    }

private:
    std::chrono::steady_clock::time_point end_;
};

// The extension of a file name in lower case ("" when it has none).
std::string lower_extension(std::string_view filename);

// The format tag of a document ("pdf", "xlsx", …) from its name and bytes.
std::string detect_format(std::string_view filename, std::string_view bytes);

// Throws ContentError for a document that cannot be read.
Extraction extract_document(std::string_view filename, std::string_view bytes, const Deadline& deadline);

}  // namespace qv
