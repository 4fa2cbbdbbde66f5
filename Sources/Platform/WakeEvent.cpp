/*
 * Wakes a poll() loop through an eventfd counter, which is readable while above zero.
 */
#include "Platform/WakeEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace velloran {

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void WakeEvent::wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fd_.get(), &one, sizeof one);
}

void WakeEvent::clear() {
    std::uint64_t count;
    // One read returns the whole count and zeroes it: three wakes take one clear().
    [[maybe_unused]] auto got = ::read(fd_.get(), &count, sizeof count);
}

}  // namespace velloran
