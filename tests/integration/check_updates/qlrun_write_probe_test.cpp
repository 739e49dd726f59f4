// The update check's write test through the headless runner: a link planted at its file's name.

#include "release_fixture.hpp"
#include "support/temp_dir.hpp"

#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

// The name is easy to guess (".qvln-write-test-" and the public pid): a link that someone who may add
// to the game folder planted there keeps its target's bytes, and the check still tests the folder.
TEST(QlrunWriteTest, ALinkPlantedAtTheTestNameLeavesItsTargetUnchanged) {
    ql_test::TestServer server;
    ql_test::Release release(server);
    release.file("Maps/Town.pak", std::string(300, 't'));
    release.publish("1.4.2");
    ql_test::Installation install;
    install.put("Maps/Town.pak", std::string(300, 'T'));
    const fs::path outside = install.home() / "players-file.txt";

    for (const char* link : {"ln -s", "ln"}) {
        SCOPED_TRACE(link);
        ql_test::write_file(outside, "the player's own bytes");
        // $$ is the pid qlrun will have: exec keeps it.
        const std::string command = fmt::format(
            "{} '{}' '{}/Maps/.qvln-write-test-'$$ && exec '{}' --base-url {} --ca-file '{}' --timeout 60 "
            "check_updates '{{\"fullVerify\":true}}' 2>&1",
            link, outside.string(), install.game_dir().string(), QLRUN_PATH, server.base_url(),
            ql_test::test_certificates().ca_file.string());
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string printed;
        char buffer[4096];
        while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe)) {
            printed.append(buffer, n);
        }
        const int status = ::pclose(pipe);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
        EXPECT_NE(printed.find(R"("files_to_download":[{"path":"Maps/Town.pak")"), std::string::npos)
            << printed;
        EXPECT_EQ(ql_test::read_file(outside), "the player's own bytes");
        for (const auto& entry : fs::directory_iterator(install.game_dir() / "Maps")) {
            EXPECT_EQ(entry.path().filename(), "Town.pak");
        }
    }
}

} // namespace
