/*
 * Two ways to write a download's body to an open file while feeding the same bytes to a digest. A
 * direct sink hashes and writes each chunk on the caller's thread. A gathered sink copies chunks
 * into a fixed pool of blocks and hands each full block to its own writer thread, which hashes and
 * writes it and then returns it to the free list. drain flushes the last partial block and joins
 * the writer, and the first write error stops later writes and is what drain returns.
 */
#include "files/body_sink.hpp"

#include "platform/sys/unique_fd.hpp"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace app_lib::files {

namespace {

class DirectSink final : public BodySink {
  public:
    DirectSink(int fd, sys::Sha256& digest, WrittenCounter on_written)
        : m_fd(fd), m_digest(digest), m_on_written(std::move(on_written)) {}

    bool accept(std::span<const char> bytes) override {
        // Once a write fails, the error sticks: later chunks are refused and drain reports the
        // same error.
        if (m_error != 0) {
            return false;
        }
        m_digest.update(bytes.data(), bytes.size());
        m_error = sys::write_all(m_fd, bytes.data(), bytes.size());
        if (m_error != 0) {
            return false;
        }
        if (m_on_written) {
            m_on_written(bytes.size());
        }
        return true;
    }

    int drain() override { return m_error; }

  private:
    int m_fd;
    sys::Sha256& m_digest;
    WrittenCounter m_on_written;
    int m_error = 0;
};

class GatheredSink final : public BodySink {
  public:
    GatheredSink(int fd, sys::Sha256& digest, WrittenCounter on_written, std::size_t block_size,
                 std::size_t blocks)
        : m_fd(fd), m_digest(digest), m_on_written(std::move(on_written)), m_block_size(block_size) {
        // One allocation holds all blocks; with block_size 1 MiB and 4 blocks the pool is 4 MiB,
        // left uninitialised because only bytes copied in are ever written out.
        m_storage = std::make_unique_for_overwrite<char[]>(block_size * blocks);
        for (std::size_t i = 0; i < blocks; ++i) {
            m_free.push_back(m_storage.get() + i * block_size);
        }
        // m_writer is declared last, so every member the thread uses is constructed before it
        // starts.
        m_writer = std::thread([this] { write_blocks(); });
    }

    // Joins the writer so it never runs against a destroyed sink; the error is dropped here.
    ~GatheredSink() override { (void)drain(); }

    bool accept(std::span<const char> bytes) override {
        while (!bytes.empty()) {
            if (m_current == nullptr && !take_free_block()) {
                return false;
            }
            // Fills at most the room left in the current block. Example: with 4096-byte blocks,
            // 3096 filled and a 3000-byte chunk, n is 1000, the block is handed over, and the
            // other 2000 bytes go into a fresh block.
            const std::size_t n = std::min(bytes.size(), m_block_size - m_filled);
            std::memcpy(m_current + m_filled, bytes.data(), n);
            m_filled += n;
            bytes = bytes.subspan(n);
            if (m_filled == m_block_size) {
                hand_over();
            }
        }
        return true;
    }

    int drain() override {
        if (m_writer.joinable()) {
            // A partly filled block goes to the writer before closing, so its bytes are written
            // too.
            if (m_current != nullptr && m_filled > 0) {
                hand_over();
            }
            {
                std::lock_guard lock(m_mutex);
                m_closing = true;
            }
            m_wake_writer.notify_one();
            m_writer.join();
        }
        std::lock_guard lock(m_mutex);
        return m_error;
    }

  private:
    struct Full {
        char* block;
        std::size_t size;
    };

    bool take_free_block() {
        std::unique_lock lock(m_mutex);
        // Waits until the writer returns a block; an error already recorded also ends the wait, so
        // a failed write cannot leave the reading side waiting forever.
        m_wake_reader.wait(lock, [this] { return !m_free.empty() || m_error != 0; });
        if (m_error != 0) {
            return false;
        }
        m_current = m_free.back();
        m_free.pop_back();
        m_filled = 0;
        return true;
    }

    void hand_over() {
        {
            std::lock_guard lock(m_mutex);
            m_full.push_back(Full{m_current, m_filled});
        }
        m_current = nullptr;
        m_filled = 0;
        m_wake_writer.notify_one();
    }

    // The digest is fed only with blocks that reach the file, so both hold the same bytes in order.
    void write_blocks() {
        for (;;) {
            Full next{};
            {
                std::unique_lock lock(m_mutex);
                m_wake_writer.wait(lock, [this] { return !m_full.empty() || m_closing; });
                // The queue is checked before closing, so the writer ends only once every full
                // block has been taken.
                if (m_full.empty()) {
                    return;
                }
                next = m_full.front();
                m_full.pop_front();
            }
            int error = 0;
            {
                std::lock_guard lock(m_mutex);
                error = m_error;
            }
            // After an error the block is not written but still goes back to the free list, so a
            // waiting reader wakes and sees the error.
            if (error == 0) {
                m_digest.update(next.block, next.size);
                error = sys::write_all(m_fd, next.block, next.size);
                if (error == 0 && m_on_written) {
                    m_on_written(next.size);
                }
            }
            {
                std::lock_guard lock(m_mutex);
                // The first error is kept; later ones do not replace it.
                if (m_error == 0) {
                    m_error = error;
                }
                m_free.push_back(next.block);
            }
            m_wake_reader.notify_one();
        }
    }

    int m_fd;
    sys::Sha256& m_digest;
    WrittenCounter m_on_written;
    const std::size_t m_block_size;
    std::unique_ptr<char[]> m_storage;

    // The reading side's block being filled.
    char* m_current = nullptr;
    std::size_t m_filled = 0;

    std::mutex m_mutex;
    std::condition_variable m_wake_writer;
    std::condition_variable m_wake_reader;
    std::vector<char*> m_free;
    std::deque<Full> m_full;
    bool m_closing = false;
    int m_error = 0;
    std::thread m_writer;
};

} // namespace

std::unique_ptr<BodySink> direct_sink(int fd, sys::Sha256& digest, WrittenCounter on_written) {
    return std::make_unique<DirectSink>(fd, digest, std::move(on_written));
}

std::unique_ptr<BodySink> gathered_sink(int fd, sys::Sha256& digest, WrittenCounter on_written,
                                        std::size_t block_size, std::size_t blocks) {
    return std::make_unique<GatheredSink>(fd, digest, std::move(on_written), block_size, blocks);
}

} // namespace app_lib::files
