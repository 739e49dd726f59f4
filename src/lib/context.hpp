#pragma once

#include "platform/shell/context.hpp"

namespace app_lib::lib {

// The grant of the page in the main window: the shell operations the page uses, and the opener's scope.
shell::Grant page_grant();

// The application context handed to the shell: identity, the main window, the icon, assets and grant.
shell::Context build_context();

} // namespace app_lib::lib
