/*
 * The process entry point only calls lib::run, which ends the process itself.
 */
#include "lib/run.hpp"

namespace app_lib::bin {

[[noreturn]] void main() {
    lib::run();
}

} // namespace app_lib::bin

int main() {
    app_lib::bin::main();
}
