/*
 * Checks the parsers behind the system diagnostics on fixed cpuinfo and meminfo text, the Unicode
 * white-space trimming, and the JSON the diagnostics produce, then runs a live read on the test
 * machine. The table-driven cases pin the edge rules: only an exact processor key counts, only the
 * first processor's model name is taken, and meminfo values are kilobytes turned into bytes that
 * saturate.
 */
#include "lib/system_info.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace tamsel {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Two entries as an x86 kernel writes them, abridged.
const char* kCpuinfoTwoProcessors =
    "processor\t: 0\n"
    "vendor_id\t: GenuineIntel\n"
    "cpu family\t: 6\n"
    "model\t\t: 142\n"
    "model name\t: Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz\n"
    "flags\t\t: fpu vme de pse\n"
    "\n"
    "processor\t: 1\n"
    "vendor_id\t: GenuineIntel\n"
    "model name\t: Some Other Name\n"
    "\n";

const char* kMeminfo =
    "MemTotal:       16318480 kB\n"
    "MemFree:         1203456 kB\n"
    "MemAvailable:    9876543 kB\n"
    "Buffers:          123456 kB\n";

// The model comes from the first processor only. A model line before any processor line counts as
// the first's, a model that appears only under a later processor gives no model, and a blank model
// gives none.
TEST(SystemInfo, CpuinfoModelOfTheFirstProcessorAndCount) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> model;
        std::uint64_t count;
    };
    // The count is the number of lines whose key is exactly processor, so the processors and
    // processor id keys add nothing.
    const Case cases[] = {
        {"x86", kCpuinfoTwoProcessors, "Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz", 2},
        {"blank model", "processor\t: 0\nmodel name\t:   \t \n\nprocessor\t: 1\nmodel name\t: X\n\n", std::nullopt, 2},
        {"unicode blanks only", "processor\t: 0\nmodel name\t: \u00A0\u3000\u2003\u0085 \n", std::nullopt, 1},
        {"unicode blanks around",
         "processor\t: 0\nmodel name\t:\u00A0\u202F Ryzen\u00A0\u00A07 PRO\u3000\u2029\r\n\nprocessor\t: 1\n",
         "Ryzen\u00A0\u00A07 PRO", 2},
        {"no model name (arm64)", "processor\t: 0\nBogoMIPS\t: 48.00\n\nprocessor\t: 1\nBogoMIPS\t: 48.00\n\n"
                                  "processor\t: 2\n\nprocessor\t: 3\n\nHardware\t: BCM2835\n",
         std::nullopt, 4},
        {"model only on a later processor", "processor\t: 0\n\nprocessor\t: 1\nmodel name\t: Late\n", std::nullopt, 2},
        {"entries without blank lines", "processor : 0\nmodel name : First\nprocessor : 1\nmodel name : Second\n",
         "First", 2},
        {"model line before its processor line", "model name\t: Leading\nprocessor\t: 0\n", "Leading", 1},
        {"colon inside the model", "processor\t: 0\nmodel name\t: A: B\n", "A: B", 1},
        {"no processors", "", std::nullopt, 0},
        {"no processor lines", "model name\t: Orphan\nHardware\t: Board\n", std::nullopt, 0},
        {"similar keys are not processors", "processors\t: 8\nprocessor id\t: 3\n", std::nullopt, 0},
        {"ill-formed UTF-8 is kept", "processor\t: 0\nmodel name\t: \xC3 Chip \xA0\n", "\xC3 Chip \xA0", 1},
    };
    for (const Case& c : cases) {
        CpuFacts facts = parse_cpuinfo(c.text);
        EXPECT_EQ(facts.model, c.model) << c.name;
        EXPECT_EQ(facts.count, c.count) << c.name;
    }
}

TEST(SystemInfo, MeminfoValuesInBytesSaturating) {
    // 16318480 kB times 1024 is 16710123520 bytes, the same value the JSON test expects.
    EXPECT_EQ(meminfo_bytes(kMeminfo, "MemTotal"), 16318480ull * 1024);
    EXPECT_EQ(meminfo_bytes(kMeminfo, "MemAvailable"), 9876543ull * 1024);
    // A key must match whole: Mem matches no line, and the MemTotalX line below is skipped in
    // favour of the later MemTotal.
    EXPECT_EQ(meminfo_bytes(kMeminfo, "Mem"), 0u);
    EXPECT_EQ(meminfo_bytes(kMeminfo, "SwapTotal"), 0u);
    EXPECT_EQ(meminfo_bytes("", "MemTotal"), 0u);
    EXPECT_EQ(meminfo_bytes("MemTotal: kB\n", "MemTotal"), 0u);
    EXPECT_EQ(meminfo_bytes("MemTotalX: 5 kB\nMemTotal: 7 kB\n", "MemTotal"), 7u * 1024);
    // 2^54 - 1 kB still fits; 2^54 kB is 2^64 bytes.
    EXPECT_EQ(meminfo_bytes("MemAvailable: 18014398509481983 kB\n", "MemAvailable"), kMax - 1023);
    EXPECT_EQ(meminfo_bytes("MemAvailable: 18014398509481984 kB\n", "MemAvailable"), kMax);
    // A number too long for 64 bits also saturates to the maximum.
    EXPECT_EQ(meminfo_bytes("MemAvailable: 99999999999999999999999 kB\n", "MemAvailable"), kMax);
}

TEST(SystemInfo, TrimsUnicodeWhiteSpaceOnly) {
    // NEL, the no-break space and the ideographic space count as white space along with the ASCII
    // ones.
    EXPECT_EQ(trim_unicode_white_space("\t\n\v\f\r \u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000"), "");
    EXPECT_EQ(trim_unicode_white_space("\u3000a b\u00A0"), "a b");
    // Zero-width space and the byte-order mark are not white space.
    EXPECT_EQ(trim_unicode_white_space("\u200Bx\uFEFF"), "\u200Bx\uFEFF");
    // An overlong encoding of a blank is not a blank.
    EXPECT_EQ(trim_unicode_white_space("\xC0\xA0x"), "\xC0\xA0x");
    // A three-byte sequence cut off at the end is kept, not read as a blank.
    EXPECT_EQ(trim_unicode_white_space("x\xE3\x80"), "x\xE3\x80");
}

TEST(SystemInfo, JsonKeysInOrderAndUnreadableFilesGiveZeros) {
    // Missing files give zeros and a null model, with the keys still in their fixed order.
    EXPECT_EQ(diagnostics_from(std::nullopt, std::nullopt).to_json(),
              R"({"totalMemory":0,"availableMemory":0,"cpuModel":null,"cpuCount":0})");

    SystemDiagnostics d = diagnostics_from(std::string_view(kMeminfo), std::string_view(kCpuinfoTwoProcessors));
    EXPECT_EQ(d.to_json(), "{\"totalMemory\":16710123520,\"availableMemory\":10113580032,"
                           "\"cpuModel\":\"Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz\",\"cpuCount\":2}");

    SystemDiagnostics odd;
    odd.total_memory = kMax;
    odd.cpu_model = "Quote \" and \xC3";
    // The invalid byte 0xC3 becomes the replacement character U+FFFD in the JSON, and the quote is
    // escaped.
    EXPECT_EQ(odd.to_json(), "{\"totalMemory\":18446744073709551615,\"availableMemory\":0,"
                             "\"cpuModel\":\"Quote \\\" and \xEF\xBF\xBD\",\"cpuCount\":0}");
}

TEST(SystemInfo, ReadsThisMachine) {
    SystemDiagnostics d = read_system_diagnostics();
    EXPECT_GT(d.total_memory, 0u);
    EXPECT_GT(d.available_memory, 0u);
    EXPECT_LE(d.available_memory, d.total_memory);
    EXPECT_GT(d.cpu_count, 0u);
    // The model may be absent on this machine, but a present model must not be empty.
    EXPECT_NE(d.cpu_model, std::optional<std::string>(""));
    auto parsed = nlohmann::json::parse(d.to_json());
    EXPECT_EQ(parsed["cpuCount"].get<std::uint64_t>(), d.cpu_count);
}

}  // namespace
}  // namespace tamsel
