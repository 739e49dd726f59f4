#pragma once

// A release served by the loopback server and an installation of it in a temporary install folder.

#include "manifest/manifest.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

#include <filesystem>
#include <map>
#include <string>

namespace ql_test {

class Release {
  public:
    explicit Release(TestServer& server) : m_server(server) {}

    // Adds a file to the release (manifest order is the order of calls).
    void file(const std::string& path, const std::string& content, bool upper_case_digest = false);
    // Serves version.txt and manifest.json for what was added.
    void publish(const std::string& version);

    const std::vector<app_lib::manifest::FileEntry>& entries() const { return m_entries; }
    const std::string& content(const std::string& path) const { return m_contents.at(path); }

  private:
    TestServer& m_server;
    std::vector<app_lib::manifest::FileEntry> m_entries;
    std::map<std::string, std::string> m_contents;
};

// HOME and QUARVELIN_INSTALL_DIR in temporary folders; the game folder and state.json inside them.
class Installation {
  public:
    Installation();
    std::filesystem::path game_dir() const { return m_install / "Game" / "data"; }
    std::filesystem::path state_file() const { return m_home / ".local/share/launcher/state.json"; }
    const std::filesystem::path& home() const { return m_home.path(); }
    const std::filesystem::path& install_dir() const { return m_install.path(); }
    // Writes every file of the release where it belongs.
    void install(const Release& release);
    void put(const std::string& path, const std::string& content);
    void record_version(const std::string& version,
                        const std::string& installed_at = "2025-01-01T00:00:00+00:00");

  private:
    TempDir m_home;
    TempDir m_install;
    EnvGuard m_env_home{"HOME", m_home.path().string()};
    EnvGuard m_env_xdg{"XDG_DATA_HOME", std::nullopt};
    EnvGuard m_env_install{"QUARVELIN_INSTALL_DIR", m_install.path().string()};
};

} // namespace ql_test
