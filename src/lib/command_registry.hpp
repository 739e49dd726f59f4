#pragma once

// Typed registration of the page's commands: one line names a command, its argument keys and its body;
// the argument types are the body's parameter types. Decoding, the rejection texts and settling are
// written here once.
//
//   command("set_theme", {"theme"}, [](const AppContext&, std::string theme) {
//       return commands::set_theme(std::move(theme));
//   })
//
// A body that answers a task is asynchronous: the whole call moves into a task on the runtime, which
// decodes the arguments there. Any other body is immediate and runs on the caller's thread. A body
// answers a value, a Result of one, or nothing (the page then receives null); answer_value turns the
// value into JSON for the one writer. A std::optional parameter is the optional kind of argument: an
// absent or null member, raw bytes or a non-object argument leave it unset.

#include "errors/launcher_error.hpp"
#include "lib/invoke_handler.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/runtime/runtime.hpp"

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace app_lib::lib::registry {

// ---- answers -------------------------------------------------------------------------------------

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};

// The JSON form of an answer. Types of our own provide `json::Ordered to_json(const T&)`, found by
// argument-dependent lookup.
template <class T> json::Ordered answer_value(const T& value) {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
        return json::Ordered(value);
    } else if constexpr (IsOptional<T>::value) {
        return value ? answer_value(*value) : json::Ordered(nullptr);
    } else if constexpr (IsVector<T>::value) {
        json::Ordered out = json::Ordered::array();
        for (const auto& item : value) {
            out.push_back(answer_value(item));
        }
        return out;
    } else {
        return to_json(value);
    }
}

// The answer text of a body's value; a body without a value answers null. A type that writes its own
// text (`std::string to_json_text(const T&)`, found by argument-dependent lookup) is never a tree.
template <class T> std::string answer_text(const T& value) {
    if constexpr (requires { to_json_text(value); }) {
        return to_json_text(value);
    } else {
        return json::to_compact(answer_value(value));
    }
}
inline std::string answer_text() {
    return "null";
}

// ---- arguments -----------------------------------------------------------------------------------

// An argument rejection: a plain string, not a LauncherError.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The member `key` of the call's arguments, or the rejection for raw bytes or a missing member. The
// member is lent, never copied: arguments can nest far deeper than the reader accepts.
std::expected<const nlohmann::json*, std::string> member(const Call& call, std::string_view key);

// The member for an optional argument: nullptr when it is absent or null, or the arguments are not an
// object.
const nlohmann::json* optional_member(const Call& call, std::string_view key);

// The argument as a T. A list is converted and decoded one element at a time: a long list (the files
// of start_download) never exists as a second tree beside the page's own.
template <class T> json::Expected<T> read_arg(const nlohmann::json& value) {
    if constexpr (IsVector<T>::value) {
        using E = typename T::value_type;
        using json::list_element_decoder;
        return json::read_list_value<E>(value, list_element_decoder(static_cast<E*>(nullptr)));
    } else {
        return json::read_value<T>(value);
    }
}

// Lists of records: what call_from_text leaves in the text.
template <class T> struct IsRecordList : std::false_type {};
template <class E> struct IsRecordList<std::vector<E>> : std::bool_constant<std::is_class_v<E>> {};
template <class... A> struct IsRecordList<std::vector<std::basic_string<A...>>> : std::false_type {};

bool read_from_text(const Call& call, std::string_view key);

// Decodes one argument into `out`; answers the rejection text on failure. The reader refuses values
// nested deeper than its limit before anything is converted or copied.
template <class T> std::optional<std::string> decode_arg(const Call& call, std::string_view key, T& out) {
    if constexpr (IsRecordList<T>::value) {
        if (read_from_text(call, key)) {
            using E = typename T::value_type;
            using json::list_element_decoder;
            auto decoded = json::read_list_in_text<E>(*call.args_text, key,
                                                      list_element_decoder(static_cast<E*>(nullptr)));
            if (!decoded) {
                return invalid_args(key, call.command, decoded.error().text());
            }
            out = std::move(*decoded);
            return std::nullopt;
        }
    }
    const nlohmann::json* value = nullptr;
    if constexpr (IsOptional<T>::value) {
        value = optional_member(call, key);
        if (value == nullptr) {
            out.reset();
            return std::nullopt;
        }
    } else {
        auto found = member(call, key);
        if (!found) {
            return std::move(found.error());
        }
        value = *found;
    }
    auto decoded = read_arg<T>(*value);
    if (!decoded) {
        return invalid_args(key, call.command, decoded.error().text());
    }
    out = std::move(*decoded);
    return std::nullopt;
}

template <std::size_t N> using Keys = std::array<std::string_view, N>;

// The arguments in key order; the first one that fails ends decoding.
template <class... A, std::size_t... I>
std::expected<std::tuple<A...>, std::string> decode_args(const Call& call, const Keys<sizeof...(A)>& keys,
                                                         std::index_sequence<I...>) {
    std::tuple<A...> out;
    std::optional<std::string> failure;
    ((failure ? void() : void(failure = decode_arg(call, keys[I], std::get<I>(out)))), ...);
    if (failure) {
        return std::unexpected(std::move(*failure));
    }
    return out;
}

// ---- bodies --------------------------------------------------------------------------------------

template <class T> struct IsTask : std::false_type {};
template <class T> struct IsTask<runtime::Task<T>> : std::true_type { using Value = T; };
template <class T> struct IsResult : std::false_type {};
template <class T> struct IsResult<Result<T>> : std::true_type {};

// The parameter types of a body `(const AppContext&, A...)`, decayed.
template <class F> struct Signature : Signature<decltype(&F::operator())> {};
template <class C, class R, class... A> struct Signature<R (C::*)(const AppContext&, A...) const> {
    using Args = std::tuple<std::decay_t<A>...>;
    using Answer = R;
};

// What a body answered, settled: a value or nothing resolves, a LauncherError rejects with its object.
// The value is gone before the answer text is handed on: a long answer is held once, as its text.
template <class T> void settle(bridge::Responder& responder, T&& outcome) {
    using V = std::decay_t<T>;
    std::string text;
    {
        V owned = std::forward<T>(outcome);
        if constexpr (IsResult<V>::value) {
            if (!owned) {
                responder.reject(errors::serialize_error(owned.error()));
                return;
            }
            if constexpr (std::is_void_v<typename V::value_type>) {
                text = answer_text();
            } else {
                text = answer_text(*owned);
            }
        } else {
            text = answer_text(owned);
        }
    }
    responder.resolve(std::move(text));
}

template <class Body, class Tuple> auto call_body(const Body& body, const AppContext& app, Tuple&& args) {
    return std::apply([&](auto&&... a) { return body(app, std::forward<decltype(a)>(a)...); },
                      std::forward<Tuple>(args));
}

template <class T>
runtime::Task<void> answer_when_done(runtime::Task<T> task, std::shared_ptr<bridge::Responder> responder) {
    auto outcome = co_await std::move(task);
    settle(*responder, std::move(outcome));
}

template <class Body, class... A>
void run_immediate(const Body& body, const Keys<sizeof...(A)>& keys, const AppContext& app, Call call,
                   std::tuple<A...>*) {
    auto args = decode_args<A...>(call, keys, std::index_sequence_for<A...>{});
    if (!args) {
        call.responder->reject(nlohmann::json(std::move(args.error())));
        return;
    }
    using R = typename Signature<Body>::Answer;
    if constexpr (std::is_void_v<R>) {
        call_body(body, app, std::move(*args));
        call.responder->resolve(answer_text());
    } else if constexpr (IsTask<R>::value) {
        // An ordered command: the body took its turn here; only its task runs on the runtime.
        runtime::spawn(answer_when_done(call_body(body, app, std::move(*args)), call.responder));
    } else {
        settle(*call.responder, call_body(body, app, std::move(*args)));
    }
}

// The call lives in the task's frame; the shell's context is references to process-long objects.
template <class Body, class... A>
runtime::Task<void> run_async(Body body, Keys<sizeof...(A)> keys, AppContext app, Call call,
                              std::tuple<A...>*) {
    auto args = decode_args<A...>(call, keys, std::index_sequence_for<A...>{});
    if (!args) {
        call.responder->reject(nlohmann::json(std::move(args.error())));
        co_return;
    }
    // A named task (GCC 12 rule, platform/runtime/runtime.hpp).
    auto task = call_body(body, app, std::move(*args));
    using V = typename IsTask<decltype(task)>::Value;
    if constexpr (std::is_void_v<V>) {
        co_await std::move(task);
        call.responder->resolve(answer_text());
    } else {
        auto outcome = co_await std::move(task);
        settle(*call.responder, std::move(outcome));
    }
}

using Handler = std::function<void(const AppContext&, Call)>;

struct Entry {
    std::string_view name;
    Handler handler;
    // The argument keys whose values are lists of records.
    std::vector<std::string_view> record_lists{};
};

template <class... A, std::size_t N>
std::vector<std::string_view> record_lists(const Keys<N>& keys, std::tuple<A...>*) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    ((IsRecordList<A>::value ? out.push_back(keys[i++]) : void(++i)), ...);
    return out;
}

template <std::size_t N> Keys<N> keys_of(const char* const (&keys)[N]) {
    Keys<N> names{};
    for (std::size_t i = 0; i < N; ++i) {
        names[i] = keys[i];
    }
    return names;
}

// One command of the table. `keys` name the body's arguments after the context, in order.
template <class Body, std::size_t N>
Entry command(std::string_view name, const char* const (&keys)[N], Body body) {
    using Args = typename Signature<Body>::Args;
    static_assert(std::tuple_size_v<Args> == N, "one key per argument");
    const Keys<N> names = keys_of(keys);
    auto lists = record_lists(names, static_cast<Args*>(nullptr));
    if constexpr (IsTask<typename Signature<Body>::Answer>::value) {
        return {name,
                [body, names](const AppContext& app, Call call) {
                    runtime::spawn(run_async(body, names, app, std::move(call), static_cast<Args*>(nullptr)));
                },
                std::move(lists)};
    } else {
        return {name,
                [body, names](const AppContext& app, Call call) {
                    run_immediate(body, names, app, std::move(call), static_cast<Args*>(nullptr));
                },
                std::move(lists)};
    }
}

template <class Body, std::size_t N> Handler in_order_handler(Body body, Keys<N> names) {
    using Args = typename Signature<Body>::Args;
    static_assert(IsTask<typename Signature<Body>::Answer>::value, "an ordered command answers a task");
    return [body, names](const AppContext& app, Call call) {
        run_immediate(body, names, app, std::move(call), static_cast<Args*>(nullptr));
    };
}

// A command whose body takes its place in an ordered lane (settings.json's) in the order the page made
// the calls: the arguments are decoded and the body is called on the dispatching thread, which sees the
// calls in that order; only the task it answers runs on the runtime. For small arguments only.
template <class Body, std::size_t N>
Entry in_order(std::string_view name, const char* const (&keys)[N], Body body) {
    static_assert(std::tuple_size_v<typename Signature<Body>::Args> == N, "one key per argument");
    const Keys<N> names = keys_of(keys);
    return {name, in_order_handler(std::move(body), names)};
}
template <class Body> Entry in_order(std::string_view name, Body body) {
    static_assert(std::tuple_size_v<typename Signature<Body>::Args> == 0, "arguments need their keys");
    return {name, in_order_handler(std::move(body), Keys<0>{})};
}

// A command without arguments.
template <class Body> Entry command(std::string_view name, Body body) {
    using Args = typename Signature<Body>::Args;
    static_assert(std::tuple_size_v<Args> == 0, "arguments need their keys");
    if constexpr (IsTask<typename Signature<Body>::Answer>::value) {
        return {name, [body](const AppContext& app, Call call) {
                    runtime::spawn(
                        run_async(body, Keys<0>{}, app, std::move(call), static_cast<Args*>(nullptr)));
                }};
    } else {
        return {name, [body](const AppContext& app, Call call) {
                    run_immediate(body, Keys<0>{}, app, std::move(call), static_cast<Args*>(nullptr));
                }};
    }
}

} // namespace app_lib::lib::registry
