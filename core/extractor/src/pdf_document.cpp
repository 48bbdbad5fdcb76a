/*
 * Opens a PDF from memory with poppler, sorting load failures into "encrypted" or "damaged", and
 * hands out pages that callers own. It reports a page's crop box with width and height swapped for
 * sideways orientations, and renders a page into a tightly packed 8-bit gray or RGB raster. The
 * constructor leaves doc_ non-null and the page count at least one, which page_count() and page()
 * rely on.
 */
#include "pdf_document.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <climits>
#include <cstring>

#include "answer.h"

namespace qv {
namespace {

// Poppler reports every syntax problem of a document on standard error; the
// program's standard error is kept for its own message.
void silence(const std::string&, void*) {}

}  // namespace

PdfDocument::PdfDocument(std::string_view bytes) {
    // Set on every construction, before the load, so that poppler's reports of syntax problems are
    // discarded.
    poppler::set_debug_error_function(silence, nullptr);
    // poppler takes the length as an int; a larger buffer is rejected rather than letting the cast
    // truncate it.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        throw ContentError("damaged", "PDF danneggiato o non leggibile");
    doc_.reset(poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!doc_) {
        // A document whose encryption needs a password also fails to load.
        if (bytes.find("/Encrypt") != std::string_view::npos)
            throw ContentError("encrypted", "PDF protetto da password: impossibile leggerne il contenuto");
        throw ContentError("damaged", "PDF danneggiato o non leggibile");
    }
    if (doc_->is_locked())
        throw ContentError("encrypted", "PDF protetto da password: impossibile leggerne il contenuto");
    // A document with no pages is refused, so page_count() is at least 1 afterwards.
    if (doc_->pages() <= 0) throw ContentError("damaged", "PDF danneggiato o senza pagine");
}

PdfDocument::~PdfDocument() = default;

int PdfDocument::page_count() const { return doc_->pages(); }

std::unique_ptr<poppler::page> PdfDocument::page(int index) const {
    // The caller owns the page created by poppler; the pointer is null when creation fails.
    return std::unique_ptr<poppler::page>(doc_->create_page(index));
}

// Landscape and seascape pages are turned a quarter, so width and height swap: a 595 by 842 crop
// box becomes 842 by 595.
PageSize page_size(const poppler::page& page) {
    const poppler::rectf box = page.page_rect(poppler::crop_box);
    PageSize size{box.width(), box.height()};
    const auto orientation = page.orientation();
    if (orientation == poppler::page::landscape || orientation == poppler::page::seascape)
        std::swap(size.width, size.height);
    return size;
}

Raster render_page(const poppler::page& page, double scale, bool gray) {
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing |
                              poppler::page_renderer::text_hinting);
    renderer.set_image_format(gray ? poppler::image::format_gray8 : poppler::image::format_argb32);
    renderer.set_paper_color(0xFFFFFFFF);
    // A point is 1/72 inch, so scale 2 renders at 144 dpi and a 595-point width comes out near
    // 1190 pixels.
    const double dpi = 72.0 * scale;
    poppler::image image = renderer.render_page(&page, dpi, dpi);
    if (!image.is_valid() || image.width() <= 0 || image.height() <= 0)
        throw ContentError("render_failed", "Impossibile disegnare la pagina del PDF");
    Raster raster;
    raster.width = image.width();
    raster.height = image.height();
    raster.channels = gray ? 1 : 3;
    raster.pixels.resize(static_cast<std::size_t>(raster.width) * raster.height * raster.channels);
    const char* data = image.const_data();
    // The image's rows may be padded past width times pixel size, so rows are copied one at a time
    // into the packed raster.
    const auto stride = static_cast<std::size_t>(image.bytes_per_row());
    for (int y = 0; y < raster.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(data + y * stride);
        std::uint8_t* out = raster.pixels.data() + static_cast<std::size_t>(y) * raster.width * raster.channels;
        if (gray) {
            std::memcpy(out, row, static_cast<std::size_t>(raster.width));
        } else {
            // ARGB32 is stored as B, G, R, A bytes on little-endian machines;
            // the paper is opaque white, so alpha is dropped.
            for (int x = 0; x < raster.width; ++x) {
                // Bytes B, G, R are packed and then written back as R, G, B: bytes 10, 20, 30 give
                // px 0x1E140A and output 30, 20, 10.
                const std::uint32_t px = static_cast<std::uint32_t>(row[4 * x]) |
                                         (static_cast<std::uint32_t>(row[4 * x + 1]) << 8) |
                                         (static_cast<std::uint32_t>(row[4 * x + 2]) << 16);
                out[3 * x] = static_cast<std::uint8_t>(px >> 16);
                out[3 * x + 1] = static_cast<std::uint8_t>(px >> 8);
                out[3 * x + 2] = static_cast<std::uint8_t>(px);
            }
        }
    }
    return raster;
}

}  // namespace qv
