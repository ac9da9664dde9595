// Error log entries go to syslog and, as one line, to standard error, where a user running the
// tool from a terminal sees them.

#include "platform/log.hpp"

#include "platform/output.hpp"

#include <string>
#include <string_view>
#include <syslog.h>

namespace daybrim::platform {
namespace {

void openSystemLogOnce()
{
    // openlog keeps the ident pointer, so it must be a literal that lives for the whole process.
    [[maybe_unused]] static const bool opened = [] {
        openlog("daybrim", LOG_PID, LOG_USER);
        return true;
    }();
}

}  // namespace

void logError(std::string_view description)
{
    openSystemLogOnce();
    const std::string text(description);
    // The description is an argument, never the format: it may hold % sequences of its own.
    syslog(LOG_ERR, "%s", text.c_str());
    writeErrorLine(description);
}

}  // namespace daybrim::platform
