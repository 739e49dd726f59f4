/*
 * Parses JSON text into a Value tree through nlohmann's SAX interface, and turns Values into C++
 * values with messages that name what was found. TrackingIterator tells a shared Tracker how far
 * the lexer has read, so TreeBuilder can give every value, key and fault a byte offset. It also
 * maps nlohmann's exception text to short fault descriptions. With a Shape, TreeBuilder keeps only
 * the members the shape names and reduces mismatched containers to stubs. It hands each completed
 * list element to the shape's take callback and runs the root decoder as reading goes, so a decode
 * fault can stop the parse where it appears. parse and read_shaped decide whether the syntax fault
 * or the decode fault is reported, and place turns the winning offset into a line and column.
 */
#include "platform/json/reader.hpp"

#include "platform/json/writer.hpp"
#include "platform/text/debug_quoted.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <iterator>
#include <limits>

namespace app_lib::json {

namespace {

// Deeper documents are refused rather than risking the stack in the recursive decoders.
constexpr std::size_t MAX_DEPTH = 128;

// These are the four bytes JSON allows between tokens; they are skipped when looking for the token
// a fault points at.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// How far the lexer has read, seen through the iterators it reads with.
struct Tracker {
    // Start of the text; consumed is measured from here.
    const char* begin = nullptr;
    // Bytes stepped past so far, exclusive. It is rewritten on every increment, so an event sees
    // the end of the token the lexer just read.
    std::size_t consumed = 0;
    // Set by the first comparison that finds two iterators equal, which for the adapter means it
    // hit the end instead of reading a lookahead byte.
    bool reached_end = false;
};

// A byte iterator that reports every step to its tracker. nlohmann's iterator adapter reads with
// `current != end`, `*current` and `++current`, so comparing equal means the lexer looked past the end.
class TrackingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The begin and end iterators share one tracker, so a comparison through either one updates
    // the same flag.
    TrackingIterator(const char* p, Tracker* tracker) : m_p(p), m_tracker(tracker) {}

    reference operator*() const { return *m_p; }
    // After each step, consumed is recomputed from the start of the text. For example, after
    // reading `[1` it is 2.
    TrackingIterator& operator++() {
        ++m_p;
        m_tracker->consumed = static_cast<std::size_t>(m_p - m_tracker->begin);
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator old = *this;
        ++*this;
        return old;
    }
    // This comparison has a side effect: equality marks the end as reached even though the method
    // is const.
    bool operator==(const TrackingIterator& other) const {
        const bool same = m_p == other.m_p;
        if (same) {
            m_tracker->reached_end = true;
        }
        return same;
    }

  private:
    const char* m_p;
    Tracker* m_tracker;
};

// The kind of the last SAX event. Fault placement uses it to skip an expected `:` or `,` and to
// recognise a trailing comma.
enum class LastEvent { None, Open, Key, Value };

// Builds the Value tree from nlohmann's SAX events, with offsets taken from the tracker; with a shape,
// only what the shape names (see Shape in the header).
class TreeBuilder {
  public:
    // shape and decoder may both be nullptr, in which case every value is built in full and
    // nothing is decoded during reading.
    TreeBuilder(std::string_view bytes, Tracker& tracker, const Shape* shape,
                const std::function<Status(const Value&)>* decoder)
        : m_bytes(bytes), m_tracker(tracker), m_shape(shape), m_decoder(decoder) {}

    // The tree built so far; after a fault it holds whatever was read up to that point.
    std::optional<Value> root;
    // The syntax fault that stopped reading. It comes from nlohmann, the depth limit or a
    // duplicate key.
    std::optional<Error> fault;
    // The first fault from the root decoder or from a list's take callback; once it is set,
    // reading stops.
    std::optional<Error> decoded;

    bool null() { return scalar(Value{}, token_end()); }
    bool boolean(bool b) {
        Value v;
        v.kind = Value::Kind::Boolean;
        v.boolean = b;
        return scalar(std::move(v), token_end());
    }
    // Example: `-5` becomes Signed -5, while `-0` becomes Float -0.0. Non-negative literals come
    // through number_unsigned instead.
    bool number_integer(std::int64_t n) {
        Value v;
        // The lexer hands only numbers with a minus sign here; "-0" is a negative zero, not an integer.
        if (n == 0) {
            v.kind = Value::Kind::Float;
            v.float_number = -0.0;
        } else {
            v.kind = Value::Kind::Signed;
            v.signed_number = n;
        }
        return scalar(std::move(v), number_end());
    }
    // Receives non-negative integer literals; they are kept as Unsigned.
    bool number_unsigned(std::uint64_t n) {
        Value v;
        v.kind = Value::Kind::Unsigned;
        v.unsigned_number = n;
        return scalar(std::move(v), number_end());
    }
    // The literal's raw text (the second argument) is ignored; only the parsed double is kept.
    bool number_float(double d, const std::string&) {
        Value v;
        v.kind = Value::Kind::Float;
        v.float_number = d;
        return scalar(std::move(v), number_end());
    }
    // A skipped string is not moved from; scalar discards its placeholder value.
    bool string(std::string& s) {
        if (skipping()) {
            return scalar(Value{}, token_end());
        }
        Value v;
        v.kind = Value::Kind::String;
        v.string = std::move(s);
        return scalar(std::move(v), token_end());
    }
    // JSON text never produces binary events; the event is accepted and ignored.
    bool binary(nlohmann::json::binary_t&) { return true; }

    bool start_object(std::size_t) { return open(Value::Kind::Object); }
    bool start_array(std::size_t) { return open(Value::Kind::Array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& k) {
        note(LastEvent::Key, token_end());
        // Keys inside a skipped value or a stub are only read over, and nothing is recorded for
        // them.
        if (m_skip_depth > 0 || m_stack.back().stub) {
            return true;
        }
        const Frame& top = m_stack.back();
        if (top.shape != nullptr) {
            const auto& kept = top.shape->members;
            auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& m) { return m.first == k; });
            if (it == kept.end()) {
                // Keys a struct does not name are skipped whatever their value; nothing of it is kept.
                m_skip_next = true;
                return true;
            }
            // Remembered so that next_shape can give this shape to the member's value when that
            // value opens.
            m_member_shape = it->second;
        }
        // Duplicates are looked for only in shaped objects, by scanning the members kept so far;
        // unshaped objects keep repeated keys as separate members.
        const bool again =
            top.shape != nullptr && std::any_of(top.value->members.begin(), top.value->members.end(),
                                                [&](const Member& m) { return m.key == k; });
        // The member is pushed with a Pending value, which gives place a slot to fill. A decoder
        // run on the partial root then sees exactly where reading stopped.
        Member member;
        member.key = std::move(k);
        member.key_end = token_end();
        member.value.kind = Value::Kind::Pending;
        top.value->members.push_back(std::move(member));
        if (again) {
            // The struct this object is read into refuses the key here at the latest; reading on would
            // only keep more of a document already refused. Its decoder finds any earlier fault.
            fault =
                Error{fmt::format("duplicate field `{}`", top.value->members.back().key), 0, 0, token_end()};
            return false;
        }
        return true;
    }

    // The position is clamped because nlohmann may report one past the last byte. Returning false
    // ends sax_parse.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        fault = describe(std::min(position, m_bytes.size()), ex);
        return false;
    }

    // After a fault stopped the reading: the elements cut short are decoded as the whole tree would be.
    void hand_over_cut_elements() {
        if (!fault || decoded) {
            return;
        }
        for (auto frame = m_stack.rbegin(); frame != m_stack.rend(); ++frame) {
            if (!takes_elements(*frame) || frame->value->items.empty()) {
                continue;
            }
            if (auto status = frame->shape->take(frame->value->items.back()); !status) {
                decoded = std::move(status.error());
                return;
            }
        }
    }

  private:
    // An open array or object. `shape` is nullptr when everything inside is built; a stub keeps no
    // children (its kind alone decides its decoding).
    struct Frame {
        // Points into the tree: either at root or at the last element of its parent's items or
        // members.
        Value* value;
        const Shape* shape;
        bool stub;
    };

    // Literals, strings and brackets end on their last byte with no lookahead, so consumed is
    // already their exclusive end.
    std::size_t token_end() const { return m_tracker.consumed; }
    // A number is known to have ended only when the lexer read one byte past it (or the end).
    std::size_t number_end() const {
        // Example: in `[12]` the lexer reads `]` to end the number, so consumed is 4 and the end
        // is 3. For `12` alone it hits the end, so consumed stays 2.
        return m_tracker.reached_end ? m_tracker.consumed : m_tracker.consumed - 1;
    }

    void note(LastEvent event, std::size_t end) {
        m_last_event = event;
        m_last_end = end;
    }

    // A list whose shape has a take callback consumes elements one by one instead of storing them.
    static bool takes_elements(const Frame& frame) {
        return frame.shape != nullptr && frame.shape->kind == Shape::Kind::List && frame.shape->take;
    }

    // Whether the value starting now is only read over.
    bool skipping() const {
        // A value is skipped for three reasons: it lies inside a skipped container, it is the
        // value of an unnamed key, or it is the direct child of a stub.
        return m_skip_depth > 0 || m_skip_next || (!m_stack.empty() && m_stack.back().stub);
    }

    // The shape of the value starting now (not skipped); nullptr: build it whole.
    const Shape* next_shape() const {
        if (m_stack.empty()) {
            return m_shape;
        }
        const Shape* outer = m_stack.back().shape;
        if (outer == nullptr) {
            return nullptr;
        }
        // Every element of a list gets the element shape; an object member gets the shape found
        // for its key.
        return outer->kind == Shape::Kind::List ? outer->element : m_member_shape;
    }

    // Places a new value in its parent; answers where it was stored.
    Value* place(Value&& v) {
        // The first value placed becomes the root.
        if (m_stack.empty()) {
            root = std::move(v);
            return &*root;
        }
        Value& parent = *m_stack.back().value;
        if (parent.kind == Value::Kind::Array) {
            parent.items.push_back(std::move(v));
            return &parent.items.back();
        }
        // Fills the Pending member that key() pushed just before this value.
        parent.members.back().value = std::move(v);
        return &parent.members.back().value;
    }

    // A value was completed: a list that takes its elements gets it now and keeps nothing of it; after
    // a member of the root, the root is decoded as far as it was read, so a fault stops the reading
    // where it is found.
    bool completed() {
        if (m_stack.empty()) {
            return true;
        }
        if (!takes_elements(m_stack.back())) {
            // Runs only at the root's own level, with an object shape and a decoder. The decoder
            // then sees the partial root after every member.
            if (m_stack.size() == 1 && m_stack.back().shape != nullptr &&
                m_stack.back().shape->kind == Shape::Kind::Object && m_decoder != nullptr) {
                if (auto status = (*m_decoder)(*root); !status) {
                    decoded = std::move(status.error());
                    return false;
                }
            }
            return true;
        }
        Value& list = *m_stack.back().value;
        // The element is handed over and then popped, so a taking list never holds more than one
        // element.
        auto status = m_stack.back().shape->take(list.items.back());
        list.items.pop_back();
        if (!status) {
            decoded = std::move(status.error());
            return false;
        }
        return true;
    }

    bool scalar(Value&& v, std::size_t end) {
        note(LastEvent::Value, end);
        if (skipping()) {
            // A skipped scalar uses up the pending skip for an unnamed key's value.
            m_skip_next = false;
            return true;
        }
        // A scalar has no separate start: both offsets point just past its last byte.
        v.start = end;
        v.end = end;
        place(std::move(v));
        return completed();
    }

    bool open(Value::Kind kind) {
        // Offset just past the `[` or `{`.
        const std::size_t at = token_end();
        // Depth is counted before the skip check, so skipped values are held to the same limit.
        if (m_depth >= MAX_DEPTH) {
            fault = Error{"recursion limit exceeded", 0, 0, at};
            return false;
        }
        ++m_depth;
        note(LastEvent::Open, at);
        if (skipping()) {
            m_skip_next = false;
            ++m_skip_depth;
            return true;
        }
        const Shape* shape = next_shape();
        Frame frame{nullptr, nullptr, false};
        // A null or Whole shape builds the container in full. A kind that does not match becomes a
        // stub: the decoder sees only its kind and reports the wrong type.
        if (shape != nullptr && shape->kind != Shape::Kind::Whole) {
            const bool fits = (shape->kind == Shape::Kind::Object && kind == Value::Kind::Object) ||
                              (shape->kind == Shape::Kind::List && kind == Value::Kind::Array);
            frame.shape = fits ? shape : nullptr;
            frame.stub = !fits;
        }
        // A root that already exists means this list is nested, so the content read before it can
        // be checked first.
        if (takes_elements(frame) && root && m_decoder != nullptr) {
            // Everything before the list is decoded before its first element is handed over: a fault
            // there comes first in the text.
            if (auto status = (*m_decoder)(*root); !status) {
                decoded = std::move(status.error());
                return false;
            }
        }
        Value v;
        v.kind = kind;
        v.complete = false;
        v.start = at;
        // Children are added only to the innermost open container, so this pointer stays valid.
        frame.value = place(std::move(v));
        m_stack.push_back(frame);
        return true;
    }

    bool close() {
        // Decremented before the skip check, mirroring open, so skipped containers are counted
        // too.
        --m_depth;
        const std::size_t end = token_end();
        note(LastEvent::Value, end);
        // This close belongs to a container inside a skipped value, which has no frame.
        if (m_skip_depth > 0) {
            --m_skip_depth;
            return true;
        }
        // The container's end is just past its `]` or `}`; decoders then see it as complete.
        Value& v = *m_stack.back().value;
        v.complete = true;
        v.end = end;
        m_stack.pop_back();
        return completed();
    }

    std::size_t skip_blanks(std::size_t i) const {
        while (i < m_bytes.size() && is_blank(m_bytes[i])) {
            ++i;
        }
        return i;
    }

    // Offset of the token nlohmann found out of place: after the last event, its blanks and the
    // separator that was expected there.
    std::size_t offending_token(std::string_view context) const {
        std::size_t i = skip_blanks(m_last_end == NO_OFFSET ? 0 : m_last_end);
        const bool after_key = m_last_event == LastEvent::Key && context == "value";
        const bool after_value =
            m_last_event == LastEvent::Value && (context == "value" || context == "object key");
        if (i < m_bytes.size() && ((after_key && m_bytes[i] == ':') || (after_value && m_bytes[i] == ','))) {
            i = skip_blanks(i + 1);
        }
        return std::min(i + 1, m_bytes.size());
    }

    Error describe(std::size_t position, const nlohmann::detail::exception& ex) {
        // 406 is nlohmann's out-of-range id, which it raises for numbers too large to hold.
        if (ex.id == 406) {
            return Error{"number out of range", 0, 0, position};
        }
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing
        //  <context> - <lexer message>; last read: '<token>'; expected <token>" or "- unexpected <token>..."
        const std::string_view what = ex.what();
        std::string_view context;
        std::string_view detail;
        if (auto c = what.find("while parsing "); c != std::string_view::npos) {
            auto dash = what.find(" - ", c);
            if (dash != std::string_view::npos) {
                // 14 is the length of "while parsing ".
                context = what.substr(c + 14, dash - (c + 14));
                detail = what.substr(dash + 3);
            }
        }
        // A complete value followed by more text. The offset points just past the first non-blank
        // byte after the last event.
        if (what.find("; expected end of input") != std::string_view::npos) {
            const std::size_t i = skip_blanks(m_last_end == NO_OFFSET ? 0 : m_last_end);
            return Error{"trailing characters", 0, 0, std::min(i + 1, m_bytes.size())};
        }
        // nlohmann's lexer messages carry "; last read:" and are placed at its own position;
        // parser faults are placed through offending_token.
        const bool lexer_fault = detail.find("; last read:") != std::string_view::npos;
        if (lexer_fault) {
            if (detail.starts_with("invalid string: missing closing quote")) {
                // A string with no closing quote is placed at the end of the text.
                return Error{"EOF while parsing a string", 0, 0, m_bytes.size()};
            }
            if (detail.starts_with("invalid string: control character")) {
                return Error{"control character (\\u0000-\\u001F) found while parsing a string", 0, 0,
                             position};
            }
            if (detail.starts_with("invalid string: ill-formed UTF-8")) {
                return Error{"invalid unicode code point", 0, 0, position};
            }
            if (detail.starts_with("invalid string: surrogate")) {
                return Error{"lone leading surrogate in hex escape", 0, 0, position};
            }
            if (detail.starts_with("invalid string")) {
                return Error{"invalid escape", 0, 0, position};
            }
        }
        // The context names what was open when input ran out; any context other than array or
        // value is reported as an object.
        if (detail.starts_with("unexpected end of input")) {
            if (context == "array") {
                return Error{"EOF while parsing a list", 0, 0, m_bytes.size()};
            }
            if (context == "value") {
                return Error{"EOF while parsing a value", 0, 0, m_bytes.size()};
            }
            return Error{"EOF while parsing an object", 0, 0, m_bytes.size()};
        }
        const std::size_t token = offending_token(context);
        const std::size_t at = lexer_fault ? position : token;
        if (context == "object separator") {
            return Error{"expected `:`", 0, 0, at};
        }
        if (context == "object") {
            return Error{"expected `,` or `}`", 0, 0, at};
        }
        if (context == "array") {
            return Error{"expected `,` or `]`", 0, 0, at};
        }
        // Last event Value means a `,` was just read. A closing bracket that follows it is
        // therefore a trailing comma, as in `{"a":1,}`.
        const bool after_comma = m_last_event == LastEvent::Value;
        if (context == "object key") {
            const bool trailing_comma = after_comma && detail.starts_with("unexpected '}'");
            return Error{trailing_comma ? "trailing comma" : "key must be a string", 0, 0, at};
        }
        if (after_comma && detail.starts_with("unexpected ']'")) {
            return Error{"trailing comma", 0, 0, at};
        }
        if (detail.starts_with("invalid number")) {
            return Error{"invalid number", 0, 0, at};
        }
        // The byte where the bad token starts. For example, `tru` starts with `t`, so it is
        // reported as a misspelt literal.
        const char first = m_bytes.empty() ? '\0' : m_bytes[token - 1];
        if (detail.starts_with("invalid literal") && (first == 't' || first == 'f' || first == 'n')) {
            return Error{"expected ident", 0, 0, at};
        }
        return Error{"expected value", 0, 0, at};
    }

    std::string_view m_bytes;
    Tracker& m_tracker;
    const Shape* m_shape;
    const std::function<Status(const Value&)>* m_decoder;
    std::vector<Frame> m_stack;
    std::size_t m_depth = 0;      // open arrays and objects, skipped ones included
    std::size_t m_skip_depth = 0; // open arrays and objects inside a skipped value
    bool m_skip_next = false;     // the value of a key the shape does not name
    // Shape of the member whose key was read last; it is meaningful only until that member's value
    // opens.
    const Shape* m_member_shape = nullptr;
    LastEvent m_last_event = LastEvent::None;
    // NO_OFFSET before any event; fault placement then starts from the beginning of the text.
    std::size_t m_last_end = NO_OFFSET;
};

// Converts an nlohmann document, refusing nesting beyond MAX_DEPTH. Non-negative number_integer
// values become Unsigned, the same kind the SAX path gives them.
Expected<Value> convert_at(const nlohmann::json& in, std::size_t depth) {
    if (depth > MAX_DEPTH) {
        return std::unexpected(Error{"recursion limit exceeded"});
    }
    Value v;
    switch (in.type()) {
    case nlohmann::json::value_t::boolean:
        v.kind = Value::Kind::Boolean;
        v.boolean = in.get<bool>();
        break;
    case nlohmann::json::value_t::number_unsigned:
        v.kind = Value::Kind::Unsigned;
        v.unsigned_number = in.get<std::uint64_t>();
        break;
    case nlohmann::json::value_t::number_integer: {
        const auto n = in.get<std::int64_t>();
        if (n >= 0) {
            v.kind = Value::Kind::Unsigned;
            v.unsigned_number = static_cast<std::uint64_t>(n);
        } else {
            v.kind = Value::Kind::Signed;
            v.signed_number = n;
        }
        break;
    }
    case nlohmann::json::value_t::number_float:
        v.kind = Value::Kind::Float;
        v.float_number = in.get<double>();
        break;
    case nlohmann::json::value_t::string:
        v.kind = Value::Kind::String;
        v.string = in.get_ref<const std::string&>();
        break;
    case nlohmann::json::value_t::array:
        v.kind = Value::Kind::Array;
        for (const auto& item : in) {
            auto converted = convert_at(item, depth + 1);
            if (!converted) {
                return converted;
            }
            v.items.push_back(std::move(*converted));
        }
        break;
    case nlohmann::json::value_t::object:
        v.kind = Value::Kind::Object;
        for (const auto& [key, item] : in.items()) {
            auto converted = convert_at(item, depth + 1);
            if (!converted) {
                return converted;
            }
            v.members.push_back(Member{key, NO_OFFSET, std::move(*converted)});
        }
        break;
    // Binary data becomes an array of unsigned byte values.
    case nlohmann::json::value_t::binary:
        v.kind = Value::Kind::Array;
        for (auto byte : in.get_binary()) {
            Value b;
            b.kind = Value::Kind::Unsigned;
            b.unsigned_number = byte;
            v.items.push_back(std::move(b));
        }
        break;
    case nlohmann::json::value_t::null:
    // Discarded values, like null, yield a default Value.
    case nlohmann::json::value_t::discarded:
        break;
    }
    return v;
}

// Floats in faults read like the writer's numbers, with a point even when whole: `1024.0`.
std::string float_text(double d) {
    // Non-finite values cannot go through format_f64, so they get fixed spellings.
    if (std::isnan(d)) {
        return "NaN";
    }
    if (std::isinf(d)) {
        return d > 0 ? "inf" : "-inf";
    }
    return format_f64(d);
}

} // namespace

std::string Error::text() const {
    if (line == 0) {
        return description;
    }
    return fmt::format("{} at line {} column {}", description, line, column);
}

// Containers point just past their opening bracket, scalars just past their last byte.
std::size_t Value::fault_offset() const {
    return (kind == Kind::Array || kind == Kind::Object) ? start : end;
}

std::string unexpected_text(const Value& value) {
    switch (value.kind) {
    case Value::Kind::Null:
        return "null";
    case Value::Kind::Boolean:
        return fmt::format("boolean `{}`", value.boolean);
    case Value::Kind::Unsigned:
        return fmt::format("integer `{}`", value.unsigned_number);
    case Value::Kind::Signed:
        return fmt::format("integer `{}`", value.signed_number);
    case Value::Kind::Float:
        return fmt::format("floating point `{}`", float_text(value.float_number));
    case Value::Kind::String:
        return fmt::format("string {}", text::debug_quoted(value.string));
    case Value::Kind::Array:
        return "sequence";
    case Value::Kind::Object:
        return "map";
    // A Pending member, whose value was never read, is reported as "value".
    case Value::Kind::Pending:
        break;
    }
    return "value";
}

Error invalid_type(const Value& value, std::string_view expected) {
    return fault_at(value, fmt::format("invalid type: {}, expected {}", unexpected_text(value), expected));
}

Error invalid_value(const Value& value, std::string_view expected) {
    return fault_at(value, fmt::format("invalid value: {}, expected {}", unexpected_text(value), expected));
}

Error fault_at(const Value& value, std::string description) {
    return Error{std::move(description), 0, 0, value.fault_offset()};
}

namespace detail {

// Example: texts {"a","b"} with string `x` give "unknown variant `x`, expected one of `a`, `b`".
Error unknown_variant(const Value& value, const std::vector<std::string_view>& texts) {
    std::string expected;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", texts[i]);
    }
    const char* lead = texts.size() == 1 ? "expected" : "expected one of";
    return fault_at(value, fmt::format("unknown variant `{}`, {} {}", value.string, lead, expected));
}

Parsed parse_text(std::string_view bytes, const Shape* shape,
                  const std::function<Status(const Value&)>* decoder) {
    Parsed parsed;
    // nlohmann skips a byte-order mark; a document that starts with one is not JSON to us.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        parsed.syntax = Error{"expected value", 0, 0, 1};
        return parsed;
    }
    Tracker tracker;
    tracker.begin = bytes.data();
    TreeBuilder builder(bytes, tracker, shape, decoder);
    const char* first = bytes.data();
    const char* last = bytes.data() + bytes.size();
    // Reads until the end or until the builder returns false, after a syntax fault or a decode
    // fault.
    nlohmann::json::sax_parse(TrackingIterator(first, &tracker), TrackingIterator(last, &tracker), &builder);
    // Elements cut short are handed over before the partial tree is returned.
    builder.hand_over_cut_elements();
    parsed.root = std::move(builder.root);
    parsed.syntax = std::move(builder.fault);
    parsed.decoded = std::move(builder.decoded);
    return parsed;
}

// Example: bytes "{\n  x" with offset 5. The last newline is at 1, so the line starts at 2, the
// line is 2 and the column is 3.
Error place(std::string_view bytes, Error error) {
    if (error.offset == NO_OFFSET) {
        return error;
    }
    const std::size_t consumed = std::min(error.offset, bytes.size());
    const std::string_view before = bytes.substr(0, consumed);
    const auto newline = before.rfind('\n');
    const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    error.line = 1 + static_cast<std::size_t>(std::count(
                         before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
    error.column = consumed - line_start;
    return error;
}

Expected<Value> convert(const nlohmann::json& value) {
    return convert_at(value, 0);
}

namespace {
// Uses the same limit and depth counting as convert_at, with the root at depth 0.
bool within_depth_at(const nlohmann::json& value, std::size_t depth) {
    if (depth > MAX_DEPTH) {
        return false;
    }
    if (value.is_array() || value.is_object()) {
        for (const auto& item : value) {
            if (!within_depth_at(item, depth + 1)) {
                return false;
            }
        }
    }
    return true;
}
} // namespace

bool within_depth(const nlohmann::json& value) {
    return within_depth_at(value, 0);
}

} // namespace detail

Expected<Value> parse(std::string_view bytes) {
    detail::Parsed parsed = detail::parse_text(bytes);
    // Without a shape nothing is decoded, so only a syntax fault can occur.
    if (parsed.syntax) {
        return std::unexpected(detail::place(bytes, std::move(*parsed.syntax)));
    }
    return std::move(*parsed.root);
}

Status read_shaped(std::string_view bytes, const Shape& shape,
                   const std::function<Status(const Value&)>& decoder) {
    detail::Parsed parsed = detail::parse_text(bytes, &shape, &decoder);
    // A decode fault found while reading lies earliest in the text. Next comes the decoder's check
    // of the whole (possibly partial) root, and only then the syntax fault.
    if (parsed.decoded) {
        return std::unexpected(detail::place(bytes, std::move(*parsed.decoded)));
    }
    if (parsed.root) {
        if (auto status = decoder(*parsed.root); !status) {
            return std::unexpected(detail::place(bytes, std::move(status.error())));
        }
    }
    if (parsed.syntax) {
        return std::unexpected(detail::place(bytes, std::move(*parsed.syntax)));
    }
    return {};
}

namespace detail {

Status for_each_element_in_text(std::string_view text, std::string_view key,
                                const std::function<Status(const Value&)>& element) {
    const Shape leaf = Shape::leaf();
    const Shape list = Shape::list(&leaf, [&](const Value& v) -> Status {
        if (v.kind == Value::Kind::Array || v.kind == Value::Kind::Object) {
            // Only its kind and place were kept: the element's own text, parsed as the whole member was.
            const std::string_view own = text.substr(v.start - 1, v.end - v.start + 1);
            auto converted = convert(nlohmann::json::parse(own));
            if (!converted) {
                return std::unexpected(std::move(converted.error()));
            }
            return element(*converted);
        }
        Value scalar = v;
        scalar.start = NO_OFFSET;
        scalar.end = NO_OFFSET;
        // nlohmann keeps a bare "-0" as the integer 0; only this reader tells it from -0.0.
        const bool bare_minus_zero =
            v.kind == Value::Kind::Float && v.float_number == 0.0 && v.end >= 2 &&
            text.substr(v.end - 2, 2) == "-0" &&
            (v.end == 2 ||
             std::string_view("0123456789.eE+-").find(text[v.end - 3]) == std::string_view::npos);
        if (bare_minus_zero) {
            scalar.kind = Value::Kind::Unsigned;
            scalar.unsigned_number = 0;
        }
        return element(scalar);
    });
    const Shape object = Shape::object({{key, &list}});
    // The decoder accepts anything; only the elements handed to take matter here.
    auto status = read_shaped(text, object, [](const Value&) { return Status{}; });
    if (!status) {
        // Faults of decoding have no place, as for any value that does not come from a text.
        Error error = std::move(status.error());
        error.line = 0;
        error.column = 0;
        return std::unexpected(std::move(error));
    }
    return {};
}

} // namespace detail

// A taking list's decoder sees only its kind, because its elements were already handed over.
Status taken_list(const Value& value) {
    if (value.kind != Value::Kind::Array) {
        return std::unexpected(invalid_type(value, "a sequence"));
    }
    return {};
}

Status decode(const Value& value, std::string& out) {
    if (value.kind != Value::Kind::String) {
        return std::unexpected(invalid_type(value, "a string"));
    }
    out = value.string;
    return {};
}

Status decode(const Value& value, bool& out) {
    if (value.kind != Value::Kind::Boolean) {
        return std::unexpected(invalid_type(value, "a boolean"));
    }
    out = value.boolean;
    return {};
}

// A negative integer is a wrong value; floats, even whole ones, are a wrong type.
Status decode(const Value& value, std::uint64_t& out) {
    switch (value.kind) {
    case Value::Kind::Unsigned:
        out = value.unsigned_number;
        return {};
    case Value::Kind::Signed:
        return std::unexpected(invalid_value(value, "u64"));
    default:
        return std::unexpected(invalid_type(value, "u64"));
    }
}

Status decode(const Value& value, std::int64_t& out) {
    switch (value.kind) {
    case Value::Kind::Signed:
        out = value.signed_number;
        return {};
    case Value::Kind::Unsigned:
        // Example: 9223372036854775808 is one past the i64 maximum and is refused as an invalid
        // value.
        if (value.unsigned_number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(invalid_value(value, "i64"));
        }
        out = static_cast<std::int64_t>(value.unsigned_number);
        return {};
    default:
        return std::unexpected(invalid_type(value, "i64"));
    }
}

Status decode(const Value& value, double& out) {
    switch (value.kind) {
    case Value::Kind::Unsigned:
        // Integers above 2^53 round to the nearest double.
        out = static_cast<double>(value.unsigned_number);
        return {};
    case Value::Kind::Signed:
        out = static_cast<double>(value.signed_number);
        return {};
    case Value::Kind::Float:
        out = value.float_number;
        return {};
    default:
        return std::unexpected(invalid_type(value, "f64"));
    }
}

float to_f32(double value) {
    // Halfway between the largest float and the next power of two: from there on the nearest is infinity.
    constexpr double OVERFLOW_BOUND = 0x1.ffffffp127;
    if (std::isnan(value)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    // Finite values below the bound round in the cast, to FLT_MAX at most.
    if (std::fabs(value) >= OVERFLOW_BOUND) {
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

Status decode(const Value& value, float& out) {
    switch (value.kind) {
    case Value::Kind::Unsigned:
        out = static_cast<float>(value.unsigned_number);
        return {};
    case Value::Kind::Signed:
        out = static_cast<float>(value.signed_number);
        return {};
    case Value::Kind::Float:
        out = to_f32(value.float_number);
        return {};
    default:
        return std::unexpected(invalid_type(value, "f32"));
    }
}

// Also used on partial objects. It stops at the first Pending member, where reading stopped,
// whether or not the key is known. A duplicate is reported at the end of its key, before its value
// is decoded. Missing required fields are checked only once the object is complete, and are placed
// just past its `}`.
Status Struct::read(const Value& value) const {
    if (value.kind != Value::Kind::Object) {
        return std::unexpected(invalid_type(value, m_expected));
    }
    std::vector<bool> seen(m_fields.size(), false);
    for (const auto& member : value.members) {
        auto field = std::find_if(m_fields.begin(), m_fields.end(),
                                  [&](const Field& f) { return f.key == member.key; });
        if (field == m_fields.end()) {
            if (member.value.kind == Value::Kind::Pending) {
                break;
            }
            continue;
        }
        const auto index = static_cast<std::size_t>(field - m_fields.begin());
        if (seen[index]) {
            return std::unexpected(
                Error{fmt::format("duplicate field `{}`", member.key), 0, 0, member.key_end});
        }
        seen[index] = true;
        if (member.value.kind == Value::Kind::Pending) {
            break;
        }
        if (auto status = field->decode(member.value); !status) {
            return status;
        }
    }
    if (!value.complete) {
        return {};
    }
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].required && !seen[i]) {
            return std::unexpected(
                Error{fmt::format("missing field `{}`", m_fields[i].key), 0, 0, value.end});
        }
    }
    return {};
}

} // namespace app_lib::json
