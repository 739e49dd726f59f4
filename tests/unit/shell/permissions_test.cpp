/*
 * Tests how run_shell_operation applies the page's grant. Each case builds a ShellOpContext from
 * page_grant, a FakeWindow with a chosen label, a recording opener, a version string and whether
 * the page is the app's own. It then runs one operation and checks the single answer the responder
 * settles with, the window calls made and the URLs handed to the opener. The cases show that calls
 * succeed only from the "main" window on the app's own page, and that open_url accepts only
 * certain schemes. The last test checks the window settings and version that build_context
 * produces.
 */
#include "lib/context.hpp"
#include "platform/shell/shell_ops.hpp"
#include "support/fake_shell.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using app_lib::shell::ShellOpContext;
using nlohmann::json;

// Records each window call by name in actions, in order. Its label can be set, so that a case can
// test how the grant matches windows.
class FakeWindow final : public app_lib::shell::WindowControl {
  public:
    std::string window_label = "main";
    std::vector<std::string> actions;
    std::string label() const override { return window_label; }
    void minimize() override { actions.push_back("minimize"); }
    void close() override { actions.push_back("close"); }
    void start_dragging() override { actions.push_back("start_dragging"); }
    void toggle_maximize() override { actions.push_back("toggle_maximize"); }
};

// answer is the responder's text, "ok " or "err " followed by the JSON value. actions and opened
// must match exactly, so a rejected call must leave both empty.
struct OpCase {
    std::string label;
    bool own_page;
    std::string operation;
    json args;
    std::string answer;
    std::vector<std::string> actions;
    std::vector<std::string> opened;
};

// Names a case by its label, adds "remote" when the page is not the app's own, then the operation
// and its arguments as JSON.
void PrintTo(const OpCase& c, std::ostream* os) {
    *os << c.label << (c.own_page ? " " : " remote ") << c.operation << " " << c.args.dump();
}

class ShellOperationTest : public ::testing::TestWithParam<OpCase> {};

// settle_count must be 1, so every operation answers exactly once, whether it is allowed or
// rejected.
TEST_P(ShellOperationTest, GrantDecides) {
    const auto& c = GetParam();
    auto grant = app_lib::lib::page_grant();
    FakeWindow window;
    window.window_label = c.label;
    ql_test::RecordingOpener opener;
    ql_test::RecordingResponder responder;
    // Fields in order: grant, window, opener, the version string that "plugin:app|version"
    // returns, and whether the page is the app's own.
    ShellOpContext ctx{grant, window, opener, "1.3.4", c.own_page};
    app_lib::shell::run_shell_operation(ctx, c.operation, c.args, responder);
    EXPECT_EQ(responder.settle_count(), 1);
    EXPECT_EQ(responder.wait(), c.answer);
    EXPECT_EQ(window.actions, c.actions);
    EXPECT_EQ(opener.opened, c.opened);
}

// An empty object. For open_url it leaves out "url", which gives the "invalid args" rejection in
// the last case.
const json NO_ARGS = json::object();

// "mainx" is rejected, so the window label must match exactly, not by prefix. A page that is not
// the app's own is refused even an otherwise granted call. "xhttps:" is refused, so open_url
// compares the whole scheme. A rejection names the operation in an ACL message, or names the URL
// for open_url.
INSTANTIATE_TEST_SUITE_P(
    Calls, ShellOperationTest,
    ::testing::Values(
        OpCase{"main", true, "plugin:app|version", NO_ARGS, "ok \"1.3.4\"", {}, {}},
        OpCase{"main", true, "plugin:event|listen", {{"event", "download-progress"}}, "ok null", {}, {}},
        OpCase{"main", true, "plugin:event|unlisten", {{"event", "download-progress"}}, "ok null", {}, {}},
        OpCase{"main", true, "plugin:window|minimize", NO_ARGS, "ok null", {"minimize"}, {}},
        OpCase{"main", true, "plugin:window|close", NO_ARGS, "ok null", {"close"}, {}},
        OpCase{"main", true, "plugin:window|start_dragging", NO_ARGS, "ok null", {"start_dragging"}, {}},
        OpCase{"main", true, "plugin:window|toggle_maximize", NO_ARGS, "ok null", {"toggle_maximize"}, {}},
        // Not granted.
        OpCase{"main",
               true,
               "plugin:window|set_size",
               NO_ARGS,
               "err \"Command plugin:window|set_size not allowed by ACL\"",
               {},
               {}},
        OpCase{"main",
               true,
               "plugin:log|log",
               NO_ARGS,
               "err \"Command plugin:log|log not allowed by ACL\"",
               {},
               {}},
        // Another window, or a page that is not ours.
        OpCase{"settings",
               true,
               "plugin:window|close",
               NO_ARGS,
               "err \"Command plugin:window|close not allowed by ACL\"",
               {},
               {}},
        OpCase{"mainx",
               true,
               "plugin:app|version",
               NO_ARGS,
               "err \"Command plugin:app|version not allowed by ACL\"",
               {},
               {}},
        OpCase{"main",
               false,
               "plugin:app|version",
               NO_ARGS,
               "err \"Command plugin:app|version not allowed by ACL\"",
               {},
               {}},
        // The opener's scope.
        OpCase{"main",
               true,
               "plugin:opener|open_url",
               {{"url", "https://example.com/a/b?c=d#e"}},
               "ok null",
               {},
               {"https://example.com/a/b?c=d#e"}},
        OpCase{"main",
               true,
               "plugin:opener|open_url",
               {{"url", "http://example.com"}},
               "ok null",
               {},
               {"http://example.com"}},
        OpCase{"main",
               true,
               "plugin:opener|open_url",
               {{"url", "mailto:help@example.com"}},
               "ok null",
               {},
               {"mailto:help@example.com"}},
        OpCase{"main",
               true,
               "plugin:opener|open_url",
               {{"url", "tel:+15550100"}},
               "ok null",
               {},
               {"tel:+15550100"}},
        OpCase{"main",
               true,
               "plugin:opener|open_url",
               {{"url", "file:///etc/passwd"}},
               "err \"Not allowed to open url file:///etc/passwd\"",
               {},
               {}},
        OpCase{"main",
               true,
               "plugin:opener|open_url",
               {{"url", "javascript:alert(1)"}},
               "err \"Not allowed to open url javascript:alert(1)\"",
               {},
               {}},
        OpCase{"main",
               true,
               "plugin:opener|open_url",
               {{"url", "xhttps://example.com"}},
               "err \"Not allowed to open url xhttps://example.com\"",
               {},
               {}},
        OpCase{"main",
               true,
               "plugin:opener|open_url",
               NO_ARGS,
               "err \"invalid args `url` for command `plugin:opener|open_url`: expected a string\"",
               {},
               {}}));

// A failure reported by the opener becomes the rejection text word for word, after the grant and
// the scheme have both passed.
TEST(ShellOperation, OpenerFailureIsTheRejection) {
    auto grant = app_lib::lib::page_grant();
    FakeWindow window;
    ql_test::RecordingOpener opener;
    opener.failure = "no handler for https";
    ql_test::RecordingResponder responder;
    ShellOpContext ctx{grant, window, opener, "1.3.4", true};
    app_lib::shell::run_shell_operation(ctx, "plugin:opener|open_url", {{"url", "https://example.com"}},
                                        responder);
    EXPECT_EQ(responder.wait(), "err \"no handler for https\"");
}

// QL_TEST_APP_VERSION and QL_TEST_APP_VERSION_PARTS come from the build. The package's major,
// minor and patch must match the parts in order. The assets built into the context must include
// "/index.html".
TEST(BuildContext, MainWindowAndIdentity) {
    auto context = app_lib::lib::build_context();
    EXPECT_EQ(context.window.label, "main");
    EXPECT_EQ(context.window.title, "Quarvelin Launcher");
    EXPECT_EQ(context.window.width, 720);
    EXPECT_EQ(context.window.height, 450);
    EXPECT_FALSE(context.window.resizable);
    EXPECT_FALSE(context.window.decorations);
    EXPECT_EQ(context.version, QL_TEST_APP_VERSION);
    EXPECT_EQ((std::array{context.package.major, context.package.minor, context.package.patch}),
              (std::array{QL_TEST_APP_VERSION_PARTS}));
    EXPECT_TRUE(context.assets.get("/index.html"));
}

} // namespace
