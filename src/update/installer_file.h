#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// What the setup program is started with: no window, no message box, no restart of Windows, and the
// program started again once its files are in place.
inline constexpr const char *installerSwitches[] = {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                                    "/RESTARTKESTRIX=1"};

// The downloaded installer, held open from its first byte until it has been started, so that the file
// whose hash was checked is the file that starts. Plain C++ over the platform's file calls.
//
// POSIX: created 0700 with O_EXCL | O_NOFOLLOW; `seal` opens a read handle to the same inode (checked by
// device and inode number while the writer is still open) and closes the writer, which exec requires.
// Windows: the writer denies others write and delete access; `seal` swaps it for a reader that still
// denies both, which the loader accepts. Bytes changed in the swap are caught by hashing after it.
class InstallerFile
{
public:
    struct Error : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    explicit InstallerFile(const std::string &utf8Path); // creates a new file; throws Error
    ~InstallerFile();
    InstallerFile(const InstallerFile &) = delete;
    InstallerFile &operator=(const InstallerFile &) = delete;

    void write(const char *data, std::int64_t size);  // throws Error
    void seal();                                      // ends writing; throws Error
    std::int64_t read(char *data, std::int64_t size); // after seal, from the start; throws Error
    bool stillAtPath() const;                         // the path still names the held file
#ifdef _WIN32
    // After seal: starts the held file with installerSwitches as a process of its own, outside any job
    // this program runs in where the job allows it; not waited for. Throws Error.
    void start();
#endif
    void close();

private:
    std::string path;
#ifdef _WIN32
    void *writer = nullptr;
    void *reader = nullptr;
#else
    int writer = -1;
    int reader = -1;
#endif
};
