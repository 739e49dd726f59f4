#pragma once

// Reads what fake_appimage wrote about its own start ("<program>.record").

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ql_test {

struct FakeAppImageRecord {
    std::string cwd;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string sigblk; // the blocked-signal mask, as /proc shows it
    std::string sigign; // the ignored-signal mask, likewise
};

// Waits (bounded) for the started program to write its record.
inline std::optional<FakeAppImageRecord> wait_for_record(const std::filesystem::path& program) {
    auto path = program.string() + ".record";
    for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    FakeAppImageRecord r;
    std::string line;
    while (std::getline(in, line)) {
        auto space = line.find(' ');
        auto key = line.substr(0, space);
        auto value = line.substr(space + 1);
        if (key == "cwd") {
            r.cwd = value;
        } else if (key == "arg") {
            r.args.push_back(value);
        } else if (key == "env") {
            auto eq = value.find('=');
            r.env[value.substr(0, eq)] = value.substr(eq + 1);
        } else if (key == "sigblk") {
            r.sigblk = value;
        } else if (key == "sigign") {
            r.sigign = value;
        }
    }
    return r;
}

} // namespace ql_test
