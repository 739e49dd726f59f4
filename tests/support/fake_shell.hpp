#pragma once

// Stand-ins for the window shell's parts: they record what the launcher emits and answers.

#include "platform/bridge/bridge.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ql_test {

class RecordingEmitter final : public app_lib::bridge::Emitter {
  public:
    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(m_mutex);
        // Appending and notifying while the lock is held wakes every `wait_for` caller so it can
        // re-scan the events.
        m_events.emplace_back(std::string(event), std::move(payload_json));
        m_changed.notify_all();
    }
    // Returns a copy, so the caller can iterate while emitting goes on.
    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Payloads come in the order they were emitted; the vector is empty when that event never
    // occurred.
    std::vector<std::string> payloads(const std::string& name) const {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& [n, p] : m_events) {
            if (n == name) {
                out.push_back(p);
            }
        }
        return out;
    }
    // Waits (bounded) until an event of that name was emitted; answers its payload.
    std::optional<std::string> wait_for(const std::string& name,
                                        std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(m_mutex);
        std::optional<std::string> found;
        // The predicate scans all events, including ones emitted before this call, so an earlier
        // event returns at once with the first matching payload. On timeout, `found` stays empty.
        m_changed.wait_for(lock, limit, [&] {
            for (const auto& [n, p] : m_events) {
                if (n == name) {
                    found = p;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::string, std::string>> m_events;
};

// Settled once; `wait` blocks (bounded) until then.
class RecordingResponder final : public app_lib::bridge::Responder {
  public:
    void resolve(std::string answer_json) override { settle(true, std::move(answer_json)); }
    // A rejected value is stored as its compact JSON text.
    void reject(nlohmann::json value) override { settle(false, value.dump()); }

    // "ok <json>" or "err <json>"; empty when not settled within the limit.
    std::string wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(m_mutex);
        // On timeout `m_text` is still empty, which is how "not settled" shows up.
        m_changed.wait_for(lock, limit, [this] { return m_count > 0; });
        return m_text;
    }
    int settle_count() const {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

  private:
    // Only the first settlement's text is kept, but every call is counted, so a `settle_count()`
    // above 1 reveals a request that was settled twice.
    void settle(bool ok, std::string text) {
        std::lock_guard lock(m_mutex);
        ++m_count;
        if (m_count == 1) {
            m_text = (ok ? "ok " : "err ") + text;
        }
        m_changed.notify_all();
    }
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
    std::string m_text;
};

class RecordingOpener final : public app_lib::bridge::UrlOpener {
  public:
    std::string failure;
    std::vector<std::string> opened;
    std::string open(const std::string& url) override {
        opened.push_back(url);
        // An empty `failure` (the default) reports success; the URL is recorded either way.
        return failure;
    }
};

class RecordingExit final : public app_lib::bridge::ExitRequester {
  public:
    void request_exit(int status) override {
        std::lock_guard lock(m_mutex);
        // Later requests overwrite earlier ones.
        m_status = status;
    }
    std::optional<int> status() const {
        std::lock_guard lock(m_mutex);
        return m_status;
    }

  private:
    mutable std::mutex m_mutex;
    std::optional<int> m_status;
};

} // namespace ql_test
