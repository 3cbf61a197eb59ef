// Temporary output files. A named temporary file is called
// ".NAME.halvory-HOST-PID-RANDOM.part": the random part makes the name
// impossible to guess or to share with another process or machine writing
// into the same folder, and the host and process say whose it is, so a later
// render of the same output can tell a dead process's leftover from a file
// another render is still writing.
#include "media/writing/OutputFile.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "core/HostError.h"
#include "media/Media.h"

namespace halvory::media {
namespace {

// Tries at a free random name before giving up; a clash at all means
// something else is making names like ours.
constexpr int kNameTries = 16;

std::string FileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// This machine's name, as a file name can hold it.
std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "host";
    std::string host = name;
    for (char& c : host) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-';
        if (!plain) c = '_';
    }
    return host;
}

std::string RandomHex() {
    uint8_t bytes[8];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ThrowFailure(std::string("cannot make a temporary name: ") + std::strerror(errno));
        filled += static_cast<size_t>(got);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const uint8_t b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

// What follows the final name in every temporary name made on this machine.
std::string MachineMarker() { return ".halvory-" + HostName() + "-"; }

std::string TemporaryName(const std::string& finalPath, const std::string& random) {
    const std::string hidden =
        "." + FileNameOf(finalPath) + MachineMarker() + std::to_string(getpid()) + "-" + random + ".part";
    return (std::filesystem::path(FolderOf(finalPath)) / hidden).string();
}

// The process that made a temporary name of this machine ("PID-RANDOM.part"
// after the prefix), or 0 when the rest is not of that form.
pid_t MakerOf(const std::string& rest) {
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 9 || rest.size() < 5 ||
        rest.compare(rest.size() - 5, 5, ".part") != 0) {
        return 0;
    }
    pid_t pid = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (rest[i] < '0' || rest[i] > '9') return 0;
        pid = pid * 10 + (rest[i] - '0');
    }
    for (size_t i = dash + 1; i + 5 < rest.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(rest[i]))) return 0;
    }
    return pid;
}

bool ProcessIsGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

std::string FolderOf(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? "." : folder.string();
}

void CheckTarget(const std::string& display, const std::string& finalPath, bool overwrite,
                 const std::vector<std::string>& inputPaths) {
    struct stat info;
    const std::string folder = FolderOf(finalPath);
    if (stat(folder.c_str(), &info) != 0) ThrowFailure("cannot write " + display + ": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) ThrowFailure("cannot write " + display + ": " + folder + " is not a folder");
    if (stat(finalPath.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) ThrowFailure("cannot write " + display + ": it is a folder");
    if (!S_ISREG(info.st_mode)) {
        ThrowFailure("cannot write " + display + ": it is not a regular file (a device, FIFO or socket), which "
                     "halvory never replaces");
    }
    for (const std::string& input : inputPaths) {
        struct stat read;
        if (stat(input.c_str(), &read) == 0 && read.st_dev == info.st_dev && read.st_ino == info.st_ino) {
            ThrowFailure("cannot write " + display + ": it is the input " + input);
        }
    }
    if (!overwrite) ThrowFailure(display + " already exists (add -y to replace it)");
}

void CheckTarget(const std::string& display, const std::string& finalPath, bool overwrite,
                 const std::string& inputPath) {
    CheckTarget(display, finalPath, overwrite,
                inputPath.empty() ? std::vector<std::string>{} : std::vector<std::string>{inputPath});
}

OutputFile::OutputFile(std::string finalPath, std::string display, const OutputFileSettings& settings)
    : finalPath_(std::move(finalPath)), display_(std::move(display)), randomPart_(settings.randomPart) {
    if (!randomPart_) randomPart_ = RandomHex;
    const std::string folder = FolderOf(finalPath_);
    // Unnamed until complete; linking it into place later goes through /proc.
    if (settings.unnamedWherePossible && access("/proc/self/fd", X_OK) == 0) {
        fd_ = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ >= 0) return;
        // File systems without unnamed files say so in these ways; anything
        // else (no permission, read-only, full) is the folder's real answer.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) Fail("", errno);
    }
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        const std::string name = TemporaryName(finalPath_, randomPart_());
        // Exclusive and never through a link: whatever is already there, a
        // file or a planted symbolic link, is left alone and another name tried.
        fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            temporaryPath_ = name;
            return;
        }
        if (errno != EEXIST) Fail("", errno);
    }
    ThrowFailure("cannot write " + display_ + ": every temporary name tried in " + folder + " was taken");
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : finalPath_(std::move(other.finalPath_)),
      display_(std::move(other.display_)),
      temporaryPath_(std::move(other.temporaryPath_)),
      randomPart_(std::move(other.randomPart_)),
      fd_(other.fd_),
      io_(other.io_),
      ioCalls_(other.ioCalls_),
      completed_(other.completed_),
      moved_(other.moved_) {
    other.fd_ = -1;
    other.io_ = nullptr;
    other.temporaryPath_.clear();
    if (io_ != nullptr) io_->opaque = &fd_;
}

OutputFile::~OutputFile() {
    if (io_ != nullptr) ioCalls_->free(io_);
    if (fd_ >= 0) close(fd_);
    if (!moved_ && !temporaryPath_.empty()) unlink(temporaryPath_.c_str());
}

void OutputFile::Fail(const std::string& what, int error) const {
    ThrowFailure("cannot write " + display_ + ": " + (what.empty() ? "" : what + ": ") + std::strerror(error));
}

void OutputFile::Write(const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd_, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) Fail("", errno);
        data += written;
        size -= static_cast<size_t>(written);
    }
}

void OutputFile::Complete() {
    if (completed_) return;
    if (io_ != nullptr) {
        ioCalls_->flush(io_);
        if (io_->error < 0) ThrowFailure("cannot write " + display_ + ": " + AvErrorText(io_->error));
    }
    if (fsync(fd_) != 0) Fail("", errno);
    if (temporaryPath_.empty()) {
        // Linked under a temporary name, not the final one: a link cannot
        // replace the earlier output, and the rename in MoveIntoPlace does so
        // in one step.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = 0; attempt < kNameTries && temporaryPath_.empty(); ++attempt) {
            const std::string name = TemporaryName(finalPath_, randomPart_());
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temporaryPath_ = name;
            } else if (errno != EEXIST) {
                Fail("", errno);
            }
        }
        if (temporaryPath_.empty()) ThrowFailure("cannot write " + display_ + ": every temporary name tried was taken");
    }
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) Fail("", errno);
    completed_ = true;
}

void OutputFile::MoveIntoPlace() {
    Complete();
    // A device, FIFO or socket that took the name since the render began
    // stays; a link there is replaced itself, never followed.
    struct stat there;
    if (lstat(finalPath_.c_str(), &there) == 0 && !S_ISREG(there.st_mode) && !S_ISLNK(there.st_mode)) {
        ThrowFailure("cannot write " + display_ + ": it is not a regular file (a device, FIFO, socket or folder), "
                     "which halvory never replaces");
    }
    if (std::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) Fail("", errno);
    moved_ = true;
}

void CommitOutputs(std::vector<OutputFile>& files) {
    for (OutputFile& file : files) file.Complete();
    std::set<std::string> folders;
    for (OutputFile& file : files) {
        file.MoveIntoPlace();
        folders.insert(FolderOf(file.FinalPath()));
    }
    // The renames themselves reach the disk only with their folder.
    for (const std::string& folder : folders) {
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int synced = fd >= 0 ? fsync(fd) : -1;
        const int error = errno;
        if (fd >= 0) close(fd);
        // EINVAL: a file system that has no flushing of folders to offer.
        if (synced != 0 && error != EINVAL) {
            ThrowFailure("cannot write " + files.front().FinalPath() + ": flushing " + folder + " to disk: " +
                         std::strerror(error));
        }
    }
}

std::string RemoveLeftovers(const std::string& folder, const std::function<bool(const std::string&)>& ofThisOutput) {
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return "";
    const std::string marker = MachineMarker();
    int removed = 0;
    std::set<pid_t> makers;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() < 2 || name[0] != '.') continue;
        const size_t at = name.rfind(marker);
        if (at == std::string::npos || at < 2) continue;
        const pid_t maker = MakerOf(name.substr(at + marker.size()));
        if (maker <= 0 || !ofThisOutput(name.substr(1, at - 1)) || !ProcessIsGone(maker)) continue;
        const std::string path = (std::filesystem::path(folder) / name).string();
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (unlink(path.c_str()) == 0) {
            ++removed;
            makers.insert(maker);
        }
    }
    closedir(listing);
    if (removed == 0) return "";
    std::string processes;
    for (const pid_t pid : makers) processes += (processes.empty() ? "" : ", ") + std::to_string(pid);
    return "removed " + std::to_string(removed) + " temporary file" + (removed == 1 ? "" : "s") + " in " + folder +
           " left by a render that was killed (process " + processes + ")";
}

}  // namespace halvory::media
