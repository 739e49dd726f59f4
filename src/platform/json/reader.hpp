#pragma once

// Strict typed JSON reading with precise fault texts.
//
// nlohmann/json does the lexing and the grammar; this layer keeps what its DOM loses (repeated keys,
// where each value sits in the text) and decodes the tree into our own types with texts such as
//
//   missing field `files` at line 5 column 1
//   duplicate field `theme` at line 3 column 9
//   invalid type: string "x", expected u64 at line 4 column 15
//   invalid value: integer `-1`, expected u64 at line 4 column 14
//   unknown variant `DX12`, expected one of `auto`, `dx12`, `dx11`, `vulkan` at line 2 column 20
//   trailing characters at line 1 column 3
//   EOF while parsing a value at line 1 column 0
//   expected value at line 1 column 1
//
// Reading a document:
//
//   struct FileEntry { std::string path; std::uint64_t size = 0; std::string sha256; };
//   json::Status decode(const json::Value& v, FileEntry& e) {        // found by ADL for lists of entries
//       return json::Struct("struct FileEntry")
//           .required("path", e.path)
//           .required("size", e.size)
//           .required("sha256", e.sha256)
//           .read(v);
//   }
//   json::Expected<Manifest> m = json::read<Manifest>(body);          // uses decode(const Value&, Manifest&)
//   if (!m) return Unexpected(errors::from_json(m.error().text()));  // text() carries the position
//
// Decoding an argument the shell already parsed (errors then have no position, as for any value that
// does not come from a text): json::read_value<LaunchOptions>(member).
//
// Rules shared by every reader:
// - Exactly one value, optionally surrounded by blank, tab, line feed and carriage return; a byte-order
//   mark is "expected value", an empty text "EOF while parsing a value", anything after the value
//   "trailing characters". Strings must be valid UTF-8. Nesting deeper than 128 levels is refused.
// - Struct members: a key named twice is "duplicate field `k`" (also when both values are null); keys
//   the struct does not name are skipped whatever their value; required keys that are absent are
//   reported in declaration order ("missing field `k`") at the object's closing brace. Only objects
//   are structs: an array or any other value is "invalid type: ..., expected struct Name".
// - The first problem in document order wins: a type mismatch before a syntax fault is the one
//   reported, a decode fault of a complete value beats "trailing characters".
// - Positions follow the common convention: line from 1; column = bytes from the start of the line up
//   to and including the character where the problem was seen (0 when nothing was read on that line).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace app_lib::json {

inline constexpr std::size_t NO_OFFSET = static_cast<std::size_t>(-1);

// A fault of reading. `text()` is what the callers put into messages.
struct Error {
    std::string description;
    // 1-based; 0 when the problem has no place in a text (a value decoded with read_value).
    std::size_t line = 0;
    std::size_t column = 0;
    // While decoding: how many bytes of the text were consumed where the problem was seen.
    std::size_t offset = NO_OFFSET;

    // "{description} at line {line} column {column}", or the bare description without a line.
    std::string text() const;
};

template <class T> using Expected = std::expected<T, Error>;
using Status = std::expected<void, Error>;

struct Member;

// One parsed value. Repeated keys are kept in document order; offsets count consumed bytes so that a
// fault can be placed (NO_OFFSET for values converted from nlohmann::json).
struct Value {
    // Signed holds only negative integers; non-negative integers are Unsigned. Pending is the value of
    // a key whose value the text broke off before.
    enum class Kind : std::uint8_t { Null, Boolean, Unsigned, Signed, Float, String, Array, Object, Pending };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_number = 0;
    std::int64_t signed_number = 0;
    double float_number = 0.0;
    std::string string;
    std::vector<Value> items;
    std::vector<Member> members;
    // False for an array or object that a syntax fault cut short: its absent keys are not reported.
    bool complete = true;
    // Bytes consumed after the first and after the last character of the value.
    std::size_t start = NO_OFFSET;
    std::size_t end = NO_OFFSET;

    bool is_null() const { return kind == Kind::Null; }
    bool is_number() const { return kind == Kind::Unsigned || kind == Kind::Signed || kind == Kind::Float; }
    // Where a fault about this value is reported: the last character of a scalar, the opening bracket
    // of an array or object.
    std::size_t fault_offset() const;
};

struct Member {
    std::string key;
    std::size_t key_end = NO_OFFSET; // bytes consumed after the key's closing quotation mark
    Value value;
};

// ---- faults, for decoders of our own types -------------------------------------------------------

// How a value is named in a fault: null, boolean `true`, integer `5`, floating point `1.5`,
// string "x" (quoted as a debug string), sequence, map.
std::string unexpected_text(const Value& value);
// "invalid type: {unexpected}, expected {expected}"
Error invalid_type(const Value& value, std::string_view expected);
// "invalid value: {unexpected}, expected {expected}"
Error invalid_value(const Value& value, std::string_view expected);
// Any other description, placed at the value.
Error fault_at(const Value& value, std::string description);

// ---- decoders of the common types (each names what it expected in its mismatch text) ------------

Status decode(const Value& value, std::string& out);   // "a string"
Status decode(const Value& value, bool& out);          // "a boolean"
Status decode(const Value& value, std::uint64_t& out); // "u64": non-negative integer, no fraction/exponent
Status decode(const Value& value, std::int64_t& out);  // "i64"
Status decode(const Value& value, double& out);        // "f64": any number
// "f32": any number, to the nearest 32-bit float; beyond the float's range an infinity.
Status decode(const Value& value, float& out);

// Nearest 32-bit float of a double, an infinity past the largest float (no undefined conversion).
float to_f32(double value);

// null reads as unset; anything else decodes as T.
template <class T> Status decode(const Value& value, std::optional<T>& out);
// A sequence ("a sequence").
template <class T> Status decode(const Value& value, std::vector<T>& out);
// A map of text keys ("a map"); a repeated key keeps its last value.
template <class T> Status decode(const Value& value, std::map<std::string, T>& out);

// The same with an explicit element decoder `Status(const Value&, T&)`.
template <class T, class D> Status decode_optional(const Value& value, std::optional<T>& out, D element);
template <class T, class D> Status decode_list(const Value& value, std::vector<T>& out, D element);
template <class T, class D> Status decode_map(const Value& value, std::map<std::string, T>& out, D element);

// A unit enumeration written as one of its texts, from the one table that also writes it, e.g.
//   constexpr std::array<std::pair<std::string_view, Renderer>, 4> RENDERER_TEXTS{{{"auto", Renderer::Auto},
//   ...}}; decode_enum(v, out, "enum Renderer", RENDERER_TEXTS)
// A string not in the list is "unknown variant `X`, expected one of `a`, `b`"; another type is
// "invalid type: ..., expected enum Renderer".
template <class E>
Status decode_enum(const Value& value, E& out, std::string_view expected,
                   std::span<const std::pair<std::string_view, std::type_identity_t<E>>> texts);

// The members of an object decoded into the fields of a struct (rules at the top of this file).
// Targets are held by reference and names as views (pass literals) until read() returns.
class Struct {
  public:
    // `expected` names the struct in mismatch texts: "struct LauncherUpdate".
    explicit Struct(std::string_view expected) : m_expected(expected) {}

    // Absent: "missing field `key`". Uses decode(const Value&, T&) (ADL finds a type's own decode).
    template <class T> Struct& required(std::string_view key, T& target) {
        return add(key, true, [&target](const Value& v) { return decode_value(v, target); });
    }
    template <class T, class D> Struct& required(std::string_view key, T& target, D decoder) {
        return add(key, true, [&target, decoder](const Value& v) { return decoder(v, target); });
    }
    // Absent: the target keeps the value it had (its default). For std::optional targets null unsets.
    template <class T> Struct& optional(std::string_view key, T& target) {
        return add(key, false, [&target](const Value& v) { return decode_value(v, target); });
    }
    template <class T, class D> Struct& optional(std::string_view key, T& target, D decoder) {
        return add(key, false, [&target, decoder](const Value& v) { return decoder(v, target); });
    }

    Status read(const Value& value) const;

  private:
    template <class T> static Status decode_value(const Value& v, T& target) { return decode(v, target); }

    struct Field {
        std::string_view key;
        bool required;
        std::function<Status(const Value&)> decode;
    };
    Struct& add(std::string_view key, bool required, std::function<Status(const Value&)> decode) {
        m_fields.push_back(Field{key, required, std::move(decode)});
        return *this;
    }

    std::string_view m_expected;
    std::vector<Field> m_fields;
};

// ---- entry points --------------------------------------------------------------------------------

// ---- lean reading of large documents -------------------------------------------------------------
//
// A whole tree costs many times the size of its text (a list of a million zeros is hundreds of
// megabytes). A Shape says what of a document is kept while it is read: the named members of an
// object, each element of a list handed over as soon as it is complete and then dropped, and of
// anything else only its kind and place. Values a shape does not name (members not listed, children
// of a value whose kind already does not fit) are checked for syntax and never built.
//
//   const Shape leaf = Shape::leaf();
//   const Shape entry = Shape::object({{"path", &leaf}, {"size", &leaf}});
//   const Shape files = Shape::list(&entry, [&](const Value& e) { ...decode e, keep it... });
//   const Shape root = Shape::object({{"version", &leaf}, {"files", &files}});
//   Status s = read_shaped(text, root, [&](const Value& v) { ...decode v, with taken_list for files... });
//
// The faults are those of json::read with the same decoders, text and place: before a list's first
// element is handed over, and after each member of the root, the root is decoded as far as it was read
// (so a fault earlier in the text still comes first), and an element cut short by a syntax fault is
// handed over before that fault is reported. Reading stops at the first fault: Object shapes are for
// structs, so a kept key named twice in one object ends it too ("duplicate field `k`").
struct Shape {
    enum class Kind : std::uint8_t {
        Whole,  // everything is built, as json::read does
        Leaf,   // a scalar is built; of an array or object only its kind and place
        Object, // the `members` named are kept (with their own shapes); other keys are skipped
        List,   // each element (shaped by `element`) is passed to `take` once complete
    };
    Kind kind = Kind::Whole;
    std::vector<std::pair<std::string_view, const Shape*>> members; // nullptr shapes: Whole
    const Shape* element = nullptr;                                 // nullptr: Whole
    std::function<Status(const Value&)> take;

    static Shape leaf() { return Shape{Kind::Leaf, {}, nullptr, {}}; }
    static Shape object(std::vector<std::pair<std::string_view, const Shape*>> kept) {
        return Shape{Kind::Object, std::move(kept), nullptr, {}};
    }
    static Shape list(const Shape* element, std::function<Status(const Value&)> take) {
        return Shape{Kind::List, {}, element, std::move(take)};
    }
};

// Reads `bytes` keeping what `shape` names and decodes the root with `decoder`; a fault is placed in
// the text. Lists of the shape arrive at the decoder without their items, see taken_list.
Status read_shaped(std::string_view bytes, const Shape& shape,
                   const std::function<Status(const Value&)>& decoder);

// The decoder of a member whose elements a List shape took: only the kind is left to check.
Status taken_list(const Value& value);

namespace detail {
struct Parsed {
    std::optional<Value> root;   // possibly cut short when `syntax` is set
    std::optional<Error> syntax; // the first syntax fault, if any (offset not yet placed)
    // A fault of a list's `take` or of the decoding of the root before a list, which stopped reading.
    std::optional<Error> decoded;
};
Parsed parse_text(std::string_view bytes, const Shape* shape = nullptr,
                  const std::function<Status(const Value&)>* decoder = nullptr);
// Fills line and column of a fault from its offset in `bytes`.
Error place(std::string_view bytes, Error error);
Expected<Value> convert(const nlohmann::json& value);
} // namespace detail

// Only the syntax: the tree of one JSON text.
Expected<Value> parse(std::string_view bytes);

// Parses `bytes` and decodes the document into a T with `decoder` (`Status(const Value&, T&)`).
template <class T, class D> Expected<T> read(std::string_view bytes, D decoder) {
    detail::Parsed parsed = detail::parse_text(bytes);
    T out{};
    if (parsed.root) {
        // A cut-short tree is still decoded: a fault in what was read comes first in the text.
        if (auto status = decoder(*parsed.root, out); !status) {
            return std::unexpected(detail::place(bytes, std::move(status.error())));
        }
    }
    if (parsed.syntax) {
        return std::unexpected(detail::place(bytes, std::move(*parsed.syntax)));
    }
    return out;
}
template <class T> Expected<T> read(std::string_view bytes) {
    return read<T>(bytes, [](const Value& v, T& out) { return decode(v, out); });
}

// Decodes a value that is already parsed (the page's command arguments); faults have no position.
template <class T, class D> Expected<T> read_value(const nlohmann::json& value, D decoder) {
    auto converted = detail::convert(value);
    if (!converted) {
        return std::unexpected(std::move(converted.error()));
    }
    T out{};
    if (auto status = decoder(*converted, out); !status) {
        return std::unexpected(std::move(status.error()));
    }
    return out;
}
template <class T> Expected<T> read_value(const nlohmann::json& value) {
    return read_value<T>(value, [](const Value& v, T& out) { return decode(v, out); });
}

namespace detail {
// Whether `value` nests no deeper than convert accepts; nothing is built.
bool within_depth(const nlohmann::json& value);
} // namespace detail

// A list that is already parsed (the page's command arguments), decoded element by element with
// `element` (`Status(const Value&, T&)`, called in order on one object): only one element at a time is
// converted, never the whole list. The faults are those of read_value with decode_list.
template <class T, class D> Expected<std::vector<T>> read_list_value(const nlohmann::json& value, D element) {
    if (!value.is_array() || !detail::within_depth(value)) {
        return read_value<std::vector<T>>(
            value, [&element](const Value& v, std::vector<T>& out) { return decode_list(v, out, element); });
    }
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        auto converted = detail::convert(item);
        if (!converted) {
            return std::unexpected(std::move(converted.error()));
        }
        T decoded{};
        if (auto status = element(*converted, decoded); !status) {
            return std::unexpected(std::move(status.error()));
        }
        out.push_back(std::move(decoded));
    }
    return out;
}

namespace detail {
// Calls `element` with each element of the array under `key` in the object `text`, as read_list_value
// would see it: an array or object element parsed on its own by nlohmann and converted, a scalar as
// nlohmann reads it; no positions. `text` must be JSON that nlohmann accepts, nested less deep than
// the reader's limit, with `key` once and an array there (what call_from_text checks).
Status for_each_element_in_text(std::string_view text, std::string_view key,
                                const std::function<Status(const Value&)>& element);
} // namespace detail

// The list under `key` of the object in `text`, decoded like read_list_value on the parsed member, but
// one element at a time from the text: the list is never a tree.
template <class T, class D>
Expected<std::vector<T>> read_list_in_text(std::string_view text, std::string_view key, D element) {
    std::vector<T> out;
    auto status = detail::for_each_element_in_text(text, key, [&](const Value& v) {
        T decoded{};
        if (auto s = element(v, decoded); !s) {
            return s;
        }
        out.push_back(std::move(decoded));
        return Status{};
    });
    if (!status) {
        return std::unexpected(std::move(status.error()));
    }
    return out;
}

// How read_list_value decodes the elements of a list argument of type std::vector<T>. A type whose list
// needs more than each element alone (a sum over all of them) provides its own overload, found by
// argument-dependent lookup.
template <class T> auto list_element_decoder(T*) {
    return [](const Value& v, T& out) { return decode(v, out); };
}

// ---- template definitions ------------------------------------------------------------------------

template <class T, class D> Status decode_optional(const Value& value, std::optional<T>& out, D element) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    T decoded{};
    if (auto status = element(value, decoded); !status) {
        return status;
    }
    out = std::move(decoded);
    return {};
}

template <class T, class D> Status decode_list(const Value& value, std::vector<T>& out, D element) {
    if (value.kind != Value::Kind::Array) {
        return std::unexpected(invalid_type(value, "a sequence"));
    }
    out.clear();
    out.reserve(value.items.size());
    for (const auto& item : value.items) {
        T decoded{};
        if (auto status = element(item, decoded); !status) {
            return status;
        }
        out.push_back(std::move(decoded));
    }
    return {};
}

template <class T, class D> Status decode_map(const Value& value, std::map<std::string, T>& out, D element) {
    if (value.kind != Value::Kind::Object) {
        return std::unexpected(invalid_type(value, "a map"));
    }
    out.clear();
    for (const auto& member : value.members) {
        if (member.value.kind == Value::Kind::Pending) {
            break;
        }
        T decoded{};
        if (auto status = element(member.value, decoded); !status) {
            return status;
        }
        out.insert_or_assign(member.key, std::move(decoded));
    }
    return {};
}

template <class T> Status decode(const Value& value, std::optional<T>& out) {
    return decode_optional(value, out, [](const Value& v, T& o) { return decode(v, o); });
}
template <class T> Status decode(const Value& value, std::vector<T>& out) {
    return decode_list(value, out, [](const Value& v, T& o) { return decode(v, o); });
}
template <class T> Status decode(const Value& value, std::map<std::string, T>& out) {
    return decode_map(value, out, [](const Value& v, T& o) { return decode(v, o); });
}

namespace detail {
Error unknown_variant(const Value& value, const std::vector<std::string_view>& texts);
}

template <class E>
Status decode_enum(const Value& value, E& out, std::string_view expected,
                   std::span<const std::pair<std::string_view, std::type_identity_t<E>>> texts) {
    if (value.kind != Value::Kind::String) {
        return std::unexpected(invalid_type(value, expected));
    }
    std::vector<std::string_view> names;
    for (const auto& [text, e] : texts) {
        if (text == value.string) {
            out = e;
            return {};
        }
        names.push_back(text);
    }
    return std::unexpected(detail::unknown_variant(value, names));
}

} // namespace app_lib::json
