// A thread of its own that runs jobs one after another, in the order they were posted: for
// calls that block (the broker's operations) away from an event loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tarnwick {

class Worker {
public:
    Worker();
    void post(std::move_only_function<void()> job);

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::move_only_function<void()>> jobs;
    };
    // Shared with the thread, which is never joined: it may still run a job at exit.
    std::shared_ptr<Queue> queue_;
};

}  // namespace tarnwick
