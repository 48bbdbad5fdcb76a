#pragma once
// Reading a page's words: the page's text in reading order and the tables
// that the words' layout shows (rows of words whose gaps line up in columns).
#include <string>
#include <vector>

namespace qv {

// A word on a page, its box in points from the page's top-left corner.
struct Word {
    std::string text;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool space_after = false;
};

// The words, given in reading order, as text: words of one line joined by a
// blank where the page has a space or a visible gap, lines by a line feed.
std::string page_text(const std::vector<Word>& words);

struct LayoutTable {
    std::vector<std::vector<std::string>> rows;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the union of its words' boxes
};

// Tables of at least three rows and two columns, top to bottom.
std::vector<LayoutTable> find_tables(const std::vector<Word>& words);

}  // namespace qv
