// watch: the live event stream, one line per event (JSON Lines with --json), applied to the
// state, until SIGINT or SIGTERM (exit 0) or until the stream closes (exit 1).
#include <csignal>
#include <iostream>
#include <memory>
#include <thread>

#include "cli/commands/command_table.hpp"
#include "cli/connect.hpp"
#include "cli/event_lines.hpp"
#include "cli/json_output.hpp"
#include "stream/conflating_queue.hpp"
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

int run_watch(const GlobalOptions& options, const std::vector<std::string>& symbols) {
    for (const auto& symbol : symbols) {
        if (auto checked = trading::check_identifier("symbol", symbol); !checked) {
            return input_error(checked.error().display());
        }
    }
    const auto config = load_config(options.config_path);
    if (!config) return kExitFailure;
    auto session = connect_session(*config);
    if (!session) return kExitFailure;

    install_stop_handlers();
    auto started = std::move(*session->streamer).start();
    if (!started) {
        std::cerr << "Failed to start the event stream: " << started.error().display() << "\n";
        return kExitFailure;
    }
    if (!symbols.empty()) {
        if (auto subscribed = session->handle->subscribe_quotes(symbols); !subscribed) {
            std::cerr << "Quote subscription failed: " << subscribed.error().display() << "\n";
            return kExitFailure;
        }
    }
    std::cerr << "Watching the event stream; Ctrl-C stops." << std::endl;

    // The stream is drained at once into a queue that merges market data while the output
    // lags, so a slow reader of standard output never makes the process grow.
    auto queue = std::make_shared<stream::ConflatingQueue>();
    std::thread([events = std::move(started->events), queue]() mutable {
        Receiver<BrokerEvent>::Batch batch;
        while (events.recv_all(batch)) queue->push_all(batch);
        queue->close();
    }).detach();

    std::string lines;
    const auto take = [&](BrokerEvent event) {
        if (options.json) {
            append_event_line(lines, event);
        } else if (auto text = event_line(event)) {
            lines += *text;
            lines += '\n';
        }
        session->state.apply(std::move(event));
    };
    const auto write_out = [&] {
        std::cout << lines << std::flush;
        lines.clear();
    };
    int status = 0;
    while (!stop_requested) {
        auto taken = queue->take_until(std::chrono::steady_clock::now() + kStopCheck);
        if (taken.closed) {
            std::cerr << "The event stream closed: the broker connection ended.\n";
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
    // Stop the connector's threads: the handle's disconnect, and the end of the channel.
    session->handle->disconnect();
    return status;
}

}  // namespace

void add_watch_command(CommandTable& table) {
    auto symbols = std::make_shared<std::vector<std::string>>();
    table
        .add("watch", "Follow the live event stream (quotes for the given symbols) until Ctrl-C",
             [symbols](const GlobalOptions& options) { return run_watch(options, *symbols); })
        .add_option("SYMBOL", *symbols, "Symbols to subscribe quotes for");
}

}  // namespace tarnwick::cli
