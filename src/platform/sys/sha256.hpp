#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace app_lib::sys {

// SHA-256 fed piece by piece (OpenSSL EVP), read out as 64 lower-case hexadecimal digits.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    // Ends the computation; call once.
    std::string hex();

  private:
    struct Context;
    std::unique_ptr<Context> m_ctx;
};

std::string sha256_hex(std::string_view data);

} // namespace app_lib::sys
