#pragma once

// Where a verified transfer puts the body: into the digest and the temporary file, in arrival order.
// Two ways with one contract: `accept` takes the next piece (false once a write failed), `drain` writes
// everything accepted so far and answers the first write error. After `drain` the file holds exactly the
// accepted bytes that were written, the digest covers exactly those bytes in the same order, and
// `on_written` has been told about each of them once.

#include "platform/sys/sha256.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace app_lib::files {

using WrittenCounter = std::function<void(std::uint64_t bytes)>;

class BodySink {
  public:
    virtual ~BodySink() = default;
    virtual bool accept(std::span<const char> bytes) = 0;
    // Call once, on every way out: a cancelled or failed transfer keeps what it accepted.
    virtual int drain() = 0;
};

// Hash and write each piece as it comes, on the calling thread: the right way for small files, where a
// second thread costs more than it saves.
std::unique_ptr<BodySink> direct_sink(int fd, sys::Sha256& digest, WrittenCounter on_written);

// Gathers pieces into `block_size` blocks (a few, reused) that a second thread hashes and writes in
// order: the calling thread (TLS decryption) never waits for the digest or the disk unless every block is
// in flight.
std::unique_ptr<BodySink> gathered_sink(int fd, sys::Sha256& digest, WrittenCounter on_written,
                                        std::size_t block_size, std::size_t blocks);

} // namespace app_lib::files
