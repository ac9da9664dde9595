// The guard that keeps the end-to-end tests inside private namespaces. The tool they run
// executes "/usr/bin/killall Dock", which must only ever reach the processes the tests start.
#pragma once

#include <optional>
#include <string>

namespace daybrim::test::e2e {

// Why this process may not run the tool, or none when it is the first process of its own PID
// namespace and loopback is its only network interface.
std::optional<std::string> sandboxRefusal();

}  // namespace daybrim::test::e2e
