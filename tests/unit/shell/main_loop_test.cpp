#include "platform/log/log.hpp"
#include "platform/shell/shell.hpp"

#include <atomic>
#include <glib.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Work posted from other threads runs on the thread that runs the default main loop, in posting order
// per sender, and the senders never wait for it.
TEST(PostToMain, RunsWorkFromOtherThreadsOnTheLoopThread) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const auto loop_thread = std::this_thread::get_id();
    std::vector<int> order;
    std::atomic<bool> off_loop_thread{false};
    std::thread sender([&] {
        for (int i = 0; i < 100; ++i) {
            app_lib::shell::post_to_main([&, i] {
                off_loop_thread = off_loop_thread || std::this_thread::get_id() != loop_thread;
                order.push_back(i);
                if (i == 99) {
                    g_main_loop_quit(loop);
                }
            });
        }
    });
    sender.join(); // every post returned before the loop ran any of them
    EXPECT_TRUE(order.empty());
    // A bound, so a lost post fails the test instead of hanging it.
    guint guard = g_timeout_add_seconds(
        30,
        [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_source_remove(guard);
    g_main_loop_unref(loop);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_FALSE(off_loop_thread);
}

// Without a running loop the shell itself logs the failure under its own target and ends the process.
TEST(ExitRequesterDeathTest, WithoutALoopTheShellLogsAndEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::dup2(2, 1); // the log's standard output, where the death test reads
            app_lib::log::attach_stdout_only();
            app_lib::shell::Builder builder;
            builder.shell().exit.request_exit(0);
        },
        ::testing::ExitedWithCode(0),
        R"(\[app_lib::platform::shell\]\[ERROR\] failed to exit: the event loop is no longer running)");
}

} // namespace
