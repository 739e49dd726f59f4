/*
 * Installs an empty SIGXFSZ handler, so writes past the file-size limit fail with EFBIG instead of
 * ending the process.
 */
#include "platform/sys/file_size_signal.hpp"

#include <csignal>

namespace app_lib::sys {

namespace {
void on_file_size_signal(int /*signal*/) {}
} // namespace

void catch_file_size_signal() {
    struct sigaction action {};
    action.sa_handler = on_file_size_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGXFSZ, &action, nullptr);
}

} // namespace app_lib::sys
