/*
 * Turns nlohmann JSON trees and hand-built pieces into JSON text. `dump` starts the recursive
 * `write`, which lays out objects and arrays either compactly or indented by `indent` spaces per
 * depth. Strings go through `string_literal` and numbers through `write_number`, whose float text
 * comes from `format_shortest`. `escape` is shared by `string_literal` and
 * `CompactWriter::string`, so a tree and hand-built text escape strings the same way.
 * `write_compact` runs the caller's writer twice: first with no target, only counting bytes, then
 * into a string reserved at that count.
 */
#include "platform/json/writer.hpp"

#include "platform/text/utf8.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace app_lib::json {

namespace {

// Takes the scientific text from to_chars, splits it into sign, bare digits and decimal exponent,
// and then lays those out again. For example, 1234.5 gives "1.2345e+03", so the digits are "12345"
// and the exponent is 3, and the result is "1234.5".
template <class F> std::string format_shortest(F value) {
    std::array<char, 64> buf{};
    // Scientific form gives the shortest round-trip digits and their exponent: "-3.5e-01".
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    const std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
    std::string out;
    std::size_t i = 0;
    if (sci[0] == '-') {
        out += '-';
        i = 1;
    }
    const auto e = sci.find('e');
    std::string digits;
    for (std::size_t k = i; k < e; ++k) {
        if (sci[k] != '.') {
            digits += sci[k];
        }
    }
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    // Zero is tested after parsing, so negative zero keeps the '-' already added and becomes
    // "-0.0".
    if (value == 0) {
        return out + "0.0";
    }
    // This is the plain-notation window that the header documents: exponents -6 through 12.
    if (exponent >= -6 && exponent < 13) {
        if (exponent < 0) {
            out += "0.";
            // For 1.5e-3 the exponent is -3, so two zeros follow "0." before the digits "15",
            // which gives "0.0015".
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
            return out;
        }
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        // When every digit belongs before the point, the rest is padded with zeros and ".0" is
        // added so the text still reads as a float. For example, 100 gives digits "1" with whole
        // 3, so the result is "100.0".
        if (digits.size() <= whole) {
            out += digits;
            out.append(whole - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, whole);
            out += '.';
            out += digits.substr(whole);
        }
        return out;
    }
    // Outside the window there is one digit before the point, and the exponent has no leading
    // zeros. So 1e-7 becomes "1e-7" with no point, and 2.5e13 becomes "2.5e+13".
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    out += std::to_string(std::abs(exponent));
    return out;
}

// Unsigned is tested first so that values above the int64 range keep their digits. NaN and
// infinities become null. The value type's float member chooses between 32-bit and 64-bit
// formatting, so an Ordered float is written with its own shortest digits rather than the longer
// digits of its widened double.
template <class J> void write_number(const J& value, std::string& out) {
    if (value.is_number_unsigned()) {
        out += std::to_string(value.template get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        out += std::to_string(value.template get<std::int64_t>());
    } else {
        const auto f = value.template get<typename J::number_float_t>();
        if (!std::isfinite(f)) {
            out += "null";
        } else if constexpr (std::is_same_v<typename J::number_float_t, float>) {
            out += format_f32(f);
        } else {
            out += format_f64(f);
        }
    }
}

// `indent` < 0: compact.
template <class J> void write(const J& value, int indent, int depth, std::string& out) {
    // In compact mode this writes nothing. When pretty, it writes a line break and `indent *
    // level` spaces: with indent 2 at level 1, that is two spaces.
    const auto newline = [&](int level) {
        if (indent >= 0) {
            out += '\n';
            out.append(static_cast<std::size_t>(indent * level), ' ');
        }
    };
    switch (value.type()) {
    // A comma goes before every member but the first. The closing brace goes on its own line at
    // the parent's depth, and an empty object stays "{}" on its key's line.
    case nlohmann::detail::value_t::object: {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        // Members come out in the container's own order: insertion order for ordered_map, key
        // order for nlohmann::json.
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) {
                out += ',';
            }
            first = false;
            newline(depth + 1);
            out += string_literal(it.key());
            out += indent >= 0 ? ": " : ":";
            write(it.value(), indent, depth + 1, out);
        }
        newline(depth);
        out += '}';
        return;
    }
    case nlohmann::detail::value_t::array: {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) {
                out += ',';
            }
            first = false;
            newline(depth + 1);
            write(item, indent, depth + 1, out);
        }
        newline(depth);
        out += ']';
        return;
    }
    case nlohmann::detail::value_t::string:
        out += string_literal(value.template get_ref<const std::string&>());
        return;
    case nlohmann::detail::value_t::boolean:
        out += value.template get<bool>() ? "true" : "false";
        return;
    case nlohmann::detail::value_t::number_integer:
    case nlohmann::detail::value_t::number_unsigned:
    case nlohmann::detail::value_t::number_float:
        write_number(value, out);
        return;
    // Any other value type, null included, is written as null.
    default:
        out += "null";
        return;
    }
}

// The text has no final line break in either mode.
template <class J> std::string dump(const J& value, int indent) {
    std::string out;
    write(value, indent, 0, out);
    return out;
}

} // namespace

namespace {

// The escaped text of a string literal without its quotation marks, handed to `put` in pieces.
template <class Put> void escape(std::string_view text, Put&& put) {
    // Each pass emits either one run of plain ASCII or exactly one decoded code point, or one
    // replacement for ill-formed bytes.
    for (std::size_t i = 0; i < text.size();) {
        // Printable ASCII, most of any text, goes out as it stands in one piece.
        std::size_t plain = i;
        // Bytes 0x80 and above fail this test whether char is signed or not, so all non-ASCII text
        // goes through decoding.
        while (plain < text.size() && text[plain] >= 0x20 && text[plain] < 0x7F && text[plain] != '"' &&
               text[plain] != '\\') {
            ++plain;
        }
        if (plain > i) {
            put(text.substr(i, plain - i));
            i = plain;
            continue;
        }
        const auto cp = text::decode_code_point(text, i);
        if (!cp) {
            // This is U+FFFD in UTF-8. It stands in for the bytes that text::ill_formed_length
            // reports, and scanning resumes after them.
            put("\xEF\xBF\xBD");
            i += text::ill_formed_length(text, i);
            continue;
        }
        switch (cp->value) {
        case '"':
            put("\\\"");
            break;
        case '\\':
            put("\\\\");
            break;
        case '\b':
            put("\\b");
            break;
        case '\f':
            put("\\f");
            break;
        case '\n':
            put("\\n");
            break;
        case '\r':
            put("\\r");
            break;
        case '\t':
            put("\\t");
            break;
        default:
            if (cp->value < 0x20) {
                constexpr std::string_view HEX = "0123456789abcdef";
                const char hex[] = {'\\', 'u', '0', '0', HEX[cp->value >> 4], HEX[cp->value & 0xF]};
                put(std::string_view(hex, sizeof hex));
            } else {
                // Valid non-ASCII is copied as its original bytes, not escaped.
                put(text.substr(i, cp->length));
            }
        }
        i += cp->length;
    }
}

} // namespace

// The reservation covers the unescaped length and both quotes; escapes can make the text longer.
std::string string_literal(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    escape(text, [&out](std::string_view piece) { out += piece; });
    out += '"';
    return out;
}

// While counting, there is no target, so only `m_size` moves. This keeps the count equal to the
// length of the second run's output.
void CompactWriter::raw(std::string_view text) {
    if (m_out != nullptr) {
        m_out->append(text);
    }
    m_size += text.size();
}

void CompactWriter::string(std::string_view text) {
    raw("\"");
    escape(text, [this](std::string_view piece) { raw(piece); });
    raw("\"");
}

// 24 chars hold the 20 digits of the largest uint64 value.
void CompactWriter::number(std::uint64_t value) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    raw(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
}

void CompactWriter::boolean(bool value) {
    raw(value ? "true" : "false");
}

void CompactWriter::null() {
    raw("null");
}

// The reservation is exact only if `write` emits the same pieces on both runs.
std::string write_compact(const std::function<void(CompactWriter&)>& write) {
    CompactWriter counter(nullptr);
    write(counter);
    std::string out;
    out.reserve(counter.m_size);
    CompactWriter writer(&out);
    write(writer);
    return out;
}

std::string format_f32(float value) {
    return format_shortest(value);
}
std::string format_f64(double value) {
    return format_shortest(value);
}

// An indent of -1 selects compact output; the to_pretty overloads below pass 2 spaces per level.
std::string to_compact(const Ordered& value) {
    return dump(value, -1);
}
std::string to_compact(const nlohmann::ordered_json& value) {
    return dump(value, -1);
}
std::string to_compact(const nlohmann::json& value) {
    return dump(value, -1);
}
std::string to_pretty(const Ordered& value) {
    return dump(value, 2);
}
std::string to_pretty(const nlohmann::ordered_json& value) {
    return dump(value, 2);
}
std::string to_pretty(const nlohmann::json& value) {
    return dump(value, 2);
}

} // namespace app_lib::json
