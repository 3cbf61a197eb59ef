// One output file, written so that nothing else can take its place or see it
// half-written: the data goes into a file this process created itself
// (unnamed where the file system allows, else under a random hidden name
// beside the final one, created exclusively and never through a symbolic
// link), is flushed to disk, and only then takes the final name, in one
// rename. Until then any earlier output stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct AVIOContext;

namespace halvory::media {

struct OutputFileSettings {
    // An unnamed file (O_TMPFILE) where the file system offers one, so a
    // killed render leaves nothing; false always takes a named one.
    bool unnamedWherePossible = true;
    // The random part of a temporary name; tests give their own to meet a
    // name that is already taken.
    std::function<std::string()> randomPart;
};

class OutputFile {
public:
    // Creates the temporary file for `finalPath`; `display` names the output
    // in errors. Throws a failure when the folder cannot be written.
    OutputFile(std::string finalPath, std::string display, const OutputFileSettings& settings = {});
    ~OutputFile();  // removes the temporary file unless it was moved into place
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& FinalPath() const { return finalPath_; }
    // The named temporary file, empty while it is unnamed.
    const std::string& TemporaryPath() const { return temporaryPath_; }

    // A libavformat I/O context that writes and seeks in the file, owned here.
    AVIOContext* Io();
    // What flushes and frees it, given by Io(): only code that writes media
    // links libavformat.
    struct IoCalls {
        void (*flush)(AVIOContext* io);
        void (*free)(AVIOContext*& io);
    };
    void Write(const uint8_t* data, size_t size);
    // Ends the writing: flushes the I/O context and the file to disk, so a
    // final name never holds incomplete data, gives an unnamed file a
    // temporary name and closes it. A numbered sequence completes each
    // picture as it goes, so thousands of them hold no open files.
    void Complete();
    // Gives the completed file its final name, replacing what was there.
    void MoveIntoPlace();

private:
    void Fail(const std::string& what, int error) const;

    std::string finalPath_;
    std::string display_;
    std::string temporaryPath_;
    std::function<std::string()> randomPart_;
    int fd_ = -1;
    AVIOContext* io_ = nullptr;
    const IoCalls* ioCalls_ = nullptr;  // set with io_
    bool completed_ = false;
    bool moved_ = false;
};

// Completes every file, moves each into place, and makes the new names
// durable by flushing their folders. A failure throws, and the files not yet
// moved are removed with their OutputFile.
void CommitOutputs(std::vector<OutputFile>& files);

// Removes the temporary files in `folder` that processes of this machine
// left when they died (a render killed outright), of the outputs whose file
// names `ofThisOutput` accepts; those of live processes and of other
// machines stay. Returns a line for the user when it removed any.
std::string RemoveLeftovers(const std::string& folder, const std::function<bool(const std::string&)>& ofThisOutput);

// The folder of a path ("." for a bare name).
std::string FolderOf(const std::string& path);

// Fails early when the output's folder is missing, or when the output exists
// and may not be replaced: it is a folder, a device, FIFO or socket, one of
// the inputs (by name, link or inode), or -y was not given; `display` names
// the output in the message.
void CheckTarget(const std::string& display, const std::string& finalPath, bool overwrite,
                 const std::vector<std::string>& inputPaths);
void CheckTarget(const std::string& display, const std::string& finalPath, bool overwrite,
                 const std::string& inputPath);

}  // namespace halvory::media
