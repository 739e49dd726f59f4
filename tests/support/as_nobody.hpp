#pragma once

// Permission tests need an ordinary user: root passes every permission check. While alive, the whole
// process (every thread) runs with the effective user and group "nobody" when it started as root.

#include <sys/types.h>
#include <unistd.h>

namespace ql_test {

class AsNobody {
  public:
    AsNobody() {
        if (::geteuid() == 0) {
            m_dropped = ::setegid(65534) == 0 && ::seteuid(65534) == 0;
        }
    }
    ~AsNobody() {
        if (m_dropped) {
            (void)::seteuid(0);
            (void)::setegid(0);
        }
    }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

    // False when permissions cannot be tested here (still root).
    static bool permissions_apply() { return ::geteuid() != 0; }

  private:
    bool m_dropped = false;
};

} // namespace ql_test
