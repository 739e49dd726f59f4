// The headless runner end to end: the real dispatcher, the shared client and the loopback server.

#include "manifest/manifest.hpp"
#include "platform/sys/sha256.hpp"
#include "release_fixture.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/wait.h>

namespace {

using nlohmann::json;

// Result of one runner call. status stays -1 only if popen failed; otherwise it holds pclose's raw
// wait status, so 0 means the runner exited with 0, and any other value needs
// WIFEXITED/WEXITSTATUS. lines holds stdout split at newlines.
struct RunnerOutput {
    int status = -1;
    std::vector<std::string> lines;
};

// Runs QLRUN_PATH through the shell with the arguments pasted in unquoted, so callers single-quote
// their JSON themselves. stderr goes to /dev/null, so only stdout reaches the lines. fgets may
// split a line longer than the buffer, but the pieces are joined in out before splitting, so long
// answers stay whole.
RunnerOutput qlrun(const std::string& arguments) {
    RunnerOutput run;
    FILE* pipe = ::popen((std::string(QLRUN_PATH) + " " + arguments + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[65536];
    std::string out;
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    run.status = ::pclose(pipe);
    std::istringstream lines(out);
    // getline drops each final newline and adds no empty last line after a trailing one.
    for (std::string line; std::getline(lines, line);) {
        run.lines.push_back(line);
    }
    return run;
}

// Returns the remainder of every line that begins with prefix, in output order: "ok {...}" with
// prefix "ok " gives "{...}".
std::vector<std::string> starting_with(const RunnerOutput& run, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : run.lines) {
        if (line.starts_with(prefix)) {
            out.push_back(line.substr(prefix.size()));
        }
    }
    return out;
}

// Matches text anywhere in any stdout line, so any log line a test checks must reach stdout.
bool logged(const RunnerOutput& run, const std::string& text) {
    return std::any_of(run.lines.begin(), run.lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// The installed Hills.pak keeps its 300-byte size but not its bytes, so only the full check's
// digests can find it. No version is recorded, which is why local_version is null.
TEST(QlrunCheckUpdates, FullVerificationThroughTheRealDispatcher) {
    ql_test::TestServer server;
    ql_test::Release release(server);
    release.file("Quarvelin.sh", "#!/bin/sh\n");
    release.file("Maps/Town.pak", std::string(70000, 't'));
    release.file("Maps/Hills.pak", std::string(300, 'h'));
    release.publish("1.4.2");
    ql_test::Installation install;
    install.install(release);
    install.put("Maps/Hills.pak", std::string(300, 'H'));

    // The trailing space lets the command name follow directly, and the CA file lets the runner
    // accept the loopback server's certificate.
    const std::string options = "--base-url " + server.base_url() + " --ca-file " +
                                ql_test::test_certificates().ca_file.string() + " --timeout 60 ";
    // The single quotes keep the JSON one shell word.
    const RunnerOutput full = qlrun(options + "check_updates '{\"fullVerify\":true}'");
    ASSERT_EQ(full.status, 0);
    EXPECT_TRUE(logged(full, "[app_lib::commands][INFO] check_updates start: env=prod base_url=" +
                                 server.base_url() + " os=linux full_verify=Some(true)"));
    // One progress event per manifest file, so three events for the three files.
    const auto events = starting_with(full, "event verify-progress ");
    EXPECT_EQ(events, (std::vector<std::string>{R"({"done":1,"total":3})", R"({"done":2,"total":3})",
                                                R"({"done":3,"total":3})"}));
    const auto answers = starting_with(full, "ok ");
    ASSERT_EQ(answers.size(), 1U);
    const json answer = json::parse(answers[0]);
    EXPECT_EQ(answer["local_version"], nullptr);
    EXPECT_EQ(answer["remote_version"], "1.4.2");
    // Only the altered file is listed, with the size and digest of the release's bytes rather than
    // the installed ones.
    EXPECT_EQ(answer["files_to_download"],
              json::parse(R"([{"path":"Maps/Hills.pak","size":300,"sha256":")" +
                          app_lib::sys::sha256_hex(std::string(300, 'h')) + R"("}])"));
    EXPECT_EQ(answer["manifest_paths"], json::parse(R"(["Quarvelin.sh","Maps/Town.pak","Maps/Hills.pak"])"));

    // Repaired, the next check syncs the version; the one after takes the quick path.
    install.put("Maps/Hills.pak", std::string(300, 'h'));
    ASSERT_EQ(qlrun(options + "check_updates '{}'").status, 0);
    // A null fullVerify is read as absent (None), so the quick path emits no events. The version
    // synced by the run before now shows as local_version.
    const RunnerOutput quick = qlrun(options + "check_updates '{\"fullVerify\":null}'");
    ASSERT_EQ(quick.status, 0);
    EXPECT_TRUE(logged(quick, "full_verify=None"));
    EXPECT_TRUE(starting_with(quick, "event ").empty());
    ASSERT_EQ(starting_with(quick, "ok ").size(), 1U);
    EXPECT_EQ(json::parse(starting_with(quick, "ok ")[0])["local_version"], "1.4.2");

    // An integer where a boolean or null is expected is refused, with a nonzero status and no
    // answer.
    const RunnerOutput refused = qlrun(options + "check_updates '{\"fullVerify\":1}'");
    EXPECT_NE(refused.status, 0);
    EXPECT_EQ(starting_with(refused, "ok ").size(), 0U);
}

// Arguments nested far deeper than the reader accepts are refused, not copied until the stack runs out.
TEST(QlrunArguments, DeeplyNestedArgumentsAreRefusedCleanly) {
    ql_test::TempDir dir;
    // Valid JSON nested 20000 levels deep, 40000 bytes in all.
    const std::string deep = std::string(20000, '[') + std::string(20000, ']');
    // The @ prefix passes each argument object by file. The deep value sits under theme, which
    // set_theme reads, and under extra, which get_os_platform does not.
    ql_test::write_file(dir.path() / "theme.json", R"({"theme":)" + deep + "}");
    ql_test::write_file(dir.path() / "extra.json", R"({"extra":)" + deep + "}");

    const RunnerOutput refused = qlrun("--timeout 60 set_theme @" + (dir.path() / "theme.json").string());
    // The refusal is a normal exit with code 1 and exactly one err line, not a crash.
    ASSERT_TRUE(WIFEXITED(refused.status));
    EXPECT_EQ(WEXITSTATUS(refused.status), 1);
    EXPECT_EQ(refused.lines,
              std::vector<std::string>{
                  R"(err "invalid args `theme` for command `set_theme`: recursion limit exceeded")"});

    // The same depth under a key that is never read is skipped, and the command answers normally.
    const RunnerOutput ignored =
        qlrun("--timeout 60 get_os_platform @" + (dir.path() / "extra.json").string());
    EXPECT_EQ(ignored.status, 0);
    EXPECT_EQ(ignored.lines, std::vector<std::string>{R"(ok "linux")"});
}

// What the lean reader refuses or skips, through the real dispatcher: a manifest whose sizes add up past
// 2^64 - 1, the same in start_download's files, a large value under a key nobody reads, a path too deep
// to open (also in start_download's files), entries that contradict each other, a key repeated, a name
// that leaves no room for its temporary name, a file listed below another one's temporary name.
TEST(QlrunManifestReader, OverflowingSizesAreRefusedAndUnknownValuesSkipped) {
    const std::string sha(64, 'a');
    // Builds one manifest entry. The size is pasted raw so it can be any number literal, and the
    // digest of 64 'a' characters has a valid length.
    auto entry = [&](const std::string& path, const std::string& size) {
        return R"({"path":")" + path + R"(","size":)" + size + R"(,"sha256":")" + sha + R"("})";
    };
    // The first size alone is 2^64 - 1, so adding the second entry's 1 overflows. This is why the
    // expected messages name integer `1`.
    const std::string overflowing =
        "[" + entry("a.pak", "18446744073709551615") + "," + entry("b.pak", "1") + "]";
    // 200001 zeros, about 400 KB, used only under the unread keys x and y.z.
    std::string zeros = "[0";
    for (int i = 0; i < 200000; ++i) {
        zeros += ",0";
    }
    zeros += "]";
    const std::string head = R"({"version":"2.0.0","generated_at":"g","hash":"h",)";
    std::string deep;
    // 50000 "a/" pieces make a 100000-byte path, the length the expected messages report against
    // the 4095-byte limit.
    for (int i = 0; i < 50000; ++i) {
        deep += "a/";
    }
    const std::string deep_manifest = head + R"("files":[)" + entry(deep, "1") + "]}";
    const std::string twice =
        head + R"("files":[)" + entry("Maps/Town.pak", "1") + "," + entry("Maps/Town.pak", "2") + "]}";
    const std::string file_and_folder =
        head + R"("files":[)" + entry("Quarvelin.sh", "1") + "," + entry("Quarvelin.sh/inner", "1") + "]}";
    // The file name is 251 + 4 = 255 bytes. Its temporary name is 3 bytes longer, as
    // Maps/town.pak's is Maps/town.dl.tmp below, giving 258, past the 255 allowed.
    const std::string long_path = "Maps/" + std::string(251, 'n') + ".pak";
    const std::string long_name = head + R"("files":[)" + entry(long_path, "1") + "]}";
    const std::string inside_temporary = head + R"("files":[)" + entry("Maps/town.pak", "1") + "," +
                                         entry("Maps/town.dl.tmp/inner.bin", "1") + "]}";
    // 100000 copies of the version field. The expected column 28 is the end of the second
    // "version" key, so the refusal comes at the first repeat.
    std::string repeated_key = "{";
    for (int i = 0; i < 100000; ++i) {
        repeated_key += R"("version":"2.0.0",)";
    }
    repeated_key += R"("generated_at":"g","hash":"h","files":[]})";
    // Faults are placed after the closing quotation mark of the last path named `path`.
    auto after_path = [](const std::string& body, const std::string& path) {
        // rfind picks the last match. Its 0-based index plus the quoted length is the 1-based
        // column of the closing quote on this one-line body: a body starting with "path":"x" gives
        // 10.
        const std::string quoted = R"("path":")" + path + "\"";
        return std::to_string(body.rfind(quoted) + quoted.size());
    };
    // Cases with an empty manifest go to start_download, and their refusals carry no line and
    // column, unlike the manifest parse errors.
    const struct {
        std::string manifest; // served as manifest.json; empty: start_download with `args`
        std::string args;
        std::string refusal; // the refusal's message; empty: the check answers one file to download
    } cases[] = {
        {head + R"("files":)" + overflowing + "}", "{}",
         "JSON parse error: invalid value: integer `1`, expected a size that keeps the total of all files "
         "within "
         "u64 at line 1 column 203"},
        {"", R"({"files":)" + overflowing + R"(,"manifestPaths":[],"version":"2.0.0"})",
         "invalid args `files` for command `start_download`: invalid value: integer `1`, expected a size "
         "that "
         "keeps the total of all files within u64"},
        {R"({"x":)" + zeros + R"(,"version":"2.0.0","generated_at":"g","hash":"h","files":[)" +
             entry("a.pak", "0") + R"(],"y":{"z":)" + zeros + "}}",
         "{}", ""},
        {deep_manifest, "{}",
         "JSON parse error: invalid length 100000, expected a path of at most 4095 bytes at line 1 column " +
             after_path(deep_manifest, deep)},
        {"", R"({"files":[)" + entry(deep, "1") + R"(],"manifestPaths":[],"version":"2.0.0"})",
         "invalid args `files` for command `start_download`: invalid length 100000, expected a path of at "
         "most 4095 bytes"},
        {twice, "{}",
         "JSON parse error: duplicate path `Maps/Town.pak` with a different size or digest at line 1 "
         "column " +
             after_path(twice, "Maps/Town.pak")},
        {file_and_folder, "{}",
         "JSON parse error: path `Quarvelin.sh` is both a file and a folder at line 1 column " +
             after_path(file_and_folder, "Quarvelin.sh/inner")},
        {repeated_key, "{}", "JSON parse error: duplicate field `version` at line 1 column 28"},
        {long_name, "{}",
         "JSON parse error: invalid length 258, expected the temporary name of path `" + long_path +
             "` to have at most 255 bytes at line 1 column " + after_path(long_name, long_path)},
        {inside_temporary, "{}",
         "JSON parse error: path `Maps/town.dl.tmp/inner.bin` needs the temporary name of `Maps/town.pak` as "
         "a folder at line 1 column " +
             after_path(inside_temporary, "Maps/town.dl.tmp/inner.bin")},
    };
    // Each case gets a fresh server and installation, so nothing carries over from one case to the
    // next.
    for (const auto& c : cases) {
        ql_test::TestServer server;
        server.route("/linux/version.txt", {.body = "2.0.0"});
        server.route("/linux/manifest.json", {.body = c.manifest});
        ql_test::Installation install;
        const std::string options = "--base-url " + server.base_url() + " --ca-file " +
                                    ql_test::test_certificates().ca_file.string() + " --timeout 60 ";
        const RunnerOutput run =
            qlrun(options + (c.manifest.empty() ? "start_download '" : "check_updates '") + c.args + "'");
        std::vector<std::string> answers;
        // Exactly one answer, ok or err, is expected among any events and log lines.
        std::copy_if(
            run.lines.begin(), run.lines.end(), std::back_inserter(answers),
            [](const std::string& line) { return line.starts_with("ok ") || line.starts_with("err "); });
        ASSERT_EQ(answers.size(), 1U) << c.args;
        if (c.refusal.empty()) {
            ASSERT_TRUE(answers[0].starts_with("ok ")) << answers[0];
            // substr(3) and substr(4) strip the "ok " and "err " prefixes.
            const json answer = json::parse(answers[0].substr(3));
            EXPECT_EQ(answer["files_to_download"].size(), 1U);
            EXPECT_EQ(answer["remote_version"], "2.0.0");
        } else {
            ASSERT_TRUE(answers[0].starts_with("err ")) << answers[0];
            const json refusal = json::parse(answers[0].substr(4));
            // A refusal may arrive as a plain string or as an object carrying message; either way,
            // only the message text is compared.
            EXPECT_EQ(refusal.is_object() ? refusal["message"] : refusal, c.refusal);
        }
    }
}

// Waiting for download-complete, a failed download ends the run at once, as a failure.
TEST(QlrunWaitFor, ADownloadErrorFailsTheRun) {
    // There is no Installation here: the guards point the install folder and HOME into the
    // temporary folder. The server has no routes, so gone.bin cannot be fetched.
    ql_test::TestServer server;
    ql_test::TempDir dir;
    ql_test::EnvGuard install("QUARVELIN_INSTALL_DIR", (dir.path() / "install").string());
    ql_test::EnvGuard home("HOME", (dir.path() / "home").string());
    const std::string args = R"({"files":[{"path":"gone.bin","size":1,"sha256":")" + std::string(64, 'a') +
                             R"("}],"manifestPaths":["gone.bin"],"version":"2.0.0"})";
    const RunnerOutput run = qlrun(
        "--base-url " + server.base_url() + " --ca-file " + ql_test::test_certificates().ca_file.string() +
        " --timeout 60 --wait-for download-complete start_download '" + args + "'");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    // start_download itself answers null, and the failure then arrives as an event. With
    // --wait-for, the run ends with code 1, and download-complete never comes.
    EXPECT_EQ(starting_with(run, "ok "), std::vector<std::string>{"null"});
    ASSERT_EQ(starting_with(run, "event download-error ").size(), 1U);
    EXPECT_TRUE(starting_with(run, "event download-complete").empty());
}

// The source names include a space and an empty file; the single quotes in the command keep each
// folder one shell word.
TEST(MakeRelease, PublishesAReleaseTheLauncherReads) {
    ql_test::TempDir source;
    ql_test::TempDir out;
    ql_test::write_file(source / "Quarvelin.sh", "#!/bin/sh\n");
    ql_test::write_file(source / "Maps/Town Square.pak", std::string(20000, 't'));
    ql_test::write_file(source / "Maps/A.pak", "");
    const std::string command = std::string(MAKE_RELEASE_PATH) + " --version 2.0.1 '" +
                                source.path().string() + "' '" + out.path().string() + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    // version.txt carries the version followed by a newline.
    EXPECT_EQ(ql_test::read_file(out / "version.txt"), "2.0.1\n");
    auto manifest = app_lib::manifest::parse_manifest(ql_test::read_file(out / "manifest.json"));
    ASSERT_TRUE(manifest.has_value()) << manifest.error().text;
    EXPECT_EQ(manifest->version, "2.0.1");
    std::vector<std::string> paths;
    for (const auto& entry : manifest->files) {
        paths.push_back(entry.path);
        // Each listed file is served from out/data under its manifest path, byte for byte the same
        // as the source file.
        const std::string served = ql_test::read_file(out.path() / "data" / entry.path);
        EXPECT_EQ(served, ql_test::read_file(source.path() / entry.path));
        EXPECT_EQ(entry.size, served.size());
        EXPECT_EQ(entry.sha256, app_lib::sys::sha256_hex(served));
    }
    // Paths come sorted by bytes, so the Maps/ paths precede Quarvelin.sh, and A precedes Town.
    EXPECT_EQ(paths, (std::vector<std::string>{"Maps/A.pak", "Maps/Town Square.pak", "Quarvelin.sh"}));

    // Served as it is, the release is what an empty installation must download.
    ql_test::TestServer server;
    server.route("/linux/version.txt", {.body = ql_test::read_file(out / "version.txt")});
    server.route("/linux/manifest.json", {.body = ql_test::read_file(out / "manifest.json")});
    ql_test::Installation install;
    const RunnerOutput run = qlrun("--base-url " + server.base_url() + " --ca-file " +
                                   ql_test::test_certificates().ca_file.string() + " check_updates '{}'");
    ASSERT_EQ(starting_with(run, "ok ").size(), 1U);
    const json answer = json::parse(starting_with(run, "ok ")[0]);
    EXPECT_EQ(answer["remote_version"], "2.0.1");
    // 20000 bytes of Town Square.pak, 10 of the script "#!/bin/sh\n" and 0 of A.pak.
    EXPECT_EQ(answer["total_bytes"], 20000 + 10);
    // The empty file counts too: all three files are missing from an empty installation.
    EXPECT_EQ(answer["files_to_download"].size(), 3U);
}

} // namespace
