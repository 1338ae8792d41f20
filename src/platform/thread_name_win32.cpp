#include <windows.h>

#include "platform/thread_name.h"
#include "platform/win32/wide.h"

namespace quarn {

void name_this_thread(std::string_view name) {
    // SetThreadDescription came with Windows 10 1607 and is looked up rather than linked, so
    // that a system without it runs the launcher all the same, with unnamed threads. Windows
    // keeps names of any length; the name is kept as given.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = ::GetModuleHandleW(L"kernelbase.dll");
    if (kernel == nullptr) return;
    const auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
    if (set == nullptr) return;
    (void)set(::GetCurrentThread(), win32::utf8_to_wide(name).c_str());
}

}  // namespace quarn
