/*
 * Checks that name_this_thread sets the calling thread's Windows description, decoding the UTF-8
 * name to UTF-16; it skips where kernelbase.dll exports no GetThreadDescription.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "platform/thread_name.h"

namespace quarn {
namespace {

using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

TEST(ThreadNameWindows, NamesTheCallingThread) {
    const auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "GetThreadDescription")));
    if (get == nullptr) GTEST_SKIP() << "this Windows keeps no thread names";
    // The name is read back by the thread itself: std::thread's handle is not Windows' here.
    std::wstring kept;
    // Starts as a failure so that the assertion fails if the thread never reached the read.
    HRESULT read = E_FAIL;
    std::thread thread([&] {
        name_this_thread("session \xC3\xBC");
        PWSTR name = nullptr;
        read = get(::GetCurrentThread(), &name);
        if (SUCCEEDED(read)) {
            kept = name;
            ::LocalFree(name);
        }
    });
    thread.join();
    ASSERT_TRUE(SUCCEEDED(read));
    // The UTF-8 pair C3 BC must come back as the single UTF-16 unit U+00FC.
    EXPECT_EQ(kept, L"session \u00FC");
}

}  // namespace
}  // namespace quarn
