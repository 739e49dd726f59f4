#pragma once

// What the launcher's modules need from the window shell, without knowing it is a window: event
// emission, the URL opener, the exit request and the main-loop queue. The GTK shell implements these;
// the headless runner implements them by printing.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace app_lib::bridge {

// Delivers named events to the page. Callable from any thread; never blocks on the page.
class Emitter {
  public:
    virtual ~Emitter() = default;
    // `payload_json` is compact JSON text.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// Settles one page call exactly once.
class Responder {
  public:
    virtual ~Responder() = default;
    // `answer_json` is compact JSON text.
    virtual void resolve(std::string answer_json) = 0;
    // A LauncherError object or a plain string for the dispatcher's own rejections.
    virtual void reject(nlohmann::json value) = 0;
};

// Hands a URL to the desktop's default handler; answers an error description on failure, "" on success.
class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    virtual std::string open(const std::string& url) = 0;
};

// Asks the event loop to end with a status. When the loop is already gone the shell handles the failure
// itself: it logs it under its own target and ends the process with the status at once.
class ExitRequester {
  public:
    virtual ~ExitRequester() = default;
    virtual void request_exit(int status) = 0;
    // Told before a call that leads to a later exit request is answered, so a headless runner knows to
    // wait for that request.
    virtual void exit_scheduled() {}
};

// Everything a command gets from the shell, besides AppState.
struct Shell {
    Emitter& emitter;
    UrlOpener& opener;
    ExitRequester& exit;
};

} // namespace app_lib::bridge
