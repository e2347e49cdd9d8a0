// Cancelling long commands: a stop request at any point of a load, sort, search or
// statistics either stops the work with "Cancelled" and leaves the table exactly as it
// was, or comes too late and the work finishes as usual. And the bridge's side: the
// `cancel` command, its argument errors, and a load replaced by a newer one.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "analysis_fixture.hpp"
#include "app/startup.hpp"
#include "bridge/bridge.hpp"
#include "support/fake_host.hpp"
#include "table/search.hpp"
#include "table/sort.hpp"
#include "table/stats.hpp"
#include "table/stats_cache.hpp"

using namespace brindlex;
using namespace brindlex::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Rows "i,word,number" in a shuffled order: big enough that every command runs for a
// while (so that requests land inside its loops), small enough for a unit test.
std::string big_csv(std::size_t rows) {
    std::mt19937 rng(7);
    const char* words[] = {"alpha", "Beta", "\"quoted, comma\"", "caf\xC3\xA9", "", "n/a", "zeta"};
    std::string s = "id,word,number\n";
    for (std::size_t r = 0; r < rows; ++r) {
        s += std::to_string(rng() % 1000000);
        s += ',';
        s += words[rng() % 7];
        s += std::to_string(rng() % 100);
        s += ',';
        s += std::to_string(static_cast<int>(rng() % 20000) - 10000);
        s += '\n';
    }
    return s;
}

// What a command may change; equal before and after a cancelled one.
struct Observed {
    const void* mapping;
    const void* offsets;
    const void* order;
    std::uint64_t generation;
    bool operator==(const Observed&) const = default;
};
Observed observe(const TableHolder& h) {
    std::shared_lock lk(h.lock);
    const CsvState& s = h.state;
    return {s.mapping.get(), s.row_offsets.get(), s.display_order.get(), s.generation};
}

struct LongCommand {
    const char* name;
    std::function<void(TableHolder&, const std::string& other_file, const CancelToken*)> run;
};

const LongCommand kLong[] = {
    {"sort text", [](TableHolder& h, const std::string&, const CancelToken* c) { sort_column(h, 1, true, c); }},
    {"sort numbers", [](TableHolder& h, const std::string&, const CancelToken* c) { sort_column(h, 2, false, c); }},
    {"search", [](TableHolder& h, const std::string&, const CancelToken* c) { search_csv(h, "a", c); }},
    {"search (no anchor)",
     [](TableHolder& h, const std::string&, const CancelToken* c) { search_csv(h, "\xC3\xA9", c); }},
    // A column not asked before (an answer kept from an earlier run would come at once).
    {"statistics",
     [](TableHolder& h, const std::string&, const CancelToken* c) {
         clear_column_stats_cache();
         get_column_stats(h, 2, c);
     }},
    {"load",
     [](TableHolder& h, const std::string& other, const CancelToken* c) {
         LoadOptions opt;
         opt.cancel = c;
         opt.chunk_bytes = 64 << 10;  // many pieces, so the indexing looks at the request often
         CsvState built = build_table(other, nullptr, opt);
         check_cancel(c);
         install_table(h, std::move(built));
     }},
};

}  // namespace

TEST(Cancel, RequestedBeforeTheStartChangesNothing) {
    LoadedTable t(big_csv(20000));
    const std::string other = t.dir.write("other.csv", big_csv(30000));
    for (const LongCommand& cmd : kLong) {
        SCOPED_TRACE(cmd.name);
        const Observed before = observe(t.holder);
        CancelToken token;
        token.request();
        try {
            cmd.run(t.holder, other, &token);
            FAIL() << "not cancelled";
        } catch (const CommandError& e) {
            EXPECT_STREQ(e.what(), "Cancelled");
        }
        EXPECT_EQ(observe(t.holder), before);
    }
}

// Requests at random moments of each command's run: each run either ends "Cancelled"
// with the table untouched, or completes; both must happen.
TEST(Cancel, RequestAtRandomPointsLeavesTheTableOrFinishes) {
    LoadedTable t(big_csv(100000));
    const std::string other = t.dir.write("other.csv", big_csv(100000));
    std::mt19937 rng(11);
    for (const LongCommand& cmd : kLong) {
        SCOPED_TRACE(cmd.name);
        // How long the command takes here, to spread the requests over its run.
        const auto t0 = Clock::now();
        cmd.run(t.holder, other, nullptr);
        const auto full = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
        int cancelled = 0, finished = 0;
        for (int round = 0; round < 12; ++round) {
            const Observed before = observe(t.holder);
            CancelToken token;
            // The first round is stopped before it starts and the last is never asked to stop,
            // so both outcomes are seen however the machine's load stretches the others.
            if (round == 0) token.request();
            const auto delay = std::chrono::microseconds(std::uniform_int_distribution<long>(0, full)(rng));
            std::thread stopper([&] {
                if (round == 0 || round == 11) return;
                std::this_thread::sleep_for(delay);
                token.request();
            });
            bool stopped = false;
            try {
                cmd.run(t.holder, other, &token);
            } catch (const CommandError& e) {
                EXPECT_STREQ(e.what(), "Cancelled");
                stopped = true;
            }
            stopper.join();
            if (stopped) {
                ++cancelled;
                EXPECT_EQ(observe(t.holder), before);
            } else {
                ++finished;
            }
            // Whatever happened, the order is a permutation of the current table's rows.
            std::shared_lock lk(t.holder.lock);
            ASSERT_EQ(t.holder.state.display_order->size(), t.holder.state.row_offsets->size());
        }
        EXPECT_GT(cancelled, 0);
        EXPECT_GT(finished, 0);
    }
}

namespace {

struct BridgeFixture {
    TempDir dir;
    FakeHost host{dir.path() / "data"};
    AppContext app = host.context();
    std::unique_ptr<Bridge> bridge;
    BridgeFixture() { bridge = std::make_unique<Bridge>(app.table, host, app_hooks(app)); }
    std::future<Answer> start(const std::string& cmd, const nlohmann::json& args) {
        auto p = std::make_shared<std::promise<Answer>>();
        auto f = p->get_future();
        bridge->call(cmd, args, [p](Answer a) { p->set_value(std::move(a)); });
        return f;
    }
    Answer call(const std::string& cmd, const nlohmann::json& args) { return start(cmd, args).get(); }
};

}  // namespace

TEST(Cancel, CommandArgumentsAndAnswer) {
    BridgeFixture fx;
    const struct {
        nlohmann::json args;
        bool ok;
        const char* text;
    } cases[] = {
        {nlohmann::json::object(), true, "{\"cancelled\":0}"},
        {{{"command", nullptr}}, true, "{\"cancelled\":0}"},
        {{{"command", "sort_column"}}, true, "{\"cancelled\":0}"},
        {{{"command", "get_page"}},
         false,
         "invalid args `command` for command `cancel`: command `get_page` cannot be cancelled"},
        {{{"command", "nope"}}, false, "invalid args `command` for command `cancel`: unknown command `nope`"},
        {{{"command", 1}},
         false,
         "invalid args `command` for command `cancel`: invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        const Answer a = fx.call("cancel", c.args);
        EXPECT_EQ(a.ok, c.ok) << c.args.dump();
        EXPECT_EQ(a.text, c.text) << c.args.dump();
    }
    EXPECT_TRUE(Bridge::is_sync("cancel"));
    for (const char* name : {"load_csv", "sort_column", "search_csv", "get_column_stats"})
        EXPECT_TRUE(Bridge::is_cancellable(name)) << name;
    EXPECT_FALSE(Bridge::is_cancellable("get_page"));
}

// A load cancelled while it indexes answers "Cancelled": the previous table stays, and the
// file is not added to the recent files.
TEST(Cancel, CancelledLoadKeepsTheTableAndTheRecentList) {
    BridgeFixture fx;
    const std::string first = fx.dir.write("first.csv", "a,b\n1,2\n");
    const std::string second = fx.dir.write("second.csv", big_csv(50000));
    ASSERT_TRUE(fx.call("load_csv", {{"filePath", first}}).ok);
    const std::string recent = fx.call("get_recent_files", nlohmann::json::object()).text;
    const Observed before = observe(*fx.app.table);

    std::atomic<int> asked{0};
    fx.host.on_emit = [&](const std::string& event) {
        if (event == "load-progress" && asked++ == 0)
            EXPECT_EQ(fx.call("cancel", {{"command", "load_csv"}}).text, "{\"cancelled\":1}");
    };
    const Answer a = fx.call("load_csv", {{"filePath", second}});
    fx.host.on_emit = nullptr;
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Cancelled");
    EXPECT_EQ(observe(*fx.app.table), before);
    EXPECT_EQ(fx.call("get_page", {{"page", 0}, {"pageSize", 80}}).text, "[[\"1\",\"2\"]]");
    EXPECT_EQ(fx.call("get_recent_files", nlohmann::json::object()).text, recent);
    // Nothing runs any more.
    EXPECT_EQ(fx.call("cancel", nlohmann::json::object()).text, "{\"cancelled\":0}");
}

// A second load asks the first to stop; the second's table is the one shown.
TEST(Cancel, ANewLoadReplacesTheOneUnderWay) {
    BridgeFixture fx;
    const std::string slow = fx.dir.write("slow.csv", big_csv(50000));
    const std::string quick = fx.dir.write("quick.csv", "x\nq\n");
    std::promise<void> second_started;
    std::shared_future<void> go = second_started.get_future().share();
    std::atomic<int> seen{0};
    fx.host.on_emit = [&](const std::string& event) {
        // The first load waits at its first progress event until the second has started.
        if (event == "load-progress" && seen++ == 0) go.wait();
    };
    auto first = fx.start("load_csv", {{"filePath", slow}});
    while (seen.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto second = fx.start("load_csv", {{"filePath", quick}});
    second_started.set_value();
    const Answer a = first.get(), b = second.get();
    fx.host.on_emit = nullptr;
    EXPECT_EQ(a.text, "Cancelled");
    EXPECT_TRUE(b.ok) << b.text;
    EXPECT_EQ(fx.call("get_page", {{"page", 0}, {"pageSize", 80}}).text, "[[\"q\"]]");
}
