// watch: the live event stream of a supervised session, one line per event (JSON Lines with
// --json), applied to the state, until SIGINT or SIGTERM (exit 0) or until the session ends
// (exit 1): a loss with --no-reconnect, or an error retrying cannot mend.
#include <csignal>
#include <iostream>
#include <memory>
#include <thread>

#include "cli/commands/command_table.hpp"
#include "cli/connect.hpp"
#include "cli/event_lines.hpp"
#include "cli/json_output.hpp"
#include "connectors/connect.hpp"
#include "stream/conflating_queue.hpp"
#include "supervisor/supervisor.hpp"
#include "support/text.hpp"
#include "trading/order_input.hpp"

namespace tarnwick::cli {

namespace {

// How often the loop looks at the stop flag while no event arrives.
constexpr auto kStopCheck = std::chrono::milliseconds(200);

// Events printed with one write at most, when many are queued.
constexpr std::size_t kBatchLimit = 256;

volatile std::sig_atomic_t stop_requested = 0;

extern "C" void request_stop(int) { stop_requested = 1; }

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

struct WatchArgs {
    std::vector<std::string> symbols;
    bool no_reconnect = false;
};

// Why the session ended, from its last ConnectionState record.
std::string ending_of(const std::optional<event::ConnectionState>& last) {
    if (last && last->reason && *last->reason != "stopped") return *last->reason;
    return "the broker connection ended";
}

int run_watch(const GlobalOptions& options, const WatchArgs& args) {
    for (const auto& symbol : args.symbols) {
        if (auto checked = trading::check_identifier("symbol", symbol); !checked) {
            return input_error(checked.error().display());
        }
    }
    const auto config = load_config(options.config_path);
    if (!config) return kExitFailure;
    auto first = connect_session(*config);
    if (!first) return kExitFailure;
    AppState state = first->state;

    install_stop_handlers();
    auto session = supervise(*config, std::move(*first), !args.no_reconnect);
    if (!args.symbols.empty()) {
        if (auto subscribed = session->handle()->subscribe_quotes(args.symbols); !subscribed) {
            std::cerr << "Quote subscription failed: " << subscribed.error().display() << "\n";
            return kExitFailure;
        }
    }
    std::cerr << "Watching the event stream; Ctrl-C stops." << std::endl;

    // The stream is drained at once into a queue that merges market data while the output
    // lags, so a slow reader of standard output never makes the process grow.
    auto queue = std::make_shared<stream::ConflatingQueue>();
    std::thread([events = session->take_events(), queue]() mutable {
        Receiver<BrokerEvent>::Batch batch;
        while (events.recv_all(batch)) queue->push_all(batch);
        queue->close();
    }).detach();

    std::string lines;
    std::optional<event::ConnectionState> last_state;
    const auto take = [&](BrokerEvent event) {
        if (const auto* connection = std::get_if<event::ConnectionState>(&event)) {
            last_state = *connection;
        }
        if (options.json) {
            append_event_line(lines, event);
        } else if (auto text = event_line(event)) {
            lines += *text;
            lines += '\n';
        }
        state.apply(std::move(event));
    };
    const auto write_out = [&] {
        std::cout << lines << std::flush;
        lines.clear();
    };
    int status = 0;
    while (!stop_requested) {
        auto taken = queue->take_until(std::chrono::steady_clock::now() + kStopCheck);
        if (taken.closed) {
            std::cerr << (args.no_reconnect
                              ? std::string("The event stream closed: the broker connection ended.")
                              : "The session ended: " + escape_controls(ending_of(last_state)) +
                                    ".")
                      << "\n";
            status = kExitFailure;
            break;
        }
        if (taken.conflated > 0) {
            if (options.json) {
                append_conflated_line(lines, taken.conflated);
            } else {
                lines += conflated_line(taken.conflated) + '\n';
            }
        }
        // Everything taken goes out in writes of kBatchLimit events.
        for (std::size_t i = 0; i < taken.events.size() && !stop_requested; ++i) {
            take(std::move(taken.events[i]));
            if ((i + 1) % kBatchLimit == 0) write_out();
        }
        write_out();
    }
    // Stop the session: the supervisor drops the connection and its threads end.
    session->stop();
    return status;
}

}  // namespace

void add_watch_command(CommandTable& table) {
    auto args = std::make_shared<WatchArgs>();
    CLI::App& command = table.add(
        "watch", "Follow the live event stream (quotes for the given symbols) until Ctrl-C",
        [args](const GlobalOptions& options) { return run_watch(options, *args); });
    command.add_option("SYMBOL", args->symbols, "Symbols to subscribe quotes for");
    command.add_flag("--no-reconnect", args->no_reconnect,
                     "End at the first loss of the connection (exit 1) instead of reconnecting");
}

}  // namespace tarnwick::cli
