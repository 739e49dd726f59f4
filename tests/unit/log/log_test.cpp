/*
 * Tests the launcher log: the line format on standard output and in the file, dropping of debug
 * and trace records, attaching to a folder, and size-based rotation with stamped and .bak names.
 * It also covers concurrent writers and how the log folder is chosen from HOME, XDG_DATA_HOME and
 * the account entry. Each file test runs in its own temporary folder, with the clock pinned to
 * STAMP through a ClockOverride. TearDown detaches, so every test attaches its own folder. Rotated
 * names are built from that clock, which is why ROTATED can be a constant.
 */
#include "platform/log/log.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace qlog = app_lib::log;
namespace fs = std::filesystem;
using ql_test::read_file;
using ql_test::write_file;

namespace {

using TimePoint = std::chrono::system_clock::time_point;
using namespace std::chrono_literals;

// 2025-01-02 03:04:05 UTC
constexpr auto STAMP = TimePoint{} + std::chrono::seconds{1735787045};
// STAMP's date and time joined by underscores and hyphens. Any rotation under the fixture clock
// lands on this name.
constexpr const char* ROTATED = "launcher_2025-01-02_03-04-05.log";
constexpr std::size_t MAX = qlog::MAX_FILE_SIZE;

// The file's bytes as written by a line "[2025-01-02][03:04:05][t][INFO] " + message + "\n".
const std::string PREFIX = "[2025-01-02][03:04:05][t][INFO] ";
// The inverse of PREFIX + message + line feed. PREFIX is 32 bytes, so a wanted length of 100 gives
// 100 - 32 - 1 = 67 'x' characters. The length must be at least 33, or the unsigned subtraction
// wraps.
std::string message_for_line_length(std::size_t length) {
    return std::string(length - PREFIX.size() - 1, 'x');
}

// Big files: on a mismatch say where, not the megabytes.
testing::AssertionResult same_text(const std::string& actual, const std::string& expected) {
    if (actual == expected) {
        return testing::AssertionSuccess();
    }
    // The comparison runs only to the shorter end. If one text is a prefix of the other, at is the
    // shorter length, and substr from there gives an empty tail for that side.
    const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const auto at = static_cast<std::size_t>(diff.first - actual.begin());
    return testing::AssertionFailure()
           << "sizes " << actual.size() << " and " << expected.size() << ", first difference at " << at
           << ": \"" << actual.substr(at, 60) << "\" vs \"" << expected.substr(at, 60) << "\"";
}

// Directory order is unspecified, so the names are sorted before comparing them with fixed lists.
// "launcher.log" sorts before ROTATED because '.' precedes '_'.
std::vector<std::string> file_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class LogFileTest : public testing::Test {
  protected:
    void TearDown() override { qlog::detach(); }
    fs::path folder() const { return m_dir / "logs"; }
    fs::path file() const { return folder() / "launcher.log"; }
    void attach() { ASSERT_TRUE(qlog::attach(folder()).has_value()); }

    ql_test::TempDir m_dir;
    // Pins every log timestamp in the fixture to STAMP. A test can layer its own ClockOverride on
    // top, as the format and concurrency tests do.
    qlog::ClockOverride m_clock{[] { return STAMP; }};
};

// ---------------------------------------------------------------------------------------------------------
// Line format

struct FormatCase {
    TimePoint when;
    qlog::Level level;
    const char* target;
    const char* message;
    const char* line;
};

// The rows cover, in turn: a long target and message, a plain case at a different date, a dropped
// fraction of a second with an empty message that still ends in a space, and braces and quotes
// that are written as they stand instead of being formatted.
const FormatCase FORMAT_CASES[] = {
    {STAMP, qlog::Level::Warn, "app_lib::retry",
     "fetch version.txt: attempt 1/3 failed (Network timeout), retrying in 1000ms",
     "[2025-01-02][03:04:05][app_lib::retry][WARN] fetch version.txt: attempt 1/3 failed (Network timeout), "
     "retrying in 1000ms\n"},
    {TimePoint{} + 946684800s, qlog::Level::Info, "app_lib::download", "a", // 2000-01-01 00:00:00
     "[2000-01-01][00:00:00][app_lib::download][INFO] a\n"},
    {TimePoint{} + 1767225599s + 999ms, qlog::Level::Error, "app_lib::updater::appimage",
     "", // fraction dropped
     "[2025-12-31][23:59:59][app_lib::updater::appimage][ERROR] \n"},
    {STAMP, qlog::Level::Info, "app_lib::launcher", "Jeu lancé: {} [\"x\"]",
     "[2025-01-02][03:04:05][app_lib::launcher][INFO] Jeu lancé: {} [\"x\"]\n"},
};

TEST_F(LogFileTest, LinesCarryUtcDateTimeTargetAndLevelOnBothOutputs) {
    attach();
    for (const auto& c : FORMAT_CASES) {
        qlog::ClockOverride clock([&] { return c.when; });
        // Only the bytes this write appends are compared, because earlier cases stay in the same
        // file.
        const auto before = fs::file_size(file());
        testing::internal::CaptureStdout();
        qlog::write(c.level, c.target, c.message);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.line);
        EXPECT_TRUE(same_text(read_file(file()).substr(before), c.line));
    }
}

TEST_F(LogFileTest, DebugAndTraceAreDropped) {
    attach();
    qlog::Capture capture;
    qlog::debug("t", "hidden {}", 1);
    qlog::write(qlog::Level::Trace, "t", "hidden");
    qlog::info("t", "shown {}", 2);
    EXPECT_TRUE(same_text(read_file(file()), PREFIX + "shown 2\n"));
    // Capture holds the record without a timestamp, as "[target][LEVEL] message". Like the file,
    // it receives nothing at debug or trace level.
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"[t][INFO] shown 2"});
}

TEST_F(LogFileTest, RecordsBeforeAttachAreDroppedButCaptured) {
    // Detached explicitly, so no file is attached when the warning is written. Standard output
    // stays empty, but Capture still sees the record.
    qlog::detach();
    qlog::Capture capture;
    testing::internal::CaptureStdout();
    qlog::warn("app_lib::commands", "early {}", "record");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"[app_lib::commands][WARN] early record"});

    // Attaching later does not replay the early record: the file holds only the line written after
    // attach.
    attach();
    qlog::error("t", "late");
    EXPECT_TRUE(same_text(read_file(file()), "[2025-01-02][03:04:05][t][ERROR] late\n"));
}

// ---------------------------------------------------------------------------------------------------------
// Attaching: folder, file and its mode

TEST_F(LogFileTest, AttachCreatesTheFolderWithParentsAndTheFileWithModeLessUmask) {
    // Each mask is set only around attach and restored at once. The file mode must equal 0666 with
    // the mask bits cleared, for example 0644 under 022 and 0600 under 077. Each mask gets its own
    // nested folder, so every attach creates its parents and file from scratch.
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        const fs::path nested = m_dir / ("m" + std::to_string(mask)) / "com.example.app" / "logs";
        const mode_t old = ::umask(mask);
        const auto attached = qlog::attach(nested);
        ::umask(old);
        ASSERT_TRUE(attached.has_value()) << attached.error();
        struct stat info {};
        ASSERT_EQ(::stat((nested / "launcher.log").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    }
}

TEST_F(LogFileTest, AttachAnswersWhyTheFolderOrFileCannotBeMade) {
    write_file(m_dir / "plain", "x");
    fs::create_directories(m_dir / "dir-as-file" / "launcher.log");
    // In the first path the parent is a plain file, so the folder cannot be made. In the second,
    // launcher.log already exists as a folder. Either way the error text must contain the path
    // given.
    for (const fs::path& bad : {m_dir / "plain" / "logs", m_dir / "dir-as-file"}) {
        const auto attached = qlog::attach(bad);
        ASSERT_FALSE(attached.has_value()) << bad;
        EXPECT_NE(attached.error().find(bad.string()), std::string::npos) << attached.error();
    }
}

// ---------------------------------------------------------------------------------------------------------
// Rotation

struct StartCase {
    std::size_t existing; // bytes in launcher.log before attaching
    bool rotated;         // moved aside before the first line
};

TEST_F(LogFileTest, AFileOfTheLimitOrMoreIsMovedAsideAtStart) {
    // The start-up check is inclusive: a file of exactly MAX bytes, or more, is moved aside, while
    // one byte less is kept and appended to.
    const StartCase cases[] = {{MAX, true}, {MAX + 5, true}, {MAX - 1, false}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.existing);
        // Each case starts from a fresh folder holding only the prepared launcher.log. Detaching
        // first makes attach read that file's size anew.
        qlog::detach();
        fs::remove_all(folder());
        fs::create_directories(folder());
        const std::string old(c.existing, 'o');
        write_file(file(), old);
        attach();
        if (c.rotated) {
            EXPECT_EQ(file_names(folder()), (std::vector<std::string>{"launcher.log", ROTATED}));
            EXPECT_TRUE(same_text(read_file(folder() / ROTATED), old));
            // After a rotation at start, the new file exists but stays empty until the first line.
            EXPECT_EQ(fs::file_size(file()), 0U);
            qlog::info("t", "first");
            EXPECT_TRUE(same_text(read_file(file()), PREFIX + "first\n"));
        } else {
            EXPECT_EQ(file_names(folder()), std::vector<std::string>{"launcher.log"});
            EXPECT_TRUE(same_text(read_file(file()), old));
        }
    }
}

struct WriteCase {
    std::size_t existing;
    std::size_t line; // bytes of the next line, line feed included
    bool rotated;
};

TEST_F(LogFileTest, ALineThatWouldPassTheLimitStartsANewFile) {
    // These cases put the limit at 2,000,000 bytes. 1,999,990 + 100 = 2,000,090 rotates first;
    // 1,999,900 + 100 lands on 2,000,000 exactly and is appended. A line longer than the limit is
    // never split: an empty file takes it whole, and a non-empty one is rotated first.
    const WriteCase cases[] = {
        {1'999'990, 100, true},    // would pass the limit: rotate first
        {1'999'900, 100, false},   // reaches the limit exactly: still fits
        {1'999'899, 102, true},    // one byte over
        {0, MAX + 100'000, false}, // an empty file takes a huge line whole
        {1, MAX, true},            // a non-empty one does not
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.existing << " + " << c.line);
        qlog::detach();
        fs::remove_all(folder());
        fs::create_directories(folder());
        const std::string old(c.existing, 'o');
        write_file(file(), old);
        attach();
        const std::string message = message_for_line_length(c.line);
        qlog::info("t", "{}", message);
        const std::string line = PREFIX + message + "\n";
        // Guards the helper: if the line were not exactly the length the row names, the boundary
        // would be tested at the wrong byte.
        ASSERT_EQ(line.size(), c.line);
        if (c.rotated) {
            EXPECT_TRUE(same_text(read_file(folder() / ROTATED), old));
            EXPECT_TRUE(same_text(read_file(file()), line));
        } else {
            EXPECT_EQ(file_names(folder()), std::vector<std::string>{"launcher.log"});
            EXPECT_TRUE(same_text(read_file(file()), old + line));
        }
    }
}

TEST_F(LogFileTest, AnOversizedFileIsRotatedByTheNextLine) {
    attach();
    // A line of MAX + 10 bytes goes whole into the empty file and leaves it over the limit. The
    // next line, however short, then rotates it.
    const std::string huge = message_for_line_length(MAX + 10);
    qlog::info("t", "{}", huge);
    EXPECT_EQ(fs::file_size(file()), MAX + 10);
    qlog::info("t", "next");
    EXPECT_TRUE(same_text(read_file(folder() / ROTATED), PREFIX + huge + "\n"));
    EXPECT_TRUE(same_text(read_file(file()), PREFIX + "next\n"));
}

// Three rotations share one second. The first, at attach, takes ROTATED. The second finds that
// name taken and uses ROTATED.bak. The third overwrites .bak, so the content holding line b is
// gone, while ROTATED keeps the first file.
TEST_F(LogFileTest, RotationsWithinOneSecondUseBakAndTheThirdReplacesIt) {
    fs::create_directories(folder());
    write_file(file(), std::string(MAX, 'a')); // first rotation, at start
    attach();
    // Each line is MAX + 1 bytes long, so it fills a fresh file by itself and forces a rotation
    // before the following line.
    const std::string b = message_for_line_length(MAX) + "b";
    const std::string c = message_for_line_length(MAX) + "c";
    qlog::info("t", "{}", b); // fills the new file on its own
    qlog::info("t", "{}", c); // second rotation: the name is taken, so ".bak"
    EXPECT_EQ(file_names(folder()),
              (std::vector<std::string>{"launcher.log", ROTATED, std::string(ROTATED) + ".bak"}));
    EXPECT_TRUE(same_text(read_file(folder() / ROTATED), std::string(MAX, 'a')));
    EXPECT_TRUE(same_text(read_file(folder() / (std::string(ROTATED) + ".bak")), PREFIX + b + "\n"));

    qlog::info("t", "d"); // third rotation in the same second
    EXPECT_EQ(file_names(folder()),
              (std::vector<std::string>{"launcher.log", ROTATED, std::string(ROTATED) + ".bak"}));
    EXPECT_TRUE(same_text(read_file(folder() / (std::string(ROTATED) + ".bak")), PREFIX + c + "\n"));
    EXPECT_TRUE(same_text(read_file(file()), PREFIX + "d\n"));
}

TEST_F(LogFileTest, ALogFileRemovedUnderneathIsCreatedAgain) {
    attach();
    qlog::info("t", "{}", message_for_line_length(MAX));
    // The file is deleted while attached and already at the limit. The next write must still
    // succeed, leaving launcher.log with only that line.
    fs::remove(file());
    qlog::info("t", "after");
    EXPECT_TRUE(same_text(read_file(file()), PREFIX + "after\n"));
}

TEST_F(LogFileTest, ConcurrentRecordsStayWholeAndNoneIsLost) {
    std::atomic<long> tick{0};
    // Each clock reading moves one second on, so rotations in this run get different stamped
    // names. Under one fixed second, a third rotation would overwrite .bak and lose lines.
    qlog::ClockOverride clock([&] { return STAMP + std::chrono::seconds{tick++}; });
    attach();
    constexpr int THREADS = 4;
    // 4 threads × 1300 lines of more than 1,000 bytes each is over 5.2 million bytes. At the
    // 2,000,000-byte limit that needs at least three files, which EXPECT_GE checks.
    constexpr int LINES = 1300;
    const std::string body(1000, 'z');
    std::vector<std::thread> threads;
    testing::internal::CaptureStdout();
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < LINES; ++i) {
                qlog::info("app_lib::download", "{} {} {}", t, i, body);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const std::string out = testing::internal::GetCapturedStdout();

    // The timestamps vary with the ticking clock, so only their shape is matched. The numbers
    // after the level are the thread and line indices.
    const std::regex prefix(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[app_lib::download\]\[INFO\] \d \d+ )");
    std::size_t files = 0;
    std::string all_files;
    for (const auto& name : file_names(folder())) {
        const std::string text = read_file(folder() / name);
        EXPECT_LE(text.size(), MAX) << name;
        all_files += text;
        ++files;
    }
    EXPECT_GE(files, 3U);
    // Every record goes to both outputs, so the total bytes across all files must equal the bytes
    // on standard output. A torn or interleaved line would then fail the per-line checks below.
    EXPECT_EQ(all_files.size(), out.size());
    std::istringstream lines(all_files);
    std::string line;
    std::set<std::string> seen;
    while (std::getline(lines, line)) {
        ASSERT_TRUE(line.ends_with(body)) << line.substr(0, 80);
        const std::string head = line.substr(0, line.size() - body.size());
        ASSERT_TRUE(std::regex_match(head, prefix)) << head;
        // The key is "t i " after "] ", unique to each thread and line, so 5,200 distinct keys
        // means every record arrived.
        seen.insert(head.substr(head.find("] ") + 2));
    }
    EXPECT_EQ(seen.size(), std::size_t{THREADS} * LINES);
}

// ---------------------------------------------------------------------------------------------------------
// The log folder

struct FolderCase {
    std::optional<std::string> home;
    std::optional<std::string> xdg;
    std::optional<std::string> account;
    std::optional<std::string> folder;
};

// The rows show these rules. A non-empty XDG_DATA_HOME counts only if it is absolute; otherwise
// HOME's .local/share is used, with a trailing slash dropped. A set, non-empty HOME wins over the
// account entry. An unset or empty HOME falls back to the account entry. With no home at all there
// is no folder, even when XDG_DATA_HOME is absolute.
const FolderCase FOLDER_CASES[] = {
    {"/home/ann", std::nullopt, "/home/acct", "/home/ann/.local/share/com.example.app/logs"},
    {"/home/ann/", std::nullopt, std::nullopt, "/home/ann/.local/share/com.example.app/logs"},
    {"/home/ann", "/srv/xdg", std::nullopt, "/srv/xdg/com.example.app/logs"},
    {"/home/ann", "", std::nullopt, "/home/ann/.local/share/com.example.app/logs"},
    {"/home/ann", "share", std::nullopt, "/home/ann/.local/share/com.example.app/logs"},
    {std::nullopt, std::nullopt, "/home/acct", "/home/acct/.local/share/com.example.app/logs"},
    {"", "/srv/xdg", "/home/acct", "/srv/xdg/com.example.app/logs"},
    {std::nullopt, "/srv/xdg", std::nullopt, std::nullopt},
    {"", std::nullopt, std::nullopt, std::nullopt},
};

TEST(LogFolderTest, FollowsTheDataHomeRules) {
    for (const auto& c : FOLDER_CASES) {
        SCOPED_TRACE(testing::Message() << "HOME=" << c.home.value_or("<unset>")
                                        << " XDG_DATA_HOME=" << c.xdg.value_or("<unset>"));
        ql_test::EnvGuard home("HOME", c.home);
        ql_test::EnvGuard xdg("XDG_DATA_HOME", c.xdg);
        // Replaces the account-entry lookup, so the table does not depend on the user running the
        // test.
        const auto account = [&]() -> std::optional<fs::path> {
            if (c.account) {
                return fs::path(*c.account);
            }
            return std::nullopt;
        };
        const auto folder = qlog::log_folder("com.example.app", account);
        ASSERT_EQ(folder.has_value(), c.folder.has_value());
        if (folder) {
            EXPECT_EQ(folder->string(), *c.folder);
        }
    }
}

TEST(LogFolderTest, WithoutHomeTheAccountEntryIsAsked) {
    ql_test::EnvGuard home("HOME", std::nullopt);
    ql_test::EnvGuard xdg("XDG_DATA_HOME", std::nullopt);
    // Checks against the real account entry, so the test holds whether or not the running user has
    // one.
    const auto entry = qlog::account_home();
    const auto folder = qlog::log_folder("com.example.app");
    ASSERT_EQ(folder.has_value(), entry.has_value());
    if (entry) {
        EXPECT_EQ(*folder, *entry / ".local/share/com.example.app/logs");
    }
}

} // namespace
