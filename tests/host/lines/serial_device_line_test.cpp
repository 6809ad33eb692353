// Whose terminal a pseudo-terminal is. Its number is unique only within its
// devpts instance: a container on this kernel has an instance of its own and
// numbers its terminals from 0 alike, so a process there can hold the
// namesake of ours.

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host/lines/serial_device_line.h"

namespace host {
namespace {

// In a child: a devpts instance of its own mounted at `mount_point`, in which
// numbers are handed out from 0; takes them up to `number`, kept open.
bool enter_own_instance(const std::string& mount_point, unsigned number) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
        mount("devpts", mount_point.c_str(), "devpts", 0, "newinstance,ptmxmode=0666") != 0)
        return false;
    unsigned taken = 0;
    do {
        int master = open((mount_point + "/ptmx").c_str(), O_RDWR | O_NOCTTY);
        if (master < 0 || unlockpt(master) != 0 || ioctl(master, TIOCGPTN, &taken) != 0) return false;
    } while (taken < number);
    return taken == number;
}

// Who holds a terminal numbered as ours, as the test's child.
struct Holder {
    const char* what;
    // Empty: ours; else the mount point of the devpts instance its terminal is of.
    std::string instance_at;
    // Its files are hidden from anyone without CAP_SYS_PTRACE, as another
    // user's process is from us.
    bool files_hidden;
};

// In a child: a session of its own whose controlling terminal is numbered
// `number`, as `holder` says. Says 'y' on `channel` when it holds it ('n'
// when it cannot), and ends when the channel closes.
[[noreturn]] void hold_terminal(int channel, unsigned number, const Holder& holder) {
    const std::string folder = holder.instance_at.empty() ? "/dev/pts" : holder.instance_at;
    bool held = setsid() > 0 && (holder.instance_at.empty() || enter_own_instance(folder, number));
    if (held) {
        int terminal = open((folder + "/" + std::to_string(number)).c_str(), O_RDWR | O_NOCTTY);
        held = terminal >= 0 && ioctl(terminal, TIOCSCTTY, 0) == 0 &&
               prctl(PR_SET_DUMPABLE, holder.files_hidden ? 0 : 1) == 0;
    }
    char answer = held ? 'y' : 'n';
    if (write(channel, &answer, 1) == 1) {
        [[maybe_unused]] ssize_t closed = read(channel, &answer, 1);
    }
    _exit(0);
}

// The controlling terminal's device number in /proc/PID/stat.
dev_t controlling_terminal(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0, tty = 0;
    fields >> state >> ppid >> pgrp >> session >> tty;
    return dev_t(tty);
}

// While it lives, this process looks at others as an unprivileged user does
// (CAP_SYS_PTRACE out of effect): a process that hides its files from
// others hides them from it.
class NoPtraceCapability {
public:
    NoPtraceCapability() {
        syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[CAP_TO_INDEX(CAP_SYS_PTRACE)].effective &= ~CAP_TO_MASK(CAP_SYS_PTRACE);
        syscall(SYS_capset, &header_, reduced);
    }
    ~NoPtraceCapability() { syscall(SYS_capset, &header_, saved_); }
    NoPtraceCapability(const NoPtraceCapability&) = delete;
    NoPtraceCapability& operator=(const NoPtraceCapability&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

class TerminalOwner : public ::testing::TestWithParam<Holder> {};

TEST_P(TerminalOwner, IsTheHolderOfThisTerminalNotOfItsNamesake) {
    const Holder& holder = GetParam();
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    unsigned number = 0;
    ASSERT_EQ(ioctl(master, TIOCGPTN, &number), 0);
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    int channel[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, channel), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int fd : {channel[0], terminal, master}) close(fd);
        hold_terminal(channel[1], number, holder);
    }
    close(channel[1]);
    char answer = 0;
    const bool held = read(channel[0], &answer, 1) == 1 && answer == 'y';
    struct stat info {};
    fstat(terminal, &info);
    const dev_t holders_terminal = controlling_terminal(child);
    std::string owner;
    if (held) {
        std::optional<NoPtraceCapability> unprivileged;
        if (holder.files_hidden) unprivileged.emplace();
        owner = terminal_owner(terminal);
    }
    close(channel[0]);
    waitpid(child, nullptr, 0);
    close(terminal);
    close(master);

    const bool ours = holder.instance_at.empty();
    if (!held && !ours) GTEST_SKIP() << "no devpts instance of its own can be made here";
    ASSERT_TRUE(held);
    ASSERT_EQ(holders_terminal, info.st_rdev) << "the holder's terminal has another number";
    if (ours)
        EXPECT_EQ(owner.rfind("process " + std::to_string(child) + " (", 0), 0u) << owner;
    else
        EXPECT_EQ(owner, "");
}

// A holder's files tell the instance exactly; when they are hidden, the
// instance at its /dev/pts tells (a container's own), which does not when
// the terminal's instance is mounted elsewhere.
INSTANTIATE_TEST_SUITE_P(Holders, TerminalOwner,
                         ::testing::Values(Holder{"ThisInstance", "", false},
                                           Holder{"ThisInstanceFilesHidden", "", true},
                                           Holder{"OtherInstance", "/tmp", false},
                                           Holder{"ContainerFilesHidden", "/dev/pts", true}),
                         [](const ::testing::TestParamInfo<Holder>& param_info) { return std::string(param_info.param.what); });

}  // namespace
}  // namespace host
