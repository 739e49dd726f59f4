#pragma once

// The per-user data folder, the install folder and the paths of our two files. Everything is worked
// out again from the environment at each call; nothing here touches the disk.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::settings {

// A joined with B: B when A is empty, A + B when A ends with '/', else A + '/' + B.
std::filesystem::path join_path(const std::filesystem::path& a, std::string_view b);

// "launcher" in the per-user data home ($XDG_DATA_HOME when absolute, else ~/.local/share); absent when
// no home folder is found ($HOME when set and not empty, else the user's account entry).
std::optional<std::filesystem::path> data_dir();

// $QUARVELIN_INSTALL_DIR when set and valid UTF-8 (even empty), else data_dir(), else ".".
std::filesystem::path install_dir();

// install_dir()/Game/data: the game's files and its launch script.
std::filesystem::path game_dir();

// Where a file of ours lives: data_dir()/name, or install_dir()/name without a home folder. settings.json
// and state.json share this rule so that they always lie side by side.
std::filesystem::path data_file_path(std::string_view name);

std::filesystem::path settings_path();

// While alive, the account database answers `home` (nullopt: no usable entry) to data_dir().
class AccountHomeOverride {
  public:
    explicit AccountHomeOverride(std::optional<std::string> home);
    ~AccountHomeOverride();
    AccountHomeOverride(const AccountHomeOverride&) = delete;
    AccountHomeOverride& operator=(const AccountHomeOverride&) = delete;
};

} // namespace app_lib::settings
