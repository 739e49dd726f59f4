// The headless runner at the edges: what cannot be stored or passed is refused, a refused call ends
// the run, and a file-size limit is an error, not a death by signal.

#include "platform/sys/sha256.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "unit/launcher/recording_game.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ; // NOLINT(readability-redundant-declaration)

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Ran {
    int status = -1; // as waitpid gives it
    std::vector<std::string> lines;

    bool printed(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::vector<std::string> starting_with(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : lines) {
            if (l.starts_with(prefix)) {
                out.push_back(l.substr(prefix.size()));
            }
        }
        return out;
    }
};

// Runs qlrun to its end with this process's environment, its output and errors read through a pipe;
// with `file_size_limit`, under that RLIMIT_FSIZE and with SIGXFSZ at its default, as a shell's
// `ulimit -f` would start it.
Ran qlrun(const std::vector<std::string>& args, std::optional<rlim_t> file_size_limit = std::nullopt) {
    std::vector<std::string> texts = {QLRUN_PATH, "--timeout", "60"};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& t : texts) {
        argv.push_back(t.data());
    }
    argv.push_back(nullptr);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    if (file_size_limit) {
        limit.rlim_cur = *file_size_limit;
    }
    int out[2];
    Ran ran;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return ran;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec: the test server's threads hold locks.
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGXFSZ, &dfl, nullptr);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(out[0]);
    ::waitpid(pid, &ran.status, 0);
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        ran.lines.push_back(text.substr(start, end - start));
    }
    return ran;
}

bool exited_with(const Ran& ran, int code) {
    return WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == code;
}

std::string other_error(const std::string& message) {
    return R"(err {"code":"OTHER","data":null,"message":")" + message + "\"}";
}

// A fresh HOME and installation folder for each case.
class Qlrun : public ::testing::Test {
  protected:
    ql_test::TempDir dir;
    ql_test::EnvGuard home{"HOME", (dir / "home").string()};
    ql_test::EnvGuard xdg{"XDG_DATA_HOME", std::nullopt};
    ql_test::EnvGuard install{"QUARVELIN_INSTALL_DIR", (dir / "install").string()};
    fs::path settings_file = dir / "home/.local/share/launcher/settings.json";
    fs::path game_dir = dir / "install/Game/data";

    std::string file_text() const {
        return fs::exists(settings_file) ? ql_test::read_file(settings_file) : "(none)";
    }
    // Arguments as a file: 1 MB of them would not fit on a command line.
    std::string args_file(const json& args) {
        const fs::path path = dir / ("args-" + std::to_string(m_files++) + ".json");
        ql_test::write_file(path, args.dump());
        return "@" + path.string();
    }

  private:
    int m_files = 0;
};

TEST_F(Qlrun, LaunchOptionsThatCannotBeStoredOrPassedAreRefusedAndTheFileKept) {
    ASSERT_TRUE(exited_with(qlrun({"set_theme", R"({"theme":"green"})"}), 0));
    ASSERT_TRUE(exited_with(qlrun({"set_locale", R"({"locale":"fr"})"}), 0));
    const std::string before = file_text();
    const std::pair<std::string, std::string> cases[] = {
        {std::string(1050000, 'a'), other_error("invalid custom_args: 1050000 bytes, at most 131071")},
        {std::string(131072, 'a'), other_error("invalid custom_args: 131072 bytes, at most 131071")},
        {std::string("-a\0-b -c", 8), other_error("invalid custom_args: contains a NUL byte")},
    };
    for (const auto& [custom, answer] : cases) {
        const Ran ran = qlrun({"set_launch_options", args_file(json{{"opts", {{"custom_args", custom}}}})});
        EXPECT_TRUE(exited_with(ran, 1)) << ran.status;
        EXPECT_EQ(ran.lines, std::vector<std::string>{answer});
        EXPECT_EQ(file_text(), before);
    }
    // The next start still has every preference.
    EXPECT_EQ(qlrun({"get_theme"}).lines, std::vector<std::string>{R"(ok "green")"});
    EXPECT_EQ(qlrun({"get_locale"}).lines, std::vector<std::string>{R"(ok "fr")"});

    const Ran longest =
        qlrun({"set_launch_options", args_file(json{{"opts", {{"custom_args", std::string(131071, 'a')}}}})});
    EXPECT_TRUE(exited_with(longest, 0));
    EXPECT_EQ(qlrun({"get_theme"}).lines, std::vector<std::string>{R"(ok "green")"});
}

// A settings file may carry a NUL that set_launch_options would refuse: the launch is refused, not cut.
TEST_F(Qlrun, ANulInSavedCustomArgumentsRefusesTheLaunch) {
    ql_test::write_file(game_dir / "Quarvelin.sh", ql_test::RECORDER);
    ASSERT_EQ(::chmod((game_dir / "Quarvelin.sh").c_str(), 0755), 0);
    ql_test::write_file(settings_file, R"({"launch_options":{"custom_args":"-a\u0000-b -c"}})");
    const Ran ran = qlrun({"launch_game"});
    EXPECT_TRUE(exited_with(ran, 1)) << ran.status;
    EXPECT_EQ(ran.starting_with("err "),
              std::vector<std::string>{
                  R"({"code":"OTHER","data":null,"message":"invalid custom_args: contains a NUL byte"})"});
    EXPECT_TRUE(ran.starting_with("event ").empty());
    EXPECT_FALSE(fs::exists(game_dir / "args")) << "the game was started";
    EXPECT_EQ(qlrun({"game_is_running"}).lines, std::vector<std::string>{"ok false"});
}

// Nothing a refused call would have started is coming: the run ends at once, with status 1.
TEST_F(Qlrun, ARefusedCallEndsTheRunInsteadOfWaiting) {
    // A run that waited would end only at its time-out (status 124).
    const Ran waiting = qlrun({"--timeout", "30", "--wait-for", "download-complete", "start_download", "{}"});
    EXPECT_TRUE(exited_with(waiting, 1)) << waiting.status;
    ASSERT_EQ(waiting.starting_with("err ").size(), 1U);
    EXPECT_TRUE(
        waiting.starting_with("err ")[0].starts_with(R"("invalid args `files` for command `start_download`)"))
        << waiting.starting_with("err ")[0];

    const fs::path script = dir / "script.txt";
    ql_test::write_file(script, "call set_theme {\"theme\":\"purple\"}\ncall get_os_platform\n"
                                "call set_launch_options {\"opts\":{\"custom_args\":\"-a\\u0000\"}}\n"
                                "wait game-started\ncall get_environment\n");
    const Ran scripted = qlrun({"--timeout", "30", "--script", script.string()});
    EXPECT_TRUE(exited_with(scripted, 1)) << scripted.status;
    // A refused call with no wait after it leaves the script going; the wait after one ends it.
    EXPECT_EQ(scripted.lines,
              (std::vector<std::string>{other_error(R"(invalid theme \"purple\")"), R"(ok "linux")",
                                        other_error("invalid custom_args: contains a NUL byte")}));
}

// Values the runner cannot use are refused with its usage line: EINTR would have the lock tried again
// for ever, and a text that is not a number would end it with `terminate`.
TEST_F(Qlrun, OptionValuesItCannotUseAreRefusedWithItsUsageLine) {
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"--lock-fails-with", "4"},  {"--lock-fails-with", "x"},     {"--lock-fails-with", "5x"},
        {"--lock-fails-with", "-1"}, {"--large-file-threshold", ""}, {"--large-file-threshold", "big"},
        {"--timeout", "soon"}};
    for (const auto& [option, value] : refused) {
        const Ran ran = qlrun({option, value, "get_os_platform"});
        EXPECT_TRUE(exited_with(ran, 2)) << option << " " << value << ": " << ran.status;
        ASSERT_FALSE(ran.lines.empty()) << option << " " << value;
        EXPECT_TRUE(ran.lines[0].starts_with("usage: qlrun "))
            << option << " " << value << ": " << ran.lines[0];
    }
}

// Under `ulimit -f` a write past the limit fails with EFBIG; the download reports it instead of the
// process dying of SIGXFSZ (status 153 from a shell).
TEST_F(Qlrun, AFileSizeLimitEndsTheDownloadWithAnError) {
    ql_test::TestServer server;
    std::string data(1U << 20U, '\0');
    for (std::size_t k = 0; k < data.size(); ++k) {
        data[k] = static_cast<char>((k * 31) % 251);
    }
    server.route("/linux/data/Paks/big.pak", {.body = data});
    const json args = {
        {"files",
         {{{"path", "Paks/big.pak"}, {"size", data.size()}, {"sha256", app_lib::sys::sha256_hex(data)}}}},
        {"manifestPaths", {"Paks/big.pak"}},
        {"version", "1.0.0"}};
    const Ran ran =
        qlrun({"--base-url", server.base_url(), "--ca-file", ql_test::test_certificates().ca_file.string(),
               "--wait-for", "download-complete", "start_download", args.dump()},
              64U << 10U);
    ASSERT_FALSE(WIFSIGNALED(ran.status)) << "killed by signal " << WTERMSIG(ran.status);
    EXPECT_TRUE(exited_with(ran, 1)) << ran.status;
    EXPECT_TRUE(ran.printed("ok null"));
    const auto errors = ran.starting_with("event download-error ");
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_NE(errors[0].find("File too large (os error 27)"), std::string::npos) << errors[0];
    EXPECT_TRUE(ran.starting_with("event download-complete").empty());
}

// The runner survives SIGXFSZ; the game it starts must still get the signal at its default.
TEST_F(Qlrun, TheGameStartsWithTheFileSizeSignalAtItsDefault) {
    ql_test::write_file(game_dir / "Quarvelin.sh", ql_test::SIGNAL_RECORDER);
    ASSERT_EQ(::chmod((game_dir / "Quarvelin.sh").c_str(), 0755), 0);
    const fs::path script = dir / "play.txt";
    ql_test::write_file(script, "call launch_game\nwait game-exited\n");
    const Ran ran = qlrun({"--script", script.string()});
    ASSERT_TRUE(exited_with(ran, 0)) << ran.status;
    EXPECT_TRUE(ran.printed("event game-exited 0"));

    const std::string signals = ql_test::read_file(game_dir / "signals");
    unsigned long long blocked = 1;
    unsigned long long ignored = 1;
    ASSERT_EQ(std::sscanf(signals.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2) << signals;
    EXPECT_EQ(ignored & (1ULL << (SIGXFSZ - 1)), 0U) << signals;
    EXPECT_EQ(ignored & 0x7fffffffU, 0U) << signals;
}

} // namespace
