#pragma once

// Whether the system has the runtime that the game needs before it can start: Microsoft's
// Visual C++ runtime for x64, which Windows records under
// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\VisualStudio\14.0\VC\Runtimes\x64 with the value
// "Installed" = 1. The value is looked for in the registry's 64-bit view first and then in its
// 32-bit view, since a 32-bit installer of the runtime writes it there; it counts only as a
// 32-bit number (REG_DWORD, or REG_DWORD_BIG_ENDIAN read big-endian) of exactly four bytes.
//
// Elsewhere the runtime is a Windows component that the game never needs: it is never missing.

namespace quarn {

// True when the prerequisite runtime is not recorded as installed. Every failure to read the
// registry counts as missing.
bool is_prereq_runtime_missing();

}  // namespace quarn
