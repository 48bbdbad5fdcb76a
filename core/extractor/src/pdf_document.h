#pragma once
// A PDF opened from memory with poppler, and what the extractor needs of its
// pages: their size as drawn and their pixels.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace poppler {
class document;
class page;
}  // namespace poppler

namespace qv {

class PdfDocument {
public:
    // Throws ContentError for a damaged or password-protected document. The
    // bytes must outlive the document.
    explicit PdfDocument(std::string_view bytes);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    int page_count() const;
    // The page (0-based); null when poppler cannot build it.
    std::unique_ptr<poppler::page> page(int index) const;

private:
    std::unique_ptr<poppler::document> doc_;
};

// The page's crop box with its rotation applied, in points: the frame of the
// rendered image and of the words' boxes.
struct PageSize {
    double width = 0, height = 0;
};
PageSize page_size(const poppler::page& page);

// A rendered page, 8-bit pixels row by row.
struct Raster {
    int width = 0, height = 0;
    int channels = 0;  // 1 (gray) or 3 (RGB)
    std::vector<std::uint8_t> pixels;
};

// Draws the page at `scale` pixels per point, rotation and crop box applied.
Raster render_page(const poppler::page& page, double scale, bool gray);

}  // namespace qv
