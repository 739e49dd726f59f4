// qlrun: drives the launcher's real command dispatcher without a window.
//
//   qlrun [--base-url URL] [--ca-file FILE] [--wait-for NAME[,NAME...]] [--timeout SECONDS] COMMAND
//   [ARGS_JSON]
//         [--large-file-threshold BYTES]   (tests: files from this size take the gathered path)
//         [--lock-fails-with ERRNO]        (tests: locking the game folder fails with this error number)
//         [--skip-retry-pauses]            (tests: the retry policy's pauses of a second or more pass at
//         once)
//   qlrun [--base-url URL] [--ca-file FILE] [--timeout SECONDS] --script FILE
//
// ARGS_JSON may be "@FILE" to read the arguments from a file (a long file list does not fit on a
// command line).
//
// Prints "ok <answer>" or "err <rejection>" per call, "event <name> <payload>" per event and "exit <status>"
// when an exit request ends the run. A call that schedules an exit request (a successful
// install_launcher_update) is waited for until that request arrives. A download-error event ends any wait
// and fails the run; so does a rejected call: a wait right after it (--wait-for, or a script's next line)
// ends the run at once. Exit status: 0 when every call answered ok, 1 otherwise, 124 on time-out, or the
// status of an exit request.

#include "commands/app_state.hpp"
#include "config/endpoint.hpp"
#include "files/install_lock.hpp"
#include "files/transfer.hpp"
#include "lib/invoke_handler.hpp"
#include "platform/json/writer.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/memory.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sys/file_size_signal.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace app_lib;
using Clock = std::chrono::steady_clock;

// Everything printed goes through here so lines never interleave.
class Console {
  public:
    // `lead` and `text` go out one after the other: a long answer is printed as it is, not copied.
    void line(std::string_view lead, std::string_view text = {}) {
        std::lock_guard lock(m_mutex);
        std::fwrite(lead.data(), 1, lead.size(), stdout);
        if (!text.empty()) { // an empty view may hold no pointer at all
            std::fwrite(text.data(), 1, text.size(), stdout);
        }
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

  private:
    std::mutex m_mutex;
};

Console g_console;

// Shared by the emitter, the responders and the exit requester; the main thread waits on it.
struct Board {
    std::mutex mutex;
    std::condition_variable changed;
    // How many of each event have not been waited for yet (a full verification sends one per file).
    std::map<std::string, std::size_t, std::less<>> events_seen;
    bool download_failed = false;
    bool exit_scheduled = false;
    std::optional<int> exit_status;
};

// The event a download ends with when it fails; nothing that was waited for will come after it.
constexpr std::string_view DOWNLOAD_ERROR = "download-error";

Board g_board;

class PrintingEmitter final : public bridge::Emitter {
  public:
    void emit(std::string_view event, std::string payload_json) override {
        g_console.line("event " + std::string(event) + " ", payload_json);
        std::lock_guard lock(g_board.mutex);
        auto seen = g_board.events_seen.find(event);
        if (seen == g_board.events_seen.end()) {
            seen = g_board.events_seen.emplace(std::string(event), 0).first;
        }
        ++seen->second;
        g_board.download_failed = g_board.download_failed || event == DOWNLOAD_ERROR;
        g_board.changed.notify_all();
    }
};

class PrintingResponder final : public bridge::Responder {
  public:
    void resolve(std::string answer_json) override { finish(true, "ok ", answer_json); }
    void reject(nlohmann::json value) override { finish(false, "err ", json::to_compact(value)); }

    bool wait_until(Clock::time_point deadline) {
        std::unique_lock lock(g_board.mutex);
        return g_board.changed.wait_until(lock, deadline, [this] { return m_done || g_board.exit_status; });
    }
    bool done() {
        std::lock_guard lock(g_board.mutex);
        return m_done;
    }
    bool succeeded() {
        std::lock_guard lock(g_board.mutex);
        return m_ok;
    }

  private:
    void finish(bool ok, std::string_view lead, const std::string& text) {
        g_console.line(lead, text);
        std::lock_guard lock(g_board.mutex);
        if (m_done) {
            std::fprintf(stderr, "qlrun: a call was settled twice\n");
            std::abort();
        }
        m_done = true;
        m_ok = ok;
        g_board.changed.notify_all();
    }
    bool m_done = false;
    bool m_ok = false;
};

// Opening a URL headless only reports what would be opened.
class PrintingOpener final : public bridge::UrlOpener {
  public:
    std::string open(const std::string& url) override {
        g_console.line("open " + url);
        return "";
    }
};

class BoardExit final : public bridge::ExitRequester {
  public:
    void request_exit(int status) override {
        std::lock_guard lock(g_board.mutex);
        g_board.exit_status = status;
        g_board.changed.notify_all();
    }
    void exit_scheduled() override {
        std::lock_guard lock(g_board.mutex);
        g_board.exit_scheduled = true;
    }
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: qlrun [--base-url URL] [--ca-file FILE] [--log-folder DIR] [--wait-for NAMES] "
                 "[--timeout SECONDS] COMMAND [ARGS_JSON]\n       qlrun [...] --script FILE\n");
    std::exit(2);
}

// The whole text as a decimal number, or the usage line (not `terminate`, as std::stoi would end it).
template <class T> T number_option(const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [stopped, err] = std::from_chars(text.data(), end, value);
    if (text.empty() || err != std::errc() || stopped != end) {
        usage();
    }
    return value;
}

std::vector<std::string> split_names(const std::string& names) {
    std::vector<std::string> out;
    std::stringstream ss(names);
    std::string item;
    while (std::getline(ss, item, ',')) {
        if (!item.empty()) {
            out.push_back(item);
        }
    }
    return out;
}

[[noreturn]] void finish(int status) {
    std::fflush(stdout);
    // Background tasks may still run; leave without waiting for them, as the launcher does.
    std::_Exit(status);
}

void check_exit_request() {
    std::unique_lock lock(g_board.mutex);
    if (g_board.exit_status) {
        const int status = *g_board.exit_status;
        lock.unlock();
        g_console.line("exit " + std::to_string(status));
        finish(status);
    }
}

struct Runner {
    lib::AppContext& app;
    Clock::time_point deadline;
    bool all_ok = true;
    bool last_call_rejected = false;

    void call(const std::string& command, std::string args_text) {
        if (args_text.starts_with('@')) {
            std::ifstream in(args_text.substr(1), std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "qlrun: cannot read %s\n", args_text.c_str() + 1);
                finish(2);
            }
            args_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        auto responder = std::make_shared<PrintingResponder>();
        // From the text: a long list argument is read from it lean, never parsed into a tree.
        if (args_text.empty()) {
            args_text = "{}";
        }
        auto call = lib::call_from_text(command, std::move(args_text), responder);
        if (!call) {
            std::fprintf(stderr, "qlrun: arguments are not JSON: %s\n", args_text.c_str());
            finish(2);
        }
        if (!lib::invoke_handler(app, std::move(*call))) {
            responder->reject(lib::command_not_found(command));
        }
        while (!responder->done()) {
            if (!responder->wait_until(deadline)) {
                timeout();
            }
            check_exit_request();
        }
        last_call_rejected = !responder->succeeded();
        all_ok = all_ok && !last_call_rejected;
    }

    // Waits until one of `names` has been emitted (counting events seen since the start).
    void wait_for(const std::vector<std::string>& names) {
        // What a rejected call would have started never began: nothing is coming.
        if (last_call_rejected) {
            finish(1);
        }
        std::unique_lock lock(g_board.mutex);
        auto seen = [&] {
            for (const auto& n : names) {
                if (auto it = g_board.events_seen.find(n);
                    it != g_board.events_seen.end() && it->second > 0) {
                    return true;
                }
            }
            return g_board.download_failed || g_board.exit_status.has_value();
        };
        if (!g_board.changed.wait_until(lock, deadline, seen)) {
            lock.unlock();
            timeout();
        }
        for (const auto& n : names) {
            auto it = g_board.events_seen.find(n);
            if (it != g_board.events_seen.end() && it->second > 0) {
                --it->second;
                break;
            }
        }
        all_ok = all_ok && !g_board.download_failed;
        lock.unlock();
        check_exit_request();
    }

    // An exit request that a call scheduled arrives after its answer; the run ends with it.
    void wait_for_scheduled_exit() {
        std::unique_lock lock(g_board.mutex);
        if (!g_board.changed.wait_until(lock, deadline,
                                        [] { return !g_board.exit_scheduled || g_board.exit_status; })) {
            lock.unlock();
            timeout();
        }
        lock.unlock();
        check_exit_request();
    }

    [[noreturn]] void timeout() {
        std::fprintf(stderr, "qlrun: timed out\n");
        finish(124);
    }
};

void run_script(Runner& runner, const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "qlrun: cannot read %s\n", path.c_str());
        finish(2);
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb.empty() || verb[0] == '#') {
            continue;
        }
        std::string rest;
        std::getline(words, rest);
        rest.erase(0, rest.find_first_not_of(" \t"));
        if (verb == "call") {
            auto space = rest.find(' ');
            runner.call(rest.substr(0, space), space == std::string::npos ? "" : rest.substr(space + 1));
        } else if (verb == "wait") {
            runner.wait_for(split_names(rest));
        } else if (verb == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(rest)));
            check_exit_request();
        } else {
            std::fprintf(stderr, "qlrun: unknown script line: %s\n", line.c_str());
            finish(2);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    // As in the launcher: a write past a file-size limit fails with EFBIG instead of killing the run.
    sys::catch_file_size_signal();
    runtime::bound_malloc_arenas();
    std::vector<std::string> positional;
    std::vector<std::string> wait_names;
    std::optional<std::string> script;
    std::optional<std::string> log_folder; // the launcher's launcher.log there too, beside standard output
    double timeout_seconds = 600;
    std::optional<runtime::SleepOverride> skipped_pauses;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
            }
            return argv[++i];
        };
        if (arg == "--base-url") {
            config::override_base_url(value());
        } else if (arg == "--ca-file") {
            config::override_ca_file(value());
        } else if (arg == "--log-folder") {
            log_folder = value();
        } else if (arg == "--large-file-threshold") {
            files::override_large_file_threshold(number_option<std::uint64_t>(value()));
        } else if (arg == "--lock-fails-with") {
            const int err = number_option<int>(value());
            // EINTR has the lock tried again, for ever.
            if (err < 0 || err == EINTR) {
                usage();
            }
            files::override_lock_failure(err);
        } else if (arg == "--skip-retry-pauses") {
            skipped_pauses.emplace([](std::chrono::milliseconds) {}, std::chrono::seconds(1));
        } else if (arg == "--wait-for") {
            wait_names = split_names(value());
        } else if (arg == "--timeout") {
            timeout_seconds = number_option<double>(value());
            if (!(timeout_seconds > 0 && timeout_seconds < 1e9)) {
                usage();
            }
        } else if (arg == "--script") {
            script = value();
        } else if (arg == "--help" || arg == "-h") {
            usage();
        } else {
            positional.push_back(arg);
        }
    }
    if (script ? !positional.empty() : (positional.empty() || positional.size() > 2)) {
        usage();
    }

    if (!log_folder) {
        log::attach_stdout_only();
    } else if (auto attached = log::attach(*log_folder); !attached) {
        std::fprintf(stderr, "qlrun: %s\n", attached.error().c_str());
        finish(2);
    }
    commands::AppState state = commands::make_app_state();
    PrintingEmitter emitter;
    PrintingOpener opener;
    BoardExit exit_requester;
    lib::AppContext app{state, bridge::Shell{emitter, opener, exit_requester}};

    Runner runner{app,
                  Clock::now() + std::chrono::milliseconds(static_cast<long long>(timeout_seconds * 1000))};
    if (script) {
        run_script(runner, *script);
    } else {
        runner.call(positional[0], positional.size() > 1 ? positional[1] : "");
        if (!wait_names.empty()) {
            runner.wait_for(wait_names);
        }
    }
    runner.wait_for_scheduled_exit();
    finish(runner.all_ok ? 0 : 1);
}
