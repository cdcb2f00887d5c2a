// Editing the buffer in an editor program: the lines go to a private
// temporary file, the editor named by VISUAL or EDITOR runs on it with the
// terminal in the user's modes, and what it left becomes the buffer.
#include "ked/ked.h"
#include "exec/exec.h"
#include "expand/expand.h"
#include "jobs/jobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// A new file under TMPPREFIX, readable by its owner only; its name
// (unmetafied) in name.  -1 with errno on failure.
int maketempfile(std::string &name)
{
    for (int tries = 0; tries < 16; tries++) {
        char *un = unmeta(gettempname(nullptr, 1));
        if (!un) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = open(un, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            name = un;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// The command line that runs the editor on the file: VISUAL, else EDITOR,
// else vi, split at blanks into the program and its arguments, each word
// quoted so that nothing in it is expanded; the terminal is its input and
// output whatever the shell's own descriptors are.
std::string editorcommand(const std::string &file)
{
    const char *ed = getsparam("VISUAL");
    if (!ed || !*ed)
        ed = getsparam("EDITOR");
    if (!ed || !*ed)
        ed = "vi";
    std::string cmd;
    for (const char *p = ed; *p;) {
        while (*p && inblank(static_cast<unsigned char>(*p)))
            p++;
        const char *w = p;
        while (*p && !inblank(static_cast<unsigned char>(*p)))
            p++;
        if (p == w)
            break;
        cmd += '\'';
        cmd += bslashquote(dupstrpfx(w, int(p - w)), nullptr, QT_SINGLE);
        cmd += "' ";
    }
    if (cmd.empty())
        cmd = "vi ";
    cmd += '\'';
    cmd += bslashquote(metafy(const_cast<char *>(file.c_str()), -1, META_HEAPDUP), nullptr, QT_SINGLE);
    cmd += "' </dev/tty >/dev/tty";
    return cmd;
}

// Run the command as a command line runs, with signals taken as they
// come, leaving $? and the error state as they were; its status.
int runeditor(const std::string &cmd)
{
    SaveGuard val(lastval);
    int oqueue = sigq.enabled;
    sigq.enabled = 0;
    if (sigq.front != sigq.rear)
        run_queued_signals();
    execstring(dupstring(cmd.c_str()), 1, 0, "edit-in-editor");
    sigq.enabled = oqueue;
    int status = errflag ? 1 : int(lastval);
    errflag = 0;
    return status;
}

// The whole file, or false when it cannot be read.
bool readwhole(const std::string &name, std::string &out)
{
    int fd = open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        out.append(buf, size_t(n));
    }
    close(fd);
    return true;
}

void failmsg(const char *what, int err)
{
    std::string m = std::string("edit-in-editor: ") + what + ": " + strerror(err);
    showmsg(m.c_str());
}

}  // namespace

// A failing editor or a file that cannot be read back leaves the buffer
// as it was; the file goes in every case.
int editineditor(char **)
{
    if (!ked.kedhasterm || SHTTY == -1)
        return 1;
    std::string name;
    int fd = maketempfile(name);
    if (fd < 0) {
        failmsg("can't make a temporary file", errno);
        return 1;
    }
    bool written = writefull(fd, reinterpret_cast<char *>(line), size_t(tarnll)) && writefull(fd, "\n", 1);
    int err = errno;
    if (close(fd) && written) {
        written = false;
        err = errno;
    }
    if (!written) {
        unlink(name.c_str());
        failmsg("can't write the temporary file", err);
        return 1;
    }
    // Below the line, in the user's modes, as before a command (the
    // shell's own reading keeps the editor's modes until its line is done).
    trashked();
    settyinfo(&shttyinfo);
    int status = runeditor(editorcommand(name));
    std::string text;
    bool got = status == 0 && readwhole(name, text);
    int rerr = errno;
    unlink(name.c_str());
    if (!got) {
        if (status == 0)
            failmsg("can't read the file back", rerr);
        return 1;
    }
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    // The cursor ends at the end, as setlinebytes leaves it.
    setlinebytes(reinterpret_cast<const unsigned char *>(text.data()), int(text.size()));
    return 0;
}
