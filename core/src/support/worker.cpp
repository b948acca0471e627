/*
 * Passes jobs through a locked queue to one detached thread, which sleeps while the queue is empty
 * and loops without an exit.
 */
#include "support/worker.hpp"

#include <thread>

namespace tarnwick {

Worker::Worker() : queue_(std::make_shared<Queue>()) {
    // The captured copy of the pointer keeps the queue alive after the Worker is gone.
    std::thread([queue = queue_] {
        for (;;) {
            std::move_only_function<void()> job;
            {
                std::unique_lock lock(queue->mutex);
                queue->ready.wait(lock, [&] { return !queue->jobs.empty(); });
                job = std::move(queue->jobs.front());
                queue->jobs.pop_front();
            }
            // Run with the lock released, so a long job does not block post.
            job();
        }
    }).detach();
}

void Worker::post(std::move_only_function<void()> job) {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->jobs.push_back(std::move(job));
    }
    queue_->ready.notify_one();
}

}  // namespace tarnwick
