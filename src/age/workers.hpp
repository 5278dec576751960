// Work on every core, handed back in order: a pool of threads and a queue of results taken in
// the order the jobs were given, a bounded number in flight, so that memory stays the same at
// any size and on any number of cores.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rsaencrypt::age {

// How many threads seal or open: RSAENCRYPT_WORKERS when it is a number from 1 to 64, else one
// for each CPU this process may run on (its affinity, its CPU quota), at most 64.
unsigned worker_count();

// What is wrong with RSAENCRYPT_WORKERS, for a program to refuse it with before it starts
// ("give a number ..."): "" when it is unset, empty or a number from 1 to 64 in digits.
std::string workers_setting_fault();

// A number of workers meaning worker_count(), asked only once a second run comes: a short
// message pays for no look at the machine.
constexpr unsigned machine_workers = 0;

class worker_pool {
  public:
    // Starts up to workers threads, fewer where the system makes no more (see size()).
    explicit worker_pool(unsigned workers);
    ~worker_pool(); // finishes the jobs given, then joins
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;

    void run(std::function<void()> job);
    // Forgets the jobs that no thread has started: after a fault their results are not wanted.
    void drop_queued();
    // The threads it has.
    unsigned size() const { return static_cast<unsigned>(threads_.size()); }

  private:
    void work();

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Jobs whose results are taken in the order they were given. With one worker, or before a
// second job is given, a job runs at once on the caller's thread: a short message starts none.
template <typename Result> class ordered_jobs {
  public:
    // workers: a count, or machine_workers.
    explicit ordered_jobs(unsigned workers) : workers_(workers) {}

    // Whether a job may be given without waiting for the oldest.
    bool has_room() const { return in_flight_.size() < limit_; }
    bool empty() const { return in_flight_.empty(); }
    bool oldest_done() const {
        return in_flight_.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    void give(std::function<Result()> job) {
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        in_flight_.push_back(task->get_future());
        if (given_++ == 1) {
            start_workers();
        }
        // The job and what it holds are freed where it ran, not here.
        if (pool_) {
            pool_->run([task = std::move(task)] { (*task)(); });
        } else {
            (*task)();
        }
    }

    // Drops the jobs not yet started, whose results will not be taken: only take() those
    // given after this.
    void drop_queued() {
        if (pool_) {
            pool_->drop_queued();
        }
        in_flight_.clear();
    }

    // The oldest job's result, once it is done.
    Result take() {
        Result result = in_flight_.front().get();
        in_flight_.pop_front();
        return result;
    }

  private:
    void start_workers() {
        if (workers_ == machine_workers) {
            workers_ = worker_count();
        }
        if (workers_ > 1) {
            pool_.emplace(workers_);
            // Without a thread, the caller's own does the work, one job at a time.
            if (pool_->size() == 0) {
                pool_.reset();
                return;
            }
            limit_ = std::min(2 * pool_->size(), 24U);
        }
    }

    unsigned workers_;
    unsigned limit_ = 1; // until the workers start, the one job run at once
    unsigned given_ = 0;
    std::deque<std::future<Result>> in_flight_;
    std::optional<worker_pool> pool_; // last: joined before the results go
};

} // namespace rsaencrypt::age
