// Work handed to the main thread (the thread of the event loop) from any
// other thread: command replies from the thread pool.
#pragma once

#include <functional>

namespace velmora::win {

// Creates the main thread's task window; call once on the main thread before
// the first post.
void init_main_thread_tasks();

// Runs `task` on the main thread, from its message loop.
void post_to_main(std::function<void()> task);

// Runs `work` on the system's thread pool (file work away from the loop), or
// here when no pool thread can be had.
void run_in_pool(std::function<void()> work);

}  // namespace velmora::win
