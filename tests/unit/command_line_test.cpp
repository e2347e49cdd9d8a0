// The desktop program's command line: what opens, what prints and ends, what is refused.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "app/command_line.hpp"
#include "app/startup_open.hpp"
#include "bridge/path_text.hpp"
#include "support/fake_host.hpp"

namespace brindlex {
namespace {

const std::filesystem::path kCwd = "/home/ann/data";

TEST(CommandLine, FileArgumentBecomesAnAbsolutePath) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> file;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"sales.csv"}, "/home/ann/data/sales.csv"},
        {{"./sales.csv"}, "/home/ann/data/sales.csv"},
        {{"sub/./x y.tsv"}, "/home/ann/data/sub/x y.tsv"},
        // ".." is left to the file system: a step before it may be a symbolic link.
        {{"../other/x.csv"}, "/home/ann/data/../other/x.csv"},
        {{"/srv/exports//big.csv"}, "/srv/exports/big.csv"},
        {{"Ünïcödé €.csv"}, "/home/ann/data/Ünïcödé €.csv"},
        // After "--" a leading dash is part of a name; "-" alone is a file named "-".
        {{"--", "-odd.csv"}, "/home/ann/data/-odd.csv"},
        {{"--", "-"}, "/home/ann/data/-"},
        {{"--", "--help"}, "/home/ann/data/--help"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
        CommandLine r = parse_command_line(c.args, kCwd);
        EXPECT_FALSE(r.exit_status);
        EXPECT_EQ(r.file, c.file);
        EXPECT_EQ(r.out_text, "");
        EXPECT_EQ(r.err_text, "");
    }
}

TEST(CommandLine, HelpAndVersionPrintAndEndWithoutOpening) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"a.csv", "--help"}, {"--help", "--bogus"}, {"--version"}, {"--version", "b c"}}) {
        SCOPED_TRACE(args.front());
        CommandLine r = parse_command_line(args, kCwd);
        ASSERT_TRUE(r.exit_status);
        EXPECT_EQ(*r.exit_status, 0);
        EXPECT_FALSE(r.file);
        EXPECT_EQ(r.err_text, "");
    }
    const std::string help = parse_command_line({"--help"}, kCwd).out_text;
    EXPECT_EQ(help, usage_text());
    EXPECT_NE(help.find("Usage: brindlex [OPTION]... [FILE]"), std::string::npos);
    EXPECT_NE(help.find("second window"), std::string::npos);  // a second run is a second process
    EXPECT_TRUE(std::regex_match(parse_command_line({"--version"}, kCwd).out_text,
                                 std::regex("brindlex [0-9]+\\.[0-9]+\\.[0-9]+\n")));
}

TEST(CommandLine, BadArgumentsAreRefusedWithTheReason) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"--bogus"}, 2, "brindlex: unknown option '--bogus'\n"},
        {{"-x", "a.csv"}, 2, "brindlex: unknown option '-x'\n"},
        {{"--help=yes"}, 2, "brindlex: unknown option '--help=yes'\n"},
        {{"a.csv", "--verbose"}, 2, "brindlex: unknown option '--verbose'\n"},
        {{"a.csv", "b.csv"},
         2,
         "brindlex: one file at a time ('a.csv' and 'b.csv'); run brindlex once for each file\n"},
        {{"--", "a.csv", "b.csv"},
         2,
         "brindlex: one file at a time ('a.csv' and 'b.csv'); run brindlex once for each file\n"},
        {{""}, 2, "brindlex: the file name is empty\n"},
        {{"-"}, 2, "brindlex: cannot read a table from standard input; name a file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CommandLine r = parse_command_line(c.args, kCwd);
        ASSERT_TRUE(r.exit_status);
        EXPECT_EQ(*r.exit_status, c.status);
        EXPECT_FALSE(r.file);
        EXPECT_EQ(r.out_text, "");
        EXPECT_EQ(r.err_text, c.message + "Try 'brindlex --help' for more information.\n");
    }
}

TEST(CommandLine, RelativeNameNeedsAReadableWorkingDirectory) {
    CommandLine r = parse_command_line({"a.csv"}, {});
    ASSERT_TRUE(r.exit_status);
    EXPECT_EQ(*r.exit_status, 1);
    EXPECT_EQ(r.err_text, "brindlex: cannot open 'a.csv': the current directory cannot be read\n");
    EXPECT_EQ(parse_command_line({"/abs/a.csv"}, {}).file, "/abs/a.csv");
}

TEST(CommandLine, ReadsMainsArgumentsAndTheWorkingDirectory) {
    const char* argv[] = {"/usr/bin/brindlex", "rel.csv", nullptr};
    CommandLine r = read_command_line(2, argv);
    EXPECT_EQ(r.file, (std::filesystem::current_path() / "rel.csv").string());
    EXPECT_FALSE(read_command_line(1, argv).file);
}

// The file from the command line reaches the page as the menu's Open sends one, once,
// and only after both the page has loaded and the recent-files store has been read.
TEST(StartupOpen, SendsTheLoadEventOnceBothStepsAreDone) {
    using Step = void (StartupOpen::*)(EventSink&);
    const std::pair<Step, Step> orders[] = {{&StartupOpen::setup_done, &StartupOpen::page_loaded},
                                            {&StartupOpen::page_loaded, &StartupOpen::setup_done}};
    for (auto [first, second] : orders) {
        testing::FakeHost host;
        StartupOpen open(std::string("/data/say \"hi\".csv"));
        (open.*first)(host);
        (open.*first)(host);
        EXPECT_TRUE(host.events.empty());
        EXPECT_FALSE(open.done());
        (open.*second)(host);
        ASSERT_EQ(host.events.size(), 1u);
        EXPECT_EQ(host.events[0].first, "menu://load-path");
        EXPECT_EQ(host.events[0].second, R"("/data/say \"hi\".csv")");
        EXPECT_TRUE(open.done());
        // A later reload of the page does not open the file again.
        open.page_loaded(host);
        open.setup_done(host);
        EXPECT_EQ(host.events.size(), 1u);
    }
}

// A name that is not UTF-8 (Latin-1 from an older disk) is taken as it is and reaches the
// page in the escaped form the engine decodes before opening.
TEST(StartupOpen, ANameThatIsNotUtf8TravelsEscaped) {
    const CommandLine c = parse_command_line({"caf\xe9 100%.csv"}, kCwd);
    EXPECT_FALSE(c.exit_status);
    ASSERT_TRUE(c.file);
    testing::FakeHost host;
    StartupOpen open(c.file);
    open.setup_done(host);
    open.page_loaded(host);
    ASSERT_EQ(host.events.size(), 1u);
    const std::string sent = nlohmann::json::parse(host.events[0].second).get<std::string>();
    EXPECT_EQ(sent, std::string("\0bytes:", 7) + kCwd.string() + "/caf%E9 100%25.csv");
    EXPECT_EQ(path_from_page(sent), *c.file);
}

TEST(StartupOpen, WithoutAFileNothingIsSent) {
    testing::FakeHost host;
    StartupOpen open(std::nullopt);
    open.setup_done(host);
    open.page_loaded(host);
    EXPECT_TRUE(host.events.empty());
}

TEST(StartupOpen, AClosedWindowIsNotAnError) {
    struct ClosedHost : testing::FakeHost {
        ClosedHost() = default;
        void emit(const std::string&, const std::string&) override { throw std::runtime_error("the window is closed"); }
    } host;
    StartupOpen open(std::string("/a.csv"));
    open.setup_done(host);
    EXPECT_NO_THROW(open.page_loaded(host));
    EXPECT_TRUE(open.done());
}

}  // namespace
}  // namespace brindlex
