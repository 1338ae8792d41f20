#include <pthread.h>

#include <string>

#include "platform/thread_name.h"

namespace quarn {

void name_this_thread(std::string_view name) {
    // Linux keeps 15 bytes and a terminating NUL, and refuses a longer name outright.
    constexpr std::size_t kMaxName = 15;
    const std::string text(name.substr(0, kMaxName));
    (void)pthread_setname_np(pthread_self(), text.c_str());
}

}  // namespace quarn
