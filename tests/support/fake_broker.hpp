// A broker for tests of the code above the connectors: a handle and a streamer that share
// one FakeBroker. Every operation is recorded; the test sets what the lookups answer, which
// operations fail, which events are queued when the stream starts and which events an
// operation puts on the stream. Operations the test leaves alone keep BrokerHandle's
// defaults (or succeed with an empty answer where there is none).
#pragma once

#include <fmt/format.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "broker.hpp"
#include "session.hpp"

namespace tarnwick::fakes {

struct FakeBroker {
    std::string name = "fake";
    // What the connection can do: whole order lists, no pre-check, every order type.
    Capabilities capabilities{
        .label = "the fake broker", .order_types = kOrderTypes, .times_in_force = kTimesInForce};
    // Events already queued when the stream starts.
    std::vector<BrokerEvent> at_start;
    // Events sent after an operation succeeded, by operation name ("place_order", ...).
    std::map<std::string, std::vector<BrokerEvent>> after;
    // The operation after which the stream ends (its events are sent first).
    std::optional<std::string> end_after;
    // Operations that fail, by name.
    std::map<std::string, Error> failures;
    std::optional<Error> start_failure;
    std::vector<SymbolSuggest> suggestions;
    Instrument instrument;

    // What was called, in order: the operation name and its arguments.
    std::vector<std::string> calls;
    // The stream's sending end once started.
    std::optional<Sender<BrokerEvent>> sender;
};

class FakeHandle final : public BrokerHandle {
public:
    explicit FakeHandle(std::shared_ptr<FakeBroker> broker) : broker_(std::move(broker)) {}

    const Capabilities& capabilities() const override { return broker_->capabilities; }
    std::string new_client_order_id() const override {
        return "fake-" + std::to_string(broker_->calls.size());
    }
    Result<OrderAck> place(const OrderRequest& r) const override {
        auto answer = this->answer<std::string>(
            "place_order",
            fmt::format("{} {} {} {} limit={} stop={} {} effect={} instrument={}", r.symbol,
                        wire_name(r.side), r.quantity, wire_name(r.type), shown(r.limit_price),
                        shown(r.stop_price), wire_name(r.tif),
                        shown(r.position_effect.transform(
                            [](PositionEffect e) { return std::string(wire_name(e)); })),
                        shown(r.instrument_id)),
            "placed");
        if (!answer) return fail(std::move(answer.error()));
        return OrderAck{r.client_order_id, std::nullopt, *answer};
    }
    Result<OrderAck> close(const PositionClose& r) const override {
        auto answer =
            this->answer<std::string>("close_position", r.position_code + " " + r.symbol, "closed");
        if (!answer) return fail(std::move(answer.error()));
        return OrderAck{r.client_order_id, std::nullopt, *answer};
    }
    Result<std::string> place_order(
        const std::string& symbol, const std::string& side, double quantity,
        const std::string& order_type, std::optional<double> limit_price,
        std::optional<double> stop_price, const std::string& tif,
        const std::optional<std::string>& position_effect,
        const std::optional<std::string>& instrument_id) const override {
        return answer<std::string>(
            "place_order",
            fmt::format("{} {} {} {} limit={} stop={} {} effect={} instrument={}", symbol, side,
                        quantity, order_type, shown(limit_price), shown(stop_price), tif,
                        shown(position_effect), shown(instrument_id)),
            "placed");
    }
    Result<std::string> cancel_order(const std::string& account_id,
                                     const std::string& order_id) const override {
        return answer<std::string>("cancel_order", account_id + " " + order_id, "cancelled");
    }
    Result<std::string> close_position(const std::string& position_code,
                                       const std::string& symbol) const override {
        PositionClose request;
        request.position_code = position_code;
        request.symbol = symbol;
        auto ack = close(request);
        if (!ack) return fail(std::move(ack.error()));
        return ack->answer;
    }
    Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) const override {
        return answer<std::vector<SymbolSuggest>>("search_symbol", query, broker_->suggestions);
    }
    Result<Instrument> get_instrument_info(const std::string& symbol) const override {
        return answer<Instrument>("get_instrument_info", symbol, broker_->instrument);
    }
    Result<void> switch_account(const std::string& account_id) const override {
        return answer("switch_account", account_id);
    }
    Result<void> subscribe_quotes(const std::vector<std::string>& symbols) const override {
        std::string joined;
        for (const auto& s : symbols) joined += (joined.empty() ? "" : " ") + s;
        if (auto done = answer("subscribe_quotes", joined); !done) return done;
        return BrokerHandle::subscribe_quotes(symbols);
    }
    Result<void> request_order_history(std::int64_t from, std::int64_t to) const override {
        if (auto done = answer("request_order_history", fmt::format("{} {}", from, to)); !done) {
            return done;
        }
        return BrokerHandle::request_order_history(from, to);
    }
    std::string_view broker_name() const override { return broker_->name; }
    void disconnect() const override { broker_->calls.push_back("disconnect"); }

private:
    template <class T>
    static std::string shown(const std::optional<T>& value) {
        return value ? fmt::format("{}", *value) : "-";
    }

    // Records the call; then fails as the test asked, or puts the operation's events on the
    // stream (ending it when asked) and succeeds.
    Result<void> answer(const std::string& operation, const std::string& arguments) const {
        broker_->calls.push_back(operation + " " + arguments);
        if (const auto failure = broker_->failures.find(operation);
            failure != broker_->failures.end()) {
            return fail(failure->second);
        }
        if (broker_->sender) {
            if (const auto events = broker_->after.find(operation);
                events != broker_->after.end()) {
                for (const auto& event : events->second) broker_->sender->send(event);
            }
            if (broker_->end_after == operation) broker_->sender.reset();
        }
        return {};
    }
    template <class T>
    Result<T> answer(const std::string& operation, const std::string& arguments, T value) const {
        if (auto done = answer(operation, arguments); !done) return fail(std::move(done.error()));
        return value;
    }

    std::shared_ptr<FakeBroker> broker_;
};

class FakeStreamer final : public BrokerStreamer {
public:
    explicit FakeStreamer(std::shared_ptr<FakeBroker> broker) : broker_(std::move(broker)) {}
    Result<StreamStart> start() && override {
        if (broker_->start_failure) return fail(*broker_->start_failure);
        auto [sender, receiver] = make_channel<BrokerEvent>();
        for (const auto& event : broker_->at_start) sender.send(event);
        broker_->sender.emplace(std::move(sender));
        return StreamStart{std::move(receiver), {}};
    }

private:
    std::shared_ptr<FakeBroker> broker_;
};

inline BrokerSession fake_session(const std::shared_ptr<FakeBroker>& broker, AppState state = {}) {
    BrokerSession session;
    session.state = std::move(state);
    session.handle = std::make_shared<FakeHandle>(broker);
    session.streamer = std::make_unique<FakeStreamer>(broker);
    return session;
}

}  // namespace tarnwick::fakes
