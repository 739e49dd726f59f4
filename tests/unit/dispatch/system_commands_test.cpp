/*
 * Checks get_os_locale and get_error_report against the locale variables, set or cleared for each
 * case with EnvGuard and compared through the command's JSON answer text.
 */
#include "commands/system_commands.hpp"
#include "config/endpoint.hpp"
#include "lib/command_registry.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

using app_lib::lib::registry::answer_text;
using ql_test::EnvGuard;

struct LocaleCase {
    std::optional<std::string> language, lc_all, lc_messages, lang;
    const char* expected;
};

TEST(OsLocale, FirstTagOfTheFourVariables) {
    // LANGUAGE's first colon-separated entry wins and an empty variable is skipped. The encoding
    // and the @ modifier are dropped and the underscore becomes a hyphen. A leading colon yields
    // an empty tag, "C" passes through, and nothing set gives "en".
    const LocaleCase cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, "en_US.UTF-8", R"("en-US")"},
        {"fr:de", std::nullopt, std::nullopt, "en_US.UTF-8", R"("fr")"},
        {std::nullopt, "sr_RS@latin", std::nullopt, std::nullopt, R"("sr-RS")"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, R"("en")"},
        {"", "", "de_DE.UTF-8", std::nullopt, R"("de-DE")"},
        {":fr", std::nullopt, std::nullopt, std::nullopt, R"("")"},
        {std::nullopt, std::nullopt, std::nullopt, "C", R"("C")"},
    };
    for (const auto& c : cases) {
        EnvGuard a("LANGUAGE", c.language), b("LC_ALL", c.lc_all), m("LC_MESSAGES", c.lc_messages),
            l("LANG", c.lang);
        EXPECT_EQ(answer_text(app_lib::commands::get_os_locale()), c.expected);
    }
}

TEST(ErrorReport, CarriesLocaleOrUnknown) {
    // With the other three cleared, LANG alone decides the locale; once it is cleared too, the
    // report says unknown.
    EnvGuard a("LANGUAGE", std::nullopt), b("LC_ALL", std::nullopt), m("LC_MESSAGES", std::nullopt);
    const std::string base = app_lib::config::base_url();
    {
        EnvGuard l("LANG", "de_DE.UTF-8");
        EXPECT_EQ(answer_text(app_lib::commands::get_error_report()),
                  "\"Launcher v" QL_TEST_APP_VERSION " (prod) | linux-x86_64 | locale=de-DE | base_url=" +
                      base + "\"");
    }
    EnvGuard l("LANG", std::nullopt);
    EXPECT_EQ(answer_text(app_lib::commands::get_error_report()),
              "\"Launcher v" QL_TEST_APP_VERSION " (prod) | linux-x86_64 | locale=unknown | base_url=" +
                  base + "\"");
}

} // namespace
