// Saving the files the page offers: which downloads are taken, what the save
// dialog proposes, its test seam, and the publication of the written file.
#include "download_policy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "../support/temp_tree.h"

namespace tamsel::shell {
namespace {

using testing::dir_names;
using testing::slurp;
using testing::TempTree;

// The cases expect a download only for a clicked link, made from the page at its own address,
// whose target is a blob of that same origin or a data address. The data scheme matches whatever
// its letter case. A blob is refused when its origin differs, even by a longer host name or an
// explicit port.
TEST(PageDownloads, OnlyLinksOfThePageToFilesItMadeAreTaken) {
    const std::string page = "tamsel://localhost/index.html";
    const std::string blob = "blob:tamsel://localhost/0b6c1c9e-8f0e-4c59-9a7e-3b1f3c1d2e4f";
    struct Case {
        NavigationKind kind;
        std::string target;
        std::string current;
        bool download;
    };
    for (const auto& [kind, target, current, download] : std::initializer_list<Case>{
             {NavigationKind::link_clicked, blob, page, true},
             {NavigationKind::link_clicked, "data:application/json,%7B%7D", page, true},
             {NavigationKind::link_clicked, "DATA:text/plain,x", page, true},
             // A blob of another origin, or an address that only looks like ours.
             {NavigationKind::link_clicked, "blob:https://example.com/0b6c", page, false},
             {NavigationKind::link_clicked, "blob:tamsel://localhost.evil/0b6c", page, false},
             {NavigationKind::link_clicked, "blob:tamsel://localhost:80/0b6c", page, false},
             {NavigationKind::link_clicked, "https://example.com/file.json", page, false},
             {NavigationKind::link_clicked, "tamsel://localhost/index.html", page, false},
             // Not a link of our page: forms, scripts moving the view, other pages.
             {NavigationKind::form_submitted, "data:text/html,x", page, false},
             {NavigationKind::other, blob, page, false},
             {NavigationKind::link_clicked, blob, "https://example.com/", false},
             {NavigationKind::link_clicked, blob, "", false},
         }) {
        // The loop has no index, so streaming the target and the current page into the message
        // names the row that failed.
        EXPECT_EQ(is_page_download(kind, target, current), download) << target << " from " << current;
    }
    // is_page_made_address is checked on its own here: the blob counts as made by the page, and
    // the page's own address does not.
    EXPECT_TRUE(is_page_made_address(blob));
    EXPECT_FALSE(is_page_made_address("tamsel://localhost/index.html"));
}

// Each pair is a suggested name and the name the dialog should propose. Folder parts cut at either
// slash kind leave the last segment. Surrounding blanks and the tab are removed. An empty, dot-dot
// or folder-only name falls back to download. The length is capped at 255 bytes. For example, 300
// a's plus .json give exactly 255 a's and lose the extension. 254 a's plus a two-byte character
// give 254 a's, because 256 bytes would pass the cap.
TEST(PageDownloads, TheDialogProposesThePageFileNameMadeSafe) {
    const std::pair<std::string, std::string> cases[] = {
        {"chat-Analisi_costi-1718000000000.json", "chat-Analisi_costi-1718000000000.json"},
        {"cronologia completa è.json", "cronologia completa è.json"},
        {"../../.bashrc", ".bashrc"},
        {"a/b\\c.json", "c.json"},
        {"  nome\t.json \n", "nome.json"},
        {"caf\xE9.json", "caf\xEF\xBF\xBD.json"},
        {"", "download"},
        {"..", "download"},
        {"dir/", "download"},
        {std::string(300, 'a') + ".json", std::string(255, 'a')},
        {std::string(254, 'a') + "\xC3\xA8", std::string(254, 'a')},  // never half a character
    };
    for (const auto& [suggested, proposed] : cases) EXPECT_EQ(proposed_file_name(suggested), proposed) << suggested;
}

// The Downloads path arrives as a C string and is used only when it names an existing folder. A
// null or empty string, a missing path and a regular file all fall back to home.
TEST(PageDownloads, TheDialogOpensInDownloadsElseHome) {
    TempTree t;
    std::filesystem::path home = t.dir("home");
    std::filesystem::path downloads = t.dir("home/Scaricati");
    EXPECT_EQ(proposed_save_folder(downloads.c_str(), home), downloads);
    EXPECT_EQ(proposed_save_folder(nullptr, home), home);
    EXPECT_EQ(proposed_save_folder("", home), home);
    EXPECT_EQ(proposed_save_folder(t.str("home/missing").c_str(), home), home);
    // This creates a regular file, so the last check passes a path that exists but is not a
    // folder.
    t.file("home/file");
    EXPECT_EQ(proposed_save_folder(t.str("home/file").c_str(), home), home);
}

// save_test_pick gives no answer unless automation is on and the variable is set. With both set,
// an empty value stands for a cancelled dialog (an answer with no path), and any other value for a
// chosen path.
TEST(PageDownloads, TheSeamAnswersOnlyUnderAutomation) {
    TempTree t;
    EXPECT_FALSE(save_test_pick(false, "/tmp/x.json").has_value());
    EXPECT_FALSE(save_test_pick(true, nullptr).has_value());
    auto cancelled = save_test_pick(true, "");
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_FALSE(cancelled->path.has_value());
    auto chosen = save_test_pick(true, t.str("out.json").c_str());
    ASSERT_TRUE(chosen && chosen->path);
    // A folder takes the proposed name; anything else is the file itself.
    EXPECT_EQ(seam_save_target(t.root(), "chat.json"), t.path("chat.json"));
    // out.json was never created, so a path that does not exist yet is also taken as the file to
    // write.
    EXPECT_EQ(seam_save_target(t.path("out.json"), "chat.json"), t.path("out.json"));
}

// The temporary sits in the target's own folder with a .tmp- prefix. Publishing moves it over the
// old file, so the target ends up holding exactly the new bytes.
TEST(PageDownloads, AFinishedFileReplacesTheTargetWholeAndLeavesNothingBehind) {
    TempTree t;
    std::filesystem::path target = t.file("out/chat.json", "old");
    std::filesystem::path temporary = temporary_beside(target);
    EXPECT_EQ(temporary.parent_path(), target.parent_path());
    EXPECT_TRUE(temporary.filename().string().starts_with(".tmp-"));
    // Two calls for one target give different names, so two saves in flight do not write into the
    // same temporary.
    EXPECT_NE(temporary, temporary_beside(target));
    std::ofstream(temporary, std::ios::binary) << "{\"new\":true}";

    ASSERT_TRUE(publish_saved_file(temporary, target).ok());
    EXPECT_EQ(slurp(target), "{\"new\":true}");
    // Listing the folder shows that the temporary was consumed and that nothing else was left.
    EXPECT_EQ(dir_names(t.path("out")), std::vector<std::string>{"chat.json"});
}

// Here the target is an existing folder that is not empty, so publication must fail. The error
// starts with a fixed prefix, the target path and a colon. The folder's content is untouched and
// the temporary is removed.
TEST(PageDownloads, AFailedPublicationKeepsTheTargetAndRemovesTheTemporaryFile) {
    TempTree t;
    std::filesystem::path target = t.file("out/taken/inside.txt", "kept").parent_path();  // a folder
    std::filesystem::path temporary = temporary_beside(target);
    std::ofstream(temporary, std::ios::binary) << "x";
    Status published = publish_saved_file(temporary, target);
    ASSERT_FALSE(published.ok());
    EXPECT_TRUE(published.error().starts_with("Impossibile salvare " + target.string() + ": ")) << published.error();
    EXPECT_EQ(slurp(target / "inside.txt"), "kept");
    EXPECT_EQ(dir_names(t.path("out")), std::vector<std::string>{"taken"});

    // A temporary file that is gone (the engine failed to write it) is a failure too.
    EXPECT_FALSE(publish_saved_file(t.path("out/.tmp-none"), t.path("out/new.json")).ok());
    // A failed publication does not create the target either.
    EXPECT_FALSE(std::filesystem::exists(t.path("out/new.json")));
}

}  // namespace
}  // namespace tamsel::shell
