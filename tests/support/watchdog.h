// A guard against hangs in the long-running harnesses: a thread that
// watches a count of progress steps (frames, catch-ups) and, when it has
// not moved for the given number of seconds, prints the case that was
// running and aborts. A hang then fails within seconds, naming its case,
// instead of running into the test driver's timeout. The limit is many
// times the longest stretch between two steps of a healthy run: it guards,
// it times nothing.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace watchdog {

inline std::atomic<uint64_t> steps{0};
inline std::mutex name_lock;
inline std::string current_case = "start-up";
inline std::atomic<pid_t> companion{-1};  // a process to end with this one (a forked reference run)

// One step of progress. A plain load and store: cheap enough for every
// catch-up, and only the guard reads it.
inline void progress() { steps.store(steps.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

// The case now running, printed when the guard fires.
inline void set_case(const std::string &name) {
    {
        std::lock_guard<std::mutex> hold(name_lock);
        current_case = name;
    }
    progress();
}

// Starts the guard thread (once per process; after a fork, in each
// process that wants one). `kill_too`: a process sent SIGKILL before the
// abort, or -1.
inline void start(const std::string &name, unsigned seconds, pid_t kill_too = -1) {
    set_case(name);
    companion = kill_too;
    std::thread([seconds] {
        using clock = std::chrono::steady_clock;
        uint64_t seen = steps.load(std::memory_order_relaxed);
        clock::time_point since = clock::now();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const uint64_t now_steps = steps.load(std::memory_order_relaxed);
            const clock::time_point now = clock::now();
            if (now_steps != seen) {
                seen = now_steps;
                since = now;
                continue;
            }
            if (now - since < std::chrono::seconds(seconds)) continue;
            std::string name;
            {
                std::lock_guard<std::mutex> hold(name_lock);
                name = current_case;
            }
            fprintf(stderr, "\nWATCHDOG: %s made no progress for %u s (a hang): aborting\n", name.c_str(),
                    seconds);
            fflush(stderr);
#ifndef _WIN32
            // (A forked companion is POSIX's: Windows has none.)
            const pid_t other = companion.load();
            if (other > 0) kill(other, SIGKILL);
#endif
            abort();
        }
    }).detach();
}

}  // namespace watchdog
