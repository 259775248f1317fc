// The desktop's stored files in a real folder: round trip, owner-only folders and files, names that
// are not the game's refused, size bounds, and what a listing leaves out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "Prototype/Platform/FileStore.h"
#include "Prototype/Platform/Platform.h"

namespace Tinderbrisk::Prototype {
namespace {

// Runs each test with a new temporary folder of its own, which SetUp makes and TearDown deletes
// with all it holds. A test roots a FileStore in that folder or below it, calls the store, and
// compares the answers with what lstat finds on disk, so a wrong mode or a stray folder shows even
// when the store's own answers agree. The tests of the missing root and the default root leave the
// folder unused.
struct FileStoreTest : ::testing::Test {
    std::string Dir;
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/tb-filestore-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        Dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + Dir + "'").c_str()); }
    static unsigned Mode(const std::string& path) {
        struct stat st {};
        // lstat looks at a link itself and not at its target. A path that does not exist gives 0,
        // which the tests use as the sign that nothing was made there.
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777u : 0u;
    }
};

TEST_F(FileStoreTest, RoundTripInOwnerOnlyFoldersAndFiles) {
    // The root's parents may not exist yet (a fresh data home).
    FileStore store(Dir + "/data/tinderbrisk");
    std::string error;
    const std::string text = "tinderbrisk-record 1\nrules 1\n" + std::string(5000, 'x');
    ASSERT_TRUE(store.Write("replays", "20261224-101500.rec", text, error)) << error;
    EXPECT_EQ(Mode(Dir + "/data/tinderbrisk"), 0700u);
    EXPECT_EQ(Mode(Dir + "/data/tinderbrisk/replays"), 0700u);
    EXPECT_EQ(Mode(Dir + "/data/tinderbrisk/replays/20261224-101500.rec"), 0600u);
    EXPECT_EQ(store.Read("replays", "20261224-101500.rec", 1 << 20), text);
    EXPECT_EQ(store.Read("replays", "20261224-101500.rec", text.size()), text);
    // The limit is inclusive: the text has 21 + 8 + 5000 = 5029 bytes, so 5029 reads it whole and
    // 5028 gives nothing, not a cut text.
    EXPECT_EQ(store.Read("replays", "20261224-101500.rec", text.size() - 1), std::nullopt) << "longer than allowed";
    ASSERT_TRUE(store.Write("replays", "20261224-101500.rec", "short", error)) << error;
    // If bytes of the longer text were left behind, the file would exceed 100 bytes and this read
    // would give nothing.
    EXPECT_EQ(store.Read("replays", "20261224-101500.rec", 100), "short");
    EXPECT_EQ(store.List("replays"), std::vector<std::string>{"20261224-101500.rec"}) << "no temporary file left";
    EXPECT_TRUE(store.Remove("replays", "20261224-101500.rec"));
    EXPECT_FALSE(store.Remove("replays", "20261224-101500.rec"));
    EXPECT_EQ(store.Read("replays", "20261224-101500.rec", 100), std::nullopt);
    EXPECT_TRUE(store.List("replays").empty());
    EXPECT_TRUE(store.List("nothing-here").empty());
}

TEST_F(FileStoreTest, OnlyTheGamesOwnNamesAreUsed) {
    FileStore store(Dir);
    std::string error;
    const std::string bads[] = {"", "../x", "a/b", ".hidden", "..", "-x", "a b", "x\n", std::string(65, 'a')};
    for (const std::string& bad : bads) {
        EXPECT_FALSE(Platform::StoredName(bad)) << bad;
        EXPECT_FALSE(store.Write("replays", bad, "x", error)) << bad;
        EXPECT_FALSE(store.Write(bad, "ok.rec", "x", error)) << bad;
        EXPECT_EQ(store.Read("replays", bad, 10), std::nullopt) << bad;
        EXPECT_FALSE(store.Remove("replays", bad)) << bad;
    }
    EXPECT_TRUE(Platform::StoredName(std::string(64, 'a')));
    // Nothing was made outside the root, and nothing inside it either.
    EXPECT_EQ(Mode(Dir + "/x"), 0u);
    // The name has to be checked before the folder is made, or a refused write would leave an
    // empty replays behind.
    EXPECT_EQ(Mode(Dir + "/replays"), 0u);

    // A listing shows the game's own regular files only: no temporary files, links or folders.
    ASSERT_TRUE(store.Write("replays", "a.rec", "1", error)) << error;
    std::ofstream(Dir + "/replays/.a.rec.77.tmp") << "half";
    std::ofstream(Dir + "/replays/other name") << "x";
    // link.rec and folder.rec are valid names, so only the kind of the entry can keep them out.
    ASSERT_EQ(::symlink("/etc/passwd", (Dir + "/replays/link.rec").c_str()), 0);
    ASSERT_EQ(::mkdir((Dir + "/replays/folder.rec").c_str(), 0700), 0);
    EXPECT_EQ(store.List("replays"), std::vector<std::string>{"a.rec"});
    EXPECT_EQ(store.Read("replays", "link.rec", 1 << 20), std::nullopt) << "a link is not followed";
    EXPECT_EQ(store.Read("replays", "folder.rec", 1 << 20), std::nullopt);
}

TEST_F(FileStoreTest, WithoutARootNothingIsStored) {
    FileStore store("");
    std::string error;
    EXPECT_FALSE(store.Write("replays", "a.rec", "x", error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(store.List("replays").empty());
}

TEST_F(FileStoreTest, DefaultRootFollowsTheDataHome) {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // Copies, because setenv may invalidate the pointers getenv gave; afterwards the pointers
    // serve only to tell set from unset.
    const std::string saved = data ? data : "", savedHome = home ? home : "";
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(FileStore::DefaultRoot(), "/srv/data/tinderbrisk");
    ::setenv("XDG_DATA_HOME", "relative/data", 1); // not absolute: ignored, as the XDG rules say
    ::setenv("HOME", "/home/ann", 1);
    EXPECT_EQ(FileStore::DefaultRoot(), "/home/ann/.local/share/tinderbrisk");
    if (data) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    if (home) ::setenv("HOME", savedHome.c_str(), 1);
}

} // namespace
} // namespace Tinderbrisk::Prototype
