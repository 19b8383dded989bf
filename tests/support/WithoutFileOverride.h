#pragma once

#include <algorithm>
#include <iterator>

#include <sys/syscall.h>

#include <linux/capability.h>
#include <unistd.h>

// Runs `run` without root's override of file permissions, so that a file or folder
// without permission refuses its owner. A thread starts with the capabilities of the
// thread that starts it: those that `run` starts go without it too. False when the
// override could not be dropped (`run` did not run).
template <class Run>
bool withoutFileOverride(Run run)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct before[2] = {}, without[2] = {};
    if (::syscall(SYS_capget, &header, before) != 0)
        return false;
    std::copy(std::begin(before), std::end(before), without);
    without[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    if (::syscall(SYS_capset, &header, without) != 0)
        return false;
    run();
    ::syscall(SYS_capset, &header, before);
    return true;
}
