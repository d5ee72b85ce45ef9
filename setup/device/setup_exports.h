/*
 * Declares the four C-linkage entry points the setup library exports, so that programs such as
 * quillon-appmgr can call them directly.
 */
#pragma once
// The exports of libquillonsetup.so, for the programs that load it.
#include <cstdint>

extern "C" {
int Install_Init(void* hwndParent, int fFirstCall, int fPreviouslyInstalled, const char16_t* pszInstallDir);
int Install_Exit(void* hwndParent, const char16_t* pszInstallDir, std::uint16_t cFailedDirs,
                 std::uint16_t cFailedFiles, std::uint16_t cFailedRegKeys, std::uint16_t cFailedRegVals,
                 std::uint16_t cFailedShortcuts);
int Uninstall_Init(void* hwndParent, const char16_t* pszInstallDir);
int Uninstall_Exit(void* hwndParent);
}
