/*
 * Checks the local state record in two layers. from_file_bytes and to_file_text turn bytes into a
 * LocalState and back, and the reader gives the default record for any text it does not accept in
 * full. The StateStore tests point HOME at a temporary folder and drive save, load and remove
 * through runtime::block_on. They cover creating the folder, stray temporary files, a read-only
 * file, the size limit and loads during saves.
 */
#include "state/state.hpp"
#include "support/as_nobody.hpp"
#include "support/temp_dir.hpp"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace app_lib;
namespace fs = std::filesystem;
using state::LocalState;

// Fields follow LocalState's order, version, installed_at, files; the last two default to absent
// and empty.
LocalState record(std::optional<std::string> version, std::optional<std::string> at = std::nullopt,
                  std::map<std::string, std::string> files = {}) {
    return LocalState{std::move(version), std::move(at), std::move(files)};
}

// Accepted here: surrounding white space, null for an optional, unknown keys of any shape, and a
// key repeated inside files, where the later value wins ("a" ends as "3"). The other cases shown
// give LocalState{}, never a partial record: trailing text, a leading byte-order mark, a repeated
// top-level key, a wrong value type, and bytes that are not UTF-8.
TEST(StateFile, ReadsStrictlyAndFallsBackToTheDefaultRecord) {
    const struct {
        std::string bytes;
        LocalState expected;
    } cases[] = {
        {R"({"version":"1.2.0"})", record("1.2.0")},
        {" \r\n\t{\"version\":null,\"installed_at\":\"yesterday\"} \n", record(std::nullopt, "yesterday")},
        {R"({"version":"1.2.0","files":{"a":"1","b":"2","a":"3"},"other":[1,{"x":2}]})",
         record("1.2.0", std::nullopt, {{"a", "3"}, {"b", "2"}})},
        {"", {}},
        {"  \n ", {}},
        {R"({"version":"1.2.0"} x)", {}},
        {"\xEF\xBB\xBF{\"version\":\"1.2.0\"}", {}},
        {R"({"version":"1.2.0","files":null})", {}},
        {R"({"version":1})", {}},
        {R"({"version":"1.2.0","version":"1.3.0"})", {}},
        {R"({"version":"1.2.0","files":{"a":1}})", {}},
        {R"(["1.2.0"])", {}},
        {"{\"version\":\"1.2.\xFF\"}", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(state::from_file_bytes(c.bytes), c.expected) << c.bytes;
    }
}

// Output has two-space indents and no trailing newline, with null for an absent optional and {}
// for an empty map; keys are escaped as JSON strings, and non-ASCII bytes are written unchanged.
TEST(StateFile, PrettyTextInDeclarationOrder) {
    EXPECT_EQ(state::to_file_text(record("1.2.0")),
              "{\n  \"version\": \"1.2.0\",\n  \"installed_at\": null,\n  \"files\": {}\n}");
    EXPECT_EQ(state::to_file_text(
                  record(std::nullopt, "2025-03-01T08:15:02+00:00", {{"k\"\n", "d\xC3\xA9j\xC3\xA0"}})),
              "{\n  \"version\": null,\n  \"installed_at\": \"2025-03-01T08:15:02+00:00\",\n  \"files\": {\n"
              "    \"k\\\"\\n\": \"d\xC3\xA9j\xC3\xA0\"\n  }\n}");
}

class StateStore : public ::testing::Test {
  protected:
    fs::path file() const { return m_home / ".local/share/launcher/state.json"; }

    // m_home is declared first so that it exists when the guards read its path, and it is
    // destroyed after them, so the variables are restored before the folder goes. Clearing the
    // other two variables leaves HOME to decide the path, as file() assumes.
    ql_test::TempDir m_home;
    ql_test::EnvGuard m_env_home{"HOME", m_home.path().string()};
    ql_test::EnvGuard m_env_xdg{"XDG_DATA_HOME", std::nullopt};
    ql_test::EnvGuard m_env_install{"QUARVELIN_INSTALL_DIR", std::nullopt};
};

TEST_F(StateStore, SaveCreatesTheDataFolderAndLoadReadsItBack) {
    // Pointing the install folder elsewhere does not move the state file away from HOME.
    ql_test::EnvGuard install("QUARVELIN_INSTALL_DIR", (m_home / "elsewhere").string());
    EXPECT_EQ(state::state_file_path(), file());
    EXPECT_EQ(runtime::block_on(state::load()), LocalState{});
    const LocalState saved = record("1.4.2", "2025-03-01T08:15:02.123+00:00", {{"x", "y"}});
    ASSERT_TRUE(runtime::block_on(state::save(saved)).has_value());
    EXPECT_EQ(runtime::block_on(state::load()), saved);
    EXPECT_EQ(ql_test::read_file(file()), state::to_file_text(saved));
    // Only the file itself is left in the folder: no temporary file survives a save.
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(StateStore, UnknownKeysAreDroppedAtTheNextSave) {
    ql_test::write_file(file(), R"({"version":"1.0","legacy":true,"files":{"a":"b"}})");
    LocalState loaded = runtime::block_on(state::load());
    loaded.version = "1.1";
    ASSERT_TRUE(runtime::block_on(state::save(loaded)).has_value());
    EXPECT_EQ(ql_test::read_file(file()).find("legacy"), std::string::npos);
    EXPECT_EQ(runtime::block_on(state::load()), record("1.1", std::nullopt, {{"a", "b"}}));
}

TEST_F(StateStore, ReadOnlyFileIsRefusedWithTheSystemText) {
    ql_test::AsNobody nobody;
    if (!ql_test::AsNobody::permissions_apply()) {
        GTEST_SKIP() << "permissions are not enforced for this user";
    }
    ql_test::TempDir home;
    ql_test::EnvGuard env("HOME", home.path().string());
    const fs::path path = home / ".local/share/launcher/state.json";
    ql_test::write_file(path, R"({"version":"1.0"})");
    // Mode 0444 makes the existing file read-only; the failed save must leave its bytes as they
    // were.
    fs::permissions(path, fs::perms(0444));
    auto saved = runtime::block_on(state::save(record("2.0")));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code, ErrorCode::Io);
    EXPECT_TRUE(saved.error().text.ends_with("(os error 13)")) << saved.error().text;
    EXPECT_EQ(ql_test::read_file(path), R"({"version":"1.0"})");
}

TEST_F(StateStore, LoadsNeverSeeAHalfWrittenFile) {
    std::map<std::string, std::string> big;
    // 2000 entries of 40 bytes make each save large enough for a load to fall inside one. Every
    // load must equal a or b, never the default or a mix.
    for (int i = 0; i < 2000; ++i) {
        big.emplace("file-" + std::to_string(i), std::string(40, 'h'));
    }
    const LocalState a = record("1.0", "a", big);
    const LocalState b = record("2.0", "b", big);
    ASSERT_TRUE(runtime::block_on(state::save(a)).has_value());
    std::atomic<bool> stop{false};
    auto writer = std::async(std::launch::async, [&] {
        for (int i = 0; i < 100; ++i) {
            (void)runtime::block_on(state::save(i % 2 == 0 ? b : a));
        }
        stop = true;
    });
    int loads = 0;
    while (!stop) {
        const LocalState seen = runtime::block_on(state::load());
        ASSERT_TRUE(seen == a || seen == b);
        ++loads;
    }
    writer.get();
    EXPECT_GT(loads, 0);
}

// A record that would read back as damaged is refused with the old one kept; such a file written by
// anything else still reads as the default.
TEST_F(StateStore, AnOversizedRecordIsNotSavedAndReadsAsTheDefault) {
    // A single value of 1 MiB plus one byte pushes the text past 1 << 20 bytes; save refuses it
    // with EFBIG, and the earlier record still loads.
    const std::map<std::string, std::string> huge = {{"file", std::string((1U << 20U) + 1, 'h')}};
    ASSERT_TRUE(runtime::block_on(state::save(record("1.0", "a"))).has_value());
    const auto refused = runtime::block_on(state::save(record("2.0", "b", huge)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), errors::from_errno(EFBIG));
    EXPECT_EQ(refused.error().text, "File too large (os error 27)");
    EXPECT_EQ(runtime::block_on(state::load()), record("1.0", "a"));

    // Writing the text directly bypasses save's check, so this shows that load itself reads an
    // oversized file as the default.
    ql_test::write_file(file(), state::to_file_text(record("2.0", "b", huge)));
    EXPECT_GT(fs::file_size(file()), 1U << 20U);
    EXPECT_EQ(runtime::block_on(state::load()), LocalState{});
}

// state.json is written like settings.json: a killed save's temporary file goes at the next save once
// its process is gone.
TEST_F(StateStore, ASaveRemovesTheTemporaryFileOfAKilledSave) {
    // The child exits at once and is reaped, so its pid no longer runs; the leftover is named
    // after it as .state.json.<pid>-0.tmp.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    const fs::path left = file().parent_path() / (".state.json." + std::to_string(pid) + "-0.tmp");
    ql_test::write_file(left, R"({"version":)");
    ASSERT_TRUE(runtime::block_on(state::save(record("1.0"))).has_value());
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
}

// The second remove finds no file; load afterwards still gives the default record.
TEST_F(StateStore, ResetRemovesTheFileAndToleratesItsAbsence) {
    ASSERT_TRUE(runtime::block_on(state::save(record("1.0"))).has_value());
    runtime::block_on(state::remove());
    EXPECT_FALSE(fs::exists(file()));
    runtime::block_on(state::remove());
    EXPECT_EQ(runtime::block_on(state::load()), LocalState{});
}

} // namespace
