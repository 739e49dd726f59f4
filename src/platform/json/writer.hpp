#pragma once

// JSON writers: compact (answers, event payloads) and two-space pretty (the local files), keys in
// insertion order, and the shortest number text that reads back as the same float.
//
//   json::Ordered o;                 // keys stay in the order they were set; floats are 32-bit
//   o["enabled"] = true;
//   o["volume"] = 0.35f;
//   json::to_compact(o)              // {"enabled":true,"volume":0.35}
//   json::to_pretty(o)               // "{\n  \"enabled\": true,\n  \"volume\": 0.35\n}" (no final line
//   break)
//
// Strings: quotation mark and backslash escaped, \b \f \n \r \t, other controls as \u00xx, everything
// else (non-ASCII, '/') as it is; bytes that are not UTF-8 become U+FFFD. Non-finite floats are null.
// Empty arrays and objects are written [] and {} on their key's line.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace app_lib::json {

// An insertion-ordered JSON value whose floats are 32-bit: use it for anything holding an f32.
using Ordered = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t,
                                     std::uint64_t, float>;

[[nodiscard]] std::string to_compact(const Ordered& value);
[[nodiscard]] std::string to_compact(const nlohmann::ordered_json& value);
[[nodiscard]] std::string to_compact(const nlohmann::json& value);
[[nodiscard]] std::string to_pretty(const Ordered& value);
[[nodiscard]] std::string to_pretty(const nlohmann::ordered_json& value);
[[nodiscard]] std::string to_pretty(const nlohmann::json& value);

// A JSON string literal: "text" with the escapes above.
[[nodiscard]] std::string string_literal(std::string_view text);

// Compact JSON written piece by piece, without a tree, into one text allocated once at its exact size:
// for answers whose tree would cost many times their text (a list of a million entries).
//
//   std::string text = json::write_compact([&](json::CompactWriter& out) {
//       out.raw(R"({"name":)");
//       out.string(name);
//       out.raw("}");
//   });
//
// `write` runs twice, to count and then to write, and must write the same both times.
class CompactWriter {
  public:
    void raw(std::string_view text);    // punctuation and keys, as they stand
    void string(std::string_view text); // a string literal, as string_literal writes it
    void number(std::uint64_t value);
    void boolean(bool value);
    void null();

  private:
    friend std::string write_compact(const std::function<void(CompactWriter&)>& write);
    explicit CompactWriter(std::string* out) : m_out(out) {}
    std::string* m_out; // nullptr while counting
    std::size_t m_size = 0;
};
[[nodiscard]] std::string write_compact(const std::function<void(CompactWriter&)>& write);

// Shortest decimal that reads back as the same float (finite values only):
// - a negative value starts with '-'; zero is 0.0;
// - decimal exponent -6 to 12: plain, always with a point and a digit after it (1.0, 0.35, 0.000001);
// - otherwise the digits with one before the point, 'e', a sign and the exponent (1e-7, 2.5e+13).
[[nodiscard]] std::string format_f32(float value);
[[nodiscard]] std::string format_f64(double value);

} // namespace app_lib::json
