// The embedded page against the page folder it was built from, the serving of
// requests with their content security policy, and the embedding tool.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "config/asset_table.h"
#include "config/serve.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

// The built page folder, whose path is fixed at build time through TAMSEL_DIST_DIR.
const fs::path kDist = TAMSEL_DIST_DIR;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << content;
}

// Builds the form a policy source takes, 'sha256-<base64>'. The 32-byte digest gives 44 base64
// characters, so the result is 8 + 44 + 1 = 53 characters. b64 has room for those 44 characters
// and the NUL that EVP_EncodeBlock writes after them.
std::string sha256_text(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr), 1);
    unsigned char b64[64];
    const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

// Every file of the page folder, by its table key.
std::map<std::string, fs::path> dist_files() {
    // The key is the path relative to the folder, each part prefixed by "/", so
    // dist/assets/main.js becomes "/assets/main.js". Directories are skipped.
    std::map<std::string, fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(kDist)) {
        if (!e.is_regular_file()) continue;
        std::string key;
        for (const auto& part : e.path().lexically_relative(kDist)) key += "/" + part.string();
        files[key] = e.path();
    }
    return files;
}

// "name sources" pairs of a policy text.
std::map<std::string, std::string> parse_policy(const std::string& policy) {
    // Items are split at "; ", and the first space splits a name from its sources: "a x y; b"
    // gives a→"x y" and b→"". The loop ends when start steps past the end after the last item. Any
    // directive named twice fails the test.
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start <= policy.size()) {
        std::size_t end = policy.find("; ", start);
        if (end == std::string::npos) end = policy.size();
        const std::string item = policy.substr(start, end - start);
        const std::size_t blank = item.find(' ');
        EXPECT_FALSE(out.count(item.substr(0, blank))) << "directive twice: " << item;
        out[item.substr(0, blank)] = blank == std::string::npos ? "" : item.substr(blank + 1);
        start = end + 2;
    }
    return out;
}

// Every byte is encoded, letters and slashes too, as two upper-case hex digits: "/a" becomes
// "%2F%61". buf holds "%", the two digits and the NUL.
std::string percent_encode_all(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        out += buf;
    }
    return out;
}

// Checks the real embedded table and an app context built on it.
class EmbeddedPage : public ::testing::Test {
protected:
    const AssetTable& table = embedded_assets();
    AppContext ctx = build_app_context(embedded_assets());
};

// Both directions are checked: the set of keys, then every file's bytes. The size check also
// catches a table path listed twice, which the set comparison alone would not show.
TEST_F(EmbeddedPage, HoldsEveryFileOfThePageFolderExactly) {
    const auto files = dist_files();
    ASSERT_TRUE(files.count("/index.html")) << kDist;
    std::set<std::string> keys;
    for (const auto& [key, path] : files) keys.insert(key);
    const std::vector<std::string> paths = table.paths();
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), keys)
        << "the page folder differs from the embedded table; rebuild after building the page";
    EXPECT_EQ(paths.size(), keys.size());

    for (const auto& [key, path] : files) {
        ASSERT_TRUE(table.contains(key)) << key;
        const auto bytes = table.get(key);
        ASSERT_TRUE(bytes.has_value()) << key;
        EXPECT_TRUE(*bytes == read_file(path)) << key;
    }
    EXPECT_FALSE(table.contains("index.html"));  // keys start with "/"
    EXPECT_FALSE(table.get("/no-such-file").has_value());
}

TEST_F(EmbeddedPage, ScriptHashListCoversEveryScriptInAscendingOrder) {
    std::vector<std::string> expected;
    for (const auto& [key, path] : dist_files())
        if (key.size() > 3 && key.ends_with(".js")) expected.push_back(sha256_text(read_file(path)));
    std::sort(expected.begin(), expected.end());

    const auto hashes = table.script_hashes();
    ASSERT_EQ(hashes.size(), expected.size());
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        EXPECT_EQ(hashes[i], expected[i]);
        // 53 is the length worked out at sha256_text.
        EXPECT_EQ(hashes[i].size(), 53u);
        if (i > 0) {
            // The ordering is strict, so two scripts with the same hash would also fail here.
            EXPECT_LT(hashes[i - 1], hashes[i]);
        }
    }
    // The page has no inline script of its own; other files get the list alone.
    EXPECT_EQ(table.script_hashes_for("/index.html"), expected);
    EXPECT_EQ(table.script_hashes_for("/no-such-file.css"), expected);
}

TEST_F(EmbeddedPage, RequestsThatYieldThePage) {
    const std::string page = read_file(kDist / "index.html");
    // Built with an explicit length so that the NUL byte stays in the string.
    const std::string raw_nul("/a\0b", 4);
    // Each request must fall back to index.html: empty, directory-like, suffixed, query and
    // fragment forms, and paths that climb out, hold NUL (raw or escaped) or carry broken or
    // slash-like escapes.
    const std::string_view requests[] = {
        "/", "", "/index.html", "/index", "/index/", "/index.html/", "//", "/index.html?v=2", "/?x=1", "/#top",
        // Names that no file has, including ones that try to climb out or
        // hold NUL or broken escapes.
        "/no-such-page", "/assets/missing.js", "/../index.html", "/assets/../../etc/passwd",
        "%2e%2e/%2e%2e/etc/passwd", "/%00", "/a%00b", std::string_view(raw_nul), "/%", "/%2", "/%zz", "/%2F", "/%3F"};
    for (std::string_view request : requests) {
        const auto served = serve_asset(ctx, request);
        ASSERT_TRUE(served.has_value()) << request;
        EXPECT_EQ(served->path, "/index.html") << request;
        EXPECT_TRUE(served->body == page) << request;
        EXPECT_EQ(served->content_type, "text/html; charset=utf-8") << request;
        EXPECT_TRUE(served->content_security_policy.has_value()) << request;
    }
}

TEST_F(EmbeddedPage, EveryFileIsServedByItsPathPlainOrPercentEncoded) {
    for (const auto& [key, path] : dist_files()) {
        const std::string bytes = read_file(path);
        // Four spellings of each key: plain, with a query, fully encoded including the leading
        // slash, and with the leading slash kept and the rest encoded. For "/a.js" the last two
        // are "%2F%61%2E%6A%73" and "/%61%2E%6A%73".
        for (const std::string& request : {key, key + "?v=2", percent_encode_all(key),
                                           "/" + percent_encode_all(key.substr(1))}) {
            const auto served = serve_asset(ctx, request);
            ASSERT_TRUE(served.has_value()) << request;
            EXPECT_EQ(served->path, key) << request;
            EXPECT_TRUE(served->body == bytes) << request;
            EXPECT_EQ(served->content_type, content_type_for(key));
            // The policy goes with HTML pages only.
            EXPECT_EQ(served->content_security_policy.has_value(), content_type_for(key).starts_with("text/html"))
                << request;
        }
    }
}

// The served policy must match csp_for_page and carry exactly the configured directive names.
// script-src is 'self' followed by the sorted script hashes, every other directive is copied from
// the configuration, and three directives have fixed values.
TEST_F(EmbeddedPage, PagePolicyAddsTheScriptHashesToScriptSrc) {
    const auto served = serve_asset(ctx, "/");
    ASSERT_TRUE(served && served->content_security_policy);
    const std::string policy = *served->content_security_policy;
    EXPECT_EQ(policy, csp_for_page(ctx, "/index.html"));
    const auto directives = parse_policy(policy);

    std::set<std::string> names;
    for (const auto& [name, sources] : app_config().csp) names.insert(name);
    std::set<std::string> served_names;
    for (const auto& [name, sources] : directives) served_names.insert(name);
    EXPECT_EQ(served_names, names);

    std::vector<std::string> hashes;
    for (const auto& [key, path] : dist_files())
        if (key.ends_with(".js")) hashes.push_back(sha256_text(read_file(path)));
    std::sort(hashes.begin(), hashes.end());
    std::string script_src = "'self'";
    for (const std::string& h : hashes) script_src += " " + h;
    EXPECT_EQ(directives.at("script-src"), script_src);

    for (const auto& [name, sources] : app_config().csp)
        if (name != "script-src") {
            EXPECT_EQ(directives.at(name), sources) << name;
        }
    EXPECT_EQ(directives.at("form-action"), "'none'");
    EXPECT_EQ(directives.at("base-uri"), "'none'");
    EXPECT_EQ(directives.at("connect-src"), "'self'");
}

// ---------------------------------------------------------------------------
// The serving rules on a small table of our own.

std::string brotli(std::string_view data) {
    // The buffer starts at the worst-case compressed size and is cut to what the encoder reports;
    // quality 5 is used.
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                                      reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// Each File keeps a body and its brotli form. The assets point into those compressed strings, so
// build() must run again after any change to files. ctx starts on an empty table and is then
// pointed at the one built here.
class SmallTable : public ::testing::Test {
protected:
    struct File {
        std::string path, body, compressed;
    };
    std::vector<File> files;
    std::vector<EmbeddedAsset> assets;
    // The list shared by every page; guide_hashes are the inline-script hashes of
    // /guide/index.html alone.
    std::vector<std::string_view> hashes{"'sha256-AAAA'", "'sha256-BBBB'"};
    std::vector<std::string_view> guide_hashes{"'sha256-CCCC'"};
    std::vector<PageInlineHashes> pages;
    std::unique_ptr<AssetTable> table;
    AppContext ctx = build_app_context(AssetTable({}, {}, {}));

    // Deliberately out of order: the table must not rely on sorted input.
    void SetUp() override {
        for (const char* p :
             {"/guide/index.html", "/index.html", "/about.html", "/a.js", "/data.json", "/x.bin", "/Old.HTM"})
            files.push_back({p, std::string("content of ") + p, {}});
        build();
    }
    void build() {
        assets.clear();
        for (File& f : files) {
            // Compression runs only when compressed is empty, so a test can set a damaged form
            // before calling build().
            if (f.compressed.empty()) f.compressed = brotli(f.body);
            assets.push_back({f.path, reinterpret_cast<const unsigned char*>(f.compressed.data()),
                              f.compressed.size(), f.body.size()});
        }
        // Only these three paths are pages; the others have no inline-hash entry.
        pages = {{"/guide/index.html", guide_hashes}, {"/index.html", {}}, {"/about.html", {}}};
        table = std::make_unique<AssetTable>(assets, hashes, pages);
        ctx.assets = table.get();
    }
};

TEST_F(SmallTable, PathSearchOrder) {
    // The cases show the lookup rules: a directory gives its index.html, a missing ".html" is
    // added, and a trailing slash or missing leading slash is tolerated. Escapes are decoded,
    // "%2f" too. Matching is case-sensitive, and "//" and "/./" are not normalised. A request that
    // matches none of these falls back to /index.html.
    const std::pair<const char*, const char*> cases[] = {
        {"/guide", "/guide/index.html"},    {"/guide/", "/guide/index.html"}, {"/guide/index", "/guide/index.html"},
        {"/about", "/about.html"},          {"/about/", "/about.html"},       {"/about.html", "/about.html"},
        {"about", "/about.html"},           {"/a.js", "/a.js"},               {"/a.js/", "/a.js"},
        {"/%61%62out", "/about.html"},      {"/a%2Ejs", "/a.js"},             {"/guide%2findex.html", "/guide/index.html"},
        {"/a.js.html", "/index.html"},      {"/A.JS", "/index.html"},         {"/guide//", "/index.html"},
        {"/./a.js", "/index.html"},         {"/x.bin", "/x.bin"},
    };
    for (const auto& [request, key] : cases) {
        const auto served = serve_asset(ctx, request);
        ASSERT_TRUE(served.has_value()) << request;
        EXPECT_EQ(served->path, key) << request;
        EXPECT_EQ(served->body, std::string("content of ") + key) << request;
    }
}

TEST_F(SmallTable, ContentTypesAndPolicy) {
    // Only HTML gets a policy, and the upper-case ".HTM" counts as HTML.
    EXPECT_EQ(serve_asset(ctx, "/a.js")->content_type, "text/javascript; charset=utf-8");
    EXPECT_EQ(serve_asset(ctx, "/data.json")->content_type, "application/json; charset=utf-8");
    EXPECT_EQ(serve_asset(ctx, "/x.bin")->content_type, "application/octet-stream");
    EXPECT_FALSE(serve_asset(ctx, "/a.js")->content_security_policy);
    EXPECT_FALSE(serve_asset(ctx, "/data.json")->content_security_policy);
    EXPECT_TRUE(serve_asset(ctx, "/Old.HTM")->content_security_policy);

    // A page's own inline-script hashes follow the shared list.
    const auto guide = serve_asset(ctx, "/guide");
    ASSERT_TRUE(guide && guide->content_security_policy);
    EXPECT_EQ(parse_policy(*guide->content_security_policy).at("script-src"),
              "'self' 'sha256-AAAA' 'sha256-BBBB' 'sha256-CCCC'");
    EXPECT_EQ(parse_policy(*serve_asset(ctx, "/about")->content_security_policy).at("script-src"),
              "'self' 'sha256-AAAA' 'sha256-BBBB'");

    // "'self'" is ensured in front when the configured sources lack it.
    ctx.config.csp["script-src"] = "'wasm-unsafe-eval'";
    EXPECT_EQ(parse_policy(csp_for_page(ctx, "/index.html")).at("script-src"),
              "'self' 'wasm-unsafe-eval' 'sha256-AAAA' 'sha256-BBBB'");
    ctx.config.csp["script-src"] = "'self'";
    // A directive with no sources appears as its name alone after "; ".
    ctx.config.csp["upgrade-insecure-requests"] = "";
    EXPECT_NE(csp_for_page(ctx, "/index.html").find("; upgrade-insecure-requests"), std::string::npos);
}

TEST(ContentType, ByFileName) {
    // The type follows the last extension of the last path part, ignoring case: "/dir.d/noext" has
    // none, and "archive.tar.unknown" is unknown.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/a/b.JS", "text/javascript; charset=utf-8"},
        {"/m.mjs", "text/javascript; charset=utf-8"},
        {"/s.css", "text/css; charset=utf-8"},
        {"/app-icon.svg", "image/svg+xml; charset=utf-8"},
        {"/v/vendor-manifest.json", "application/json; charset=utf-8"},
        {"/v/README.md", "text/markdown; charset=utf-8"},
        {"/v/licenses/x.LICENSE.txt", "text/plain; charset=utf-8"},
        {"/i.png", "image/png"},
        {"/favicon.ico", "image/x-icon"},
        {"/f.woff2", "font/woff2"},
        {"/w.wasm", "application/wasm"},
        {"/noext", "application/octet-stream"},
        {"/dir.d/noext", "application/octet-stream"},
        {"/archive.tar.unknown", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

// Undecodable data and a decoded size that differs from the stored one both yield no value, and
// serving gives nothing rather than falling back to the page.
TEST_F(SmallTable, DamagedFileIsAnErrorNotAnotherFile) {
    files[3].compressed = "not brotli at all";  // "/a.js"
    // Body and compressed data now differ by one byte: the stored size counts the "!" but the
    // compressed text lacks it.
    files[4].body += "!";                       // "/data.json": stored size one byte too large
    files[4].compressed = brotli("content of /data.json");
    build();
    EXPECT_FALSE(table->get("/a.js").has_value());
    EXPECT_FALSE(table->get("/data.json").has_value());
    EXPECT_FALSE(serve_asset(ctx, "/a.js").has_value());
    EXPECT_FALSE(serve_asset(ctx, "/data.json").has_value());
    EXPECT_TRUE(serve_asset(ctx, "/about").has_value());
}

TEST_F(SmallTable, NothingWithoutThePage) {
    // Without index.html there is no fallback, so unknown paths and "/" yield nothing.
    files.erase(files.begin() + 1);  // "/index.html"
    build();
    EXPECT_FALSE(serve_asset(ctx, "/").has_value());
    EXPECT_FALSE(serve_asset(ctx, "/missing").has_value());
    EXPECT_TRUE(serve_asset(ctx, "/about").has_value());
}

// ---------------------------------------------------------------------------
// The embedding tool.

struct ToolRun {
    // The tool's exit code, or -1 when popen fails or the tool did not exit normally.
    int status;
    std::string output;
};

class EmbedTool : public ::testing::Test {
protected:
    fs::path dir;
    fs::path dist;
    fs::path out;

    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "embed-assets-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the string's own buffer and creates the directory.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        dist = dir / "dist";
        // The gen folder is not created here; the tests expect the tool to create it.
        out = dir / "gen" / "embedded_assets.cpp";
    }
    void TearDown() override { fs::remove_all(dir); }

    ToolRun run() { return run_on(dist); }
    ToolRun run_on(const fs::path& d) {
        // Each path is single-quoted for the shell, and stderr is merged so the test can search
        // the tool's messages.
        const std::string cmd = std::string("'") + TAMSEL_EMBED_ASSETS_TOOL + "' '" + d.string() + "' '" +
                                out.string() + "' 2>&1";
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return {-1, "popen failed"};
        std::string output;
        char buf[512];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
        const int st = ::pclose(p);
        return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, output};
    }
    void page(const std::string& index_html) {
        // Writes the page and the one script file it loads by src.
        write_file(dist / "index.html", index_html);
        write_file(dist / "assets" / "main.js", "console.log(1);\n");
    }
};

TEST_F(EmbedTool, RefusesAMissingOrIncompletePageFolder) {
    // First with no folder at all, where the message must name the folder; then with a folder that
    // lacks index.html.
    ToolRun r = run();
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find(dist.string()), std::string::npos) << r.output;

    write_file(dist / "assets" / "main.js", "x");
    r = run();
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("index.html"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(EmbedTool, RefusesInlineScriptsNamingTheFile) {
    // Each variant is an inline script the tool must refuse. The last three follow HTML comment
    // rules: "<!-->" and "<!--->" close at once, and "--!>" also ends a comment, so the script
    // after them is live.
    const char* inline_pages[] = {
        "<script>alert(1)</script>",
        "<SCRIPT type=\"module\">import './a.js';</SCRIPT>",
        "<script></script>",                               // no src: an inline script, even empty
        "<script type=\"module\" src=\"/a.js\">x()</script>",  // src with content
        "<script\nasync>\n  go()\n</script  >",
        "<script data-x=\">\" >go()</script>",             // ">" inside a quoted attribute
        "<script srcset=\"/a.js\"></script>",              // not a src attribute
        "<p><script/>x</script>",
        // comments that end sooner than a plain search for "-->" finds
        "<!--><script>x()</script><!-- -->",
        "<!---><script>x()</script><!-- -->",
        "<!-- a --!><script>x()</script><!-- -->",
    };
    for (const char* inline_script : inline_pages) {
        fs::remove_all(dist);
        page("<!doctype html><html><head><script type=\"module\" src=\"/assets/main.js\"></script></head><body>" +
             std::string(inline_script) + "</body></html>");
        const ToolRun r = run();
        EXPECT_NE(r.status, 0) << inline_script;
        EXPECT_NE(r.output.find((dist / "index.html").string()), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(out)) << inline_script;
    }

    // A page further down is named too.
    fs::remove_all(dist);
    page("<!doctype html><p>ok</p>");
    write_file(dist / "guide" / "page.html", "<p>\n</p>\n<script>x()</script>");
    const ToolRun r = run();
    EXPECT_NE(r.status, 0);
    // The message carries the file path and ":3", the line where the script starts.
    EXPECT_NE(r.output.find((dist / "guide" / "page.html").string() + ":3"), std::string::npos) << r.output;
}

TEST_F(EmbedTool, AcceptsScriptFilesAndScriptLookalikes) {
    // Every script here either has a src with only white space inside, or is not a script at all:
    // in a comment (including one left open to the end), in style, title or textarea, a <scripts>
    // tag, or escaped text. /vendor/b.js is never written, yet the page is still accepted.
    page("<!doctype html><html><head>\n"
         "<script type=\"module\" crossorigin src=\"/assets/main.js\"></script>\n"
         "<script src=/vendor/a.js>  \n </script>\n"
         "<SCRIPT SRC='/vendor/b.js'></SCRIPT>\n"
         "<!-- <script>old()</script> -->\n"
         "<!----><!-- a -- b <script>old()</script> --!>\n"
         "<style>p::after{content:\"<script>x</script>\"}</style>\n"
         "<title><script>t</script></title>\n"
         "</head><body><textarea><script>x</script></textarea><scripts>x</scripts><p>&lt;script&gt;</p>"
         "</body></html><!-- unclosed to the end <script>x()</script>");
    write_file(dist / "vendor" / "a.js", "a()");
    const ToolRun r = run();
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string gen = read_file(out);
    // The generated source defines the table function, holds a hash for each script file, and
    // lists keys as string literals.
    EXPECT_NE(gen.find("tamsel::embedded_assets()"), std::string::npos);
    EXPECT_NE(gen.find(sha256_text("a()")), std::string::npos);
    EXPECT_NE(gen.find(sha256_text("console.log(1);\n")), std::string::npos);
    EXPECT_NE(gen.find("\"/vendor/a.js\""), std::string::npos);
}

TEST_F(EmbedTool, OutputIsDeterministicAndRewrittenOnlyOnChange) {
    page("<!doctype html><p>one</p>");
    // A 5000-byte file in a subfolder, and a binary file holding NUL, control, quote, backslash,
    // "?" and high bytes.
    write_file(dist / "b" / "z.txt", std::string(5000, 'z'));
    write_file(dist / "a.bin", std::string("\0\1\2\"\\?\xff", 7));
    ASSERT_EQ(run().status, 0);
    const std::string first = read_file(out);
    struct stat before {};
    ASSERT_EQ(::stat(out.c_str(), &before), 0);

    ASSERT_EQ(run().status, 0);
    struct stat after {};
    ASSERT_EQ(::stat(out.c_str(), &after), 0);
    EXPECT_EQ(read_file(out), first);
    // The same inode and modification time show the unchanged output was neither rewritten nor
    // replaced.
    EXPECT_EQ(before.st_ino, after.st_ino);  // untouched, not replaced
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    // Files appear in ascending order of their keys.
    EXPECT_LT(first.find("\"/a.bin\""), first.find("\"/assets/main.js\""));
    EXPECT_LT(first.find("\"/assets/main.js\""), first.find("\"/b/z.txt\""));
    EXPECT_LT(first.find("\"/b/z.txt\""), first.find("\"/index.html\""));

    page("<!doctype html><p>two</p>");
    ASSERT_EQ(run().status, 0);
    EXPECT_NE(read_file(out), first);
    std::size_t leftovers = 0;
    // Counts every entry in the gen folder except the output itself, such as temporary files left
    // behind by a rewrite.
    for (const auto& e : fs::directory_iterator(out.parent_path())) leftovers += e.path() != out;
    EXPECT_EQ(leftovers, 0u);
}

}  // namespace
}  // namespace tamsel
