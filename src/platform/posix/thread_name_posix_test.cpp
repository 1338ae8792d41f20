/*
 * Checks that name_this_thread names the thread that calls it and cuts a long name to fifteen
 * characters, such as "a name far longer than fifteen" to "a name far long". Each case's thread
 * names itself, signals `named`, then stays alive on `done` until the main thread has read its
 * name.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <string>
#include <thread>

#include "platform/thread_name.h"

namespace quarn {
namespace {

std::string name_of(std::thread& thread) {
    char buffer[64] = {};
    if (pthread_getname_np(thread.native_handle(), buffer, sizeof buffer) != 0) return "<none>";
    return buffer;
}

TEST(ThreadName, NamesTheCallingThreadAndCutsALongName) {
    struct Case {
        std::string given;
        std::string kept;
    };
    for (const Case& c :
         {Case{"session", "session"}, Case{"a name far longer than fifteen", "a name far long"}}) {
        std::promise<void> named;
        std::promise<void> done;
        std::thread thread([&] {
            name_this_thread(c.given);
            named.set_value();
            // The thread must still be running when its name is read, since its native handle is
            // used for the read.
            done.get_future().wait();
        });
        named.get_future().wait();
        EXPECT_EQ(name_of(thread), c.kept);
        done.set_value();
        thread.join();
    }
}

}  // namespace
}  // namespace quarn
