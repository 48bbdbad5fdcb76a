#pragma once
// The configuration compiled into the application, joined once per process
// into the application context that the shell is built from.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/asset_table.h"
#include "config/semver.h"

namespace tamsel {

struct Identity {
    std::string product_name;     // "Tamsel Knowledge"
    std::string executable_name;  // "tamsel-knowledge"
    std::string version;          // "0.9.9-beta.5"
    std::string identifier;       // "app.tamsel.local"
};

struct WindowConfig {
    std::string label;  // "main"
    std::string page;   // "index.html"
    std::string title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;  // the core package's name
};

// 32 x 32 pixels, 8-bit RGBA, row by row.
struct WindowIcon {
    static constexpr int kSize = 32;
    std::array<std::uint8_t, kSize * kSize * 4> rgba{};
};

// Directive name -> sources separated by single blanks.
using CspDirectives = std::map<std::string, std::string>;

struct AppConfig {
    Identity identity;
    WindowConfig window;
    CspDirectives csp;
    std::string dev_url;            // the development server, used only while developing
    std::string feedback_url;       // the product's feedback page
    std::vector<std::string> external_bin;  // executables placed beside ours
};


struct AppContext {
    AppConfig config;
    PackageInfo package;
    WindowIcon window_icon;
    const AssetTable* assets = nullptr;
};

// Builds the context from the compiled-in values. Throws when a value that is
// parsed (the version, the development address) does not parse.
AppContext build_app_context(const AssetTable& assets);

// The compiled-in configuration alone (also used by tests).
const AppConfig& app_config();

// Throws std::runtime_error unless `url` parses as an http URL with a host.
void check_dev_url(const std::string& url);

}  // namespace tamsel
