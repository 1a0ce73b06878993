// What a program's start-up hook decided: go on with the run, or end it
// with an exit status. The status is any int the program exits with; going
// on is not a number, so no status is reserved for it.
#pragma once

#include <optional>

using HookOutcome = std::optional<int>;

// The run goes on.
inline constexpr HookOutcome kGoOn{};
