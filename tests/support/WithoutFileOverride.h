#pragma once

#include <algorithm>
#include <iterator>

#include <sys/syscall.h>

#include <linux/capability.h>
#include <unistd.h>

// While it lives, this thread, and each thread it starts meanwhile (a thread starts with
// the capabilities of the thread that starts it), runs without root's override of file
// permissions, so that a file or folder without permission refuses its owner.
class WithoutFileOverride {
public:
    WithoutFileOverride()
    {
        __user_cap_data_struct without[2] = {};
        if (::syscall(SYS_capget, &m_header, m_before) != 0)
            return;
        std::copy(std::begin(m_before), std::end(m_before), without);
        without[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_dropped = ::syscall(SYS_capset, &m_header, without) == 0;
    }
    ~WithoutFileOverride()
    {
        if (m_dropped)
            ::syscall(SYS_capset, &m_header, m_before);
    }
    WithoutFileOverride(const WithoutFileOverride&) = delete;
    WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

    bool dropped() const { return m_dropped; }

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_before[2] = {};
    bool m_dropped = false;
};
