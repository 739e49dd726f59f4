#pragma once

// A '/'-separated path below the game folder (a manifest path, or one the orphan walk found), read the
// one way every module reads it: which of its pieces carry a name, and its plain form. A piece that
// carries none is dropped, never resolved, so a path can never name anything outside the game folder.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::paths {

// The pieces between '/', in order, empty ones included: "a//b/" reads "a", "", "b", "".
class PieceReader {
  public:
    explicit PieceReader(std::string_view path) : m_path(path) {}
    // The next piece, or nothing once every piece was read.
    std::optional<std::string_view> next() {
        if (m_start > m_path.size()) {
            return std::nullopt;
        }
        const std::size_t end = std::min(m_path.find('/', m_start), m_path.size());
        const std::string_view piece = m_path.substr(m_start, end - m_start);
        m_start = end + 1;
        return piece;
    }

  private:
    std::string_view m_path;
    std::size_t m_start = 0;
};

// Every piece, as PieceReader reads them.
std::vector<std::string_view> split(std::string_view path);

// Whether a piece carries a name: not empty, not "." or "..", and holding no '\\' or ':' (Windows
// separators and drive letters).
bool is_name_piece(std::string_view piece);

// The pieces that carry a name: the folders, then the file name. `name` is empty when none does.
struct Pieces {
    std::vector<std::string_view> folders;
    std::string_view name;
};
Pieces split_pieces(std::string_view path);
// The last piece that carries a name (split_pieces(path).name, without the folders).
std::string_view file_name(std::string_view path);

// The pieces that carry a name joined by '/': two paths name the same file exactly when their plain
// forms agree ("./a//b/" and "../a/b" are "a/b"), and a file found below the game folder has its
// relative path as its plain form.
std::string plain_form(std::string_view path);
// Whether the path is its own plain form, as most are: then it serves as its key without a copy.
bool is_plain(std::string_view path);

} // namespace app_lib::paths
