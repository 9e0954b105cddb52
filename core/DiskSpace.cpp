/*
 * Reports the free and total bytes of a path's file system, or the answer of a probe set in its
 * place, and computes the limit below which free space counts as low.
 */
#include "DiskSpace.h"

#include <algorithm>
#include <mutex>

#include <sys/statvfs.h>

namespace oxv {

namespace {
std::mutex g_probeMutex;
std::function<std::optional<TDiskSpace>(const std::string&)> g_probe; // guarded by g_probeMutex
} // namespace

std::optional<TDiskSpace> DiskSpaceOf(const std::string& path) {
    {
        // The probe runs with the mutex held, so it must not call DiskSpaceOf or SetDiskSpaceProbe
        // itself.
        std::lock_guard lock(g_probeMutex);
        if (g_probe)
            return g_probe(path);
    }
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0)
        return std::nullopt;
    const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
    return TDiskSpace{static_cast<std::uint64_t>(st.f_bavail) * unit,
                      static_cast<std::uint64_t>(st.f_blocks) * unit};
}

void SetDiskSpaceProbe(std::function<std::optional<TDiskSpace>(const std::string& path)> probe) {
    std::lock_guard lock(g_probeMutex);
    g_probe = std::move(probe);
}

std::uint64_t LowDiskSpaceLimit(const TDiskSpace& space, int mb, int percent) {
    const std::uint64_t byMb = static_cast<std::uint64_t>(std::max(mb, 0)) * 1024 * 1024;
    // Dividing first keeps the product small. 500000000000 bytes at 5 % give 25000000000, which
    // outweighs 1000 MB (1048576000).
    const std::uint64_t byShare = space.totalBytes / 100 * static_cast<std::uint64_t>(std::max(percent, 0));
    return std::max(byMb, byShare);
}

} // namespace oxv
