#include "tests/support/scoped_environment.hpp"

#include <algorithm>
#include <cstdlib>
#include <ranges>
#include <stdexcept>

namespace daybrim::test {

ScopedEnvironment::~ScopedEnvironment()
{
    // Newest first, so a name set twice ends with its first saved value. (A reverse loop rather
    // than std::views::reverse, which clang 14 cannot compile with libstdc++ 12.)
    for (auto entry = saved_.rbegin(); entry != saved_.rend(); ++entry) {
        const auto& [name, value] = *entry;
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
}

void ScopedEnvironment::set(const std::string& name, const std::string& value)
{
    remember(name);
    if (setenv(name.c_str(), value.c_str(), 1) != 0) throw std::runtime_error("setenv " + name + " failed");
}

void ScopedEnvironment::unset(const std::string& name)
{
    remember(name);
    if (unsetenv(name.c_str()) != 0) throw std::runtime_error("unsetenv " + name + " failed");
}

void ScopedEnvironment::remember(const std::string& name)
{
    const bool known = std::ranges::any_of(saved_, [&](const auto& entry) { return entry.first == name; });
    if (known) return;
    const char* value = std::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

}  // namespace daybrim::test
