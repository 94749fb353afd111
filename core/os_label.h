#pragma once
// The OS version text of "app:start" and the support upload, computed once per run.
#include <string>
#include <string_view>

namespace core {

std::string os_label();

// The label from the output of a Windows registry query of the CurrentVersion key: "Windows build "
// with CurrentBuild, ".UBR" when UBR reads as hexadecimal, " (DisplayVersion)" when present;
// "windows" without a CurrentBuild line.
std::string parse_windows_version(std::string_view reg_output);

}  // namespace core
