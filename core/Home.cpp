/*
 * Finds and prepares the home directory, guards it with a lock against a second instance, and
 * keeps the files by which a watchdog sees that the process is alive. The directory is made
 * absolute once, so later changes of the working directory do not matter. Leftover temporary files
 * may be removed only once the lock is held, since another instance could be in the middle of a
 * save. The pid file and the service mark take their names from the live file, so its name has to
 * be set before they are written.
 */
#include "Home.h"

#include "IniFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace oxv {

std::string THome::resolve(const std::string& explicitDir) {
    if (!explicitDir.empty())
        return explicitDir;
    // A variable that is set but empty counts as not set, here and for the two below.
    if (const char* env = std::getenv("OXVINA_HOME"); env && *env)
        return env;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::string(xdg) + "/oxvina";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/oxvina";
}

THome::THome(std::string dir) : m_dir(std::move(dir)) {
    while (m_dir.size() > 1 && m_dir.back() == '/')
        m_dir.pop_back();
    std::error_code ec;
    auto abs = std::filesystem::absolute(m_dir, ec);
    if (!ec)
        m_dir = abs.lexically_normal().string();
    // Normalising can bring a slash back: "." in /srv becomes "/srv/." and then "/srv/". path()
    // adds its own slash, so none may remain except for the root itself.
    while (m_dir.size() > 1 && m_dir.back() == '/')
        m_dir.pop_back();
}

bool THome::create(std::string* error) const {
    std::error_code ec;
    // Creating Dbg creates the home above it as well, and directories that already exist are no
    // error.
    std::filesystem::create_directories(dbgDir(), ec);
    if (ec && error)
        *error = "Cannot create the home directory [" + m_dir + "]: " + ec.message();
    return !ec;
}

bool THome::writable(std::string* error) const {
    std::string probe = m_dir + "/.OxvinaNT.probeXXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
        return true;
    }
    if (error)
        *error = "The home directory [" + m_dir + "] is not writable: " + std::strerror(errno) +
                 " (check its owner and permissions, or choose another home with --home)";
    return false;
}

int THome::removeStaleTemporaries() const {
    namespace fs = std::filesystem;
    const std::string owned[] = {"OxvinaNT.Ini", "OxvinaNT.Row", "O2_TankData.Txt", "OxvinaNT.Live.pid"};
    int removed = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_dir, ec)) {
        const std::string name = entry.path().filename().string();
        for (const std::string& base : owned) {
            const std::string prefix = base + ".tmp";
            // The six characters are those mkstemp fills in: OxvinaNT.Ini.tmpAb12Cd is removed,
            // while OxvinaNT.Ini.tmp.backup, with seven after the prefix, stays.
            if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
                std::error_code rmEc;
                if (fs::remove(entry.path(), rmEc))
                    ++removed;
            }
        }
    }
    return removed;
}

TInstanceLock::~TInstanceLock() {
    release();
}

bool TInstanceLock::acquire(const std::string& fileName) {
    // An earlier lock is given up first, so a failed call leaves none held.
    release();
    m_error.clear();
    // The lock belongs to the open file, so O_CLOEXEC keeps a started program from inheriting it
    // and holding it after this process has ended.
    const int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_error = "cannot open the lock file [" + fileName + "]: " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            m_error = "cannot lock [" + fileName + "]: " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

// The file stays on disk: deleting it could let one process lock the old file and another a new
// one of the same name.
void TInstanceLock::release() {
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
}

std::string TLiveFile::nameFor(const std::string& liveFN, const THome& home) {
    if (liveFN.empty())
        return std::string();
    if (liveFN.find('/') == std::string::npos)
        return home.defaultLiveFile();
    // A relative path is taken from the home directory, never from the folder the program was
    // started in (the watchdog takes it so as well).
    return liveFN.front() == '/' ? liveFN : home.path(liveFN);
}

void TLiveFile::RefreshLiveFile() const {
    if (m_heartbeat)
        m_heartbeat();
    if (m_name.empty())
        return;
    // Null times mean now. Only when this fails is the file opened, and without O_TRUNC, so
    // existing content is kept.
    if (::utimensat(AT_FDCWD, m_name.c_str(), nullptr, 0) == 0)
        return;
    const int fd = ::open(m_name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

void TLiveFile::TouchLiveFile() const {
    if (m_heartbeat)
        m_heartbeat();
    if (!m_name.empty())
        ::utimensat(AT_FDCWD, m_name.c_str(), nullptr, 0);
}

bool TLiveFile::writePid() const {
    if (m_name.empty())
        return false;
    return WriteFileAtomically(pidFileFor(m_name), std::to_string(::getpid()) + "\n");
}

bool TLiveFile::writeServiceMark(const std::string& supervisor) const {
    if (m_name.empty())
        return false;
    // The mark consists of two lines, and a line break in the text would add more.
    std::string line = supervisor;
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    return WriteFileAtomically(serviceFileFor(m_name), std::to_string(::getpid()) + "\n" + line + "\n");
}

void TLiveFile::remove() const {
    if (m_name.empty())
        return;
    ::unlink(m_name.c_str());
    ::unlink(pidFileFor(m_name).c_str());
    ::unlink(serviceFileFor(m_name).c_str());
}

} // namespace oxv
