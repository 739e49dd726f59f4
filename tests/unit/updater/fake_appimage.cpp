// Stands in for a launcher AppImage in the self-update tests: records how it was started in
// "<argument zero>.record" and exits.

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

extern char** environ; // NOLINT(readability-redundant-declaration)

int main(int argc, char** argv) {
    // With an empty argument list there is no argv[0] to name the record after, so the program
    // exits with 2.
    if (argc < 1) {
        return 2;
    }
    std::string record = std::string(argv[0]) + ".record";
    std::string partial = record + ".partial";
    {
        std::ofstream out(partial, std::ios::binary);
        char cwd[4096];
        out << "cwd " << (getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?") << '\n';
        for (int i = 1; i < argc; ++i) {
            out << "arg " << argv[i] << '\n';
        }
        for (char** var = environ; *var != nullptr; ++var) {
            out << "env " << *var << '\n';
        }
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigBlk:", 0) == 0) {
                // Offset 7 is the length of "SigBlk:" and "SigIgn:"; the mask starts at the first
                // character after the blanks that follow.
                out << "sigblk " << line.substr(line.find_first_not_of(" \t", 7)) << '\n';
            }
            if (line.rfind("SigIgn:", 0) == 0) {
                out << "sigign " << line.substr(line.find_first_not_of(" \t", 7)) << '\n';
            }
        }
    }
    // Writing to .partial and renaming last means a reader never finds a half-written .record;
    // exit code 1 reports a failed rename.
    return std::rename(partial.c_str(), record.c_str()) == 0 ? 0 : 1;
}
