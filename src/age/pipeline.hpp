// Work on every core, handed back in order: a pool of threads and a queue of results taken in
// the order the jobs were given, a bounded number in flight, so that memory stays the same at
// any size and on any number of cores. The one place where the age library makes threads and
// where jobs' memory is freed: sealing and opening only give jobs and take their results, or
// have the jobs write them in turn.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/secret.hpp"

namespace rsaencrypt::age {

// How many threads seal or open, besides the caller's, which reads (and writes, unless the jobs
// write in turn): RSAENCRYPT_WORKERS when it is a number from 1 to 64, else one for each CPU
// this process may run on (its affinity, its CPU quota) but one, at most most (and 64); 0 on
// one CPU.
unsigned worker_count(unsigned most = 64);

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
    // Runs the oldest job no thread has started on the caller's thread: whether there was one.
    bool run_one();
    // Forgets the jobs that no thread has started: after a fault their results are not wanted.
    void drop_queued();
    // The threads it has.
    unsigned size() const { return static_cast<unsigned>(threads_.size()); }

  private:
    void work();

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    // The threads not waiting for a job: a job is left to them while there are as many.
    unsigned awake_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

class job_queue;

// The threads that the queues of one file share, so that one pool serves every stage: none
// until a queue gives its second job, then as many as asked for (machine_workers:
// worker_count()), or none where the system makes none.
class shared_workers {
  public:
    // workers: a count, or machine_workers, then at most most unless RSAENCRYPT_WORKERS says.
    explicit shared_workers(unsigned workers, unsigned most = 64)
        : workers_(workers), most_(most) {}

    // Starts the threads, the first time; the pool, or nullptr for the caller's own thread.
    worker_pool* start();
    // Drops the jobs that no thread has started, and every queue forgets those it gave: after a
    // fault their results are not wanted.
    void drop_queued();
    // Frees what is held (a secret, pieces of one), and so wipes it, on a worker once there are
    // any, not on the caller's thread.
    template <typename Held> void release(Held&& held) {
        if (pool_ && !held.empty()) {
            pool_->run([freed = std::forward<Held>(held)] {});
        }
    }

  private:
    friend class job_queue;

    unsigned workers_;
    unsigned most_;
    bool started_ = false;
    std::optional<worker_pool> pool_;
    std::vector<job_queue*> queues_; // those that live, to forget their jobs with the pool's
};

// A queue of jobs on shared_workers, which forgets them when the workers drop theirs: no queue
// is left waiting for a job that was dropped.
class job_queue {
  public:
    job_queue(const job_queue&) = delete;
    job_queue& operator=(const job_queue&) = delete;

  protected:
    explicit job_queue(shared_workers& workers);
    ~job_queue();

    shared_workers& workers_;

  private:
    friend class shared_workers;
    // The jobs given, whose results will not be taken.
    virtual void forget() = 0;
};

// Jobs whose results are taken in the order they were given. Before a second job is given, and
// without threads, a job runs at once on the caller's thread: a short message starts none. A
// job's captures are freed on the thread that ran it, once it is done, before its result is
// taken.
template <typename Result> class ordered_jobs : public job_queue {
  public:
    // helping: whether the caller, waiting for the oldest result, runs a job no thread has
    // started: for a stage whose jobs the workers cannot keep up with (sealing on few CPUs),
    // not for one whose caller's reading would then wait for the job it took (opening).
    // most: how many may be in flight at most, on any number of workers (two for each).
    explicit ordered_jobs(shared_workers& workers, bool helping = false, unsigned most = 24)
        : job_queue(workers), most_(most), helping_(helping) {}

    // Whether a job may be given without waiting for the oldest.
    bool has_room() const { return in_flight_.size() < limit_; }
    // The threads that run the jobs given from now on: 0 before the workers start and
    // without them (the caller's thread).
    unsigned threads() const { return pool_ != nullptr ? pool_->size() : 0; }
    bool empty() const { return in_flight_.empty(); }
    bool oldest_done() const {
        return in_flight_.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    void give(std::function<Result()> job) {
        auto done = std::make_shared<std::promise<Result>>();
        in_flight_.push_back(done->get_future());
        if (given_++ == 1 && (pool_ = workers_.start()) != nullptr) {
            limit_ = std::min(2 * pool_->size(), most_);
        }
        auto work = [job = std::move(job), done]() mutable {
            try {
                Result result = job();
                job = nullptr;
                done->set_value(std::move(result));
            } catch (...) {
                job = nullptr;
                done->set_exception(std::current_exception());
            }
        };
        if (pool_ != nullptr) {
            pool_->run(std::move(work));
        } else {
            work();
        }
    }

    // Gives job, first handing the oldest result to use when as many are in flight as may be:
    // the one loop of a stage that waits, gives and takes.
    template <typename Use> void give_when_room(std::function<Result()> job, Use use) {
        if (!has_room()) {
            use(take());
        }
        give(std::move(job));
    }

    // Hands the results to use, oldest first: all of them, or those of the jobs done.
    template <typename Use> void take_done(bool all, Use use) {
        while (!empty() && (all || oldest_done())) {
            use(take());
        }
    }

    // The oldest job's result, once it is done.
    Result take() {
        while (helping_ && pool_ != nullptr && !oldest_done() && pool_->run_one()) {
        }
        Result result = in_flight_.front().get();
        in_flight_.pop_front();
        return result;
    }

  private:
    void forget() override { in_flight_.clear(); }

    worker_pool* pool_ = nullptr;
    unsigned most_;
    unsigned limit_ = 1; // until the workers start, the one job run at once
    unsigned given_ = 0;
    bool helping_;
    std::deque<std::future<Result>> in_flight_;
};

// Results written in the order their jobs were given, each on the thread of the job that made
// it: the copy into the output is of memory in that thread's cache, and the giver's thread is
// left to read and give. A job whose turn was skipped (after a fault, or work given again)
// writes nothing.
class ordered_writer {
  public:
    // write: false once it cannot write; called in turn, one call at a time, on any thread.
    explicit ordered_writer(std::function<bool(std::string_view text)> write)
        : write_(std::move(write)) {}

    // The next job's ticket: on the giver's thread, as the jobs are given.
    std::uint64_t ticket() { return given_++; }
    // On the job's thread: waits for ticket's turn, writes text, and passes the turn on when
    // pass_on (a job that found a fault keeps it: nothing after it is written). False when the
    // turn was skipped or the write failed.
    bool write(std::uint64_t ticket, std::string_view text, bool pass_on);
    // On the giver's thread: no job given so far writes, once a write under way ends (this
    // waits for it); the jobs given after it write in turn.
    void skip_given();
    // Whether a write failed.
    bool failed() const;

  private:
    // A job waits on the slot of its ticket, so that passing a turn wakes the next job alone,
    // not every one waiting: more slots than jobs may be in flight.
    static constexpr std::size_t slots = 32;
    std::condition_variable& slot(std::uint64_t ticket) { return turn_changed_[ticket % slots]; }

    const std::function<bool(std::string_view)> write_;
    mutable std::mutex lock_;
    std::condition_variable turn_changed_[slots];
    std::condition_variable idle_;       // a write under way ended, for skip_given
    std::uint64_t given_ = 0;            // the giver's own
    std::atomic<std::uint64_t> turn_{0}; // changed under the lock, watched without it
    bool writing_ = false;
    bool skipping_ = false;
    bool failed_ = false;
};

} // namespace rsaencrypt::age
