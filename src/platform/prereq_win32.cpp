/*
 * Reports the runtime missing unless win32::registry_flag_is_set finds the "Installed" flag set
 * under the runtime's key.
 */
#include "platform/prereq.h"
#include "platform/win32/registry.h"

namespace quarn {

bool is_prereq_runtime_missing() {
    return !win32::registry_flag_is_set(
        {L"SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64", L"Installed"});
}

}  // namespace quarn
