#include "age/pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

#include "age/threads.hpp"

namespace rsaencrypt::age {

namespace {

// Past this, more threads add memory, not speed: a run of chunks is 256 KiB.
constexpr unsigned max_workers = 64;

// A moment's wait in a loop that watches memory, kind to the other thread of the core.
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

std::string workers_setting_fault() {
    const char* text = std::getenv("RSAENCRYPT_WORKERS");
    if (text == nullptr || *text == '\0') {
        return "";
    }
    // Digits alone: strtoul would take "-3" as a huge count, " 5" and "+5" as 5.
    const std::string value = text;
    const bool digits =
        value.size() <= 2 && value.find_first_not_of("0123456789") == std::string::npos;
    if (digits && std::stoul(value) >= 1 && std::stoul(value) <= max_workers) {
        return "";
    }
    return "give a number of workers from 1 to " + std::to_string(max_workers) +
           ", or leave it unset";
}

unsigned worker_count(unsigned most) {
    if (const char* text = std::getenv("RSAENCRYPT_WORKERS")) {
        char* end = nullptr;
        const unsigned long count = std::strtoul(text, &end, 10);
        if (end != text && *end == '\0' && count >= 1 && count <= max_workers) {
            return static_cast<unsigned>(count);
        }
    }
    // The program's own thread reads all along, and with one worker writes: on two CPUs a
    // second worker would only take turns with it.
    return std::min({usable_cpus() - 1, most, max_workers});
}

worker_pool::worker_pool(unsigned workers) {
    const signals_blocked_for_new_threads blocked;
    const std::lock_guard<std::mutex> held(lock_);
    for (unsigned i = 0; i < workers; ++i) {
        // A thread the system will not make (a pids limit, RLIMIT_NPROC, no memory for its
        // stack) means fewer workers, not a failed run.
        try {
            threads_.emplace_back([this] { work(); });
            ++awake_;
        } catch (const std::system_error&) {
            break;
        }
    }
}

worker_pool::~worker_pool() {
    {
        const std::lock_guard<std::mutex> held(lock_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

worker_pool* shared_workers::start() {
    if (!started_) {
        started_ = true;
        const unsigned count = workers_ == machine_workers ? worker_count(most_) : workers_;
        if (count > 0) {
            pool_.emplace(count);
            // Without a thread, the caller's own does the work, one job at a time.
            if (pool_->size() == 0) {
                pool_.reset();
            }
        }
    }
    return pool_ ? &*pool_ : nullptr;
}

void shared_workers::drop_queued() {
    if (pool_) {
        pool_->drop_queued();
    }
    for (job_queue* queue : queues_) {
        queue->forget();
    }
}

job_queue::job_queue(shared_workers& workers) : workers_(workers) {
    workers_.queues_.push_back(this);
}

job_queue::~job_queue() {
    workers_.queues_.erase(std::find(workers_.queues_.begin(), workers_.queues_.end(), this));
}

void worker_pool::drop_queued() {
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard<std::mutex> held(lock_);
        dropped.swap(jobs_);
    }
    // Freed here, outside the lock.
}

void worker_pool::run(std::function<void()> job) {
    bool wake = false;
    {
        const std::lock_guard<std::mutex> held(lock_);
        jobs_.push_back(std::move(job));
        // A thread is woken only for more jobs than the awake ones will take as they finish:
        // a few busy threads keep their caches and spare the caller the wake-ups.
        wake = jobs_.size() > awake_;
    }
    if (wake) {
        ready_.notify_one();
    }
}

bool worker_pool::run_one() {
    std::function<void()> job;
    {
        const std::lock_guard<std::mutex> held(lock_);
        if (jobs_.empty()) {
            return false;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    job();
    return true;
}

void worker_pool::work() {
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
        while (!stopping_ && jobs_.empty()) {
            --awake_;
            ready_.wait(held);
            ++awake_;
        }
        if (jobs_.empty()) {
            return;
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        held.unlock();
        // Run and freed outside the lock.
        job();
        job = nullptr;
        held.lock();
    }
}

bool ordered_writer::write(std::uint64_t ticket, std::string_view text, bool pass_on) {
    // The next in line watches for its turn a while before it sleeps: waking a thread costs
    // more than a write takes to end, and the writing is what the others wait for.
    if (ticket == turn_.load() + 1) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
        for (unsigned spins = 1; turn_.load() < ticket; ++spins) {
            if (spins % 64 == 0 && std::chrono::steady_clock::now() > until) {
                break;
            }
            pause();
        }
    }
    std::unique_lock<std::mutex> held(lock_);
    slot(ticket).wait(held, [&] { return turn_ >= ticket; });
    if (turn_ != ticket) {
        return false;
    }
    // Written outside the lock: the turn is this job's alone until it passes it on.
    writing_ = true;
    held.unlock();
    const bool written = text.empty() || write_(text);
    held.lock();
    writing_ = false;
    failed_ = failed_ || !written;
    if (written && pass_on) {
        ++turn_;
    }
    const std::uint64_t next = turn_;
    const bool skipping = skipping_;
    held.unlock();
    slot(next).notify_all();
    if (skipping) {
        idle_.notify_all();
    }
    return written;
}

void ordered_writer::skip_given() {
    {
        std::unique_lock<std::mutex> held(lock_);
        skipping_ = true;
        idle_.wait(held, [&] { return !writing_; });
        skipping_ = false;
        turn_ = std::max(turn_.load(), given_);
    }
    for (std::condition_variable& waiting : turn_changed_) {
        waiting.notify_all();
    }
}

bool ordered_writer::failed() const {
    const std::lock_guard<std::mutex> held(lock_);
    return failed_;
}

} // namespace rsaencrypt::age
