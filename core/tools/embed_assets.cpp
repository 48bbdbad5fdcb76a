// embed_assets <dist_dir> <out.cpp>
//
// Turns the built page folder into a C++ source that defines
// `tamsel::embedded_assets()`: every file of the folder, compressed with
// Brotli, under "/" + its relative path; the hash texts of the page's script
// files for the content security policy; and, per HTML page, the hashes of its
// inline scripts. The policy allows no inline script, so a page that holds one
// stops the build. The output is deterministic and is rewritten only when its
// content changes.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct BuildError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Asset {
    std::string key;  // "/" + relative path
    fs::path file;
    std::string bytes;
    std::string compressed;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw BuildError("cannot read " + path.string());
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw BuildError("cannot read " + path.string());
    return data;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    s = s.substr(s.size() - suffix.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

bool is_html(std::string_view key) { return ends_with_ci(key, ".html") || ends_with_ci(key, ".htm"); }

BrotliEncoderMode mode_for(std::string_view key) {
    static constexpr std::string_view kText[] = {".html", ".htm", ".js",  ".mjs", ".css", ".svg", ".json",
                                                 ".md",   ".txt", ".map", ".xml", ".webmanifest"};
    for (std::string_view ext : kText)
        if (ends_with_ci(key, ext)) return BROTLI_MODE_TEXT;
    if (ends_with_ci(key, ".woff2") || ends_with_ci(key, ".woff") || ends_with_ci(key, ".ttf") ||
        ends_with_ci(key, ".otf"))
        return BROTLI_MODE_FONT;
    return BROTLI_MODE_GENERIC;
}

std::string compress(const std::string& data, BrotliEncoderMode mode, const std::string& key) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) throw BuildError(key + ": too large to compress");
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        throw BuildError(key + ": Brotli compression failed");
    out.resize(size);

    // The running application decompresses into a buffer of the stored size:
    // make sure that succeeds before the bytes are compiled in.
    std::string check(data.size(), '\0');
    std::size_t decoded = check.size();
    if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const std::uint8_t*>(out.data()), &decoded,
                                reinterpret_cast<std::uint8_t*>(check.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != data.size() || check != data)
        throw BuildError(key + ": Brotli round trip failed");
    return out;
}

// "'sha256-" + standard Base64 of the SHA-256 digest (padding included) + "'".
std::string hash_text(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr))
        throw BuildError("SHA-256 failed");
    unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)) + "'";
}

// ---------------------------------------------------------------------------
// Inline scripts of an HTML page.
//
// A light scan of the markup, enough for the tokenizer states that matter
// here: comments, raw-text elements (whose content holds no elements), and
// script elements with their attributes and content. A script element is
// inline when it has no src attribute or when its content is not blank.

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool starts_with_ci(std::string_view s, std::size_t pos, std::string_view word) {
    if (pos + word.size() > s.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lower(s[pos + i]) != word[i]) return false;
    return true;
}

// Position just after the tag name ends: whitespace, "/", ">" or the end.
bool tag_name_ends(std::string_view s, std::size_t pos) {
    return pos >= s.size() || is_space(s[pos]) || s[pos] == '/' || s[pos] == '>';
}

// The position of the closing tag "</name" (tag name ended), or npos.
std::size_t find_end_tag(std::string_view s, std::size_t from, std::string_view name) {
    for (std::size_t pos = s.find("</", from); pos != std::string_view::npos; pos = s.find("</", pos + 2)) {
        if (starts_with_ci(s, pos + 2, name) && tag_name_ends(s, pos + 2 + name.size())) return pos;
    }
    return std::string_view::npos;
}

struct Tag {
    bool has_src = false;
    std::size_t end = 0;  // just after ">"
};

// Reads the attributes of a start tag whose name ends at `pos`.
Tag read_start_tag(std::string_view s, std::size_t pos) {
    Tag tag;
    while (pos < s.size()) {
        while (pos < s.size() && (is_space(s[pos]) || s[pos] == '/')) ++pos;
        if (pos >= s.size()) break;
        if (s[pos] == '>') {
            tag.end = pos + 1;
            return tag;
        }
        const std::size_t name_start = pos;
        while (pos < s.size() && !is_space(s[pos]) && s[pos] != '/' && s[pos] != '>' && s[pos] != '=') ++pos;
        std::string name;
        for (std::size_t i = name_start; i < pos; ++i) name += lower(s[i]);
        if (pos == name_start) ++pos;  // a stray "=" with no name
        if (name == "src") tag.has_src = true;
        while (pos < s.size() && is_space(s[pos])) ++pos;
        if (pos < s.size() && s[pos] == '=') {
            ++pos;
            while (pos < s.size() && is_space(s[pos])) ++pos;
            if (pos < s.size() && (s[pos] == '"' || s[pos] == '\'')) {
                const std::size_t close = s.find(s[pos], pos + 1);
                pos = close == std::string_view::npos ? s.size() : close + 1;
            } else {
                while (pos < s.size() && !is_space(s[pos]) && s[pos] != '>') ++pos;
            }
        }
    }
    tag.end = s.size();
    return tag;
}

std::size_t line_of(std::string_view s, std::size_t pos) {
    return 1 + static_cast<std::size_t>(std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
}

// Where the markup goes on after a comment whose text starts at `body`: "<!-->"
// and "<!--->" are complete, empty comments, and "--!>" closes a comment as
// "-->" does. An unclosed comment runs to the end.
std::size_t comment_end(std::string_view html, std::size_t body) {
    if (html.compare(body, 1, ">") == 0) return body + 1;
    if (html.compare(body, 2, "->") == 0) return body + 2;
    const std::size_t plain = html.find("-->", body);
    const std::size_t bang = html.find("--!>", body);
    if (plain == std::string_view::npos && bang == std::string_view::npos) return html.size();
    return plain < bang ? plain + 3 : bang + 4;
}

// Hashes of the inline scripts of a page; `lines` receives their line numbers.
std::vector<std::string> inline_script_hashes(std::string_view html, std::vector<std::size_t>& lines) {
    static constexpr std::string_view kRawText[] = {"style", "textarea", "title", "xmp", "noembed", "noframes"};
    std::vector<std::string> hashes;
    std::size_t pos = 0;
    while ((pos = html.find('<', pos)) != std::string_view::npos) {
        if (html.compare(pos, 4, "<!--") == 0) {
            pos = comment_end(html, pos + 4);
            continue;
        }
        if (starts_with_ci(html, pos + 1, "script") && tag_name_ends(html, pos + 7)) {
            const Tag tag = read_start_tag(html, pos + 7);
            std::size_t close = find_end_tag(html, tag.end, "script");
            if (close == std::string_view::npos) close = html.size();
            const std::string_view content = html.substr(tag.end, close - tag.end);
            const bool blank = std::all_of(content.begin(), content.end(), is_space);
            if (!tag.has_src || !blank) {
                hashes.push_back(hash_text(content));
                lines.push_back(line_of(html, pos));
            }
            pos = close;
            if (pos < html.size()) ++pos;
            continue;
        }
        bool skipped = false;
        for (std::string_view name : kRawText) {
            if (starts_with_ci(html, pos + 1, name) && tag_name_ends(html, pos + 1 + name.size())) {
                const Tag tag = read_start_tag(html, pos + 1 + name.size());
                const std::size_t close = find_end_tag(html, tag.end, name);
                pos = close == std::string_view::npos ? html.size() : close + 1;
                skipped = true;
                break;
            }
        }
        if (!skipped) ++pos;
    }
    return hashes;
}

// ---------------------------------------------------------------------------
// Output.

// A C++ string literal of the bytes, split over lines of moderate length.
// Non-printable bytes use three-digit octal escapes, which never run into the
// next character.
void write_literal(std::ostream& out, std::string_view bytes) {
    static constexpr std::size_t kLine = 100;
    std::string line = "\"";
    std::size_t written = 0;
    auto flush = [&] {
        out << line << "\"\n";
        line = "    \"";
    };
    out << "    ";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\' || c == '?') {
            line += '\\';
            line += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            line += static_cast<char>(c);
        } else {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            line += esc;
        }
        if (++written % kLine == 0 && written < bytes.size()) flush();
    }
    out << line << "\"";
}

std::string literal(std::string_view bytes) {
    std::ostringstream s;
    write_literal(s, bytes);
    std::string text = s.str();
    return text.substr(4);  // no indent for short inline texts
}

std::string generate(const std::vector<Asset>& assets, const std::vector<std::string>& script_hashes,
                     const std::vector<std::string>& html_keys) {
    std::ostringstream out;
    out << "// Generated by embed_assets from the built page; do not edit.\n"
           "#include \"config/asset_table.h\"\n\n"
           "namespace {\n\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out << "// " << assets[i].key << " (" << assets[i].bytes.size() << " bytes)\n";
        out << "const unsigned char kAsset" << i << "[] =\n";
        write_literal(out, assets[i].compressed);
        out << ";\n\n";
    }
    out << "const tamsel::EmbeddedAsset kFiles[] = {\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out << "    {" << literal(assets[i].key) << ", kAsset" << i << ", " << assets[i].compressed.size() << "u, "
            << assets[i].bytes.size() << "u},\n";
    }
    out << "};\n\n";

    if (!script_hashes.empty()) {
        out << "const std::string_view kScriptHashes[] = {\n";
        for (const std::string& h : script_hashes) out << "    " << literal(h) << ",\n";
        out << "};\n\n";
    }
    // Every page's inline-script list is empty: the build refuses inline scripts.
    out << "const tamsel::PageInlineHashes kPageHashes[] = {\n";
    for (const std::string& key : html_keys) out << "    {" << literal(key) << ", {}},\n";
    out << "};\n\n";

    out << "}  // namespace\n\n"
           "const tamsel::AssetTable& tamsel::embedded_assets() {\n"
           "    static const AssetTable table(kFiles, "
        << (script_hashes.empty() ? "std::span<const std::string_view>()" : "kScriptHashes")
        << ", kPageHashes);\n"
           "    return table;\n"
           "}\n";
    return out.str();
}

// Replaces `path` by `content` through a temporary file and a rename, and only
// when the content differs, so that an unchanged page compiles nothing anew.
void write_if_changed(const fs::path& path, const std::string& content) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
        std::ifstream in(path, std::ios::binary);
        std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in && old == content) return;
    }
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    fs::path tmp = path;
    tmp += ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) {
            fs::remove(tmp, ec);
            throw BuildError("cannot write " + tmp.string());
        }
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        throw BuildError("cannot replace " + path.string() + ": " + ec.message());
    }
}

std::string key_for(const fs::path& relative) {
    std::string key;
    for (const fs::path& part : relative) key += "/" + part.string();
    return key;
}

int embed(const fs::path& dist, const fs::path& out_path) {
    std::error_code ec;
    if (!fs::is_directory(dist, ec))
        throw BuildError("the built page folder " + dist.string() + " does not exist; build the page first");
    if (!fs::is_regular_file(dist / "index.html", ec))
        throw BuildError("the built page folder " + dist.string() + " has no index.html; build the page first");

    std::vector<Asset> assets;
    for (auto it = fs::recursive_directory_iterator(dist); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        Asset a;
        a.file = it->path();
        a.key = key_for(it->path().lexically_relative(dist));
        assets.push_back(std::move(a));
    }
    std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });

    std::vector<std::string> script_hashes;
    std::vector<std::string> html_keys;
    std::vector<std::string> refused;
    for (Asset& a : assets) {
        a.bytes = read_file(a.file);
        if (ends_with_ci(a.key, ".js")) script_hashes.push_back(hash_text(a.bytes));
        if (is_html(a.key)) {
            html_keys.push_back(a.key);
            std::vector<std::size_t> lines;
            if (!inline_script_hashes(a.bytes, lines).empty()) {
                for (std::size_t line : lines)
                    refused.push_back(a.file.string() + ":" + std::to_string(line) +
                                      ": inline script; the content security policy allows only script files, "
                                      "move it into a .js file of the page");
            }
        }
    }
    if (!refused.empty()) {
        std::string msg;
        for (const std::string& r : refused) msg += (msg.empty() ? "" : "\n") + r;
        throw BuildError(msg);
    }
    std::sort(script_hashes.begin(), script_hashes.end());

    for (Asset& a : assets) a.compressed = compress(a.bytes, mode_for(a.key), a.key);

    write_if_changed(out_path, generate(assets, script_hashes, html_keys));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: embed_assets <dist_dir> <out.cpp>\n";
        return 2;
    }
    try {
        return embed(argv[1], argv[2]);
    } catch (const BuildError& e) {
        std::cerr << "embed_assets: " << e.what() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "embed_assets: " << e.what() << "\n";
    }
    return 1;
}
